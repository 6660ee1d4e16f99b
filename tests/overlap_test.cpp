// Runs that meet on one data directory: two started together, and one that
// finds another holding the directory. Whichever run goes first, every rise
// is announced exactly once.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "detached.h"
#include "harness.h"

namespace {

using harness::TempDir;
using Clock = std::chrono::steady_clock;

const std::string kCrLf = "\r\n";
const std::vector<std::string> kEnvironment = {"PATH=/usr/bin:/bin"};

// Planet n's name: long ones (their lines pass the 128-byte buffer) among
// short ones.
std::string NameOf(int n) { return n % 3 == 0 ? std::string(109, static_cast<char>('A' + n % 26)) : "Planet " + std::to_string(n); }

// A host file with all 150 planets risen above a baseline of zeros.
void PutPendingRises(const TempDir& dir) {
  std::string host = harness::MakeHostFile();
  for (int n = 1; n <= 150; ++n) {
    harness::SetName(host, n, NameOf(n));
    harness::SetLevel(host, n, static_cast<std::int16_t>(1 + n % 7));
  }
  harness::WriteFile(dir.File("twdata.dat"), host);
  harness::WriteFile(dir.File("vormast.dat"), harness::MakeBaseline(std::vector<std::int16_t>(150, 0)));
}

void ExpectEveryRiseOnce(const TempDir& dir) {
  std::string log;
  std::string openg;
  for (int n = 1; n <= 150; ++n) {
    log += harness::LogLine(n, NameOf(n)) + kCrLf;
    openg += harness::NewsText(NameOf(n)) + kCrLf;
  }
  std::string gotLog = harness::ReadFile(dir.File("twgame.log"));
  std::string gotOpeng = harness::ReadFile(dir.File("twopeng.dat"));
  EXPECT_EQ(gotLog.size(), log.size());
  EXPECT_TRUE(gotLog == log) << "twgame.log does not hold each rise's line once, in order";
  EXPECT_EQ(gotOpeng.size(), openg.size());
  EXPECT_TRUE(gotOpeng == openg) << "twopeng.dat does not hold each rise's line once, in order";
  std::string baseline = harness::ReadFile(dir.File("vormast.dat"));
  for (int n = 1; n <= 150; ++n) EXPECT_EQ(harness::Slot(baseline, n), 1 + n % 7) << "planet " << n;
}

// Two runs started together on 150 pending rises, again until their lives
// overlapped: the lock lets one scan at a time, so the second finds
// nothing new.
TEST(Overlap, TwoRunsAtOnceAnnounceEachRiseOnce) {
  int overlapped = 0;
  int tries = 0;
  for (; tries < 200 && overlapped < 5; ++tries) {
    SCOPED_TRACE("try " + std::to_string(tries + 1));
    TempDir dir;
    PutPendingRises(dir);
    harness::DetachedResult results[2];
    Clock::time_point starts[2], ends[2];
    harness::RunTwoAtOnce({harness::ProgramPath(), dir.path}, kEnvironment, dir.path, 60, results,
                          [&](int i) { starts[i] = Clock::now(); }, [&](int i) { ends[i] = Clock::now(); });
    for (const harness::DetachedResult& result : results) {
      EXPECT_EQ(result.exitCode, 0) << result.err;
      EXPECT_EQ(result.out, "");
    }
    ExpectEveryRiseOnce(dir);
    if (std::max(starts[0], starts[1]) < std::min(ends[0], ends[1])) ++overlapped;
    if (testing::Test::HasFailure()) break;
  }
  EXPECT_GE(overlapped, 1) << "the two runs never overlapped in " << tries << " tries";
  testing::Test::RecordProperty("tries", tries);
  testing::Test::RecordProperty("overlapped", overlapped);
}

// Two first runs at once: one makes the baseline, the other waits and
// finds it made.
TEST(Overlap, TwoFirstRunsAtOnce) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    SCOPED_TRACE("try " + std::to_string(attempt + 1));
    TempDir dir;
    harness::WriteFile(dir.File("twdata.dat"), harness::MakeHostFile());
    harness::DetachedResult results[2];
    harness::RunTwoAtOnce({harness::ProgramPath(), dir.path}, kEnvironment, dir.path, 60, results);
    for (const harness::DetachedResult& result : results) EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(harness::ReadFile(dir.File("vormast.dat")), harness::MakeBaseline(std::vector<std::int16_t>(150, 0)));
    EXPECT_FALSE(harness::Exists(dir.File("vormast.dat.tmp")));
    if (testing::Test::HasFailure()) break;
  }
}

struct Snapshot {
  std::string host, baseline;
  long long hostTime = 0;
  bool openg = false;
  bool operator==(const Snapshot&) const = default;
};

