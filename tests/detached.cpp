// Detached runs: files rather than pipes take the output, so that a run
// needs no reader and many can go at once.
#include "detached.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

namespace harness {

DetachedResult RunDetached(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                           const std::string& workDir, int timeoutSeconds) {
  DetachedResult outcome;
  std::string outPath = workDir + "/stdout";
  std::string errPath = workDir + "/stderr";
  // Everything the child needs is built before the fork: other threads may
  // hold the allocator's lock.
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int none = open("/dev/null", O_RDONLY | O_CLOEXEC);
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    dup2(none, 0);
    dup2(out, 1);
    dup2(err, 2);
    close_range(3, ~0U, 0);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  close(out);
  close(err);
  close(none);
  if (pid < 0) return outcome;

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  int status = 0;
  for (;;) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return outcome;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      outcome.timedOut = true;
      break;
    }
    usleep(500);
  }
  if (WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  outcome.out = Slurp(outPath);
  outcome.err = Slurp(errPath);
  return outcome;
}

void ForEachInParallel(std::size_t count, unsigned fewest, unsigned most,
                       const std::function<void(std::size_t)>& work) {
  unsigned workers = std::max(fewest, std::min(most, std::thread::hardware_concurrency()));
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> threads;
  for (unsigned w = 0; w < workers; ++w)
    threads.emplace_back([&] {
      for (std::size_t i; (i = next.fetch_add(1)) < count;) work(i);
    });
  for (std::thread& thread : threads) thread.join();
}

std::string Slurp(const std::string& path) {
  std::string bytes;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  char chunk[65536];
  ssize_t got;
  while ((got = read(fd, chunk, sizeof chunk)) > 0) bytes.append(chunk, static_cast<std::size_t>(got));
  close(fd);
  return bytes;
}

void Spill(const std::string& path, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
    if (put <= 0) break;
    done += static_cast<std::size_t>(put);
  }
  close(fd);
}

void PutFiles(const std::string& dir, const Files& files) {
  mkdir(dir.c_str(), 0755);
  for (const auto& [name, bytes] : files) Spill(dir + "/" + name, bytes);
}

Files TakeFiles(const std::string& dir) {
  Files files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error))
    files[entry.path().filename().string()] = Slurp(entry.path().string());
  return files;
}

}  // namespace harness
