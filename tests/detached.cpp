// Detached runs: files rather than pipes take the output, so that a run
// needs no reader and many can go at once.
#include "detached.h"

#include "harness.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

namespace harness {

namespace {

// The watchdog's end of the pipe: "+" and a group registers it, "-" and a
// group says it is gone. The end of file, when this program has died, tells
// it to kill what is still registered.
int watchdogPipe = -1;

// Sent as raw bytes between two processes of the same program, so both ends agree on size and
// padding.
struct GroupMessage {
  char what;
  pid_t group;
};

// Does nothing while there is no watchdog, so runs still work without one. It uses only write,
// which lets a freshly forked child call it.
void Tell(char what, pid_t group) {
  if (watchdogPipe < 0) return;
  GroupMessage message{what, group};
  // Smaller than PIPE_BUF: written whole, never interleaved.
  while (write(watchdogPipe, &message, sizeof message) < 0 && errno == EINTR) {
  }
}

[[noreturn]] void Watchdog(int in) {
  // A session of its own keeps the watchdog out of reach of signals sent to the test program's
  // group.
  setsid();
  signal(SIGINT, SIG_IGN);
  signal(SIGTERM, SIG_IGN);
  signal(SIGHUP, SIG_IGN);
  // Nothing of the test program's stays open here: ctest waits for the end
  // of its output streams.
  if (in > 0) close_range(0, static_cast<unsigned>(in) - 1, 0);
  // This process inherited the pipe's write end too. Were it left open, the read below would never
  // see the end of file.
  close_range(static_cast<unsigned>(in) + 1, ~0U, 0);
  static pid_t groups[4096];
  std::size_t count = 0;
  GroupMessage message;
  for (;;) {
    ssize_t got = read(in, &message, sizeof message);
    if (got < 0 && errno == EINTR) continue;
    // The end of file gives 0 and an error gives -1; both lead to the killing below.
    if (got != static_cast<ssize_t>(sizeof message)) break;
    if (message.what == '+' && count < sizeof groups / sizeof groups[0]) {
      groups[count++] = message.group;
    } else if (message.what == '-') {
      for (std::size_t i = 0; i < count; ++i)
        if (groups[i] == message.group) {
          // The last entry fills the gap, as order does not matter: removing 10 from {10, 20, 30}
          // leaves {30, 20}.
          groups[i] = groups[--count];
          break;
        }
    }
  }
  for (std::size_t i = 0; i < count; ++i) kill(-groups[i], SIGKILL);
  // Skips the exit handlers and buffered output copied from the test program by fork.
  _exit(0);
}

}  // namespace

void PrepareRuns() {
  static std::once_flag once;
  // Threads that arrive together wait here until the pipe is set, so no run forks before its child
  // can inherit it.
  std::call_once(once, [] {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    int ends[2];
    // On failure watchdogPipe stays -1, and runs go ahead unwatched.
    if (pipe2(ends, O_CLOEXEC) != 0) return;
    pid_t pid = fork();
    if (pid == 0) Watchdog(ends[0]);
    close(ends[0]);
    if (pid < 0) {
      close(ends[1]);
      return;
    }
    watchdogPipe = ends[1];
  });
}

// Must come after setsid: only then is the caller's process number also its group's number.
void WatchGroupFromChild() { Tell('+', getpid()); }

bool HasExited(pid_t pid) {
  // With WNOHANG, waitid also returns 0 when the child is still running; si_pid then stays 0,
  // which tells the cases apart. WNOWAIT leaves the child for EndGroup to reap.
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

int EndGroup(pid_t leader) {
  // The leader is not reaped yet, so its number still names this group.
  kill(-leader, SIGKILL);
  int status = 0;
  while (waitpid(leader, &status, 0) < 0 && errno == EINTR) {
  }
  // Members whose parents died were handed to this program: reap them.
  for (;;) {
    // Waits for one member at a time until no child of that group is left, when the call fails
    // with ECHILD.
    pid_t done = waitpid(-leader, nullptr, 0);
    if (done > 0 || (done < 0 && errno == EINTR)) continue;
    break;
  }
  // Told last, so that the watchdog still knows the group if this program dies during the steps
  // above.
  Tell('-', leader);
  return status;
}

DetachedResult RunDetached(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                           const std::string& workDir, int timeoutSeconds) {
  DetachedResult outcome;
  PrepareRuns();
  std::string outPath = workDir + "/stdout";
  std::string errPath = workDir + "/stderr";
  // Everything the child needs is built before the fork: other threads may
  // hold the allocator's lock.
  const std::vector<std::string> command = CountedCommand(argv, geteuid());
  std::vector<std::string> environment = env;
  // Must precede the taking of pointers below: a later push_back could move the strings.
  if (command != argv) environment.push_back(kNoLeakCheck);
  std::vector<char*> args;
  for (const std::string& arg : command) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int none = open("/dev/null", O_RDONLY | O_CLOEXEC);
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    // After setsid, which makes the group, and before close_range, which closes the watchdog's
    // pipe.
    WatchGroupFromChild();
    // The copies made by dup2 lack the close-on-exec flag, so these three streams survive execve.
    dup2(none, 0);
    dup2(out, 1);
    dup2(err, 2);
    close_range(3, ~0U, 0);
    execve(args[0], args.data(), envp.data());
    // A program that cannot be executed shows as exit code 127; a failed fork leaves exitCode at
    // -1.
    _exit(127);
  }
  close(out);
  close(err);
  close(none);
  if (pid < 0) return outcome;

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  while (!HasExited(pid)) {
    if (std::chrono::steady_clock::now() > deadline) {
      outcome.timedOut = true;
      break;
    }
    usleep(500);
  }
  // Needed on both ways out of the loop. After a timeout the kill ends the leader, so signal
  // becomes SIGKILL and exitCode stays -1; a leader that had already exited keeps its own status.
  int status = EndGroup(pid);
  if (WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  // Read only now, when the group has been killed and reaped and can add no more output.
  outcome.out = Slurp(outPath);
  outcome.err = Slurp(errPath);
  return outcome;
}

const std::vector<std::string> kPlainEnvironment = {"PATH=/usr/bin:/bin"};
const std::vector<std::string> kTracedEnvironment = {"PATH=/usr/bin:/bin", kNoLeakCheck};

DetachedResult RunQuietly(const std::vector<std::string>& argv) {
  TempDir work;
  const bool traced = !argv.empty() && argv[0] == kStrace;
  return RunDetached(argv, traced ? kTracedEnvironment : kPlainEnvironment, work.path, 30);
}

DetachedResult RunQuietlyTracing(const Data& d, const std::string& calls) {
  Trace trace;
  trace.log = d.File("trace");
  trace.calls = calls;
  return RunQuietly(TracedCommand(trace, {ProgramPath(), d.dir.path}));
}

void ForEachInParallel(std::size_t count, unsigned fewest, unsigned most,
                       const std::function<void(std::size_t)>& work) {
  // With bounds 2 and 8, one CPU gives 2 threads, four give 4 and sixteen give 8. If the bounds
  // cross, `fewest` wins.
  unsigned workers = std::max(fewest, std::min(most, UsableCpus()));
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> threads;
  for (unsigned w = 0; w < workers; ++w)
    threads.emplace_back([&] {
      // fetch_add hands each index to one thread only, whichever is free next, so uneven items
      // balance out. An exception leaving `work` would end the whole program.
      for (std::size_t i; (i = next.fetch_add(1)) < count;) work(i);
    });
  for (std::thread& thread : threads) thread.join();
}

unsigned UsableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  int count = CPU_COUNT(&set);
  return count > 0 ? static_cast<unsigned>(count) : 1;
}

void RunTwoAtOnce(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                  const std::string& dir, int timeoutSeconds, DetachedResult (&results)[2],
                  const std::function<void(int)>& started, const std::function<void(int)>& ended) {
  std::vector<std::thread> runs;
  for (int i = 0; i < 2; ++i) {
    std::string work = dir + "/run" + std::to_string(i);
    mkdir(work.c_str(), 0755);
    // `i` and `work` are copied because they change or vanish with the loop's turn; the rest
    // outlives the join. The callbacks run on both threads, possibly at once, and each thread
    // writes only its own result.
    runs.emplace_back([&, i, work] {
      if (started) started(i);
      results[i] = RunDetached(argv, env, work, timeoutSeconds);
      if (ended) ended(i);
    });
  }
  for (std::thread& run : runs) run.join();
}

DetachedResult RunPaused(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         const std::string& workDir, const std::string& log,
                         const std::function<void(pid_t)>& whilePaused, int timeoutSeconds) {
  std::atomic<bool> ended{false};
  // Polls the log while RunDetached blocks this thread. Time spent in `whilePaused` counts towards
  // the run's timeout.
  std::thread watcher([&] {
    const std::string stopped = "--- stopped by SIGSTOP ---";
    for (;;) {
      std::string trace = Slurp(log);
      std::size_t at = trace.find(stopped);
      if (at != std::string::npos) {
        std::size_t line = trace.rfind('\n', at);
        // The number is taken from the start of the line: "1234 --- stopped by SIGSTOP ---" gives
        // 1234. A line without one gives 0, which must not reach kill, where it would mean this
        // program's own group.
        pid_t pid = static_cast<pid_t>(std::atol(trace.c_str() + (line == std::string::npos ? 0 : line + 1)));
        whilePaused(pid);
        if (pid > 0) kill(pid, SIGCONT);
        return;
      }
      if (ended.load()) return;
      usleep(1000);
    }
  });
  DetachedResult result = RunDetached(argv, env, workDir, timeoutSeconds);
  // Lets the watcher finish when the program was never stopped; it must be joined before the
  // locals it refers to go away.
  ended = true;
  watcher.join();
  return result;
}

std::map<pid_t, std::vector<std::string>> CommandLines() {
  std::map<pid_t, std::vector<std::string>> lines;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string line;
    // Kernel threads and zombies have an empty command line and are left out.
    if (!ReadWhole(entry.path().string() + "/cmdline", line) || line.empty()) continue;
    std::vector<std::string>& args = lines[static_cast<pid_t>(std::atol(name.c_str()))];
    // Each argument ends with a zero byte, so "a\0\0b\0" gives "a", "" and "b": empty arguments
    // are kept and the last zero adds none.
    for (std::size_t at = 0; at < line.size();) {
      std::size_t end = line.find('\0', at);
      if (end == std::string::npos) end = line.size();
      args.push_back(line.substr(at, end - at));
      at = end + 1;
    }
  }
  return lines;
}

