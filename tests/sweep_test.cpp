// Fault sweep: every file system call that a run makes on the data files is
// failed in turn, with a real injector (strace), and what the run leaves
// behind is checked: the documented exit code, the report line, and every
// file whole. The program runs in a session of its own without a terminal,
// so its console text goes to standard error.
#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "detached.h"
#include "harness.h"

namespace {

using harness::kStrace;
using harness::LessMark;

// Every file operation the program could make; only those that show up on
// the data files in a clean run are failed.
const char* const kTracedCalls =
    "open,openat,creat,read,pread64,readv,preadv,write,pwrite64,writev,pwritev,lseek,"
    "fstat,newfstatat,statx,ftruncate,truncate,fsync,fdatasync,syncfs,rename,renameat,renameat2,"
    "unlink,unlinkat,close,flock,utimensat,futimesat,utime,utimes";

// Every run of a sweep, the good runs after the traced ones too, has
// harness::kTracedEnvironment as its whole environment: LeakSanitizer
// cannot run in a traced process, and the hostile-data test covers leaks.

// The runs mostly wait on the tracer, so a few more workers than cores pay.
constexpr unsigned kFewestWorkers = 4;
constexpr unsigned kMostWorkers = 8;
// A sweep stops after this many runs that hung.
constexpr int kMostHungRuns = 3;

// ---------------------------------------------------------------------------
// The data directory of a scenario.

enum Kind { kHost, kBaseline, kTemporary, kGameLog, kOpeng, kLockFile, kJournal, kDirectory, kExecutable, kUnknown };

const char* KindName(Kind kind) {
  switch (kind) {
    case kHost: return "twdata.dat";
    case kBaseline: return "vormast.dat";
    case kTemporary: return "vormast.dat.tmp";
    case kGameLog: return "twgame.log";
    case kOpeng: return "twopeng.dat";
    case kLockFile: return "vormast.lck";
    case kJournal: return "vormast.jnl";
    case kDirectory: return "the data directory";
    case kExecutable: return "the executable";
    case kUnknown: break;
  }
  return "?";
}

using harness::Files;
using Outcome = harness::DetachedResult;

struct Scenario {
  std::string title;
  Files before;
  // The planets whose level rises, with their names, in planet order: the
  // rises whose lines the news files gain.
  std::vector<std::pair<int, std::string>> rises;
  // What the news files are to gain their lines after, where that is not
  // their content before the run (a stopped run's torn line, which the next
  // run cuts).
  Files base;
};

const std::string* Find(const Files& files, const std::string& name) {
  auto it = files.find(name);
  return it == files.end() ? nullptr : &it->second;
}

// Host levels: -2 to 6 by planet number, negatives and zeros included.
std::int16_t HostLevel(int n) { return static_cast<std::int16_t>(n % 9 - 2); }

std::string SweepHost() {
  std::string host = harness::MakeHostFile(150);
  for (int n = 1; n <= 150; ++n) harness::SetLevel(host, n, HostLevel(n));
  // A line of 128 bytes and more goes out before its echo, in one write.
  harness::SetName(host, 77, std::string(109, 'L'));
  return host;
}

std::vector<std::int16_t> HostLevels() {
  std::vector<std::int16_t> levels;
  for (int n = 1; n <= 150; ++n) levels.push_back(HostLevel(n));
  return levels;
}

// Stored levels with rises at planets 4, 77 and 150 (from a negative stored
// level at 150), a silent fall at 12, and a higher stored level at 9 whose
// current level (-2) leaves it alone.
std::vector<std::int16_t> SweepStored() {
  std::vector<std::int16_t> stored = HostLevels();
  stored[4 - 1] = 0;
  stored[77 - 1] = 1;
  stored[150 - 1] = -7;
  stored[12 - 1] = 6;
  stored[9 - 1] = 5;
  return stored;
}

std::string SweepBaseline() { return harness::MakeBaseline(SweepStored()); }

std::string PlanetNameOf(int n) { return n == 77 ? std::string(109, 'L') : "Planet " + std::to_string(n); }

std::vector<std::pair<int, std::string>> SweepRises() {
  return {{4, PlanetNameOf(4)}, {77, PlanetNameOf(77)}, {150, PlanetNameOf(150)}};
}

Scenario FirstRun() {
  return {"first run", {{"twdata.dat", SweepHost()}}, {}, {}};
}

Scenario NewsWithoutNewsFiles() {
  return {"news, no news files", {{"twdata.dat", SweepHost()}, {"vormast.dat", SweepBaseline()}},
          SweepRises(),
          {}};
}

Scenario NewsAfterEndOfFileMarks() {
  std::string log;
  for (int i = 1; i <= 4; ++i) log += "(#" + std::to_string(i) + ") an earlier line of the game's log\r\n";
  return {"news, news files ending in a mark",
          {{"twdata.dat", SweepHost()},
           {"vormast.dat", SweepBaseline()},
           {"twgame.log", log + "\x1a"},
           {"twopeng.dat", "an earlier line\r\nanother earlier line\r\n\x1a"}},
          SweepRises(),
          {}};
}

// A run stopped by a kill in the middle of the news of NewsWithoutNewsFiles:
// planet 4's lines in both files, the first bytes of planet 77's line torn
// at the end of the game log (a power cut would leave that), the journal
// pending. The next run finishes it: the torn part cut, the lines of 77 and
// 150 appended, every slot written.
Scenario StoppedRunToFinish() {
  const std::string oldLog = "(#1) an earlier line of the game's log\r\n";
  const std::string oldOpeng = "an earlier line\r\n";
  std::vector<harness::JournalRise> journal;
  const std::vector<std::int16_t> stored = SweepStored();
  for (const auto& [n, name] : SweepRises())
    journal.push_back({n, stored[static_cast<std::size_t>(n - 1)], HostLevel(n), harness::LogLine(n, name) + "\r\n",
                       harness::NewsText(name) + "\r\n"});
  const std::string log = oldLog + journal[0].logLine;
  const std::string openg = oldOpeng + journal[0].opengLine;
  return {"a stopped run's news finished",
          {{"twdata.dat", SweepHost()},
           {"vormast.dat", SweepBaseline()},
           {"twgame.log", log + journal[1].logLine.substr(0, 60)},
           {"twopeng.dat", openg},
           {"vormast.jnl", harness::JournalBytes(oldLog.size(), oldOpeng.size(), journal)}},
          {SweepRises()[1], SweepRises()[2]},
          {{"twgame.log", log}}};
}

// ---------------------------------------------------------------------------
// The calls of a clean run, read from strace's log.

struct Call {
  std::string syscall;
  int ordinal = 0;     // among the calls of this syscall on the traced paths, from 1
  Kind kind = kUnknown;
  std::string flags;   // an open's flags
  long result = 0;
  int fd = -1;         // the descriptor used, or the one an open returned
  std::string line;    // strace's line, for messages
};

struct Paths {
  std::string data;   // the data directory, without a closing slash
  std::string program;

