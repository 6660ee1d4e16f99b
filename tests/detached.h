// Runs of the program detached from any terminal, many at once: a new
// session, standard input from /dev/null, the two output streams into
// files, a time limit; and data directories as maps of file contents.
#pragma once

#include <sys/types.h>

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
// its process group is killed when it ends, or after `timeoutSeconds`. Safe
// to call from several threads at once.
DetachedResult RunDetached(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                           const std::string& workDir, int timeoutSeconds);

// The whole environment of a detached run of the program: PATH alone, and
// for a run under strace also kNoLeakCheck (LeakSanitizer cannot run in a
// traced process).
extern const std::vector<std::string> kPlainEnvironment;
extern const std::vector<std::string> kTracedEnvironment;

// A run of `argv` with no terminal in one of those environments (the
// traced one when argv[0] is strace), its two streams kept in a work folder
// of its own; 30 s at most.
DetachedResult RunQuietly(const std::vector<std::string>& argv);
// A quiet run of the program on `d` under strace, which writes the calls in
// `calls` (a trace= set) to the file "trace" in the data directory.
struct Data;
DetachedResult RunQuietlyTracing(const Data& d, const std::string& calls);

// Runs `argv` detached as RunDetached does: a traced command whose injection
// stops the program with SIGSTOP at one call (signal=SIGSTOP). Once the
// tracer's log `log` shows the program stopped, `whilePaused` runs with the
// stopped process, and the program goes on; a program never stopped runs to
// its end all the same.
DetachedResult RunPaused(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         const std::string& workDir, const std::string& log,
                         const std::function<void(pid_t)>& whilePaused, int timeoutSeconds);

// The number of CPUs this process may run on (its affinity mask, which
// taskset narrows), at least 1.
unsigned UsableCpus();

// Runs `work(i)` for i in [0, count) on between `fewest` and `most` threads,
// as many as there are usable CPUs within those bounds.
void ForEachInParallel(std::size_t count, unsigned fewest, unsigned most,
                       const std::function<void(std::size_t)>& work);

// Runs `argv` twice at the same moment, each run with its own work folder
// `dir`/run0 and `dir`/run1; `started` and `ended` (when given) are called
// with the run's number just before it starts and after it ends.
void RunTwoAtOnce(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                  const std::string& dir, int timeoutSeconds, DetachedResult (&results)[2],
                  const std::function<void(int)>& started = {},
                  const std::function<void(int)>& ended = {});

// Every process of the machine with its command line, one string an
// argument, as /proc shows them (a process that ends meanwhile is left out).
std::map<pid_t, std::vector<std::string>> CommandLines();

// Reads a whole file into `bytes` with plain system calls; false, and no
// test failure, when it cannot be read to its end (a /proc file of a
// process that has just ended, for instance).
bool ReadWhole(const std::string& path, std::string& bytes);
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

// The process groups of the runs. Every program a test runs leads a session
// and process group of its own, which outlives the test unless killed.
//
// Called in the child, before exec: the run's group is registered with a
// watchdog process that kills it should the test program die first (ctest's
// timeout kills the test program only). Async-signal-safe.
void WatchGroupFromChild();
// Called in the parent once the leader `leader` has exited (not yet reaped)
// or must end: kills what is left of its group, reaps the leader and returns
// its wait status, reaps the group's other members that are this program's
// children, and tells the watchdog that the group is gone.
int EndGroup(pid_t leader);
// True, without reaping it, when child `pid` has exited.
bool HasExited(pid_t pid);
// Makes this test program the reaper of its runs' orphans, so that every
// process a run starts stays among its descendants; starts the watchdog.
// Called before the first run; idempotent and thread-safe.
void PrepareRuns();

}  // namespace harness