Snapshot Take(const TempDir& dir) {
  Snapshot s;
  s.host = harness::ReadFile(dir.File("twdata.dat"));
  s.baseline = harness::ReadFile(dir.File("vormast.dat"));
  struct stat status {};
  stat(dir.File("twdata.dat").c_str(), &status);
  s.hostTime = static_cast<long long>(status.st_mtim.tv_sec) * 1000000000LL + status.st_mtim.tv_nsec;
  s.openg = harness::Exists(dir.File("twopeng.dat"));
  return s;
}

// A run held in the middle of its news (its game log is a pipe kept full,
// so it waits in the write right after its first echo) while a second run
// starts: the second waits for about 10 seconds, stops with 32, says that
// another run holds the directory, and touches nothing. Released, the
// first completes.
TEST(Overlap, HeldRunMakesTheNextWaitThenStopWith32) {
  TempDir dir;
  harness::PutOneRise(dir, 3, 2);
  ASSERT_EQ(mkfifo(dir.File("twgame.log").c_str(), 0644), 0) << std::strerror(errno);
  int pipe = open(dir.File("twgame.log").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(pipe, 0) << std::strerror(errno);
  const std::string filler(4096, 'f');
  std::size_t filled = 0;
  for (ssize_t put; (put = write(pipe, filler.data(), filler.size())) > 0;) filled += static_cast<std::size_t>(put);
  while (write(pipe, "f", 1) > 0) ++filled;
  std::string work = dir.File("second");
  mkdir(work.c_str(), 0755);

  harness::RunOptions options;
  options.args = {dir.path};
  options.timeoutSeconds = 90;
  bool held = false;
  harness::DetachedResult second;
  double waited = 0;
  Snapshot before, after;
  options.onTerminalOutput = [&](const std::string& raw) {
    if (raw.find("(#3)") == std::string::npos) return false;
    held = true;
    before = Take(dir);
    Clock::time_point start = Clock::now();
    second = harness::RunDetached({harness::ProgramPath(), dir.path}, kEnvironment, work, 60);
    waited = std::chrono::duration<double>(Clock::now() - start).count();
    after = Take(dir);
    // Exactly the filler: the first run's line may follow it at once.
    char drop[4096];
    for (std::size_t left = filled; left > 0;) {
      ssize_t got = read(pipe, drop, left < sizeof drop ? left : sizeof drop);
      if (got > 0) left -= static_cast<std::size_t>(got);
    }
    return true;
  };
  harness::RunResult first = harness::Run(options);
  ASSERT_TRUE(held) << first.screen.Dump() << first.err;

  EXPECT_EQ(second.exitCode, 32) << second.err;
  harness::ExpectReportLine(second.out, 32);
  EXPECT_NE(second.err.find("cannot lock " + dir.path + "/: another run of the program holds it"), std::string::npos)
      << second.err;
  EXPECT_GE(waited, 9.5);
  EXPECT_LT(waited, 30.0);
  EXPECT_TRUE(before == after) << "the second run changed a data file";

  EXPECT_EQ(first.exitCode, 0) << first.screen.Dump() << first.err;
  std::string written(256, '\0');
  ssize_t got = read(pipe, written.data(), written.size());
  close(pipe);
  ASSERT_GT(got, 0) << std::strerror(errno);
  written.resize(static_cast<std::size_t>(got));
  EXPECT_EQ(written, harness::LogLine(3, "Planet 3") + kCrLf);
  EXPECT_EQ(harness::ReadFile(dir.File("twopeng.dat")), harness::NewsText("Planet 3") + kCrLf);
  EXPECT_EQ(harness::Slot(harness::ReadFile(dir.File("vormast.dat")), 3), 2);
}

// A data directory that cannot be opened for reading cannot be locked: the
// run goes on without the lock and does its whole job.
TEST(Overlap, UnlockableDirectoryRunsWithoutTheLock) {
  TempDir top;
  const std::string dir = top.File("data");
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  std::string host = harness::MakeHostFile();
  harness::SetLevel(host, 3, 2);
  harness::WriteFile(dir + "/twdata.dat", host);
  harness::WriteFile(dir + "/vormast.dat", harness::MakeBaseline(std::vector<std::int16_t>(150, 0)));
  harness::GiveToNobody(dir + "/twdata.dat");
  harness::GiveToNobody(dir + "/vormast.dat");
  harness::GiveToNobody(dir);
  // Search and write, no read: files open by name, the directory does not.
  ASSERT_EQ(chmod(dir.c_str(), 0311), 0);
  harness::RunOptions options;
  options.args = {dir};
  options.unprivileged = true;
  harness::RunResult r = harness::Run(options);
  chmod(dir.c_str(), 0755);
  EXPECT_EQ(r.exitCode, 0) << r.screen.Dump() << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(harness::ReadFile(dir + "/twgame.log"), harness::LogLine(3, "Planet 3") + kCrLf);
  EXPECT_EQ(harness::ReadFile(dir + "/twopeng.dat"), harness::NewsText("Planet 3") + kCrLf);
  EXPECT_EQ(harness::Slot(harness::ReadFile(dir + "/vormast.dat"), 3), 2);
}

}  // namespace
