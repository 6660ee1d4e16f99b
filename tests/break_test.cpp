// Breaks and the other signals a terminal sends, as a user meets them: the
// built program on a pseudo-terminal, with Ctrl-C typed or a signal sent at a
// point of the run that the harness can see, then its screen, exit code,
// output streams and the keys left unread at the terminal.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

#include "harness.h"

namespace {

using harness::kCrLf;
using harness::RunOptions;
using harness::RunResult;
using harness::TempDir;

// Keys typed before the run: a whole line, so that the terminal counts it.
const std::string kTypeAhead = "dir\r";

// The data a row's run works on.
enum class Data {
  kFirstRun,     // a host file only: the baseline is made, exit code 0
  kNews,         // a baseline and a risen planet 1: one news line, exit code 0
  kNone,         // no argument at all: the usage stop, exit code 1
  kShortHost,    // a host file without planet 150: the first run stops with 100
};

void Put(Data data, const TempDir& dir) {
  if (data == Data::kNews)
    harness::PutOneRise(dir, 1, 2);
  else
    harness::WriteFile(dir.File("twdata.dat"), harness::MakeHostFile(data == Data::kShortHost ? 149 : 150));
}

RunOptions OptionsFor(Data data, const TempDir& dir) {
  RunOptions options;
  if (data != Data::kNone) options.args = {dir.path};
  options.typeAhead = kTypeAhead;
  return options;
}

// The run under strace, whose only effect is to send SIGINT (the signal of
// Ctrl-C) as the program enters its write number `write` to the terminal.
// Without `write`, strace only writes down those writes in `log`.
RunOptions Traced(RunOptions options, const std::string& log, int write) {
  harness::Trace trace;
  trace.log = log;
  trace.calls = "write";
  trace.paths = {"/dev/tty"};
  if (write > 0) trace.injections = {"write:signal=SIGINT:when=" + std::to_string(write)};
  return harness::Traced(trace, options);
}

// How many writes to the terminal a run of `data` makes: the last one is
// the console's close at the end of the process.
int TerminalWrites(Data data) {
  TempDir dir;
  Put(data, dir);
  RunResult r = harness::Run(Traced(OptionsFor(data, dir), dir.File("trace"), 0));
  EXPECT_FALSE(r.timedOut);
  int writes = 0;
  std::string trace = harness::ReadFile(dir.File("trace"));
  for (std::size_t at = 0; (at = trace.find("write(", at)) != std::string::npos; at += 6) ++writes;
  return writes;
}

enum class When {
  kAtFirstOutput,  // the program holds in its first write, output stopped
  kAtTheClose,     // as it writes the console's close, after all else
};

struct SignalCase {
  const char* what;
  Data data;
  When when;
  int signal;        // 0: Ctrl-C typed at the terminal
  bool broken;       // "^C" and exit code 255
  int exitCode;      // when not broken
};

TEST(Signals, BreakStopsTheRunOtherSignalsAreIgnored) {
  const SignalCase cases[] = {
      {"Ctrl-C at the first output", Data::kFirstRun, When::kAtFirstOutput, 0, true, 0},
      {"SIGTERM is a break", Data::kFirstRun, When::kAtFirstOutput, SIGTERM, true, 0},
      {"SIGHUP is ignored", Data::kFirstRun, When::kAtFirstOutput, SIGHUP, false, 0},
      {"SIGPIPE is ignored", Data::kFirstRun, When::kAtFirstOutput, SIGPIPE, false, 0},
      {"pending at the close after a normal end", Data::kNews, When::kAtTheClose, SIGINT, true, 0},
      {"pending at the close after the usage stop", Data::kNone, When::kAtTheClose, SIGINT, true, 1},
      {"pending at the close after an I/O failure", Data::kShortHost, When::kAtTheClose, SIGINT, true, 100},
  };
  for (const SignalCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    Put(c.data, dir);
    RunOptions options = OptionsFor(c.data, dir);
    if (c.when == When::kAtFirstOutput) {
      options.act = harness::BreakWhenBlocked("", c.signal);
    } else {
      int writes = TerminalWrites(c.data);
      ASSERT_GT(writes, 1);
      options = Traced(options, "/dev/null", writes);
    }
    RunResult r = harness::Run(options);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.signal, 0) << "killed by signal " << r.signal;
    if (c.broken) {
      const harness::Screen& s = r.screen;
      EXPECT_EQ(r.exitCode, 255) << s.Dump() << r.err;
      SCOPED_TRACE("the terminal received: " + harness::Escaped(r.raw));
      // "^C" ends the cursor's line (after the first-run message, which does
      // not end its line, on the same row), and the cursor is on the next.
      ASSERT_GE(s.cursorRow, 1) << s.Dump();
      std::string last = s.Text(s.cursorRow - 1);
      EXPECT_TRUE(last.size() >= 2 && last.substr(last.size() - 2) == "^C") << s.Dump();
      EXPECT_EQ(s.cursorCol, 0);
      // A break at the first output shows "^C" on a row of its own.
      if (c.when == When::kAtFirstOutput) {
        EXPECT_EQ(last, "^C") << s.Dump();
      }
      // The terminal's colours are reset after it.
      EXPECT_EQ(r.raw.substr(r.raw.size() < 4 ? 0 : r.raw.size() - 4), "\x1b[0m");
      // Nothing on standard output: no report line, also after the I/O failure.
      EXPECT_EQ(r.out, "");
      // The keys typed ahead were thrown away.
      EXPECT_EQ(r.typeAheadLeft, 0);
    } else {
      EXPECT_EQ(r.exitCode, c.exitCode) << r.screen.Dump() << r.err;
      EXPECT_EQ(r.screen.FindRow("^C"), -1) << r.screen.Dump();
      EXPECT_EQ(r.typeAheadLeft, static_cast<int>(kTypeAhead.size()));
    }
    // What the run did before the break stands.
    if (c.data == Data::kNews) {
      EXPECT_EQ(harness::ReadFile(dir.File("twgame.log")), harness::LogLine(1, "Planet 1") + kCrLf);
      EXPECT_EQ(harness::ReadFile(dir.File("twopeng.dat")), harness::NewsText("Planet 1") + kCrLf);
    }
    if (c.data == Data::kNone) {
      EXPECT_GE(r.screen.FindRow("Usage: VORMAST datapath"), 0) << r.screen.Dump();
    }
    // A first run broken at its first output ends before any data file.
    if (c.data == Data::kFirstRun) {
      EXPECT_EQ(harness::Listing(dir.path),
                (c.broken ? std::vector<std::string>{"twdata.dat"}
                          : std::vector<std::string>{"twdata.dat", "vormast.dat", "vormast.lck"}));
    }
  }
}

}  // namespace