// Reads until read returns 0 rather than asking for the size, which /proc files report as 0. After
// a read error, `bytes` keeps what came before it.
bool ReadWhole(const std::string& path, std::string& bytes) {
  bytes.clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char chunk[65536];
  ssize_t got;
  while ((got = read(fd, chunk, sizeof chunk)) > 0) bytes.append(chunk, static_cast<std::size_t>(got));
  close(fd);
  return got == 0;
}

std::string Slurp(const std::string& path) {
  std::string bytes;
  ReadWhole(path, bytes);
  return bytes;
}

void Spill(const std::string& path, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::size_t done = 0;
  while (done < bytes.size()) {
    // write may take only part of the bytes, so the loop goes on from where it stopped.
    ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
    if (put <= 0) break;
    done += static_cast<std::size_t>(put);
  }
  close(fd);
}

// A directory that already exists is used as it is, and files in it that `files` does not name
// stay.
void PutFiles(const std::string& dir, const Files& files) {
  mkdir(dir.c_str(), 0755);
  for (const auto& [name, bytes] : files) Spill(dir + "/" + name, bytes);
}

// Does not descend: a subdirectory still gets an entry, with empty bytes, since it cannot be read
// as a file.
Files TakeFiles(const std::string& dir) {
  Files files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error))
    files[entry.path().filename().string()] = Slurp(entry.path().string());
  return files;
}

}  // namespace harness
