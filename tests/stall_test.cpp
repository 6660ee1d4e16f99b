// Runs that nobody can stall: a run blocked in a write that nobody takes
// (its standard error a pipe that nobody reads, a game log that is a FIFO
// kept full) is ended by SIGTERM within a second, as by a break: the rise
// in flight taken back, the sysop told when there is room to tell, and the
// next run announces it once.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "detached.h"
#include "harness.h"

namespace {

using harness::kCrLf;
using harness::TempDir;
using Clock = std::chrono::steady_clock;

enum class Blocked {
  kStandardError,  // a pipe: the echo of the news waits
  kGameLog,        // a FIFO: the line for twgame.log waits
};

struct StallCase {
  const char* what;
  Blocked where;
  std::size_t room;     // what the pipe of standard error still takes
  std::string name;     // planet 3's name
  std::string told;     // what standard error gets after the echo's place
};

struct StalledRun {
  bool blocked = false;   // it was seen waiting in the write
  double seconds = -1;    // from SIGTERM to the end of the process
  int status = 0;
};

// Starts the program, detached from any terminal, on `dataPath` with
// standard error `err`; once it sleeps in a write to `target` (through
// standard error when `target` is empty), sends it SIGTERM and times how
// long it takes to end.
StalledRun RunUntilBlockedThenTerminate(const std::string& dataPath, int err, const std::string& target,
                                        const std::string& outPath) {
  harness::PrepareRuns();
  StalledRun run;
  const std::string program = harness::ProgramPath();
  std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>(dataPath.c_str()), nullptr};
  std::vector<char*> envp;
  for (const std::string& entry : harness::kPlainEnvironment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  int none = open("/dev/null", O_RDONLY | O_CLOEXEC);
  int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    harness::WatchGroupFromChild();
    dup2(none, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    close_range(3, ~0U, 0);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(none);
  close(out);
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return run;
  }
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(20);
  while (!run.blocked && !harness::HasExited(pid) && Clock::now() < deadline) {
    long fd = -1;
    std::string path = harness::BlockedWriteTarget(pid, &fd);
    run.blocked = target.empty() ? fd == STDERR_FILENO && path.rfind("pipe:", 0) == 0 : path == target;
    if (!run.blocked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (run.blocked) {
    kill(pid, SIGTERM);
    const Clock::time_point sent = Clock::now();
    while (!harness::HasExited(pid) && Clock::now() < sent + std::chrono::seconds(5))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (harness::HasExited(pid)) run.seconds = std::chrono::duration<double>(Clock::now() - sent).count();
  }
  run.status = harness::EndGroup(pid);
  return run;
}

const std::string kEarlierLog = "(#1) an earlier line" + kCrLf;
const std::string kEarlierOpeng = "an earlier line" + kCrLf;

// A rise whose echo, or whose line in a FIFO as the game log, nobody takes:
// SIGTERM, sent once the run waits in that write, ends the run within a
// second with the break's exit code and nothing on standard output. No
// line of the rise is left in a regular file, its slot stays old, and the
// sysop is told on standard error where it has room; the next run
// announces the rise once. A line of 128 bytes or more goes into the game
// log before its echo, so the waiting echo's line must be cut back.
TEST(Stall, TerminatedInABlockedWrite) {
  const std::string kLong(109, 'L');
  const std::string kTold = "^C\nvormast: planet 3's news was taken back: the next run announces it\n";
  const StallCase cases[] = {
      {"standard error a pipe with room for the stop's words, not for the echo", Blocked::kStandardError, 100,
       kLong, kTold},
      {"standard error a pipe with no room at all", Blocked::kStandardError, 0, kLong, ""},
      {"twgame.log a FIFO that a reader keeps full", Blocked::kGameLog, 0, "Planet 3",
       harness::LogLine(3, "Planet 3") + "\n" + kTold},
  };
  for (const StallCase& c : cases) {
    SCOPED_TRACE(c.what);
    harness::Data d;
    TempDir work;
    harness::SetName(d.host, 3, c.name);
    d.Current(3, 2);
    d.Put();
    harness::WriteFile(d.File("twopeng.dat"), kEarlierOpeng);
    const std::string logLine = harness::LogLine(3, c.name) + kCrLf;

    int stderrPipe[2] = {-1, -1};
    std::unique_ptr<harness::Fifo> fifo;
    int err = -1;
    std::string filler;
    std::string target;
    if (c.where == Blocked::kStandardError) {
      harness::WriteFile(d.File("twgame.log"), kEarlierLog);
      ASSERT_EQ(pipe2(stderrPipe, O_CLOEXEC), 0);
      fcntl(stderrPipe[1], F_SETFL, O_NONBLOCK);
      filler = harness::FillPipe(stderrPipe[1], c.room);
      fcntl(stderrPipe[1], F_SETFL, 0);
      err = stderrPipe[1];
    } else {
      fifo = std::make_unique<harness::Fifo>(d.File("twgame.log"));
      ASSERT_GE(fifo->fd, 0);
      fifo->Fill();
      filler = fifo->filler;
      err = open(work.File("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      target = d.File("twgame.log");
    }
    StalledRun run = RunUntilBlockedThenTerminate(d.dir.path, err, target, work.File("stdout"));
    close(err);
    std::string told =
        c.where == Blocked::kStandardError ? harness::Drain(stderrPipe[0]) : harness::Slurp(work.File("stderr"));
    if (c.where == Blocked::kStandardError) close(stderrPipe[0]);

    EXPECT_TRUE(run.blocked) << "the run was never seen waiting in its write";
    EXPECT_GE(run.seconds, 0) << "SIGTERM did not end the run";
    EXPECT_LT(run.seconds, 1.0);
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 255) << "wait status " << run.status;
    EXPECT_EQ(harness::Slurp(work.File("stdout")), "");
    if (c.where == Blocked::kStandardError) {
      EXPECT_EQ(told.substr(0, filler.size()), filler);
      EXPECT_EQ(harness::Escaped(told.substr(std::min(told.size(), filler.size()))), harness::Escaped(c.told));
      EXPECT_EQ(d.Log(), kEarlierLog);
    } else {
      EXPECT_EQ(harness::Escaped(told), harness::Escaped(c.told));
      std::string inFifo = fifo->Take();
      EXPECT_EQ(inFifo.size(), filler.size());
      EXPECT_TRUE(inFifo == filler) << "the FIFO got more than the filler";
    }
    EXPECT_EQ(d.Openg(), kEarlierOpeng);
    EXPECT_EQ(harness::Slot(d.Baseline(), 3), 0);

    // The next run, with nothing in its way, announces the rise once.
    harness::DetachedResult next = harness::RunQuietly({harness::ProgramPath(), d.dir.path});
    EXPECT_EQ(next.exitCode, 0) << next.err;
    if (c.where == Blocked::kStandardError) {
      EXPECT_EQ(d.Log(), kEarlierLog + logLine);
    } else {
      EXPECT_EQ(fifo->Take(), logLine);
    }
    EXPECT_EQ(d.Openg(), kEarlierOpeng + harness::NewsText(c.name) + kCrLf);
    EXPECT_EQ(harness::Slot(d.Baseline(), 3), 2);
  }
}

}  // namespace