  std::string Of(const char* name) const { return data + "/" + name; }

  Kind KindOf(const std::string& path) const {
    if (path == Of("twdata.dat")) return kHost;
    if (path == Of("vormast.dat")) return kBaseline;
    if (path == Of("vormast.dat.tmp")) return kTemporary;
    if (path == Of("twgame.log")) return kGameLog;
    if (path == Of("twopeng.dat")) return kOpeng;
    if (path == Of("vormast.lck")) return kLockFile;
    if (path == Of("vormast.jnl")) return kJournal;
    if (path == data || path == data + "/" || path == data + "/.") return kDirectory;
    if (path == program || path == "/proc/self/exe") return kExecutable;
    return kUnknown;
  }

  // The paths whose calls are traced.
  std::vector<std::string> Filter(bool executable) const {
    if (executable) return {program, "/proc/self/exe"};
    std::vector<std::string> paths;
    for (const char* name :
         {"twdata.dat", "vormast.dat", "vormast.dat.tmp", "twgame.log", "twopeng.dat", "vormast.lck", "vormast.jnl"})
      paths.push_back(Of(name));
    // The directory by descriptor, and by the name the program opens it
    // with, which ends in its separator.
    paths.push_back(data);
    paths.push_back(data + "/");
    return paths;
  }
};

// The text between `open` and `close` at the start of `text`, or empty.
std::string Enclosed(const std::string& text, char open, char close) {
  if (text.empty() || text[0] != open) return {};
  std::size_t end = text.find(close, 1);
  return end == std::string::npos ? std::string() : text.substr(1, end - 1);
}

bool IsOpenCall(const std::string& syscall) { return syscall == "open" || syscall == "openat" || syscall == "creat"; }

// strace's lines: "PID  name(arguments) = result ...", with -y naming each
// descriptor's file as "3</path>".
std::vector<Call> ParseTrace(const std::string& log, const Paths& paths) {
  std::vector<Call> calls;
  std::map<std::string, int> counts;
  std::size_t at = 0;
  while (at < log.size()) {
    std::size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(at, end - at);
    at = end + 1;
    std::size_t name = line.find_first_not_of("0123456789 ");
    std::size_t open = line.find('(');
    std::size_t close = line.rfind(") = ");
    if (name == std::string::npos || open == std::string::npos || close == std::string::npos ||
        open < name || close < open)
      continue;
    Call call;
    call.syscall = line.substr(name, open - name);
    call.result = std::strtol(line.c_str() + close + 4, nullptr, 10);
    call.line = line;
    std::string args = line.substr(open + 1, close - open - 1);
    // A name given relative to a directory: the working directory's
    // (AT_FDCWD) or the open data directory's descriptor.
    bool relative = args.rfind("AT_FDCWD<", 0) == 0 || (!args.empty() && std::isdigit(static_cast<unsigned char>(args[0])));
    std::size_t angle = args.find('<');
    std::size_t closing = angle == std::string::npos ? angle : args.find('>', angle);
    std::string base = closing == std::string::npos ? std::string() : args.substr(angle + 1, closing - angle - 1);
    bool named = relative && closing != std::string::npos && args.compare(closing + 1, 3, ", \"") == 0;
    std::string given = named ? Enclosed(args.substr(closing + 3), '"', '"') : std::string();
    if (named && !given.empty()) {
      std::string path = given[0] == '/' ? given : base + "/" + given;
      call.kind = paths.KindOf(path);
      std::string rest = args.substr(closing + 3);
      std::size_t flags = given.size() + 4;
      if (rest.size() > flags)
        call.flags = rest.substr(flags, rest.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ_|", flags) - flags);
      if (IsOpenCall(call.syscall) && call.result >= 0) call.fd = static_cast<int>(call.result);
      if (!IsOpenCall(call.syscall) && args[0] != 'A') call.fd = std::atoi(args.c_str());
    } else if (!args.empty() && std::isdigit(static_cast<unsigned char>(args[0]))) {
      call.fd = std::atoi(args.c_str());
      if (angle != std::string::npos) call.kind = paths.KindOf(base);
    } else {
      call.kind = paths.KindOf(Enclosed(args, '"', '"'));
    }
    call.ordinal = ++counts[call.syscall];
    calls.push_back(call);
  }
  return calls;
}

bool Has(const std::string& flags, const char* flag) {
  std::string_view name(flag);
  for (std::size_t at = 0; (at = flags.find(name, at)) != std::string::npos; at += name.size()) {
    bool starts = at == 0 || flags[at - 1] == '|';
    bool ends = at + name.size() == flags.size() || flags[at + name.size()] == '|';
    if (starts && ends) return true;
  }
  return false;
}

bool IsWrite(const std::string& syscall) { return syscall.find("write") != std::string::npos; }
bool IsRead(const std::string& syscall) { return syscall.find("read") != std::string::npos; }
bool IsOpen(const std::string& syscall) { return syscall == "open" || syscall == "openat" || syscall == "creat"; }

// The realistic errors of a call.
std::vector<int> ErrorsFor(const std::string& syscall) {
  if (IsOpen(syscall)) return {EACCES, EMFILE};
  if (IsWrite(syscall)) return {ENOSPC, EIO};
  return {EIO};
}

// The program's documented number for an error of a call.
int DocumentedNumber(const std::string& syscall, int error) {
  switch (error) {
    case ENOSPC: return 101;
    case EACCES: return 5;
    case EMFILE: return 4;
    case EIO:
      if (IsWrite(syscall)) return 160;
      if (IsRead(syscall)) return 161;
      return 162;
  }
  return -1;
}

const char* ErrnoName(int error) {
  switch (error) {
    case ENOSPC: return "ENOSPC";
    case EACCES: return "EACCES";
    case EMFILE: return "EMFILE";
    case EIO: return "EIO";
    case 0: return "KILL";
  }
  return "?";
}

// What a call is for, which decides what its failure must give.
enum class Role {
  kStop,               // any other operation: the documented error number
  kHostPresence,       // presence test of "twdata.dat", or the open of the data
                       // directory: the not-found stop
  kNewsPresence,       // presence test of a news file (its open): see NewsPresenceExit
  kMarkRemoval,        // a step of the end-of-file mark removal: silent
  kLock,               // taking the lock: a failure goes on without it
  kDirectoryFlush,     // opening the data directory for its flush: denied, the
                       // file system is flushed through a file of it instead
};

bool IsStat(const std::string& syscall) {
  return syscall == "newfstatat" || syscall == "fstat" || syscall == "statx";
}

std::vector<Role> Roles(const std::vector<Call>& calls) {
  std::vector<Role> roles(calls.size(), Role::kStop);
  std::map<int, Role> openedAs;  // descriptor -> role of its open
  std::map<int, bool> appended;  // descriptor of a news file -> a line was written to it
  std::map<int, int> reads;      // descriptor of a news file -> its reads so far
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const Call& call = calls[i];
    Role role = Role::kStop;
    bool newsFile = call.kind == kGameLog || call.kind == kOpeng;
    if (IsOpen(call.syscall) && call.kind == kDirectory) {
      // The data directory's one open (O_PATH), or its open for a flush.
      role = Has(call.flags, "O_PATH") ? Role::kHostPresence : Role::kDirectoryFlush;
      if (call.fd >= 0) openedAs[call.fd] = role;
    } else if (call.syscall == "flock" || (IsOpen(call.syscall) && call.kind == kLockFile)) {
      role = Role::kLock;
    } else if (IsOpen(call.syscall)) {
      bool plainReadWrite = Has(call.flags, "O_RDWR") && !Has(call.flags, "O_APPEND") &&
                            !Has(call.flags, "O_CREAT") && !Has(call.flags, "O_NOFOLLOW");
      // The presence test opens for reading and writing and closes at once.
      if (plainReadWrite && newsFile) role = Role::kNewsPresence;
      if (plainReadWrite && call.kind == kHost && i + 1 < calls.size() && calls[i + 1].syscall == "close" &&
          calls[i + 1].fd == call.fd)
        role = Role::kHostPresence;
      if (call.kind == kHost && call.result < 0) role = Role::kHostPresence;
      if (call.fd >= 0) openedAs[call.fd] = role;
      if (call.fd >= 0) appended[call.fd] = false;
      if (call.fd >= 0) reads[call.fd] = 0;
    } else if (call.syscall == "close") {
      // The presence test's close of the host file is part of the test; any
      // other close is checked like an operation.
      role = openedAs.count(call.fd) && openedAs[call.fd] == Role::kHostPresence ? Role::kHostPresence : Role::kStop;
      openedAs.erase(call.fd);
    } else if (newsFile) {
      if (IsWrite(call.syscall)) appended[call.fd] = true;
      if (IsRead(call.syscall)) ++reads[call.fd];
      // Before a line is written: the mark removal's look at the length, its
      // read of the tail, the look again and the cut. A second read is the
      // search of a run finishing another's news, whose steps are checked.
      bool removalStep = IsRead(call.syscall) || call.syscall == "ftruncate" || IsStat(call.syscall);
      if (removalStep && !appended[call.fd] && reads[call.fd] <= 1) role = Role::kMarkRemoval;
    }
    roles[i] = role;
  }
  return roles;
}

// ---------------------------------------------------------------------------
// One injected run and its checks.

struct Injection {
  std::string syscall;
  int ordinal;
  int error;
  bool onwards = false;  // this call and every later one of its kind
};

struct Case {
  std::size_t call;                  // index into the clean run's calls
  std::vector<Injection> injections;  // the first is the call itself
  int expectedExit;
  // Whether exit 0 must leave the full news (true) or none at all (false).
  bool fullNews = true;
  std::string what;
  // Every cut-back fails too: each news file may keep the failed rise's
  // line, whole or the part of it written before the failure.
  bool cutFails = false;
};

struct Expectation {
  // The files the news is appended to, and the files as the run found them
  // (the same, but where a scenario leaves a torn line to cut).
  Files before;
  Files original;
  std::string baselineAfter;   // the clean run's "vormast.dat"
  std::string rebuilt;         // a baseline made from the host's levels
  std::vector<std::string> logLines;
  std::vector<std::string> opengLines;
  std::vector<int> risen;      // the planets of those lines
};

// The lines after `kept` in `text`, when `text` is `kept` followed by whole
// CR LF lines only.
bool SplitLines(const std::string& text, const std::string& kept, std::vector<std::string>& lines) {
  if (text.compare(0, kept.size(), kept) != 0 || text.size() < kept.size()) return false;
  std::size_t at = kept.size();
  while (at < text.size()) {
    std::size_t end = text.find("\r\n", at);
    if (end == std::string::npos) return false;
    std::string line = text.substr(at, end - at);
    if (line.find_first_of("\r\n\x1a") != std::string::npos) return false;
    lines.push_back(line);
    at = end + 2;
  }
  return true;
}

// The lines a news file gained, or a complaint when it is not its earlier
// content (its mark perhaps removed) followed by whole lines.
std::optional<std::vector<std::string>> GainedLines(const Files& before, const Files& after,
                                                    const char* name, std::string& complaint,
                                                    std::string* fragment = nullptr) {
  const std::string* old = Find(before, name);
  const std::string* now = Find(after, name);
  std::vector<std::string> lines;
  std::string whole;
  if (now && old && *now == *old) return lines;
  if (now && fragment) {
    // Everything after the last line end is the part of a line.
    std::size_t kept = old ? LessMark(*old).size() : 0;
    std::size_t end = now->rfind("\r\n");
    std::size_t cut = end == std::string::npos || end + 2 < kept ? kept : end + 2;
    if (cut < now->size()) {
      *fragment = now->substr(cut);
      whole = now->substr(0, cut);
      now = &whole;
    }
  }
  if (!now) {
    if (old) complaint += std::string(name) + " is gone; ";
    return old ? std::nullopt : std::optional(lines);
  }
  if (!old) {
    if (SplitLines(*now, "", lines)) return lines;
  } else {
    if (SplitLines(*now, LessMark(*old), lines)) return lines;
    lines.clear();
    if (SplitLines(*now, *old, lines)) return lines;
  }
  complaint += std::string(name) + " is not its earlier content followed by whole CR LF lines; ";
  return std::nullopt;
}

// Every check of one run; returns what failed, empty when all held.
std::string Check(const Case& c, const Outcome& outcome, const Files& after, const Expectation& x,
                  const std::string& log) {
  std::string complaint;
  if (outcome.timedOut) return "timed out";
  if (outcome.signal) return "killed by signal " + std::to_string(outcome.signal);
  if (outcome.exitCode != c.expectedExit)
    complaint += "exit code " + std::to_string(outcome.exitCode) + ", expected " +
                 std::to_string(c.expectedExit) + "; ";

  // The injector must have failed exactly the calls meant.
  std::size_t injected = 0;
  for (std::size_t at = 0; (at = log.find("(INJECTED)", at)) != std::string::npos; ++at) ++injected;
  if (c.cutFails ? injected < 1 : injected != c.injections.size())
    complaint += std::to_string(injected) + " calls failed instead of " +
                 std::to_string(c.injections.size()) + "; ";

  bool isError = outcome.exitCode != 0 && outcome.exitCode != 1;
  if (isError) {
    if (!harness::IsReportLine(outcome.out, outcome.exitCode))
      complaint += "standard output is not the report line of " + std::to_string(outcome.exitCode) +
                   ": \"" + outcome.out + "\"; ";
  } else if (!outcome.out.empty()) {
    complaint += "standard output holds \"" + outcome.out + "\" without an error number; ";
  }

  const std::string* host = Find(after, "twdata.dat");
  if (!host || *host != *Find(x.before, "twdata.dat")) complaint += "twdata.dat changed; ";
  if (Find(after, "vormast.dat.tmp")) complaint += "vormast.dat.tmp left behind; ";

  const std::string* oldBaseline = Find(x.before, "vormast.dat");
  const std::string& newBaseline = c.fullNews ? x.baselineAfter : x.rebuilt;
  if (const std::string* baseline = Find(after, "vormast.dat")) {
    if (baseline->size() != 302) {
      complaint += "vormast.dat is " + std::to_string(baseline->size()) + " bytes; ";
    } else {
      for (int n = 0; n <= 150; ++n) {
        std::int16_t slot = harness::Slot(*baseline, n);
        if (slot != harness::Slot(newBaseline, n) && !(oldBaseline && slot == harness::Slot(*oldBaseline, n))) {
          complaint += "slot " + std::to_string(n) + " holds " + std::to_string(slot) +
                       ", neither its old nor its new value; ";
          break;
        }
      }
    }
  }

  // A rise is recorded in its slot exactly when both its lines are in: the
  // rises whose slots are new come first, and each file gained their lines
  // and no others (with a failed cut-back, perhaps also the next rise's
  // line or the part of it that was written).
  std::size_t recorded = 0;
  const std::string* baselineNow = Find(after, "vormast.dat");
  if (c.fullNews && baselineNow && baselineNow->size() == 302 && oldBaseline) {
    while (recorded < x.risen.size() &&
           harness::Slot(*baselineNow, x.risen[recorded]) == harness::Slot(newBaseline, x.risen[recorded]))
      ++recorded;
    for (std::size_t j = recorded; j < x.risen.size(); ++j)
      if (harness::Slot(*baselineNow, x.risen[j]) != harness::Slot(*oldBaseline, x.risen[j]))
        complaint += "planet " + std::to_string(x.risen[j]) + "'s slot is new after an unrecorded rise; ";
  }
  std::string logPart, opengPart;
  // A news file the run did not get to is as it was found.
  auto gainedBy = [&](const char* name, std::string* part) -> std::optional<std::vector<std::string>> {
    const std::string* now = Find(after, name);
    const std::string* found = Find(x.original, name);
    if (now && found && *now == *found) return std::vector<std::string>{};
    return GainedLines(x.before, after, name, complaint, c.cutFails ? part : nullptr);
  };
  auto logGained = gainedBy("twgame.log", &logPart);
  auto opengGained = gainedBy("twopeng.dat", &opengPart);
  auto expectLines = [&](const char* name, const std::optional<std::vector<std::string>>& gained,
                         const std::string& part, const std::vector<std::string>& all) {
    if (!gained) return;
    std::vector<std::string> want(all.begin(), all.begin() + static_cast<long>(recorded));
    std::vector<std::string> got = *gained;
    bool extra = c.cutFails && got.size() == recorded + 1 && recorded < all.size() && got.back() == all[recorded];
    if (extra) got.pop_back();
    if (got != want)
      complaint += std::string(name) + " gained " + std::to_string(gained->size()) + " lines for " +
                   std::to_string(recorded) + " recorded rises; ";
    if (!part.empty()) {
      std::string next = recorded < all.size() ? all[recorded] + "\r\n" : std::string();
      if (extra || next.compare(0, part.size(), part) != 0)
        complaint += std::string(name) + " ends in a foreign part of a line; ";
    }
  };
  if (c.fullNews) {
    expectLines("twgame.log", logGained, logPart, x.logLines);
    expectLines("twopeng.dat", opengGained, opengPart, x.opengLines);
  } else {
    expectLines("twgame.log", logGained, logPart, {});
    expectLines("twopeng.dat", opengGained, opengPart, {});
  }
  const auto& logAll = c.fullNews ? x.logLines : std::vector<std::string>{};
  const auto& opengAll = c.fullNews ? x.opengLines : std::vector<std::string>{};

  // The outcomes where the failure is silent or stops before any file.
  if (outcome.exitCode == 0 && c.expectedExit == 0) {
    if (Find(after, "vormast.dat") == nullptr || *Find(after, "vormast.dat") != newBaseline)
      complaint += "vormast.dat is not the complete baseline; ";
    if (logGained && logGained->size() != logAll.size()) complaint += "twgame.log lacks news; ";
    if (opengGained && opengGained->size() != opengAll.size()) complaint += "twopeng.dat lacks news; ";
  }
  if (outcome.exitCode == 1 && after != x.original) complaint += "a data file changed before the not-found stop; ";
  return complaint;
}

// The files after a good run that followed a failed or killed one: every
// rise announced exactly once (each news file its earlier content, less
// its mark, and each line once, in order, nothing else), every slot new,
// nothing of the program's own left half done.
std::string ExactlyOnce(const Files& files, const Expectation& x, bool firstRun) {
  std::string complaint;
  const std::string* host = Find(files, "twdata.dat");
  if (!host || *host != *Find(x.before, "twdata.dat")) complaint += "twdata.dat changed; ";
  if (Find(files, "vormast.dat.tmp")) complaint += "vormast.dat.tmp left behind; ";
  const std::string* baseline = Find(files, "vormast.dat");
  const std::string& expected = firstRun ? x.rebuilt : x.baselineAfter;
  if (!baseline || *baseline != expected) complaint += "vormast.dat does not hold every new slot; ";
  for (const char* name : {"twgame.log", "twopeng.dat"}) {
    const std::vector<std::string>& all = name[2] == 'g' ? x.logLines : x.opengLines;
    std::string problem;
    auto gained = GainedLines(x.before, files, name, problem);
    if (!gained)
      complaint += problem;
    else if (*gained != all)
      complaint += std::string(name) + " gained " + std::to_string(gained->size()) + " lines, not each of the " +
                   std::to_string(all.size()) + " rises' once in order; ";
  }
  if (const std::string* journal = Find(files, "vormast.jnl"))
    if (journal->size() <= 10 || (*journal)[10] != 0) complaint += "vormast.jnl is not marked done; ";
  return complaint;
}

// The good run after an injected or killed one: it must succeed and leave
// each rise exactly once.
std::string Recovered(const struct InjectedRun& run, const Expectation& x, const Scenario& scenario);

std::vector<std::string> StraceCommand(const Paths& paths, const std::string& logPath,
                                       const std::vector<Injection>& injections, bool executable) {
  harness::Trace trace;
  trace.log = logPath;
  trace.calls = kTracedCalls;
  trace.paths = paths.Filter(executable);
  trace.stringLimit = 0;
  // A signal injected at a call's entry is lost when the filter lets calls
  // pass untraced.
  trace.seccomp = true;
  for (const Injection& injection : injections) {
    if (injection.error == 0) trace.seccomp = false;
    trace.injections.push_back(injection.syscall +
                               (injection.error == 0 ? std::string(":signal=KILL")
                                                     : std::string(":error=") + ErrnoName(injection.error)) +
                               ":when=" + std::to_string(injection.ordinal) + (injection.onwards ? "+" : ""));
  }
  return harness::TracedCommand(trace, {paths.program, paths.data});
}

struct Tally {
  std::size_t calls = 0;
  std::size_t runs = 0;
  std::size_t held = 0;
};

// The clean run of a scenario under the tracer, checked against what the
// scenario predicts; gives the calls and the expectation for the sweep.
bool TraceCleanRun(const Scenario& scenario, const std::string& root, bool executable,
                   std::vector<Call>& calls, Expectation& x, Paths& paths) {
  std::string work = root + "/clean";
  mkdir(work.c_str(), 0755);
  paths.data = work + "/data";
  // The tracer names descriptors by their real paths.
  std::error_code error;
  paths.program = std::filesystem::canonical(harness::ProgramPath(), error).string();
  harness::PutFiles(paths.data, scenario.before);
  Outcome outcome =
      harness::RunDetached(StraceCommand(paths, work + "/trace", {}, executable), harness::kTracedEnvironment, work, 60);
  EXPECT_EQ(outcome.exitCode, 0) << "the clean run under the tracer failed:\n" << outcome.err;
  if (outcome.exitCode != 0) return false;
  Files after = harness::TakeFiles(paths.data);

  x.before = x.original = scenario.before;
  for (const auto& [name, bytes] : scenario.base) x.before[name] = bytes;
  x.rebuilt = harness::MakeBaseline(HostLevels());
  x.baselineAfter = after["vormast.dat"];
  for (const auto& [n, name] : scenario.rises) {
    x.risen.push_back(n);
    x.logLines.push_back(harness::LogLine(n, name));
    x.opengLines.push_back(harness::NewsText(name));
  }
  // The clean run itself is the run every injected run is measured against.
  Case clean{0, {}, 0, true, "clean"};
  std::string complaint = Check(clean, outcome, after, x, "");
  EXPECT_EQ(complaint, "") << "the clean run";
  if (const std::string* log = Find(after, "twgame.log")) {
    std::vector<std::string> lines;
    SplitLines(*log, Find(x.before, "twgame.log") ? LessMark(*Find(x.before, "twgame.log")) : "", lines);
    EXPECT_EQ(lines, x.logLines) << "the clean run's news";
  }
  if (scenario.rises.empty()) {
    EXPECT_EQ(x.baselineAfter, x.rebuilt) << "the first run's baseline";
  }

  calls = ParseTrace(harness::Slurp(work + "/trace"), paths);
  for (const Call& call : calls)
    EXPECT_NE(call.kind, kUnknown) << "a traced call on no known file: " << call.line;
  std::filesystem::remove_all(work);
  return !calls.empty() && complaint.empty();
}

std::string Describe(const Call& call, const Case& c) {
  std::string text = c.what + ": ";
  for (const Injection& injection : c.injections)
    text += injection.syscall + " #" + std::to_string(injection.ordinal) + " " + ErrnoName(injection.error) + " ";
  return text + "(" + call.line + ")";
}

// What an injected run gave: its result, the tracer's log, the data files.
struct InjectedRun {
  Outcome outcome;
  std::string log;
  Files after;
  // With a recovery run: the files as the injected run left them, and the
  // recovery run's outcome (`after` then holds the files after it).
  Files crashed;
  Outcome recovery;
};

// Runs every case on the scenario's data, each in a directory of its own
// under `root`, a few at once. `judge` gives the failure line of a run, or
// empty when it held; the lines go to `failures`. Returns how many held.
std::string Recovered(const InjectedRun& run, const Expectation& x, const Scenario& scenario) {
  if (run.recovery.timedOut) return "the next run timed out; ";
  std::string complaint;
  if (run.recovery.exitCode != 0)
    complaint += "the next run gave " + std::to_string(run.recovery.exitCode) + "; ";
  std::string after = ExactlyOnce(run.after, x, scenario.rises.empty());
  return after.empty() ? complaint : complaint + "after the next run: " + after;
}

std::size_t RunCases(const std::vector<Case>& cases, const Scenario& scenario, const Paths& cleanPaths,
                     const std::string& root, bool executable, std::vector<std::string>& failures,
                     const std::function<std::string(const Case&, const InjectedRun&)>& judge,
                     bool recover = false) {
  std::atomic<std::size_t> held{0};
  std::atomic<int> hung{0};
  std::mutex lock;
  harness::ForEachInParallel(cases.size(), kFewestWorkers, kMostWorkers, [&](std::size_t k) {
    const Case& c = cases[k];
    // A few hung runs say enough; the rest would only take their time-outs.
    if (hung.load() >= kMostHungRuns) {
      std::lock_guard<std::mutex> guard(lock);
      failures.push_back("not run after " + std::to_string(kMostHungRuns) + " hung runs: " + c.what);
      return;
    }
    std::string work = root + "/case-" + std::to_string(k);
    mkdir(work.c_str(), 0755);
    Paths paths = cleanPaths;
    paths.data = work + "/data";
    harness::PutFiles(paths.data, scenario.before);
    InjectedRun run;
    run.outcome = harness::RunDetached(StraceCommand(paths, work + "/trace", c.injections, executable),
                                       harness::kTracedEnvironment, work, 20);
    if (run.outcome.timedOut) ++hung;
    run.log = harness::Slurp(work + "/trace");
    run.after = harness::TakeFiles(paths.data);
    if (recover) {
      run.crashed = run.after;
      run.recovery = harness::RunDetached({paths.program, paths.data}, harness::kTracedEnvironment, work, 20);
      if (run.recovery.timedOut) ++hung;
      run.after = harness::TakeFiles(paths.data);
    }
    std::string failure = judge(c, run);
    if (failure.empty()) {
      ++held;
    } else {
      std::lock_guard<std::mutex> guard(lock);
      failures.push_back(failure);
    }
    std::filesystem::remove_all(work);
  });
  return held;
}

Tally Sweep(const Scenario& scenario, const std::string& root, std::vector<std::string>& failures) {
  Tally tally;
  std::vector<Call> calls;
  Expectation x;
  Paths cleanPaths;
  if (!TraceCleanRun(scenario, root, false, calls, x, cleanPaths)) return tally;
  tally.calls = calls.size();
  std::vector<Role> roles = Roles(calls);

  std::vector<Case> cases;
  std::map<std::string, int> seen;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const Call& call = calls[i];
    for (int error : ErrorsFor(call.syscall)) {
      Case c{i, {{call.syscall, call.ordinal, error}}, DocumentedNumber(call.syscall, error), true,
             KindName(call.kind)};
      switch (roles[i]) {
        case Role::kStop: break;
        case Role::kHostPresence:
          c.expectedExit = 1;
          c.what += " presence test";
          break;
        case Role::kNewsPresence:
          // Denied, a news file that is there is appended to all the same;
          // one that is not cannot be opened for appending (2).
          if (error == EACCES) c.expectedExit = call.result >= 0 ? 0 : 2;
          c.what += " presence test";
          break;
        case Role::kMarkRemoval:
          c.expectedExit = 0;
          c.what += " end-of-file mark removal";
          break;
        case Role::kLock:
          c.expectedExit = 0;
          c.what += " lock";
          break;
        case Role::kDirectoryFlush:
          if (error == EACCES) c.expectedExit = 0;
          c.what += " flush";
          break;
      }
      cases.push_back(c);

      // A rise step that fails cuts the rise's lines back; cut-backs that
      // fail too keep the first error number. The rise's steps run from its
      // first line to its slot's flush; the closes follow the commit.
      bool newsFile = call.kind == kGameLog || call.kind == kOpeng;
      bool riseStep = (newsFile && (IsWrite(call.syscall) || call.syscall == "fsync")) ||
                      (call.kind == kDirectory && call.syscall == "fsync" && !scenario.rises.empty()) ||
                      (call.kind == kBaseline && (IsWrite(call.syscall) || call.syscall == "fsync"));
      if (roles[i] == Role::kStop && riseStep) {
        Case twice = c;
        twice.what += " with failed cut-backs";
        twice.cutFails = true;
        int before = 0;
        for (std::size_t j = 0; j < i; ++j) before += calls[j].syscall == "ftruncate";
        twice.injections.push_back({"ftruncate", before + 1, EIO, true});
        cases.push_back(twice);
      }
    }
  }
  tally.runs = cases.size();

