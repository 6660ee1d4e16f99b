// The systemd service as a sandbox, from the program's side. The unit cannot
// be started here, so its filter is held against the program's own runs:
// every system call that a run makes, counted by strace, must be one that the
// unit's SystemCallFilter= allows, as systemd-analyze expands its groups.
// The unit is read from the tree, so the two cannot drift apart. Beside it,
// the capabilities it leaves root, which must do for the user switch;
// systemd's security analysis of the unit as shipped and with User= set; and
// the start timeout that keeps a hung run from stalling the timer. (The
// units' own check, systemd-analyze verify, is in dist_test.)
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "detached.h"
#include "harness.h"

extern char** environ;

namespace {

using harness::RunOptions;
using harness::RunResult;
using harness::TempDir;

const std::string kSource = VORMAST_SOURCE_DIR;
const std::string kUnit = kSource + "/dist/vormast@.service";
const std::string kTimer = kSource + "/dist/vormast@.timer";

// The sanitizers' runtime makes calls of its own, which the shipped
// program does not make.
#ifdef __SANITIZE_ADDRESS__
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// A program on the PATH, or empty.
std::string Find(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
  return {};
}

#define SKIP_UNLESS_FOUND(path, name) \
  if ((path).empty()) GTEST_SKIP() << "no " << (name) << " here"

// A tool's run, detached, in the C locale and UTC.
harness::DetachedResult Tool(const std::vector<std::string>& argv) {
  TempDir work;
  harness::DetachedResult r = harness::RunDetached(argv, {"PATH=/usr/bin:/bin", "LC_ALL=C", "TZ=UTC"}, work.path, 60);
  EXPECT_FALSE(r.timedOut) << argv[0];
  return r;
}

// systemd-analyze, when it is here and runs; empty otherwise.
std::string Analyzer() {
  std::string analyze = Find("systemd-analyze");
  if (!analyze.empty() && Tool({analyze, "--version"}).exitCode != 0) analyze.clear();
  return analyze;
}

#define SKIP_UNLESS_ANALYZER(analyze) SKIP_UNLESS_FOUND(analyze, "systemd-analyze that runs")

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// The values given to `key` in the unit's [Service] section, in their order;
// comments and continued lines as systemd reads them.
std::vector<std::string> ServiceValues(const std::string& unit, const std::string& key) {
  std::vector<std::string> values;
  std::istringstream in(unit);
  std::string section;
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && line.back() == '\\') {
      std::string next;
      if (!std::getline(in, next)) break;
      line.back() = ' ';
      line += next;
    }
    std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#' || line[start] == ';') continue;
    line.erase(0, start);
    if (line[0] == '[') {
      section = line.substr(0, line.find(']') + 1);
      continue;
    }
    std::size_t equals = line.find('=');
    if (section != "[Service]" || equals == std::string::npos) continue;
    std::string name = line.substr(0, equals);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    if (name != key) continue;
    std::size_t value = line.find_first_not_of(" \t", equals + 1);
    values.push_back(value == std::string::npos ? "" : line.substr(value));
  }
  return values;
}

// The system calls that a filter item stands for: a call's name (with or
// without its ":errno"), or a group's calls as systemd-analyze lists them,
// the groups it names expanded in turn.
void Expand(const std::string& analyze, std::string item, std::set<std::string>& calls) {
  item = item.substr(0, item.find(':'));
  if (item.empty() || item[0] != '@') {
    calls.insert(item);
    return;
  }
  static std::map<std::string, std::vector<std::string>> groups;
  if (!groups.count(item)) {
    harness::DetachedResult r = Tool({analyze, "syscall-filter", item});
    EXPECT_EQ(r.exitCode, 0) << item << ": " << r.err;
    std::vector<std::string>& members = groups[item];
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
      std::vector<std::string> words = Words(line);
      // The group's own name heads the list; comments start with "#".
      if (words.empty() || words[0][0] == '#' || words[0] == item) continue;
      members.push_back(words[0]);
    }
    EXPECT_FALSE(members.empty()) << "systemd-analyze knows no group " << item;
  }
  for (const std::string& member : std::vector<std::string>(groups[item])) Expand(analyze, member, calls);
}

