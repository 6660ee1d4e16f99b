// Runs that meet on one data directory: two started together, and one that
// finds another holding the directory. Whichever run goes first, every rise
// is announced exactly once.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "detached.h"
#include "harness.h"

namespace {

using harness::kCrLf;
using harness::TempDir;
using Clock = std::chrono::steady_clock;

// The levels of the pending rises: 1 to 7.
std::int16_t RiseLevel(int n) { return static_cast<std::int16_t>(1 + n % 7); }

// Two runs started together on 150 pending rises, again until their lives
// overlapped: the lock lets one scan at a time, so the second finds
// nothing new.
TEST(Overlap, TwoRunsAtOnceAnnounceEachRiseOnce) {
  int overlapped = 0;
  int tries = 0;
  for (; tries < 200 && overlapped < 5; ++tries) {
    SCOPED_TRACE("try " + std::to_string(tries + 1));
    TempDir dir;
    harness::PutPendingRises(dir, RiseLevel);
    harness::DetachedResult results[2];
    Clock::time_point starts[2], ends[2];
    harness::RunTwoAtOnce({harness::ProgramPath(), dir.path}, harness::kPlainEnvironment, dir.path, 60, results,
                          [&](int i) { starts[i] = Clock::now(); }, [&](int i) { ends[i] = Clock::now(); });
    for (const harness::DetachedResult& result : results) {
      EXPECT_EQ(result.exitCode, 0) << result.err;
      EXPECT_EQ(result.out, "");
    }
    harness::ExpectEachPendingRiseOnce(dir, RiseLevel);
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
    harness::RunTwoAtOnce({harness::ProgramPath(), dir.path}, harness::kPlainEnvironment, dir.path, 60, results);
    for (const harness::DetachedResult& result : results) EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(harness::ReadFile(dir.File("vormast.dat")), harness::MakeBaseline(std::vector<std::int16_t>(150, 0)));
    EXPECT_FALSE(harness::Exists(dir.File("vormast.dat.tmp")));
    if (testing::Test::HasFailure()) break;
  }
}

// Holds a run of the program in the middle of its news: its game log is a
// pipe kept full, so it waits in the write right after its first echo.
// `whileHeld` runs then; afterwards the pipe is drained of exactly the
// filler and the held run completes, which is checked: one rise announced.
void WithHeldRun(const TempDir& dir, harness::RunOptions options, const std::function<void()>& whileHeld) {
  harness::Fifo log(dir.File("twgame.log"));
  ASSERT_GE(log.fd, 0);
  harness::GiveToNobody(dir.File("twgame.log"));
  log.Fill();

  options.args = {dir.path};
  options.timeoutSeconds = 90;
  bool held = false;
  options.onTerminalOutput = [&](const std::string& raw) {
    if (raw.find("(#3)") == std::string::npos) return false;
    held = true;
    whileHeld();
    // Exactly the filler: the held run's line may follow it at once.
    log.Unfill();
    return true;
  };
  harness::RunResult first = harness::Run(options);
  ASSERT_TRUE(held) << first.screen.Dump() << first.err;
  EXPECT_EQ(first.exitCode, 0) << first.screen.Dump() << first.err;
  EXPECT_EQ(log.Take(), harness::LogLine(3, "Planet 3") + kCrLf);
  EXPECT_EQ(harness::ReadFile(dir.File("twopeng.dat")), harness::NewsText("Planet 3") + kCrLf);
  EXPECT_EQ(harness::Slot(harness::ReadFile(dir.File("vormast.dat")), 3), 2);
}

// A data directory of the game's user with one rise pending, and an empty
// twopeng.dat: a rise that makes no file needs no flush of the directory,
// which a directory that cannot be read could not have.
void PutGameDirectory(const TempDir& dir, mode_t mode) {
  harness::PutOneRise(dir, 3, 2);
  harness::WriteFile(dir.File("twopeng.dat"), "");
  harness::GiveAllToNobody(dir.path);
  ASSERT_EQ(chmod(dir.path.c_str(), mode), 0);
}

// A run held in the middle of its news while a second run starts, in a
// game directory of mode `mode`: the second waits for about 10 seconds,
// stops with 32, says that another run holds the lock file, and touches
// nothing.
void ExpectTheNextRunToWaitThenStopWith32(mode_t mode) {
  TempDir dir;
  PutGameDirectory(dir, mode);
  harness::RunResult second;
  double waited = 0;
  harness::Snapshot before;
  std::string changes;
  harness::RunOptions options;
  options.unprivileged = true;
  WithHeldRun(dir, options, [&] {
    chmod(dir.path.c_str(), 0755);
    before = harness::TakeSnapshot(dir.path);
    chmod(dir.path.c_str(), mode);
    Clock::time_point start = Clock::now();
    // As root: the run takes the directory owner's user, so the mode holds.
    harness::RunOptions waiting;
    waiting.args = {dir.path};
    waiting.timeoutSeconds = 60;
    second = harness::Run(waiting);
    waited = std::chrono::duration<double>(Clock::now() - start).count();
    chmod(dir.path.c_str(), 0755);
    changes = harness::ChangesSince(before, dir.path);
  });
  EXPECT_EQ(second.exitCode, 32) << second.err;
  harness::ExpectReportLine(second.out, 32);
  EXPECT_NE(second.err.find("cannot lock " + dir.File("vormast.lck") + ": another run of the program holds it"),
            std::string::npos)
      << second.err;
  // On its screen, the waiting run said so, once (in what the terminal
  // received, less the line ends, which the screen's wrap adds too).
  const std::string told = "Waiting for another run of the program, which holds " + dir.File("vormast.lck") +
                           ", to finish.";
  std::string shown;
  for (char c : second.raw)
    if (c != '\r' && c != '\n') shown += c;
  std::size_t times = 0;
  for (std::size_t at = 0; (at = shown.find(told, at)) != std::string::npos; at += told.size()) ++times;
  EXPECT_EQ(times, 1u) << second.screen.Dump();
  EXPECT_GE(waited, 9.99);
  EXPECT_LT(waited, 30.0);
  EXPECT_EQ(changes, "") << "the second run changed the data directory";
}

TEST(Overlap, HeldRunMakesTheNextWaitThenStopWith32) { ExpectTheNextRunToWaitThenStopWith32(0755); }

// A data directory that cannot be read is locked as firmly: the lock file
// needs no reading of the directory.
TEST(Overlap, UnreadableDirectoryIsLockedThroughItsLockFile) { ExpectTheNextRunToWaitThenStopWith32(0300); }

// Ctrl-C during the wait for another run is acted on at once: the waiting
// run has said that it waits, shows "^C", exits with 255 and touches nothing.
TEST(Overlap, BreakDuringTheWaitStopsAtOnce) {
  TempDir dir;
  PutGameDirectory(dir, 0755);
  harness::RunResult second;
  harness::Snapshot before;
  std::string changes;
  harness::RunOptions options;
  options.unprivileged = true;
  WithHeldRun(dir, options, [&] {
    before = harness::TakeSnapshot(dir.path);
    harness::RunOptions waiting;
    waiting.args = {dir.path};
    waiting.unprivileged = true;
    waiting.act = harness::TypeWhenShown("Waiting for another run", "\x03");
    second = harness::Run(waiting);
    changes = harness::ChangesSince(before, dir.path);
  });
  int row = -1;
  ASSERT_NO_FATAL_FAILURE(harness::ExpectBrokenRun(second, row));
  EXPECT_EQ(second.screen.Text(row - 2) + second.screen.Text(row - 1),
            "Waiting for another run of the program, which holds " + dir.File("vormast.lck") + ", to finish.")
      << second.screen.Dump();
  EXPECT_GE(second.secondsAfterAct, 0);
  EXPECT_LT(second.secondsAfterAct, 1.0);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(changes, "") << "the broken run changed the data directory";
}

// Where nothing can be locked, the run goes on at once without the lock,
// does its whole job and says so in one line: a lock file that cannot be
// opened (root's, mode 0, in a directory that cannot be read), and a lock
// that the system refuses (any failure but "held by another").
TEST(Overlap, NothingToLockGoesOnAtOnceAndSaysSo) {
  const struct {
    const char* what;
    bool injected;
    const char* reason;
  } cases[] = {
      {"the lock file does not open", false, "Permission denied"},
      {"the system refuses the lock", true, "No locks available"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    harness::WriteFile(dir.File("twgame.log"), "");
    if (!c.injected) {
      harness::WriteFile(dir.File("vormast.lck"), "");
      chmod(dir.File("vormast.lck").c_str(), 0);
    }
    PutGameDirectory(dir, c.injected ? 0755 : 0311);
    if (!c.injected) {
      ASSERT_EQ(chown(dir.File("vormast.lck").c_str(), 0, 0), 0);
    }
    std::vector<std::string> command = {harness::ProgramPath(), dir.path};
    std::vector<std::string> environment = harness::kPlainEnvironment;
    if (c.injected) {
      harness::Trace trace;
      trace.calls = "flock";
      trace.injections = {"flock:error=ENOLCK"};
      command = harness::TracedCommand(trace, command);
      environment.push_back(harness::kNoLeakCheck);
    }
    std::string work = harness::TempDir().path + "-work";
    mkdir(work.c_str(), 0755);
    Clock::time_point start = Clock::now();
    harness::DetachedResult r = harness::RunDetached(command, environment, work, 60);
    double took = std::chrono::duration<double>(Clock::now() - start).count();
    std::filesystem::remove_all(work);
    chmod(dir.path.c_str(), 0755);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_LT(took, 5.0);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("vormast: cannot lock " + dir.File("vormast.lck") + ": " + c.reason +
                         "; going on without the lock\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(harness::ReadFile(dir.File("twgame.log")), harness::LogLine(3, "Planet 3") + kCrLf);
    EXPECT_EQ(harness::Slot(harness::ReadFile(dir.File("vormast.dat")), 3), 2);
  }
}

// Another account, which may read the data directory (root's, mode 0755),
// holds a lock on the directory itself, and cannot open the lock file that
// an earlier run made (root's, mode 0600), so it cannot hold that one: a
// run of the program, as root, does not wait at all. It announces its news
// once and exits with 0 at once.
TEST(Overlap, AnotherAccountCannotDelayARun) {
  if (geteuid() != 0) GTEST_SKIP() << "runs the program as root, which only root can";
  TempDir dir;
  std::string host = harness::MakeHostFile();
  harness::WriteFile(dir.File("twdata.dat"), host);
  harness::RunResult first = harness::Run({dir.path});
  ASSERT_EQ(first.exitCode, 0) << first.screen.Dump() << first.err;
  struct stat lock {};
  EXPECT_EQ(lstat(dir.File("vormast.lck").c_str(), &lock), 0) << "the first run made no lock file";
  EXPECT_EQ(lock.st_mode & 07777, 0600u);
  EXPECT_EQ(lock.st_uid, 0u);
  harness::SetLevel(host, 3, 2);
  harness::WriteFile(dir.File("twdata.dat"), host);

  // The other account: a child that becomes user nobody, reports what it
  // could do, and holds its lock until it is released or this test ends.
  const std::string lockPath = dir.File("vormast.lck");
  int report[2], release[2];
  ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(release, O_CLOEXEC), 0);
  pid_t other = fork();
  ASSERT_GE(other, 0) << std::strerror(errno);
  if (other == 0) {
    close(report[0]);
    close(release[1]);
    int outcome[2] = {-1, -1};
    if (setgroups(0, nullptr) == 0 && setgid(harness::kNogroup) == 0 && setuid(harness::kNobody) == 0) {
      int directory = open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      outcome[0] = directory >= 0 && flock(directory, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
      int file = open(lockPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      outcome[1] = file >= 0 ? 0 : errno;
      if (file >= 0) flock(file, LOCK_EX | LOCK_NB);
    }
    if (write(report[1], outcome, sizeof outcome) != static_cast<ssize_t>(sizeof outcome)) _exit(1);
    char end;
    while (read(release[0], &end, 1) < 0 && errno == EINTR) {
    }
    _exit(0);
  }
  close(report[1]);
  close(release[0]);
  int outcome[2] = {-1, -1};
  ssize_t got = read(report[0], outcome, sizeof outcome);
  close(report[0]);

  Clock::time_point start = Clock::now();
  harness::RunResult news = harness::Run({dir.path});
  double took = std::chrono::duration<double>(Clock::now() - start).count();
  close(release[1]);
  waitpid(other, nullptr, 0);

  ASSERT_EQ(got, static_cast<ssize_t>(sizeof outcome));
  EXPECT_EQ(outcome[0], 0) << "the other account could not lock the directory: " << std::strerror(outcome[0]);
  EXPECT_EQ(outcome[1], EACCES) << "the other account opened the lock file";
  EXPECT_EQ(news.exitCode, 0) << news.screen.Dump() << news.err;
  EXPECT_LT(took, 2.0);
  EXPECT_EQ(news.screen.FindRow("Waiting"), -1) << news.screen.Dump();
  EXPECT_EQ(news.out, "");
  EXPECT_EQ(harness::ReadFile(dir.File("twgame.log")), harness::LogLine(3, "Planet 3") + kCrLf);
  EXPECT_EQ(harness::ReadFile(dir.File("twopeng.dat")), harness::NewsText("Planet 3") + kCrLf);
  EXPECT_EQ(harness::Slot(harness::ReadFile(dir.File("vormast.dat")), 3), 2);
}

}  // namespace