  // Each injected run, then a good run, which must leave every rise
  // announced exactly once.
  tally.held = RunCases(cases, scenario, cleanPaths, root, false, failures,
                        [&](const Case& c, const InjectedRun& run) -> std::string {
                          std::string complaint = Check(c, run.outcome, run.crashed, x, run.log);
                          complaint += Recovered(run, x, scenario);
                          if (complaint.empty()) return "";
                          return scenario.title + ": " + Describe(calls[c.call], c) + ": " + complaint +
                                 "\n  stderr: " + run.outcome.err + "\n  next run's stderr: " + run.recovery.err;
                        },
                        true);
  return tally;
}

void Report(const std::string& key, const std::string& title, const Tally& tally) {
  testing::Test::RecordProperty(key + "_calls", static_cast<int>(tally.calls));
  testing::Test::RecordProperty(key + "_injected_runs", static_cast<int>(tally.runs));
  testing::Test::RecordProperty(key + "_held", static_cast<int>(tally.held));
  std::cout << "[ sweep    ] " << title << ": " << tally.calls << " calls, " << tally.runs
            << " injected runs, " << tally.held << " held every check" << std::endl;
}

void RunSweep(const std::string& key, const Scenario& scenario) {
  ASSERT_EQ(access(kStrace, X_OK), 0) << kStrace << " is missing: the sweep needs strace";
  harness::TempDir root;
  std::vector<std::string> failures;
  Tally tally = Sweep(scenario, root.path, failures);
  Report(key, scenario.title, tally);
  EXPECT_GT(tally.runs, 0u);
  EXPECT_EQ(tally.held, tally.runs) << failures.size() << " injected runs failed a check";
  std::sort(failures.begin(), failures.end());
  for (std::size_t i = 0; i < failures.size() && i < 25; ++i) ADD_FAILURE() << failures[i];
}