// The calls a unit's SystemCallFilter= lines leave allowed, read as systemd
// reads them: the first line makes the list one of calls allowed (an allow
// list, to which systemd adds @default, the calls every process needs) or,
// starting with "~", of calls denied; later lines add to it or, with the
// other sign, take from it; an empty one starts afresh.
struct Filter {
  bool set = false;
  bool allowList = true;
  std::set<std::string> calls;
  bool Allows(const std::string& call) const { return !set || calls.count(call) == (allowList ? 1u : 0u); }
};

Filter FilterOf(const std::string& analyze, const std::string& unit) {
  Filter filter;
  for (std::string value : ServiceValues(unit, "SystemCallFilter")) {
    if (value.empty()) {
      filter = Filter{};
      continue;
    }
    bool inverted = value[0] == '~';
    if (inverted) value.erase(0, 1);
    if (!filter.set) {
      filter.set = true;
      filter.allowList = !inverted;
      if (filter.allowList) Expand(analyze, "@default", filter.calls);
    }
    std::set<std::string> items;
    for (const std::string& word : Words(value)) Expand(analyze, word, items);
    for (const std::string& call : items) {
      if (inverted != filter.allowList)
        filter.calls.insert(call);
      else
        filter.calls.erase(call);
    }
  }
  return filter;
}

// Why the unit's filter cannot be held against the program's runs here, or
// empty, with the filter in `filter`: a sanitizer build makes the calls of
// its runtime, and the filter needs systemd-analyze and the runs strace.
std::string WhyTheFilterCannotBeHeld(Filter& filter) {
  if (kSanitized) return "a sanitizer build makes the calls of its runtime, which the shipped program does not";
  const std::string analyze = Analyzer();
  if (analyze.empty()) return "no systemd-analyze that runs here";
  if (Find("strace").empty()) return "no strace here";
  filter = FilterOf(analyze, harness::ReadFile(kUnit));
  return "";
}

// The calls in strace's table of counts (-c): each row ends in the call's
// name, after the share of time, the seconds, the microseconds per call, the
// count and the errors. A table of another architecture's calls, which the
// unit's native filter refuses, shows as one name of its own. Only a whole
// table counts, one that ends in its "total" row: a tracer cut short while
// it wrote (a run's file-size limit holds for its table too) leaves a part
// of one, whose last name may be cut.
std::set<std::string> CallsIn(const std::string& table) {
  std::set<std::string> calls;
  bool whole = false;
  std::istringstream lines(table);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("bit mode") != std::string::npos) calls.insert("(a call of another architecture)");
    std::vector<std::string> words = Words(line);
    if (!words.empty() && words.back() == "total") whole = true;
    if (words.size() < 5 || !std::isdigit(static_cast<unsigned char>(words[0][0])) || words.back() == "total") continue;
    calls.insert(words.back());
  }
  return whole ? calls : std::set<std::string>{};
}

// Every call in the tables that strace left in `dir`; `tables` is how many
// tables held calls (a run killed before its end leaves none).
std::set<std::string> CallsInTables(const std::string& dir, int& tables) {
  std::set<std::string> calls;
  tables = 0;
  for (const std::string& name : harness::Listing(dir)) {
    std::set<std::string> some = CallsIn(harness::Slurp(dir + "/" + name));
    if (!some.empty()) ++tables;
    calls.insert(some.begin(), some.end());
  }
  return calls;
}

// The calls made that the filter does not allow, each with the runs that
// made it; the failure message lists them all, so that the filter can be
// extended at once.
using Missing = std::map<std::string, std::set<std::string>>;

void Note(Missing& missing, const Filter& filter, const std::set<std::string>& calls, const std::string& runs) {
  for (const std::string& call : calls)
    if (!filter.Allows(call)) missing[call].insert(runs);
}

std::string Report(const Missing& missing) {
  std::string report = "calls made that the unit's SystemCallFilter= does not allow (" + kUnit + "):\n";
  for (const auto& [call, runs] : missing) {
    report += "  " + call + ", by:";
    for (const std::string& run : runs) report += " [" + run + "]";
    report += "\n";
  }
  return report;
}

