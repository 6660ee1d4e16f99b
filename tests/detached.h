// Runs of the program detached from any terminal, many at once: a new
// session, standard input from /dev/null, the two output streams into
// files, a time limit; and data directories as maps of file contents.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace harness {

struct DetachedResult {
  int exitCode = -1;   // -1 when killed by a signal or never started
  int signal = 0;      // the signal that ended it, or 0
  bool timedOut = false;
  std::string out;     // standard output
  std::string err;     // standard error
};

// Runs `argv` (argv[0] a path) with exactly the environment `env` ("NAME=value"
// entries), its output streams kept in `workDir`/stdout and `workDir`/stderr;
// after `timeoutSeconds` its process group is killed. Safe to call from
// several threads at once.
DetachedResult RunDetached(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                           const std::string& workDir, int timeoutSeconds);

// Runs `work(i)` for i in [0, count) on between `fewest` and `most` threads,
// as many as there are cores within those bounds.
void ForEachInParallel(std::size_t count, unsigned fewest, unsigned most,
                       const std::function<void(std::size_t)>& work);

// A file's bytes, or empty when it cannot be read; no test failure either way.
std::string Slurp(const std::string& path);
// Writes a file (mode 0644) as far as it can; no test failure either way.
void Spill(const std::string& path, const std::string& bytes);

// File contents by name; an absent entry is an absent file.
using Files = std::map<std::string, std::string>;

// Makes the directory `dir` (mode 0755) and writes `files` into it.
void PutFiles(const std::string& dir, const Files& files);
// Every entry of `dir` with its bytes.
Files TakeFiles(const std::string& dir);

}  // namespace harness