// ---------------------------------------------------------------------------
// The crash sweep: the program killed at each call on the data files in
// turn, then a normal run to recover.

// After a kill: a news file's lines after its earlier content, or a
// complaint when it holds a part of a line or anything but the run's news
// in order, each rise's line at most once.
void ExpectNewsLines(const Files& before, const Files& after, const char* name,
                     const std::vector<std::string>& all, std::string& complaint) {
  std::string problem;
  auto gained = GainedLines(before, after, name, problem);
  if (!gained) {
    complaint += "after the kill: " + problem;
    return;
  }
  std::size_t at = 0;
  for (std::size_t r = 0; r < all.size() && at < gained->size(); ++r)
    if ((*gained)[at] == all[r]) ++at;
  if (at != gained->size())
    complaint += std::string("after the kill: ") + name + " holds lines that are not the news in order, each once; ";
}

std::string CheckCrash(const InjectedRun& run, const Expectation& x, const Scenario& scenario) {
  std::string complaint;
  if (run.outcome.signal != SIGKILL && run.outcome.exitCode != 128 + SIGKILL)
    complaint += "not killed (exit " + std::to_string(run.outcome.exitCode) + ", signal " +
                 std::to_string(run.outcome.signal) + "); ";
  const std::string* now = Find(run.crashed, "twdata.dat");
  if (!now || *now != *Find(x.before, "twdata.dat")) complaint += "after the kill: twdata.dat changed; ";
  const std::string* baseline = Find(run.crashed, "vormast.dat");
  if (baseline && baseline->size() != 302) complaint += "after the kill: vormast.dat is not complete; ";
  for (const char* name : {"twgame.log", "twopeng.dat"}) {
    // Killed before it touched the file: as the scenario left it.
    const std::string* killed = Find(run.crashed, name);
    const std::string* left = Find(scenario.before, name);
    if (killed && left && *killed == *left) continue;
    ExpectNewsLines(x.before, run.crashed, name, name[2] == 'g' ? x.logLines : x.opengLines, complaint);
  }
  return complaint + Recovered(run, x, scenario);
}