// Counted runs into `dir` while it is in scope (harness::CountedCommand).
struct Counting {
  explicit Counting(const std::string& dir) { setenv(harness::kCallCountsVariable, dir.c_str(), 1); }
  ~Counting() { unsetenv(harness::kCallCountsVariable); }
  Counting(const Counting&) = delete;
  Counting& operator=(const Counting&) = delete;
};

// The run of the program that works in `dir`: its process, not its
// tracer's (0 when there is none).
pid_t ProgramIn(const std::string& dir) {
  for (const auto& [pid, args] : harness::CommandLines())
    if (args.size() >= 2 && std::filesystem::path(args[0]).filename() == "vormast" && args[1] == dir) return pid;
  return 0;
}

// The lock of a data directory held as another run would hold it, on the
// lock file and, where the program locks it, the directory.
struct HeldLock {
  int directory = -1;
  int file = -1;
  explicit HeldLock(const TempDir& dir) {
    directory = open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    file = open(dir.File("vormast.lck").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_EQ(flock(directory, LOCK_EX | LOCK_NB), 0) << std::strerror(errno);
    EXPECT_EQ(flock(file, LOCK_EX | LOCK_NB), 0) << std::strerror(errno);
  }
  ~HeldLock() {
    close(directory);
    close(file);
  }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
};

RunOptions On(const TempDir& dir) {
  RunOptions options;
  options.args = {dir.path};
  return options;
}

// A run on `dir`, with one rise pending, while another run holds the lock;
// `onOutput` as RunOptions::onTerminalOutput.
RunResult RunWhileLocked(const TempDir& dir, std::function<bool(const std::string&)> onOutput = {}) {
  harness::PutOneRise(dir, 1, 2);
  HeldLock held(dir);
  RunOptions options = On(dir);
  options.timeoutSeconds = 40;
  options.onTerminalOutput = std::move(onOutput);
  return harness::Run(options);
}

// Rises of planets 1 to 5, whose news the break below interrupts.
void PutFiveRises(const TempDir& dir) {
  std::string host = harness::MakeHostFile();
  for (int planet = 1; planet <= 5; ++planet) harness::SetLevel(host, planet, 1);
  harness::WriteFile(dir.File("twdata.dat"), host);
  harness::WriteFile(dir.File("vormast.dat"), harness::MakeBaseline(std::vector<std::int16_t>(150, 0)));
}

struct PathCase {
  const char* what;
  bool asRoot;             // only when the tests run as root
  std::vector<int> exits;  // the exit codes of the path (more than one where the program's rule is changing)
  // Makes the data in `dir` and runs the program; a run that the harness
  // cannot count itself writes its strace table into `counts`.
  std::function<RunResult(const TempDir& dir, const std::string& counts)> run;
};

// Every path of the program, each run counted: the first run, news that
// makes both news files, news after end-of-file marks, a quiet run with a
// fall, the run after one killed in its news (which finishes it), the stops
// (not found, usage, --help and --version, a damaged copy's self-check, an
// I/O failure on /dev/full and at a file-size limit, a lock wait that runs
// out), a break during the news (Ctrl-C) and during the lock wait (SIGTERM),
// a run with no terminal, runs as root (in its own directory, and with the
// user switch to a user, to an owner with no account, to one who cannot
// reach the directory) and runs as user nobody (in its own directory, as
// with User=, and in another's).
TEST(SystemCallFilter, EveryPathOfTheProgramCallsOnlyWhatItAllows) {
  Filter filter;
  const std::string why = WhyTheFilterCannotBeHeld(filter);
  if (!why.empty()) GTEST_SKIP() << why;
  ASSERT_TRUE(filter.set && filter.allowList) << "the unit has no allow list of system calls";

  const auto newsRun = [](const TempDir& dir, const std::string&) {
    harness::PutOneRise(dir, 1, 2);
    return harness::Run(On(dir));
  };
  const auto firstRun = [](const TempDir& dir, const std::string&) {
    harness::WriteFile(dir.File("twdata.dat"), harness::MakeHostFile());
    return harness::Run(On(dir));
  };
  const PathCase cases[] = {
      {"a first run, which makes the baseline (as root: in root's directory)", false, {0}, firstRun},
      {"news that makes both news files", false, {0}, newsRun},
      {"news after end-of-file marks", false, {0},
       [](const TempDir& dir, const std::string&) {
         harness::PutOneRise(dir, 1, 2);
         harness::WriteFile(dir.File("twgame.log"), "(#1) old news\r\n\x1a");
         harness::WriteFile(dir.File("twopeng.dat"), "old news\r\n\x1a");
         return harness::Run(On(dir));
       }},
      {"a quiet run that records a fall", false, {0},
       [](const TempDir& dir, const std::string&) {
         std::string host = harness::MakeHostFile();
         harness::SetLevel(host, 2, 3);
         harness::WriteFile(dir.File("twdata.dat"), host);
         std::vector<std::int16_t> levels(150, 0);
         levels[1] = 5;
         harness::WriteFile(dir.File("vormast.dat"), harness::MakeBaseline(levels));
         return harness::Run(On(dir));
       }},
      {"the run after one killed in the middle of its news", false, {0},
       [](const TempDir& dir, const std::string&) {
         harness::PutOneRise(dir, 1, 2);
         // Killed at its first write to twopeng.dat, after twgame.log's line.
         harness::Trace trace;
         trace.calls = "write,pwrite64,writev";
         trace.paths = {dir.File("twopeng.dat")};
         trace.injections = {"write,pwrite64,writev:signal=SIGKILL"};
         RunResult killed = harness::Run(harness::Traced(trace, On(dir)));
         EXPECT_NE(killed.exitCode, 0) << "the run was not killed in its news";
         return harness::Run(On(dir));
       }},
      {"no data directory: the not-found stop", false, {1},
       [](const TempDir& dir, const std::string&) { return harness::Run({dir.File("nowhere")}); }},
      {"no argument: the usage stop", false, {1},
       [](const TempDir&, const std::string&) { return harness::Run(std::vector<std::string>{}); }},
      {"--help", false, {0}, [](const TempDir&, const std::string&) { return harness::Run({"--help"}); }},
      {"--version", false, {0}, [](const TempDir&, const std::string&) { return harness::Run({"--version"}); }},
      {"a damaged copy: the failed self-check", false, {1},
       [](const TempDir& dir, const std::string&) {
         harness::WriteFile(dir.File("twdata.dat"), harness::MakeHostFile());
         TempDir bin;
         RunOptions options = On(dir);
         options.program = harness::DamagedCopy(bin);
         return harness::Run(options);
       }},
      {"a news file on /dev/full: the I/O failure", false, {101},
       [](const TempDir& dir, const std::string&) {
         harness::PutOneRise(dir, 1, 2);
         EXPECT_EQ(symlink("/dev/full", dir.File("twopeng.dat").c_str()), 0) << std::strerror(errno);
         return harness::Run(On(dir));
       }},
      {"a news file at the file-size limit", false, {101},
       [](const TempDir& dir, const std::string&) {
         harness::PutOneRise(dir, 1, 2);
         // Far above the size of strace's table, which the limit binds too.
         const std::string old(65536, 'x');
         harness::WriteFile(dir.File("twopeng.dat"), old + "\r\n");
         RunOptions options = On(dir);
         options.fileSizeLimit = static_cast<long long>(old.size()) + 4;
         return harness::Run(options);
       }},
      {"a lock another run holds: the wait runs out", false, {32},
       [](const TempDir& dir, const std::string&) { return RunWhileLocked(dir); }},
      {"SIGTERM during the wait for the lock", false, {255},
       [](const TempDir& dir, const std::string&) {
         return RunWhileLocked(dir, [&dir](const std::string& raw) {
           if (raw.find("Waiting for another run") == std::string::npos) return false;
           pid_t program = ProgramIn(dir.path);
           EXPECT_GT(program, 0) << "no run of the program in " << dir.path;
           if (program > 0) kill(program, SIGTERM);
           return true;
         });
       }},
      {"Ctrl-C during the news", false, {255},
       [](const TempDir& dir, const std::string& counts) {
         PutFiveRises(dir);
         // Each write slowed, so that the break comes before the last rise.
         harness::Trace trace;
         trace.log = counts + "/break";
         trace.countsOnly = true;
         trace.ignoresBreaks = true;
         trace.injections = {"write:delay_enter=100000"};
         RunOptions options = harness::Traced(trace, On(dir));
         options.act = harness::BreakWhenBlocked("(#1) ");
         options.act.inSession = true;
         return harness::Run(options);
       }},
      {"news with no terminal", false, {0},
       [](const TempDir& dir, const std::string&) {
         harness::PutOneRise(dir, 1, 2);
         RunOptions options = On(dir);
         options.terminal = harness::Terminal::kNone;
         return harness::Run(options);
       }},
      {"as root, news in the directory of user nobody: the user switch", true, {0},
       [](const TempDir& dir, const std::string&) {
         harness::PutOneRise(dir, 1, 2);
         harness::GiveAllToNobody(dir.path);
         return harness::Run(On(dir));
       }},
      {"as root, a first run in a directory whose owner has no account", true, {0},
       [](const TempDir& dir, const std::string&) {
         harness::WriteFile(dir.File("twdata.dat"), harness::MakeHostFile());
         for (const std::string& path : {dir.File("twdata.dat"), dir.path})
           EXPECT_EQ(lchown(path.c_str(), 4243, harness::kNogroup), 0) << std::strerror(errno);
         return harness::Run(On(dir));
       }},
      {"as root, in a directory of user nobody that nobody cannot reach", true, {1, 5},
       [](const TempDir& dir, const std::string&) {
         EXPECT_EQ(chmod(dir.path.c_str(), 0700), 0);
         EXPECT_EQ(mkdir(dir.File("game").c_str(), 0755), 0);
         harness::WriteFile(dir.File("game/twdata.dat"), harness::MakeHostFile());
         harness::GiveToNobody(dir.File("game/twdata.dat"));
         harness::GiveToNobody(dir.File("game"));
         return harness::Run({dir.File("game")});
       }},
      {"as user nobody, in nobody's directory (User=)", false, {0},
       [](const TempDir& dir, const std::string&) {
         harness::PutOneRise(dir, 1, 2);
         harness::GiveAllToNobody(dir.path);
         RunOptions options = On(dir);
         options.unprivileged = true;
         return harness::Run(options);
       }},
      {"as user nobody, a first run in a directory that another user owns", false, {0},
       [](const TempDir& dir, const std::string&) {
         harness::WriteFile(dir.File("twdata.dat"), harness::MakeHostFile());
         EXPECT_EQ(chmod(dir.File("twdata.dat").c_str(), 0666), 0);
         EXPECT_EQ(chmod(dir.path.c_str(), 0777), 0);
         RunOptions options = On(dir);
         options.unprivileged = true;
         return harness::Run(options);
       }},
  };
  TempDir counts;
  Missing missing;
  std::set<std::string> seen;
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.asRoot && geteuid() != 0) {
      std::printf("not run (only root can): %s\n", c.what);
      continue;
    }
    const std::string where = counts.File(std::to_string(&c - cases));
    ASSERT_EQ(mkdir(where.c_str(), 0755), 0);
    TempDir dir;
    RunResult r;
    {
      Counting counting(where);
      r = c.run(dir, where);
    }
    EXPECT_FALSE(r.timedOut);
    EXPECT_NE(std::find(c.exits.begin(), c.exits.end(), r.exitCode), c.exits.end())
        << "exit code " << r.exitCode << ", signal " << r.signal << ": the run did not take its path\n"
        << r.screen.Dump() << r.err;
    int tables = 0;
    std::set<std::string> calls = CallsInTables(where, tables);
    EXPECT_GT(tables, 0) << "the run's calls were not counted";
    Note(missing, filter, calls, c.what);
    seen.insert(calls.begin(), calls.end());
  }
  EXPECT_TRUE(missing.empty()) << Report(missing);
  // The list of calls is there to read in the test's output.
  std::string list;
  for (const std::string& call : seen) list += " " + call;
  std::printf("calls of the program's paths:%s\n", list.c_str());
}

