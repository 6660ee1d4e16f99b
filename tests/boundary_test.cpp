// What reaches a run from outside it, and what a run leaves for the next
// one should the power fail: closed standard streams, a passing I/O error
// on the baseline, a host that appends while the program cuts a file, the
// order of the calls that makes a rise durable, and what the sysop is told
// when a rise is taken back.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "detached.h"
#include "harness.h"

namespace {

using harness::Data;
using harness::kCrLf;
using harness::ModifiedAt;
using harness::RunQuietly;
using harness::TempDir;

// Started with standard streams closed and no terminal, the run's files
// would take their numbers; the program opens them on /dev/null first, so
// the echo of the news never lands in the host's records.
TEST(Streams, ClosedStandardStreamsLeaveTheHostFileWhole) {
  const struct {
    const char* what;
    const char* redirections;
  } cases[] = {
      {"standard output and error closed", ">&- 2>&-"},
      {"all three closed", "<&- >&- 2>&-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    harness::PutOneRise(dir, 3, 2);
    const std::string host = harness::ReadFile(dir.File("twdata.dat"));
    harness::DetachedResult r = RunQuietly(
        {"/bin/sh", "-c", std::string("exec \"$0\" \"$1\" ") + c.redirections, harness::ProgramPath(), dir.path});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(harness::ReadFile(dir.File("twdata.dat")) == host) << "twdata.dat changed";
    EXPECT_EQ(harness::ReadFile(dir.File("twgame.log")), harness::LogLine(3, "Planet 3") + kCrLf);
    EXPECT_EQ(harness::Slot(harness::ReadFile(dir.File("vormast.dat")), 3), 2);
    EXPECT_EQ(harness::Listing(dir.path), (std::vector<std::string>{"twdata.dat", "twgame.log", "twopeng.dat",
                                                                    "vormast.dat", "vormast.jnl", "vormast.lck"}));
  }
}

// The baseline is made only where there is none. A presence test that
// fails for any reason but "no such file" (a passing I/O error, a loop of
// links) stops the run at once with its number: no creation message, the
// baseline as it was, and the next run announces the pending rise once. A
// link that leads nowhere is no baseline: one is made in its place.
TEST(Baseline, OnlyAnAbsentBaselineIsMade) {
  const struct {
    const char* what;
    const char* injection;  // on the first open of vormast.dat
    bool loop;
    bool dangling;
    int exitCode;
  } cases[] = {
      {"an I/O error at the first open", "openat:error=EIO:when=1", false, false, 162},
      {"a loop of links", nullptr, true, false, 3},
      {"a link that leads nowhere", nullptr, false, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    harness::PutOneRise(dir, 3, 2);
    const std::string baseline = harness::ReadFile(dir.File("vormast.dat"));
    if (c.loop || c.dangling) {
      std::remove(dir.File("vormast.dat").c_str());
      ASSERT_EQ(symlink(c.loop ? "vormast.dat" : "nowhere", dir.File("vormast.dat").c_str()), 0);
    }
    std::vector<std::string> command = {harness::ProgramPath(), dir.path};
    if (c.injection) {
      harness::Trace trace;
      trace.calls = "openat";
      trace.paths = {dir.File("vormast.dat")};
      trace.injections = {c.injection};
      command = harness::TracedCommand(trace, command);
    }
    harness::DetachedResult r = RunQuietly(command);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_EQ(r.err.find("Creating") != std::string::npos, c.dangling) << r.err;
    if (c.dangling) {
      std::vector<std::int16_t> levels(150, 0);
      levels[3 - 1] = 2;
      EXPECT_EQ(harness::ReadFile(dir.File("vormast.dat")), harness::MakeBaseline(levels));
      EXPECT_EQ(r.out, "");
      continue;
    }
    harness::ExpectReportLine(r.out, c.exitCode);
    EXPECT_NE(r.err.find("cannot open " + dir.File("vormast.dat") + ": "), std::string::npos) << r.err;
    EXPECT_FALSE(harness::Exists(dir.File("twgame.log")));
    if (c.loop) continue;
    EXPECT_TRUE(harness::ReadFile(dir.File("vormast.dat")) == baseline) << "the baseline changed";
    harness::DetachedResult next = RunQuietly({harness::ProgramPath(), dir.path});
    EXPECT_EQ(next.exitCode, 0) << next.err;
    EXPECT_EQ(harness::ReadFile(dir.File("twgame.log")), harness::LogLine(3, "Planet 3") + kCrLf);
    EXPECT_EQ(harness::Slot(harness::ReadFile(dir.File("vormast.dat")), 3), 2);
  }
}

// The program is stopped just after the call before its cut (strace sends
// it SIGSTOP there), the host appends a line meanwhile, and the program goes
// on: the cut looks at the length again and keeps the host's line. In the
// end-of-file mark removal, the host removes its own mark and appends while
// the program has just read the file's tail; in the cut-back after a failed
// rise, the host appends to the game log while the program's write of
// twopeng.dat fails.
TEST(Truncate, AHostLineAppendedMeanwhileIsKept) {
  const std::string kHostLine = "(#1) a line the host appended" + kCrLf;
  const struct {
    const char* what;
    const char* pausedFile;
    const char* injection;
    int exitCode;
  } cases[] = {
      {"end-of-file mark removal", "twgame.log", "pread64:signal=SIGSTOP:when=1", 0},
      {"cut-back", "twopeng.dat", "write:error=ENOSPC:signal=SIGSTOP:when=1", 101},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    harness::PutOneRise(dir, 3, 2);
    const std::string old = "(#0) an earlier line" + kCrLf;
    harness::WriteFile(dir.File("twgame.log"), old + "\x1a");
    harness::Trace trace;
    trace.log = dir.File("trace");
    trace.calls = "pread64,write";
    trace.paths = {dir.File(c.pausedFile)};
    trace.injections = {c.injection};
    bool paused = false;
    TempDir work;
    harness::DetachedResult r = harness::RunPaused(
        harness::TracedCommand(trace, {harness::ProgramPath(), dir.path}), harness::kTracedEnvironment, work.path,
        trace.log,
        [&](pid_t) {
          paused = true;
          // As a host appends: its own mark removed, then its line.
          std::string log = harness::ReadFile(dir.File("twgame.log"));
          if (!log.empty() && log.back() == '\x1a') log.pop_back();
          harness::WriteFile(dir.File("twgame.log"), log + kHostLine);
        },
        30);
    std::remove(trace.log.c_str());
    EXPECT_TRUE(paused);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    std::string log = harness::ReadFile(dir.File("twgame.log"));
    EXPECT_NE(log.find(kHostLine), std::string::npos) << harness::Escaped(log);
    if (c.exitCode == 0) {
      EXPECT_EQ(log, old + kHostLine + harness::LogLine(3, "Planet 3") + kCrLf);
    } else {
      // The rise's line could not be cut back: the sysop is told that the
      // next run completes the news, which finds the line and adds only the
      // missing one.
      EXPECT_EQ(log, old + harness::LogLine(3, "Planet 3") + kCrLf + kHostLine);
      EXPECT_NE(r.err.find("planet 3's news stays in " + dir.File("twgame.log") +
                           ", which another program wrote after it: the next run completes it"),
                std::string::npos)
          << r.err;
      harness::DetachedResult next = RunQuietly({harness::ProgramPath(), dir.path});
      EXPECT_EQ(next.exitCode, 0) << next.err;
      EXPECT_EQ(harness::ReadFile(dir.File("twgame.log")), log);
      EXPECT_EQ(harness::ReadFile(dir.File("twopeng.dat")), harness::NewsText("Planet 3") + kCrLf);
      EXPECT_EQ(harness::Slot(harness::ReadFile(dir.File("vormast.dat")), 3), 2);
    }
  }
}

// A failure to learn a news file's length that lasts (every look at it
// fails) leaves the mark removal nothing to go on: the rise stops with the
// error number before any line, at the code location of learning the length.
TEST(Truncate, ALastingFailureToLearnTheLengthStopsTheRise) {
  TempDir dir;
  harness::PutOneRise(dir, 3, 2);
  const std::string old = "(#0) an earlier line" + kCrLf + "\x1a";
  harness::WriteFile(dir.File("twgame.log"), old);
  harness::Trace trace;
  trace.calls = "newfstatat,fstat";
  trace.paths = {dir.File("twgame.log")};
  trace.injections = {"newfstatat:error=EIO:when=1+", "fstat:error=EIO:when=1+"};
  harness::DetachedResult r = RunQuietly(harness::TracedCommand(trace, {harness::ProgramPath(), dir.path}));
  EXPECT_EQ(r.exitCode, 162) << r.err;
  EXPECT_EQ(r.out, "Runtime error 162 at 0003:0008.\n");
  EXPECT_EQ(harness::ReadFile(dir.File("twgame.log")), old);
  EXPECT_EQ(harness::Slot(harness::ReadFile(dir.File("vormast.dat")), 3), 0);
}

// The calls of a trace (strace -y) as steps on files: "write F", "flush F",
// "close F", "mark F" (its time set), "rename F" (F renamed away), where F
// is a file's name or "the directory" for `dir`; only the steps `wanted`
// keeps, in their order.
std::vector<std::string> Steps(const std::string& log, const std::string& dir,
                               const std::function<bool(const std::string&)>& wanted) {
  std::vector<std::string> steps;
  std::size_t at = 0;
  for (std::size_t end; (end = log.find('\n', at)) != std::string::npos; at = end + 1) {
    std::string line = log.substr(at, end - at);
    std::size_t name = line.find_first_not_of("0123456789 ");
    std::size_t open = name == std::string::npos ? name : line.find('(', name);
    if (open == std::string::npos || open + 1 >= line.size()) continue;
    // A descriptor's file, or the first name the call is given; a name
    // given with the data directory's descriptor is that file's.
    char close = line[open + 1] == '"' ? '"' : '>';
    std::size_t from = close == '"' ? open + 1 : line.find('<', open);
    std::size_t to = from == std::string::npos ? from : line.find(close, from + 1);
    if (to == std::string::npos) continue;
    std::string call = line.substr(name, open - name);
    std::string file = line.substr(from + 1, to - from - 1);
    if (close == '>' && file == dir && line.compare(to + 1, 3, ", \"") == 0) {
      std::size_t end = line.find('"', to + 4);
      if (end != std::string::npos) file = dir + "/" + line.substr(to + 4, end - to - 4);
    }
    file = file == dir ? "the directory" : file.substr(file.rfind('/') + 1);
    std::string verb = call == "fsync" || call == "fdatasync" || call == "syncfs" ? "flush"
                       : call == "close"                       ? "close"
                       : call == "utimensat"                   ? "mark"
                       : call.rfind("rename", 0) == 0          ? "rename"
                                                               : "write";
    std::string step = verb + " " + file;
    if (wanted(step)) steps.push_back(step);
  }
  return steps;
}

// A step on one of `files`.
std::function<bool(const std::string&)> OnFiles(std::vector<std::string> files) {
  return [files](const std::string& step) {
    std::string file = step.substr(step.find(' ') + 1);
    return std::find(files.begin(), files.end(), file) != files.end();
  };
}

// The system calls of a run with two rises, which makes both news files, in
// the order that keeps each rise once through a kill or a power cut: the
// journal written and flushed, and the directory with the journal's and
// the news files' new names, before the first line; the lines, rise by
// rise, with no flush between them; both news files flushed before the
// slots are written; the baseline flushed before the journal is marked
// done; then the host file's time, and the closes.
TEST(Rise, SystemCallsInTheOrderThatMakesItDurable) {
  Data d;
  d.Current(3, 1);
  d.Current(7, 1);
  d.Put();
  harness::DetachedResult r = harness::RunQuietlyTracing(d, "write,pwrite64,fsync,fdatasync,syncfs,close,utimensat");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string log = harness::ReadFile(d.File("trace"));
  std::vector<std::string> seen = Steps(
      log, d.dir.path, OnFiles({"the directory", "twdata.dat", "twgame.log", "twopeng.dat", "vormast.dat", "vormast.jnl"}));
  // The host's file is never written: it is closed after its presence
  // test and at the end, and its time is set once.
  const std::vector<std::string> expected = {
      "close twdata.dat", "close vormast.dat",  // their presence tests
      "write vormast.jnl", "flush vormast.jnl", "flush the directory", "close the directory",
      "write twgame.log", "write twopeng.dat", "write twgame.log", "write twopeng.dat",
      "flush twgame.log", "flush twopeng.dat",
      "write vormast.dat", "flush vormast.dat",
      "write vormast.jnl",  // marked done
      "mark twdata.dat",
      "close twgame.log", "close twopeng.dat", "close vormast.dat", "close twdata.dat",
  };
  EXPECT_EQ(seen, expected) << log;
}

// The first run's baseline in the order that leaves it absent or complete
// after a power cut: written whole under the temporary name, flushed,
// closed, renamed into place, and the directory flushed so that the rename
// is on disk too.
TEST(Baseline, MadeInTheOrderThatMakesItDurable) {
  Data d;
  d.PutHost();
  harness::DetachedResult r = harness::RunQuietlyTracing(d, "write,pwrite64,fsync,fdatasync,close,rename,renameat,renameat2");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string log = harness::ReadFile(d.File("trace"));
  std::vector<std::string> seen = Steps(log, d.dir.path, OnFiles({"the directory", "vormast.dat.tmp"}));
  const std::vector<std::string> expected = {
      "write vormast.dat.tmp", "flush vormast.dat.tmp", "close vormast.dat.tmp", "rename vormast.dat.tmp",
      "flush the directory", "close the directory",
  };
  EXPECT_EQ(seen, expected) << log;
}

// A rise taken back leaves the host file's time alone and tells the sysop,
// after the diagnostic, which planet's news the next run announces: the
// echo may already have been mailed. Without a terminal, the diagnostic
// begins a line of its own after the console's text. (twopeng.dat leads to
// a full device, which takes no line.)
TEST(Rise, TakenBackRiseIsToldAndLeavesTheHostFileTime) {
  TempDir dir;
  harness::PutOneRise(dir, 3, 2);
  ASSERT_EQ(symlink("/dev/full", dir.File("twopeng.dat").c_str()), 0);
  ASSERT_TRUE(harness::SetModifiedAt(dir.File("twdata.dat"), harness::kLongAgo));
  const long long before = ModifiedAt(dir.File("twdata.dat"));
  harness::DetachedResult r = RunQuietly({harness::ProgramPath(), dir.path});
  EXPECT_EQ(r.exitCode, 101) << r.err;
  EXPECT_EQ(r.err, harness::LogLine(3, "Planet 3") + "\nvormast: cannot write " + dir.File("twopeng.dat") +
                       ": No space left on device\nvormast: planet 3's news was taken back: the next run "
                       "announces it\n");
  EXPECT_EQ(ModifiedAt(dir.File("twdata.dat")), before);
  EXPECT_EQ(harness::ReadFile(dir.File("twgame.log")), "");
  EXPECT_EQ(harness::Slot(harness::ReadFile(dir.File("vormast.dat")), 3), 0);
}

// Without a terminal, console text that did not end its line is ended
// before the report line and the diagnostic, which begin lines of their own.
TEST(Messages, DiagnosticBeginsItsOwnLine) {
  Data d;
  d.host = harness::MakeHostFile(149);
  d.PutHost();
  harness::DetachedResult r = RunQuietly({harness::ProgramPath(), d.dir.path});
  EXPECT_EQ(r.exitCode, 100);
  harness::ExpectReportLine(r.out, 100);
  EXPECT_EQ(r.err, "Creating Quilden Report data file. \nvormast: cannot read " + d.File("twdata.dat") +
                       ": planet 150 (record 1701) lies past the end of the file\n");
}

}  // namespace
