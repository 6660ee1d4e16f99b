// The journal of a run's news and the next run's recovery from it: what a
// run makes of whatever holds the journal's name, how it finishes a run
// that was stopped half-way, news files that are pipes or devices, a data
// directory that cannot be read, and which runs flush what.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "detached.h"
#include "harness.h"

namespace {

using harness::kCrLf;
using harness::TempDir;

using harness::Data;
using harness::RunQuietly;

harness::DetachedResult RunOn(const Data& d) { return RunQuietly({harness::ProgramPath(), d.dir.path}); }

// The rises of the journals below: planet n, named "Planet n", from a
// stored level to a new one.
struct Entry {
  int planet;
  std::int16_t stored;
  std::int16_t level;
};

std::string LogLineOf(int planet) { return harness::LogLine(planet, "Planet " + std::to_string(planet)) + kCrLf; }
std::string OpengLineOf(int planet) { return harness::NewsText("Planet " + std::to_string(planet)) + kCrLf; }

std::string JournalOf(std::uint64_t logStart, std::uint64_t opengStart, const std::vector<Entry>& entries) {
  std::vector<harness::JournalRise> rises;
  for (const Entry& e : entries) rises.push_back({e.planet, e.stored, e.level, LogLineOf(e.planet), OpengLineOf(e.planet)});
  return harness::JournalBytes(logStart, opengStart, rises);
}

bool MarkedDone(const std::string& journal) { return journal.size() > 10 && journal[10] == 0; }

// A game whose host has planets 3 and 7 at level 2 over the stored levels
// (0 unless the test set them), with these news files.
void PutGame(Data& d, const std::string& log, const std::string& openg) {
  d.Current(3, 2);
  d.Current(7, 2);
  d.Put();
  harness::WriteFile(d.File("twgame.log"), log);
  harness::WriteFile(d.File("twopeng.dat"), openg);
}

const std::string kOldLog = "(#1) an earlier line of the game's log\r\n";
const std::string kOldOpeng = "an earlier line\r\n";

// ---------------------------------------------------------------------------

// Whatever holds the journal's name is used only when it is a journal of
// the program's own, whole: foreign bytes, a journal whose check sum fails
// and a symbolic link are no journal (the link's target is never touched),
// and the run announces the pending rises once, from its scan. A directory
// of that name leaves the run no journal to write: it stops before its
// first line, and the next run, once the name is free, announces each rise
// once. A pending journal whose recorded lengths lie past its files' ends
// (the files were replaced) is searched through whole.
TEST(Journal, WhateverHoldsItsNameIsUsedOnlyWhenItIsOne) {
  TempDir elsewhere;
  const std::string kTarget = "not a journal, and to stay as it is\n";
  const std::vector<Entry> rises = {{3, 0, 2}, {7, 0, 2}};
  std::string wrongCheck = JournalOf(kOldLog.size(), kOldOpeng.size(), rises);
  wrongCheck[wrongCheck.size() - 5] ^= 1;
  // Each case's game log holds, before the run, the earlier line and, where
  // said, a line of rise 3: a journal that is used knows it for the run's own
  // and adds only rise 7's; a journal that is ignored leaves it for a line of
  // someone else's, and the scan announces both rises.
  const std::string l3 = LogLineOf(3), l7 = LogLineOf(7);
  const struct {
    const char* what;
    std::string bytes;  // the journal's bytes, when it is a file
    bool link;
    bool directory;
    std::string log;  // twgame.log before the run
    int exitCode;
    std::string logAfter;
  } cases[] = {
      {"foreign bytes", std::string(300, '\x5a'), false, false, kOldLog + l3, 0, kOldLog + l3 + l3 + l7},
      {"a good header with a wrong check sum", wrongCheck, false, false, kOldLog + l3, 0, kOldLog + l3 + l3 + l7},
      {"a symbolic link", "", true, false, kOldLog, 0, kOldLog + l3 + l7},
      {"a directory", "", false, true, kOldLog, 5, kOldLog + l3 + l7},
      {"lengths past the files' ends", JournalOf(1 << 20, 1 << 20, rises), false, false, l3, 0, l3 + l7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Data d;
    PutGame(d, c.log, kOldOpeng);
    harness::WriteFile(elsewhere.File("target"), kTarget);
    if (c.link) {
      ASSERT_EQ(symlink(elsewhere.File("target").c_str(), d.File("vormast.jnl").c_str()), 0);
    } else if (c.directory) {
      ASSERT_EQ(mkdir(d.File("vormast.jnl").c_str(), 0755), 0);
    } else {
      harness::WriteFile(d.File("vormast.jnl"), c.bytes);
    }

    harness::DetachedResult r = RunOn(d);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_EQ(harness::ReadFile(elsewhere.File("target")), kTarget);
    if (c.directory) {
      harness::ExpectReportLine(r.out, 5);
      EXPECT_NE(r.err.find("cannot remove " + d.File("vormast.jnl") + ": Is a directory"), std::string::npos)
          << r.err;
      EXPECT_EQ(d.Log(), c.log);
      EXPECT_EQ(harness::Slot(d.Baseline(), 3), 0);
      ASSERT_EQ(rmdir(d.File("vormast.jnl").c_str()), 0);
      harness::DetachedResult next = RunOn(d);
      EXPECT_EQ(next.exitCode, 0) << next.err;
    }
    EXPECT_EQ(d.Log(), c.logAfter);
    EXPECT_EQ(d.Openg(), kOldOpeng + OpengLineOf(3) + OpengLineOf(7));
    std::string baseline = d.Baseline();
    EXPECT_EQ(harness::Slot(baseline, 3), 2);
    EXPECT_EQ(harness::Slot(baseline, 7), 2);
    struct stat status {};
    ASSERT_EQ(lstat(d.File("vormast.jnl").c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode)) << "the journal is no regular file";
    EXPECT_TRUE(MarkedDone(harness::ReadFile(d.File("vormast.jnl"))));
  }
}

// A run stopped before its commit, finished by the next from its journal:
// each recorded rise whose slot still holds its old level gets the lines its
// files lack, found whole at a line start wherever the host's own lines
// fell among them; a torn copy of the first missing line at a file's very
// end is cut first; a file now shorter than where the lines began is
// searched whole. Then the slots are written and the journal marked done;
// the numbered lines appended are shown as news, the others are not.
TEST(Recovery, FinishesAStoppedRunFromItsJournal) {
  const std::string l3 = LogLineOf(3), l7 = LogLineOf(7), o3 = OpengLineOf(3), o7 = OpengLineOf(7);
  const std::string kHostLine = "(#2) a line the host appended\r\n";
  const struct {
    const char* what;
    std::string logBefore, opengBefore;
    bool slot3Recorded;  // the stopped run wrote planet 3's slot already
    std::string logAfter, opengAfter;
    std::vector<int> shown;  // the planets whose lines the run shows
  } cases[] = {
      {"every line present", kOldLog + l3 + l7, kOldOpeng + o3 + o7, false, kOldLog + l3 + l7, kOldOpeng + o3 + o7, {}},
      {"some missing", kOldLog + l3, kOldOpeng, false, kOldLog + l3 + l7, kOldOpeng + o3 + o7, {7}},
      {"a host line after them", kOldLog + l3 + kHostLine, kOldOpeng + o3, false,
       kOldLog + l3 + kHostLine + l7, kOldOpeng + o3 + o7, {7}},
      {"a host line between them", kOldLog + l3 + kHostLine + l7, kOldOpeng + o3 + o7, false,
       kOldLog + l3 + kHostLine + l7, kOldOpeng + o3 + o7, {}},
      {"a torn tail", kOldLog + l3 + l7.substr(0, 30), kOldOpeng + o3 + o7.substr(0, 40), false, kOldLog + l3 + l7,
       kOldOpeng + o3 + o7, {7}},
      {"a torn line the host wrote after", kOldLog + l3 + l7.substr(0, 30) + kHostLine, kOldOpeng + o3 + o7, false,
       kOldLog + l3 + l7.substr(0, 30) + kHostLine + l7, kOldOpeng + o3 + o7, {7}},
      {"a replaced, shorter news file", "(#1) new\r\n", kOldOpeng + o3 + o7, false, "(#1) new\r\n" + l3 + l7,
       kOldOpeng + o3 + o7, {3, 7}},
      {"planet 3 recorded already", kOldLog + l3, kOldOpeng + o3, true, kOldLog + l3 + l7, kOldOpeng + o3 + o7, {7}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Data d;
    if (c.slot3Recorded) d.Stored(3, 2);
    PutGame(d, c.logBefore, c.opengBefore);
    harness::WriteFile(d.File("vormast.jnl"),
                       JournalOf(kOldLog.size(), kOldOpeng.size(), {{3, 0, 2}, {7, 0, 2}}));

    harness::DetachedResult r = RunOn(d);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(d.Log(), c.logAfter);
    EXPECT_EQ(d.Openg(), c.opengAfter);
    std::string shown;
    for (int planet : c.shown) shown += harness::LogLine(planet, "Planet " + std::to_string(planet)) + "\n";
    EXPECT_EQ(r.err, shown);
    std::string baseline = d.Baseline();
    EXPECT_EQ(harness::Slot(baseline, 3), 2);
    EXPECT_EQ(harness::Slot(baseline, 7), 2);
    EXPECT_TRUE(MarkedDone(harness::ReadFile(d.File("vormast.jnl"))));
    // Finished once: the next run has nothing to add.
    harness::DetachedResult next = RunOn(d);
    EXPECT_EQ(next.exitCode, 0) << next.err;
    EXPECT_EQ(d.Log(), c.logAfter);
    EXPECT_EQ(d.Openg(), c.opengAfter);
  }
}

// A first run makes the baseline anew from the host's levels: a journal
// left from an earlier baseline speaks of slots that are no more, so it is
// marked done, and the next run's news comes from the scan alone.
TEST(Recovery, FirstRunSetsALeftoverJournalAside) {
  Data d;
  d.PutHost();
  harness::WriteFile(d.File("twgame.log"), kOldLog);
  harness::WriteFile(d.File("vormast.jnl"), JournalOf(kOldLog.size(), 0, {{3, 0, 2}}));
  harness::DetachedResult first = RunOn(d);
  EXPECT_EQ(first.exitCode, 0) << first.err;
  EXPECT_TRUE(MarkedDone(harness::ReadFile(d.File("vormast.jnl"))));
  harness::DetachedResult next = RunOn(d);
  EXPECT_EQ(next.exitCode, 0) << next.err;
  EXPECT_EQ(d.Log(), kOldLog);
}

// ---------------------------------------------------------------------------
// News files that are pipes.

// A pipe as the game log that nobody reads takes no line: the run stops
// with the system's error number before any line, and the rise is
// announced once when the log is a file again. A pipe that a reader drains
// gets its line, which no stop can take back: when the other news file then
// fails, the sysop is told that the line was delivered, and the next run
// adds the news only where it is missing, the pipe's line not again.
TEST(Pipe, NewsLinesIntoAPipeAreDeliveredOnce) {
  {
    SCOPED_TRACE("a pipe nobody reads");
    Data d;
    PutGame(d, "", kOldOpeng);
    std::remove(d.File("twgame.log").c_str());
    ASSERT_EQ(mkfifo(d.File("twgame.log").c_str(), 0644), 0);
    harness::DetachedResult r = RunOn(d);
    EXPECT_EQ(r.exitCode, 162) << r.err;
    EXPECT_NE(r.err.find("cannot open " + d.File("twgame.log") + " for appending: No such device or address"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(d.Openg(), kOldOpeng);
    EXPECT_EQ(harness::Slot(d.Baseline(), 3), 0);
    std::remove(d.File("twgame.log").c_str());
    harness::DetachedResult next = RunOn(d);
    EXPECT_EQ(next.exitCode, 0) << next.err;
    EXPECT_EQ(d.Log(), LogLineOf(3) + LogLineOf(7));
    EXPECT_EQ(d.Openg(), kOldOpeng + OpengLineOf(3) + OpengLineOf(7));
  }
  {
    SCOPED_TRACE("a pipe that a reader drains, twopeng.dat a full device");
    Data d;
    PutGame(d, "", "");
    std::remove(d.File("twgame.log").c_str());
    std::remove(d.File("twopeng.dat").c_str());
    harness::Fifo log(d.File("twgame.log"));
    ASSERT_GE(log.fd, 0);
    ASSERT_EQ(symlink("/dev/full", d.File("twopeng.dat").c_str()), 0);
    harness::PipeReader reader(log.fd);
    harness::DetachedResult r = RunOn(d);
    EXPECT_EQ(r.exitCode, 101) << r.err;
    EXPECT_NE(r.err.find("planet 3's news was delivered to " + d.File("twgame.log") +
                         ", which cannot take it back: the next run completes it"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("taken back"), std::string::npos) << r.err;
    EXPECT_EQ(harness::Slot(d.Baseline(), 3), 0);
    std::remove(d.File("twopeng.dat").c_str());
    harness::DetachedResult next = RunOn(d);
    EXPECT_EQ(next.exitCode, 0) << next.err;
    EXPECT_EQ(reader.Stop(), LogLineOf(3) + LogLineOf(7));
    EXPECT_EQ(d.Openg(), OpengLineOf(3) + OpengLineOf(7));
    std::string baseline = d.Baseline();
    EXPECT_EQ(harness::Slot(baseline, 3), 2);
    EXPECT_EQ(harness::Slot(baseline, 7), 2);
  }
}

// ---------------------------------------------------------------------------
// Flushes.

// The calls a traced run made, one name per line of strace's log.
std::vector<std::string> Calls(const std::string& log) {
  std::vector<std::string> calls;
  std::size_t at = 0;
  for (std::size_t end; (end = log.find('\n', at)) != std::string::npos; at = end + 1) {
    std::string line = log.substr(at, end - at);
    std::size_t name = line.find_first_not_of("0123456789 ");
    std::size_t open = line.find('(');
    if (name != std::string::npos && open != std::string::npos && open > name)
      calls.push_back(line.substr(name, open - name) + " " + line.substr(open));
  }
  return calls;
}

// A quiet run flushes nothing; one that records a fall flushes the baseline
// once, so that a power cut cannot bring the higher level back, and a later
// rise above the fall is news.
TEST(Baseline, QuietRunFlushesOnlyARecordedFall) {
  for (bool fall : {false, true}) {
    SCOPED_TRACE(fall ? "a fall from 9 to 2" : "no change");
    Data d;
    d.Current(4, 2);
    d.Stored(4, fall ? 9 : 2);
    d.Put();
    harness::DetachedResult r = harness::RunQuietlyTracing(d, "fsync,fdatasync,syncfs,sync,sync_file_range");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string log = harness::ReadFile(d.File("trace"));
    std::vector<std::string> flushes = Calls(log);
    ASSERT_EQ(flushes.size(), fall ? 1u : 0u) << log;
    if (fall) {
      EXPECT_NE(flushes[0].find(d.File("vormast.dat")), std::string::npos) << flushes[0];
      EXPECT_EQ(harness::Slot(d.Baseline(), 4), 2);
    }
  }
}

// A news file made through a link that leads into another directory has its
// new name flushed there, where it is, not in the data directory.
TEST(Rise, NameMadeThroughALinkIsFlushedWhereItIs) {
  Data d;
  TempDir logs;
  PutGame(d, "", "");
  std::remove(d.File("twgame.log").c_str());
  ASSERT_EQ(symlink(logs.File("game.log").c_str(), d.File("twgame.log").c_str()), 0);
  harness::DetachedResult r = harness::RunQuietlyTracing(d, "fsync,syncfs");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(harness::ReadFile(logs.File("game.log")), LogLineOf(3) + LogLineOf(7));
  std::string log = harness::ReadFile(d.File("trace"));
  EXPECT_NE(log.find("fsync(" ), std::string::npos);
  bool flushedThere = false;
  for (const std::string& call : Calls(log))
    if (call.rfind("fsync ", 0) == 0 && call.find("<" + logs.path + ">") != std::string::npos) flushedThere = true;
  EXPECT_TRUE(flushedThere) << log;
}

// In a data directory that may be searched and written but not read (mode
// 0300, the game user's), which cannot be opened for the flush of its new
// names, the file system is flushed through a file of it instead: a first
// run, and a rise that makes both news files, succeed there, each with that
// flush.
TEST(Directory, UnreadableDirectoryTakesAFirstRunAndNewFiles) {
  if (geteuid() != 0) GTEST_SKIP() << "runs the program as user nobody in nobody's directory, as root";
  Data d;
  TempDir work;
  d.PutHost();
  harness::GiveToNobody(d.File("twdata.dat"));
  harness::GiveToNobody(d.dir.path);
  harness::GiveToNobody(work.path);
  auto run = [&](const char* name) {
    harness::Trace trace;
    trace.log = work.File(name);
    trace.calls = "fsync,syncfs";
    ASSERT_EQ(chmod(d.dir.path.c_str(), 0300), 0);
    harness::DetachedResult r = RunQuietly(harness::TracedCommand(
        trace, {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--",
                harness::ProgramPath(), d.dir.path}));
    ASSERT_EQ(chmod(d.dir.path.c_str(), 0755), 0);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(harness::ReadFile(trace.log).find("syncfs("), std::string::npos) << harness::ReadFile(trace.log);
  };
  run("first");
  d.Current(5, 3);
  d.PutHost();
  run("news");
  EXPECT_EQ(d.Log(), LogLineOf(5));
  EXPECT_EQ(d.Openg(), OpengLineOf(5));
  EXPECT_EQ(harness::Slot(d.Baseline(), 5), 3);
}

}  // namespace