// The other test programs, whose runs of the program the test below counts:
// all but the package's, which builds in the build directory while its own
// test may be running.
std::vector<std::string> TestPrograms() {
  std::vector<std::string> programs;
  std::istringstream list(VORMAST_TEST_PROGRAMS);
  for (std::string program; std::getline(list, program, ':');)
    if (!program.empty()) programs.push_back(program);
  return programs;
}

// The whole suite's runs of the program, counted: each other test program
// runs with the harness's counting on, so that every plain run it makes
// (harness::CountedCommand) leaves its table of calls. The test programs'
// own verdicts are theirs to give in their own runs; a test that fails
// under the tracer is named here but fails nothing.
TEST(SystemCallFilter, TheSuitesRunsCallOnlyWhatItAllows) {
  Filter filter;
  const std::string why = WhyTheFilterCannotBeHeld(filter);
  if (!why.empty()) GTEST_SKIP() << why;
  ASSERT_TRUE(filter.set && filter.allowList) << "the unit has no allow list of system calls";

  const std::vector<std::string> programs = TestPrograms();
  ASSERT_FALSE(programs.empty());
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry)
    if (std::strncmp(*entry, harness::kCallCountsVariable, std::strlen(harness::kCallCountsVariable)) != 0)
      environment.push_back(*entry);
  TempDir counts;
  std::vector<harness::DetachedResult> results(programs.size());
  harness::ForEachInParallel(programs.size(), 1, 4, [&](std::size_t i) {
    const std::string name = std::filesystem::path(programs[i]).filename();
    const std::string where = counts.File(name);
    const std::string work = counts.File(name + ".work");
    mkdir(where.c_str(), 0755);
    mkdir(work.c_str(), 0755);
    std::vector<std::string> env = environment;
    env.push_back(std::string(harness::kCallCountsVariable) + "=" + where);
    results[i] = harness::RunDetached({programs[i]}, env, work, 240);
  });

  Missing missing;
  int allTables = 0;
  int counted = 0;
  for (std::size_t i = 0; i < programs.size(); ++i) {
    const std::string name = std::filesystem::path(programs[i]).filename();
    SCOPED_TRACE(name);
    const harness::DetachedResult& r = results[i];
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.signal, 0);
    if (r.exitCode != 0) {
      std::string failed;
      std::istringstream lines(r.out);
      for (std::string line; std::getline(lines, line);)
        if (line.rfind("[  FAILED  ] ", 0) == 0 && line.find('(') != std::string::npos) failed += "\n  " + line;
      std::printf("%s failed under the tracer (no failure here):%s\n", name.c_str(), failed.c_str());
    }
    int tables = 0;
    std::set<std::string> calls = CallsInTables(counts.File(name), tables);
    allTables += tables;
    counted += tables > 0;
    std::printf("%s: %d runs counted\n", name.c_str(), tables);
    Note(missing, filter, calls, "runs of " + name);
  }
  // The counting worked, in both kinds of run: runs of most of the test
  // programs (harness::Run), hundreds of them (harness::RunDetached too).
  EXPECT_GE(counted, 10);
  EXPECT_GT(allTables, 300);
  EXPECT_TRUE(missing.empty()) << Report(missing);
}