void RunCrashSweep(const std::string& key, const Scenario& scenario) {
  ASSERT_EQ(access(kStrace, X_OK), 0) << kStrace << " is missing: the sweep needs strace";
  harness::TempDir root;
  std::vector<Call> calls;
  Expectation x;
  Paths cleanPaths;
  ASSERT_TRUE(TraceCleanRun(scenario, root.path, false, calls, x, cleanPaths));
  std::vector<Case> cases;
  for (std::size_t i = 0; i < calls.size(); ++i)
    cases.push_back({i, {{calls[i].syscall, calls[i].ordinal, 0}}, -1, true, KindName(calls[i].kind)});
  std::vector<std::string> failures;
  // The recoveries that repeated a line, and those that lost one: none.
  std::atomic<int> repeated{0}, lost{0};
  std::size_t held = RunCases(
      cases, scenario, cleanPaths, root.path, false, failures,
      [&](const Case& c, const InjectedRun& run) -> std::string {
        for (const char* name : {"twgame.log", "twopeng.dat"}) {
          std::string ignored;
          auto gained = GainedLines(x.before, run.after, name, ignored);
          std::size_t due = name[2] == 'g' ? x.logLines.size() : x.opengLines.size();
          if (gained && gained->size() > due) ++repeated;
          if (gained && gained->size() < due) ++lost;
        }
        std::string complaint = CheckCrash(run, x, scenario);
        if (complaint.empty()) return "";
        return scenario.title + ": " + Describe(calls[c.call], c) + ": " + complaint;
      },
      true);
  Tally tally{calls.size(), cases.size(), held};
  testing::Test::RecordProperty(key + "_calls", static_cast<int>(tally.calls));
  testing::Test::RecordProperty(key + "_kills", static_cast<int>(tally.runs));
  testing::Test::RecordProperty(key + "_held", static_cast<int>(tally.held));
  testing::Test::RecordProperty(key + "_repeated", repeated.load());
  testing::Test::RecordProperty(key + "_lost", lost.load());
  std::cout << "[ crash    ] " << scenario.title << ": " << tally.calls << " calls, " << tally.runs
            << " killed runs each with a recovery run, " << tally.held << " held every check, "
            << repeated.load() << " news files with a line repeated, " << lost.load() << " with a line lost"
            << std::endl;
  EXPECT_EQ(tally.held, tally.runs) << failures.size() << " killed runs failed a check";
  std::sort(failures.begin(), failures.end());
  for (std::size_t i = 0; i < failures.size() && i < 25; ++i) ADD_FAILURE() << failures[i];
}

