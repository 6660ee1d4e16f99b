// qrdata as a sysop meets it: its help, its version and its wrong calls,
// and "pending", the preview of the next run's news, held against what that
// run then announces. A preview only reads: the data directory is compared,
// names, bytes and modification times, before and after each one. And
// qrdata on a directory that others control: only regular files, only the
// records it needs, in bounded time and memory; its writing commands, run
// as root, with the rights of the directory's owner.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <thread>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using harness::ChangesSince;
using harness::Data;
using harness::ReadFile;
using harness::RunOptions;
using harness::RunResult;
using harness::Snapshot;
using harness::TakeSnapshot;
using harness::TempDir;

const std::string kNoNews = "no news: no planet's citadel level is above its stored level\n";

RunResult Qrdata(const std::vector<std::string>& args) {
  RunOptions options;
  options.program = harness::QrdataPath();
  options.args = args;
  options.terminal = harness::Terminal::kNone;
  return harness::Run(options);
}

// The planet numbers of the news lines in the game log that a run left.
std::vector<int> AnnouncedPlanets(const TempDir& dir) {
  std::vector<int> planets;
  if (!harness::Exists(dir.File("twgame.log"))) return planets;
  std::istringstream lines(ReadFile(dir.File("twgame.log")));
  std::string line;
  while (std::getline(lines, line)) {
    EXPECT_EQ(line.rfind("(#", 0), 0u) << line;
    planets.push_back(std::stoi(line.substr(2)));
  }
  return planets;
}

// The planet numbers of the preview's lines.
std::vector<int> ListedPlanets(const std::string& out) {
  std::vector<int> planets;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) planets.push_back(std::stoi(line));
  return planets;
}

TEST(QrdataHelp, OnStandardOutputWithExitCodeZero) {
  for (const char* option : {"--help", "-h"}) {
    SCOPED_TRACE(option);
    RunResult help = Qrdata({option});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out.rfind("usage: qrdata make DIR [PLANETS]\n", 0), 0u) << help.out;
    for (const char* form : {"qrdata set DIR N LEVEL\n", "qrdata name DIR N NAME\n", "qrdata show DIR\n",
                             "qrdata pending DIR\n", "qrdata --help | -h\n", "qrdata --version\n"})
      EXPECT_NE(help.out.find(form), std::string::npos) << form;
  }
}

TEST(QrdataHelp, AWrongCallGivesTheUsageOnStandardErrorWithExitCodeTwo) {
  TempDir dir;
  harness::PutOneRise(dir, 3, 5);
  const Snapshot before = TakeSnapshot(dir.path);
  const std::string usage = Qrdata({"--help"}).out;
  const std::vector<std::vector<std::string>> calls = {
      {}, {"pending"}, {"pending", dir.path, "extra"}, {"--help", "pending"}, {"-h", dir.path},
      {"preview", dir.path}, {"PENDING", dir.path}, {"--version", dir.path}, {"-v"},
  };
  for (const auto& call : calls) {
    std::string shown;
    for (const std::string& arg : call) shown += " " + arg;
    SCOPED_TRACE("qrdata" + shown);
    RunResult wrong = Qrdata(call);
    EXPECT_EQ(wrong.exitCode, 2);
    EXPECT_EQ(wrong.out, "");
    EXPECT_EQ(wrong.err, usage);
  }
  EXPECT_EQ(ChangesSince(before, dir.path), "");
}