// What systemd's security analysis finds in a unit file: its overall
// exposure (0 the safest, 10 the most exposed) and the settings it holds
// against it, each with the analysis's line.
struct Analysis {
  double exposure = 10;
  std::map<std::string, std::string> exposed;
};

Analysis Analyse(const std::string& analyze, const std::string& unit) {
  Analysis analysis;
  harness::DetachedResult r = Tool({analyze, "security", "--offline=yes", unit});
  std::istringstream lines(r.out);
  const std::string head = "Overall exposure level for ";
  bool rated = false;
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> words = Words(line);
    // In the C locale a setting that the analysis holds against the unit is
    // marked "-", one it credits "+".
    if (words.size() >= 2 && words[0] == "-") analysis.exposed[words[1]] = line;
    std::size_t at = line.find(head);
    if (at != std::string::npos && (at = line.find(": ", at)) != std::string::npos) {
      analysis.exposure = std::strtod(line.c_str() + at + 2, nullptr);
      rated = true;
    }
  }
  EXPECT_TRUE(rated) << "no overall exposure level in:\n" << r.out << r.err;
  return analysis;
}

// What the analysis may hold against the unit, and why the program needs it.
const std::map<std::string, std::string> kAccepted = {
    {"User=/DynamicUser=", "as shipped it runs as root, which the user switch needs"},
    {"CapabilityBoundingSet=~CAP_SET(UID|GID|PCAP)", "the user switch: CAP_SETUID and CAP_SETGID"},
    {"SystemCallFilter=~@privileged", "the user switch: setgroups, setgid and setuid"},
    {"PrivateUsers=", "in a user namespace the directory's owner would be nobody, out of the switch's reach"},
    {"RestrictAddressFamilies=~AF_UNIX", "the account lookups of the switch may ask nscd or systemd over a local socket"},
    {"ProtectHome=", "read-only rather than hidden: the data directory may be under /home"},
    {"DeviceAllow=", "ProtectClock= lets the real-time clock be read"},
    {"UMask=", "the files the program makes keep the modes the game's own files have"},
    {"RootDirectory=/RootImage=", "the program is installed in the host's file system"},
    {"RemoveIPC=", "with User= it would remove the IPC objects of the game's own processes"},
};