TEST(CrashSweep, FirstRun) { RunCrashSweep("crash_first_run", FirstRun()); }

TEST(CrashSweep, NewsWhereNeitherNewsFileExists) {
  RunCrashSweep("crash_news_new_files", NewsWithoutNewsFiles());
}

TEST(CrashSweep, NewsWhereBothNewsFilesEndInAMark) {
  RunCrashSweep("crash_news_marked_files", NewsAfterEndOfFileMarks());
}

// The run that finishes a stopped run's news, killed in turn at each of its
// own calls, then yet another run.
TEST(CrashSweep, FinishingAStoppedRun) { RunCrashSweep("crash_recovery", StoppedRunToFinish()); }

TEST(FaultSweep, FirstRun) { RunSweep("first_run", FirstRun()); }

TEST(FaultSweep, NewsWhereNeitherNewsFileExists) { RunSweep("news_new_files", NewsWithoutNewsFiles()); }

TEST(FaultSweep, NewsWhereBothNewsFilesEndInAMark) {
  RunSweep("news_marked_files", NewsAfterEndOfFileMarks());
}

TEST(FaultSweep, FinishingAStoppedRun) { RunSweep("recovery", StoppedRunToFinish()); }

// A failed open or read of the program's own file is no damaged program:
// the run stops with the error number, names the file and the reason, and
// touches no data file. Only bytes that were read and do not match fail
// the self-check (SelfCheck.DamagedCopyFailsAndTouchesNothing).
TEST(FaultSweep, OwnExecutableUnreadable) {
  ASSERT_EQ(access(kStrace, X_OK), 0) << kStrace << " is missing: the sweep needs strace";
  harness::TempDir root;
  Scenario scenario = NewsAfterEndOfFileMarks();
  std::vector<Call> calls;
  Expectation x;
  Paths cleanPaths;
  ASSERT_TRUE(TraceCleanRun(scenario, root.path, true, calls, x, cleanPaths));
  std::vector<Case> cases;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].kind != kExecutable) continue;
    if (IsRead(calls[i].syscall))
      cases.push_back({i, {{calls[i].syscall, calls[i].ordinal, EIO}}, 161, true, "the executable's read"});
    if (IsOpen(calls[i].syscall))
      cases.push_back({i, {{calls[i].syscall, calls[i].ordinal, EACCES}}, 5, true, "the executable's open"});
  }
  ASSERT_FALSE(cases.empty()) << "no read of the executable was traced";

  std::vector<std::string> failures;
  std::size_t held = RunCases(cases, scenario, cleanPaths, root.path, true, failures,
                              [&](const Case& c, const InjectedRun& run) -> std::string {
                                std::string complaint;
                                if (run.outcome.exitCode != c.expectedExit)
                                  complaint += "exit code " + std::to_string(run.outcome.exitCode) + "; ";
                                if (run.log.find("(INJECTED)") == std::string::npos) complaint += "nothing was failed; ";
                                if (!harness::IsReportLine(run.outcome.out, c.expectedExit))
                                  complaint += "standard output holds \"" + run.outcome.out + "\"; ";
                                const std::string said = std::string(c.expectedExit == 5 ? "cannot open " : "cannot read ") +
                                                         cleanPaths.program + ": ";
                                if (run.outcome.err.find(said) == std::string::npos)
                                  complaint += "the diagnostic does not name the file: " + run.outcome.err + "; ";
                                if (run.outcome.err.find("damaged") != std::string::npos)
                                  complaint += "an unread file called damaged; ";
                                if (run.after != scenario.before) complaint += "the data directory changed; ";
                                return complaint.empty() ? "" : Describe(calls[c.call], c) + ": " + complaint;
                              });
  Tally tally{calls.size(), cases.size(), held};
  Report("own_executable", "the open and reads of the executable", tally);
  EXPECT_EQ(tally.held, tally.runs);
  for (const std::string& failure : failures) ADD_FAILURE() << failure;
}

}  // namespace