// The version and the copyright, as the program gives them.
TEST(QrdataHelp, VersionOnStandardOutputWithExitCodeZero) {
  RunResult version = Qrdata({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.err, "");
  EXPECT_EQ(version.out, "qrdata " VORMAST_VERSION "\nCopyright (c) 2026 the Quilden Reporter developers\n");
  RunResult program = harness::Run({"--version"});
  EXPECT_EQ(version.out.substr(version.out.find('\n')), program.out.substr(program.out.find('\n')));
}

// Two rises (one from a negative stored level), a fall, an unchanged level,
// a level of 0 below its stored one and a negative one above its stored one:
// exactly the two rises, with the names as the run's news line shows them,
// and the next run announces those two.
TEST(QrdataPending, ListsExactlyTheRisesThatTheNextRunAnnounces) {
  Data d;
  auto put = [&](int planet, std::int16_t before, std::int16_t now) {
    d.Stored(planet, before);
    d.Current(planet, now);
  };
  put(3, 2, 5);      // a rise
  put(77, -4, 1);    // a rise from below 0
  put(10, 6, 2);     // a fall
  put(20, 4, 4);     // unchanged
  put(30, 3, 0);     // level 0: never news
  put(40, -5, -3);   // above the stored level, but not above 0
  harness::SetName(d.host, 3, "Altair");
  // Code page 437: 0x82 is e acute, 1 a smiling face; 26, 13 and 10 are
  // blanks in the news text.
  harness::SetName(d.host, 77, "Caf\x82\x1a\x0d\x0a\x01");
  d.Put();
  const Snapshot before = TakeSnapshot(d.dir.path);

  RunResult pending = Qrdata({"pending", d.dir.path});
  EXPECT_EQ(pending.exitCode, 0);
  EXPECT_EQ(pending.err, "");
  EXPECT_EQ(pending.out, "3\tAltair\t2\t5\n77\tCaf\u00e9   \u263a\t-4\t1\n");
  EXPECT_EQ(ChangesSince(before, d.dir.path), "");

  RunResult run = d.Run();
  ASSERT_EQ(run.exitCode, 0) << run.err << run.screen.Dump();
  EXPECT_EQ(AnnouncedPlanets(d.dir), ListedPlanets(pending.out));
  EXPECT_GE(run.screen.FindRow("(#77) ~2Planet ~1Caf\u00e9   \u263a~2 finished"), 0) << run.screen.Dump();
}

TEST(QrdataPending, AQuietDirectoryHasNoNews) {
  Data d;
  for (int n = 1; n <= 150; ++n) {
    d.Stored(n, static_cast<std::int16_t>(n % 7 - 2));
    d.Current(n, static_cast<std::int16_t>(n % 7 - 2));
  }
  d.Put();
  const Snapshot before = TakeSnapshot(d.dir.path);

  RunResult pending = Qrdata({"pending", d.dir.path + "/"});
  EXPECT_EQ(pending.exitCode, 0);
  EXPECT_EQ(pending.err, "");
  EXPECT_EQ(pending.out, kNoNews);
  EXPECT_EQ(ChangesSince(before, d.dir.path), "");

  RunResult run = d.Run();
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(AnnouncedPlanets(d.dir).empty());
}

// Files that cannot be read, or that end early: exit code 1, the reason on
// standard error, and for a file that ends early the rises before the first
// missing record, as the next run announces them before it stops with 100.
TEST(QrdataPending, StopsWhereTheRunStops) {
  const struct {
    const char* what;
    int planets;             // in the host's file; 0: no file
    int slots;               // planets with a slot in the baseline; -1: no file
    std::vector<int> listed;
    std::string reason;      // in standard error, after "DIR/"
  } cases[] = {
      {"host file ends after planet 40", 40, 150, {5, 30}, "twdata.dat: planet 41 (record 1592) lies past the end"},
      {"baseline ends after planet 20", 150, 20, {5}, "vormast.dat: planet 21's slot lies past the end"},
      {"host file ends before planet 1", 0, 150, {}, "twdata.dat: planet 1 (record 1552) lies past the end"},
      {"no baseline", 150, -1, {}, "vormast.dat: No such file or directory"},
      {"no host file", -1, 150, {}, "twdata.dat: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    if (c.planets >= 0) {
      std::string host = harness::MakeHostFile(c.planets > 0 ? c.planets : 150);
      if (c.planets == 0) host.resize(harness::PlanetOffset(1) + 125);
      for (int planet : {5, 30, 100})
        if (planet <= c.planets) harness::SetLevel(host, planet, 3);
      harness::WriteFile(dir.File("twdata.dat"), host);
    }
    if (c.slots >= 0)
      harness::WriteFile(dir.File("vormast.dat"),
                         harness::MakeBaseline(std::vector<std::int16_t>(static_cast<std::size_t>(c.slots), 1)));
    const Snapshot before = TakeSnapshot(dir.path);

    RunResult pending = Qrdata({"pending", dir.path});
    EXPECT_EQ(pending.exitCode, 1);
    EXPECT_EQ(ListedPlanets(pending.out), c.listed) << pending.out;
    EXPECT_NE(pending.err.find(dir.path + "/" + c.reason), std::string::npos) << pending.err;
    EXPECT_EQ(ChangesSince(before, dir.path), "");

    if (c.planets < 0 || c.slots < 0) continue;
    RunResult run = harness::Run({dir.path});
    EXPECT_EQ(run.exitCode, 100) << run.err;
    EXPECT_EQ(AnnouncedPlanets(dir), c.listed);
  }
}

// ---------------------------------------------------------------------------
// A data directory that others control: whatever stands in a data file's
// place, qrdata ends at once, within a few megabytes.

// A run of qrdata, with how long it took and the most memory it held.
struct Measured {
  int exitCode = -1;  // -1 when killed
  bool timedOut = false;
  double seconds = 0;
  long peakKilobytes = 0;  // its peak resident set, from wait4
  std::string out;
  std::string err;
};

// Runs qrdata with `args`, standard input from /dev/null, its output
// streams into files of `work`; killed once it has run `limit` seconds, so
// that a run that would read without end holds little of the machine.
Measured RunMeasured(const std::vector<std::string>& args, const TempDir& work, double limit = 3) {
  const std::string program = harness::QrdataPath();
  const std::string outPath = work.File("out"), errPath = work.File("err");
  std::vector<std::string> words = {program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  Measured result;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  EXPECT_GT(pid, 0) << std::strerror(errno);
  if (pid <= 0) return result;
  int status = 0;
  struct rusage usage {};
  for (;;) {
    pid_t ended = wait4(pid, &status, WNOHANG, &usage);
    if (ended == pid) break;
    std::chrono::duration<double> taken = std::chrono::steady_clock::now() - start;
    if (taken.count() > limit) {
      result.timedOut = true;
      kill(pid, SIGKILL);
      wait4(pid, &status, 0, &usage);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.peakKilobytes = usage.ru_maxrss;
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = ReadFile(outPath);
  result.err = ReadFile(errPath);
  return result;
}

// What a run may take at most: two seconds (a run takes milliseconds), and
// 16 MB more than its peak on a small data directory, which the sanitizer
// build's own needs would otherwise make part of the figure.
constexpr double kMostSeconds = 2;
constexpr long kMostExtraKilobytes = 16 * 1024;

long SmallRunPeak() {
  static long peak = [] {
    TempDir dir, work;
    harness::PutOneRise(dir, 3, 5);
    Measured small = RunMeasured({"pending", dir.path}, work);
    EXPECT_EQ(small.exitCode, 0) << small.err;
    return small.peakKilobytes;
  }();
  return peak;
}

void ExpectBounded(const Measured& run) {
  EXPECT_FALSE(run.timedOut) << "still running after " << run.seconds << " s";
  EXPECT_LT(run.seconds, kMostSeconds);
  EXPECT_LT(run.peakKilobytes, SmallRunPeak() + kMostExtraKilobytes) << "a small run's peak: " << SmallRunPeak();
}

// A FIFO that nobody writes, a link to /dev/zero or a directory in the
// place of either file: each command ends at once with exit code 1 and a
// message that names the file and what it is; nothing waits, nothing reads
// without end, and nothing is written through it.
TEST(QrdataFiles, OnlyRegularFilesServe) {
  using enum harness::NotRegular;
  const struct {
    std::vector<std::string> call;  // "@" the data directory
    const char* file;
    harness::NotRegular kind;
    const char* message;            // on standard error, "@" the data directory
  } cases[] = {
      {{"pending", "@"}, "twdata.dat", kFifo, "cannot read @/twdata.dat: it is a FIFO, not a regular file"},
      {{"pending", "@"}, "twdata.dat", kZero, "cannot read @/twdata.dat: it is a character device, not a regular file"},
      {{"pending", "@"}, "twdata.dat", kDirectory, "cannot read @/twdata.dat: it is a directory, not a regular file"},
      {{"pending", "@"}, "vormast.dat", kFifo, "cannot read @/vormast.dat: it is a FIFO, not a regular file"},
      {{"pending", "@"}, "vormast.dat", kZero,
       "cannot read @/vormast.dat: it is a character device, not a regular file"},
      {{"pending", "@"}, "vormast.dat", kDirectory, "cannot read @/vormast.dat: it is a directory, not a regular file"},
      {{"show", "@"}, "twdata.dat", kFifo, "cannot read @/twdata.dat: it is a FIFO, not a regular file"},
      {{"show", "@"}, "twdata.dat", kZero, "cannot read @/twdata.dat: it is a character device, not a regular file"},
      {{"show", "@"}, "vormast.dat", kFifo, "cannot read @/vormast.dat: it is a FIFO, not a regular file"},
      {{"show", "@"}, "vormast.dat", kDirectory, "cannot read @/vormast.dat: it is a directory, not a regular file"},
      {{"set", "@", "3", "7"}, "twdata.dat", kFifo, "cannot read @/twdata.dat: it is a FIFO, not a regular file"},
      {{"set", "@", "3", "7"}, "twdata.dat", kZero,
       "cannot read @/twdata.dat: it is a character device, not a regular file"},
      {{"set", "@", "3", "7"}, "twdata.dat", kDirectory,
       "cannot read @/twdata.dat: it is a directory, not a regular file"},
      {{"name", "@", "3", "Zed"}, "twdata.dat", kFifo, "cannot read @/twdata.dat: it is a FIFO, not a regular file"},
      {{"name", "@", "3", "Zed"}, "twdata.dat", kZero,
       "cannot read @/twdata.dat: it is a character device, not a regular file"},
      {{"make", "@"}, "twdata.dat", kFifo, "cannot write @/twdata.dat: it is a FIFO, not a regular file"},
      {{"make", "@"}, "twdata.dat", kZero, "cannot write @/twdata.dat: it is a character device, not a regular file"},
      {{"make", "@"}, "twdata.dat", kDirectory, "cannot write @/twdata.dat: it is a directory, not a regular file"},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const std::string& word : c.call) shown += " " + word;
    SCOPED_TRACE("qrdata" + shown + " with " + c.file + " as " + harness::Words(c.kind));
    TempDir dir, work;
    harness::PutOneRise(dir, 3, 5);
    const std::string path = dir.File(c.file);
    ASSERT_TRUE(harness::PutInPlace(path, c.kind));
    std::vector<std::string> call;
    for (const std::string& word : c.call) call.push_back(harness::Fill(word, dir.path));

    Measured run = RunMeasured(call, work);
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "qrdata: " + harness::Fill(c.message, dir.path) + "\n");
    ExpectBounded(run);
    struct stat status {};
    ASSERT_EQ(lstat(path.c_str(), &status), 0);
    EXPECT_EQ(c.kind == kFifo ? S_ISFIFO(status.st_mode) : c.kind == kZero ? S_ISLNK(status.st_mode)
                                                                            : S_ISDIR(status.st_mode),
              true);
  }
}

// A host file of 5 GB, all but its records a hole: each command reads or
// writes the records it needs, at their offset, and ends as quickly, in as
// little memory, as on a file of 214 KB; set leaves the file's length.
TEST(QrdataFiles, ASparseFiveGigabyteHostFileIsReadWhereItsRecordsAre) {
  constexpr off_t kLength = off_t{5} << 30;
  TempDir dir, work;
  harness::PutOneRise(dir, 3, 5);
  ASSERT_EQ(truncate(dir.File("twdata.dat").c_str(), kLength), 0) << std::strerror(errno);
  const struct {
    std::vector<std::string> call;
    const char* out;  // the start of standard output
  } cases[] = {
      {{"pending", dir.path}, "3\tPlanet 3\t0\t5\n"},
      {{"show", dir.path}, "planet name"},
      {{"set", dir.path, "4", "2"}, ""},
      {{"name", dir.path, "4", "Zed"}, ""},
      {{"pending", dir.path}, "3\tPlanet 3\t0\t5\n4\tZed\t0\t2\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call[0]);
    Measured run = RunMeasured(c.call, work);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out.rfind(c.out, 0), 0u) << run.out;
    ExpectBounded(run);
  }
  struct stat status {};
  ASSERT_EQ(stat(dir.File("twdata.dat").c_str(), &status), 0);
  EXPECT_EQ(status.st_size, kLength);
}

// set and name write the one record they change, where it is: under a file
// size limit that the whole file passes but planet 1's record does not, the
// file is changed in that record alone and keeps its length; a rewrite of
// the file would be cut at the limit, and the game's planets with it.
TEST(QrdataFiles, SetAndNameWriteTheirRecordInPlace) {
  TempDir dir;
  std::string host = harness::MakeHostFile();
  harness::WriteFile(dir.File("twdata.dat"), host);
  const long long limit = static_cast<long long>(harness::PlanetOffset(2));
  ASSERT_LT(limit, static_cast<long long>(host.size()));
  const struct {
    std::vector<std::string> call;
    std::function<void(std::string&)> change;
  } cases[] = {
      {{"set", dir.path, "1", "-300"}, [](std::string& bytes) { harness::SetLevel(bytes, 1, -300); }},
      // The length and the bytes of the name; the rest of the record as it was.
      {{"name", dir.path, "1", "Zed"}, [](std::string& bytes) { bytes.replace(harness::PlanetOffset(1), 4, "\3Zed"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call[0]);
    RunOptions options;
    options.program = harness::QrdataPath();
    options.args = c.call;
    options.terminal = harness::Terminal::kNone;
    options.fileSizeLimit = limit;
    RunResult run = harness::Run(options);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.signal, 0);
    c.change(host);
    EXPECT_TRUE(ReadFile(dir.File("twdata.dat")) == host);
  }
}

// ---------------------------------------------------------------------------
// Run as root, make, set and name take the data directory owner's rights
// first, by the program's own rules, and its stops speak for qrdata.

#define SKIP_UNLESS_ROOT() \
  if (geteuid() != 0) GTEST_SKIP() << "runs qrdata as root, which only root can"

// A twdata.dat that the game's user planted as a link to a file only root
// may read and write: no writing command changes it, each ends with exit
// code 1 and the system's reason, as it would have for the game's user.
TEST(QrdataRoot, APlantedLinkReachesOnlyWhatTheGameUserMay) {
  SKIP_UNLESS_ROOT();
  TempDir vault;  // root's
  std::string secret = harness::MakeHostFile();
  harness::SetName(secret, 3, "ROOT SECRET");
  harness::WriteFile(vault.File("host"), secret);
  ASSERT_EQ(chmod(vault.File("host").c_str(), 0600), 0);
  const std::vector<std::vector<std::string>> calls = {
      {"set", "@", "3", "9"}, {"name", "@", "3", "pwned"}, {"make", "@"}, {"make", "@", "3"},
  };
  for (const auto& call : calls) {
    SCOPED_TRACE(call[0] + (call.size() > 2 ? " " + call[2] : ""));
    TempDir dir;
    ASSERT_EQ(symlink(vault.File("host").c_str(), dir.File("twdata.dat").c_str()), 0);
    ASSERT_EQ(lchown(dir.File("twdata.dat").c_str(), harness::kNobody, harness::kNogroup), 0);
    harness::GiveToNobody(dir.path);
    std::vector<std::string> args;
    for (const std::string& word : call) args.push_back(harness::Fill(word, dir.path));
    RunResult run = Qrdata(args);
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_NE(run.err.find("qrdata: cannot "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(dir.File("twdata.dat") + ": Permission denied"), std::string::npos) << run.err;
    EXPECT_TRUE(ReadFile(vault.File("host")) == secret);
    struct stat status {};
    ASSERT_EQ(stat(vault.File("host").c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 0u);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
  }
}

// In the game user's directory the sample is made as that user's file,
// and changed as that user.
TEST(QrdataRoot, WritesAsTheDirectoryOwner) {
  SKIP_UNLESS_ROOT();
  TempDir dir;
  harness::GiveToNobody(dir.path);
  RunResult make = Qrdata({"make", dir.path});
  ASSERT_EQ(make.exitCode, 0) << make.err;
  struct stat status {};
  ASSERT_EQ(stat(dir.File("twdata.dat").c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, harness::kNobody);
  EXPECT_EQ(status.st_gid, harness::kNogroup);
  ASSERT_EQ(chmod(dir.File("twdata.dat").c_str(), 0600), 0);
  RunResult set = Qrdata({"set", dir.path, "3", "9"});
  EXPECT_EQ(set.exitCode, 0) << set.err;
  EXPECT_EQ(harness::Level(ReadFile(dir.File("twdata.dat")), 3), 9);
}

// A directory that root owns and another group, or every user, may write:
// the writing commands refuse it as the program does, exit code 5, the
// report line on standard output and the reason on standard error in
// qrdata's name, the host file untouched. The commands that only read work
// there as root.
TEST(QrdataRoot, RefusesARootOwnedDirectoryOthersMayWrite) {
  SKIP_UNLESS_ROOT();
  const struct {
    mode_t mode;
    gid_t group;
    const char* who;
  } directories[] = {
      {02775, harness::kNogroup, "group nogroup may write it"},
      {01777, 0, "every user may write it"},
  };
  for (const auto& d : directories) {
    SCOPED_TRACE(d.who);
    TempDir dir;
    harness::PutOneRise(dir, 3, 5);
    ASSERT_EQ(chown(dir.path.c_str(), 0, d.group), 0);
    ASSERT_EQ(chmod(dir.path.c_str(), d.mode), 0);
    const std::string host = ReadFile(dir.File("twdata.dat"));
    for (const std::vector<std::string>& call : std::vector<std::vector<std::string>>{
             {"set", dir.path, "3", "9"}, {"name", dir.path, "3", "Zed"}, {"make", dir.path}}) {
      SCOPED_TRACE(call[0]);
      RunResult run = Qrdata(call);
      EXPECT_EQ(run.exitCode, 5) << run.err;
      EXPECT_EQ(run.out, "Runtime error 005 at 0006:000D.\n");
      EXPECT_EQ(run.err.rfind("qrdata: will not run as root in " + dir.path + "/: root owns it, and " + d.who, 0), 0u)
          << run.err;
      EXPECT_TRUE(ReadFile(dir.File("twdata.dat")) == host);
    }
    RunResult pending = Qrdata({"pending", dir.path});
    EXPECT_EQ(pending.exitCode, 0) << pending.err;
    EXPECT_EQ(pending.out, "3\tPlanet 3\t0\t5\n");
  }
}

}  // namespace