// The unit as shipped (run as root, for the user switch) and with User=
// set: rated safe by systemd's own analysis, which holds nothing against
// either but what the program needs.
TEST(ServiceUnit, SecurityAnalysisFindsOnlyWhatTheProgramNeeds) {
  const std::string analyze = Analyzer();
  SKIP_UNLESS_ANALYZER(analyze);
  const std::string unit = harness::ReadFile(kUnit);
  const std::string commented = "\n#User=game\n";
  std::size_t at = unit.find(commented);
  ASSERT_NE(at, std::string::npos) << "no line #User=game to set";
  std::string withUser = unit;
  withUser.replace(at, commented.size(), "\nUser=game\n");
  const struct {
    const char* what;
    std::string unit;
    double most;
  } cases[] = {{"as shipped", unit, 2.0}, {"with User= set", withUser, 1.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    harness::WriteFile(dir.File("vormast@.service"), c.unit);
    Analysis analysis = Analyse(analyze, dir.File("vormast@.service"));
    EXPECT_LE(analysis.exposure, c.most);
    for (const auto& [setting, line] : analysis.exposed)
      EXPECT_TRUE(kAccepted.count(setting)) << line;
  }
}

// The capabilities that the unit leaves root, in setpriv's notation:
// "+setuid,+setgid" for CapabilityBoundingSet=CAP_SETUID CAP_SETGID.
std::string BoundingSet(const std::string& unit) {
  std::string set;
  for (const std::string& value : ServiceValues(unit, "CapabilityBoundingSet"))
    for (std::string word : Words(value)) {
      if (word.rfind("CAP_", 0) == 0) word.erase(0, 4);
      for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      set += ",+" + word;
    }
  return set;
}

// Run as root with only the capabilities that the unit leaves it, the
// program takes the user of a directory that another user owns, works in
// one that root owns, and finds a directory under a home directory closed
// to other users not found, as the unit's comment tells the sysop.
TEST(ServiceUnit, RootWithTheUnitsCapabilitiesTakesTheOwnersUser) {
  if (geteuid() != 0) GTEST_SKIP() << "runs the program as root, which only root can";
  const std::string setpriv = Find("setpriv");
  SKIP_UNLESS_FOUND(setpriv, "setpriv");
  const std::string caps = BoundingSet(harness::ReadFile(kUnit));
  ASSERT_FALSE(caps.empty()) << "the unit leaves root every capability";
  const struct {
    const char* what;
    bool nobodys;    // the directory and its files belong to user nobody
    bool closedHome; // under a directory of nobody's that only nobody may enter
    int exitCode;
  } cases[] = {
      {"news in the directory of user nobody", true, false, 0},
      {"news in a directory that root owns", false, false, 0},
      {"a directory under a home directory closed to other users", true, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir top;
    std::string path = top.path;
    if (c.closedHome) {
      path = top.File("game");
      ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
      harness::GiveToNobody(path);
      path += "/tw";
      ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    }
    std::string host = harness::MakeHostFile();
    harness::SetLevel(host, 1, 2);
    harness::WriteFile(path + "/twdata.dat", host);
    harness::WriteFile(path + "/vormast.dat", harness::MakeBaseline(std::vector<std::int16_t>(150, 0)));
    if (c.nobodys)
      for (const std::string& file : {path + "/twdata.dat", path + "/vormast.dat", path}) harness::GiveToNobody(file);
    RunOptions options;
    options.program = setpriv;
    options.args = {"--bounding-set=-all" + caps, "--inh-caps=-all", "--no-new-privs", "--", harness::ProgramPath(),
                    path};
    RunResult r = harness::Run(options);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.screen.Dump() << r.err;
    if (c.exitCode != 0) continue;
    EXPECT_EQ(harness::Slot(harness::ReadFile(path + "/vormast.dat"), 1), 2);
    struct stat news {};
    ASSERT_EQ(stat((path + "/twopeng.dat").c_str(), &news), 0);
    EXPECT_EQ(news.st_uid, c.nobodys ? harness::kNobody : 0u);
  }
}

// A time span in systemd's notation, in microseconds (-1 when it is none).
long long Microseconds(const std::string& analyze, const std::string& span) {
  harness::DetachedResult r = Tool({analyze, "timespan", span});
  const std::string head = "us: ";  // in the C locale
  std::size_t at = r.out.find(head);
  if (r.exitCode != 0 || at == std::string::npos) return -1;
  return std::atoll(r.out.c_str() + at + head.size());
}

// The seconds between two starts of the timer (-1 when unknown).
long long TimerPeriod(const std::string& analyze, const std::string& calendar) {
  harness::DetachedResult r = Tool({analyze, "calendar", "--iterations=2", calendar});
  long long elapses[2];
  int found = 0;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line) && found < 2;) {
    std::size_t colon = line.find(": ");
    if (line.find("Next elapse: ") == std::string::npos && line.find("Iter. #2: ") == std::string::npos) continue;
    struct tm when {};
    if (!strptime(line.c_str() + colon + 2, "%a %Y-%m-%d %H:%M:%S", &when)) return -1;
    elapses[found++] = static_cast<long long>(timegm(&when));
  }
  return found == 2 ? elapses[1] - elapses[0] : -1;
}

// A run that hangs (its data directory on a network file system that
// stopped answering) must not stall the timer for good: the start timeout
// stops it, and the stop timeout kills it, before the timer's next start.
// Both leave a run that waits out another's lock (10 seconds) to finish.
TEST(ServiceUnit, HungRunIsEndedBeforeTheTimersNextStart) {
  const std::string analyze = Analyzer();
  SKIP_UNLESS_ANALYZER(analyze);
  const std::string unit = harness::ReadFile(kUnit);
  EXPECT_EQ(ServiceValues(unit, "Type"), std::vector<std::string>{"oneshot"});
  std::vector<std::string> start = ServiceValues(unit, "TimeoutStartSec");
  std::vector<std::string> stop = ServiceValues(unit, "TimeoutStopSec");
  ASSERT_EQ(start.size(), 1u) << "no start timeout: a oneshot service has none by default";
  ASSERT_EQ(stop.size(), 1u) << "no stop timeout of its own: the default is 90 seconds";
  long long startSeconds = Microseconds(analyze, start[0]) / 1000000;
  long long stopSeconds = Microseconds(analyze, stop[0]) / 1000000;
  EXPECT_GE(startSeconds, 60) << start[0];
  EXPECT_GE(stopSeconds, 5) << stop[0];

  std::string timer = harness::ReadFile(kTimer);
  std::size_t at = timer.find("\nOnCalendar=");
  ASSERT_NE(at, std::string::npos);
  at += std::strlen("\nOnCalendar=");
  long long period = TimerPeriod(analyze, timer.substr(at, timer.find('\n', at) - at));
  ASSERT_GT(period, 0);
  EXPECT_LT(startSeconds + stopSeconds, period);
}

}  // namespace
