// qrdata as a sysop meets it: its help and its wrong calls, and "pending",
// the preview of the next run's news, held against what that run then
// announces. A preview only reads: the data directory is compared, names,
// bytes and modification times, before and after each one.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using harness::ReadFile;
using harness::RunOptions;
using harness::RunResult;
using harness::TempDir;

const std::string kNoNews = "no news: no planet's citadel level is above its stored level\n";

RunResult Qrdata(const std::vector<std::string>& args) {
  RunOptions options;
  options.program = harness::QrdataPath();
  options.args = args;
  options.terminal = harness::Terminal::kNone;
  return harness::Run(options);
}

// Every entry of a directory with its bytes and modification time, and the
// directory's own modification time.
struct Snapshot {
  std::map<std::string, std::string> bytes;
  std::map<std::string, std::int64_t> modified;
  std::int64_t directoryModified = 0;
  bool operator==(const Snapshot&) const = default;
};

std::int64_t Modified(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

Snapshot Take(const TempDir& dir) {
  Snapshot snapshot;
  for (const std::string& name : harness::Listing(dir.path)) {
    snapshot.bytes[name] = ReadFile(dir.File(name));
    snapshot.modified[name] = Modified(dir.File(name));
  }
  snapshot.directoryModified = Modified(dir.path);
  return snapshot;
}

// The planet numbers of the news lines in the game log that a run left.
std::vector<int> AnnouncedPlanets(const TempDir& dir) {
  std::vector<int> planets;
  if (!harness::Exists(dir.File("twgame.log"))) return planets;
  std::istringstream lines(ReadFile(dir.File("twgame.log")));
  std::string line;
  while (std::getline(lines, line)) {
    EXPECT_EQ(line.rfind("(#", 0), 0u) << line;
    planets.push_back(std::stoi(line.substr(2)));
  }
  return planets;
}

// The planet numbers of the preview's lines.
std::vector<int> ListedPlanets(const std::string& out) {
  std::vector<int> planets;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) planets.push_back(std::stoi(line));
  return planets;
}

TEST(QrdataHelp, OnStandardOutputWithExitCodeZero) {
  for (const char* option : {"--help", "-h"}) {
    SCOPED_TRACE(option);
    RunResult help = Qrdata({option});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out.rfind("usage: qrdata make DIR [PLANETS]\n", 0), 0u) << help.out;
    for (const char* form : {"qrdata set DIR N LEVEL\n", "qrdata name DIR N NAME\n", "qrdata show DIR\n",
                             "qrdata pending DIR\n", "qrdata --help | -h\n"})
      EXPECT_NE(help.out.find(form), std::string::npos) << form;
  }
}

TEST(QrdataHelp, AWrongCallGivesTheUsageOnStandardErrorWithExitCodeTwo) {
  TempDir dir;
  harness::PutOneRise(dir, 3, 5);
  const Snapshot before = Take(dir);
  const std::string usage = Qrdata({"--help"}).out;
  const std::vector<std::vector<std::string>> calls = {
      {}, {"pending"}, {"pending", dir.path, "extra"}, {"--help", "pending"}, {"-h", dir.path},
      {"preview", dir.path}, {"PENDING", dir.path},
  };
  for (const auto& call : calls) {
    std::string shown;
    for (const std::string& arg : call) shown += " " + arg;
    SCOPED_TRACE("qrdata" + shown);
    RunResult wrong = Qrdata(call);
    EXPECT_EQ(wrong.exitCode, 2);
    EXPECT_EQ(wrong.out, "");
    EXPECT_EQ(wrong.err, usage);
  }
  EXPECT_TRUE(Take(dir) == before);
}

// Two rises (one from a negative stored level), a fall, an unchanged level,
// a level of 0 below its stored one and a negative one above its stored one:
// exactly the two rises, with the names as the run's news line shows them,
// and the next run announces those two.
TEST(QrdataPending, ListsExactlyTheRisesThatTheNextRunAnnounces) {
  TempDir dir;
  std::string host = harness::MakeHostFile();
  std::vector<std::int16_t> stored(150, 0);
  auto put = [&](int planet, std::int16_t before, std::int16_t now) {
    stored[static_cast<std::size_t>(planet - 1)] = before;
    harness::SetLevel(host, planet, now);
  };
  put(3, 2, 5);      // a rise
  put(77, -4, 1);    // a rise from below 0
  put(10, 6, 2);     // a fall
  put(20, 4, 4);     // unchanged
  put(30, 3, 0);     // level 0: never news
  put(40, -5, -3);   // above the stored level, but not above 0
  harness::SetName(host, 3, "Altair");
  // Code page 437: 0x82 is e acute, 1 a smiling face; 26, 13 and 10 are
  // blanks in the news text.
  harness::SetName(host, 77, "Caf\x82\x1a\x0d\x0a\x01");
  harness::WriteFile(dir.File("twdata.dat"), host);
  harness::WriteFile(dir.File("vormast.dat"), harness::MakeBaseline(stored));
  const Snapshot before = Take(dir);

  RunResult pending = Qrdata({"pending", dir.path});
  EXPECT_EQ(pending.exitCode, 0);
  EXPECT_EQ(pending.err, "");
  EXPECT_EQ(pending.out, "3\tAltair\t2\t5\n77\tCaf\u00e9   \u263a\t-4\t1\n");
  EXPECT_TRUE(Take(dir) == before);

  RunResult run = harness::Run({dir.path});
  ASSERT_EQ(run.exitCode, 0) << run.err << run.screen.Dump();
  EXPECT_EQ(AnnouncedPlanets(dir), ListedPlanets(pending.out));
  EXPECT_GE(run.screen.FindRow("(#77) ~2Planet ~1Caf\u00e9   \u263a~2 finished"), 0) << run.screen.Dump();
}

TEST(QrdataPending, AQuietDirectoryHasNoNews) {
  TempDir dir;
  std::string host = harness::MakeHostFile();
  std::vector<std::int16_t> stored;
  for (int n = 1; n <= 150; ++n) {
    stored.push_back(static_cast<std::int16_t>(n % 7 - 2));
    harness::SetLevel(host, n, stored.back());
  }
  harness::WriteFile(dir.File("twdata.dat"), host);
  harness::WriteFile(dir.File("vormast.dat"), harness::MakeBaseline(stored));
  const Snapshot before = Take(dir);

  RunResult pending = Qrdata({"pending", dir.path + "/"});
  EXPECT_EQ(pending.exitCode, 0);
  EXPECT_EQ(pending.err, "");
  EXPECT_EQ(pending.out, kNoNews);
  EXPECT_TRUE(Take(dir) == before);

  RunResult run = harness::Run({dir.path});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(AnnouncedPlanets(dir).empty());
}

// Files that cannot be read, or that end early: exit code 1, the reason on
// standard error, and for a file that ends early the rises before the first
// missing record, as the next run announces them before it stops with 100.
TEST(QrdataPending, StopsWhereTheRunStops) {
  const struct {
    const char* what;
    int planets;             // in the host's file; 0: no file
    int slots;               // planets with a slot in the baseline; -1: no file
    std::vector<int> listed;
    std::string reason;      // in standard error, after "DIR/"
  } cases[] = {
      {"host file ends after planet 40", 40, 150, {5, 30}, "twdata.dat: planet 41 (record 1592) lies past the end"},
      {"baseline ends after planet 20", 150, 20, {5}, "vormast.dat: planet 21's slot lies past the end"},
      {"host file ends before planet 1", 0, 150, {}, "twdata.dat: planet 1 (record 1552) lies past the end"},
      {"no baseline", 150, -1, {}, "vormast.dat: No such file or directory"},
      {"no host file", -1, 150, {}, "twdata.dat: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    if (c.planets >= 0) {
      std::string host = harness::MakeHostFile(c.planets > 0 ? c.planets : 150);
      if (c.planets == 0) host.resize(harness::PlanetOffset(1) + 125);
      for (int planet : {5, 30, 100})
        if (planet <= c.planets) harness::SetLevel(host, planet, 3);
      harness::WriteFile(dir.File("twdata.dat"), host);
    }
    if (c.slots >= 0)
      harness::WriteFile(dir.File("vormast.dat"),
                         harness::MakeBaseline(std::vector<std::int16_t>(static_cast<std::size_t>(c.slots), 1)));
    const Snapshot before = Take(dir);

    RunResult pending = Qrdata({"pending", dir.path});
    EXPECT_EQ(pending.exitCode, 1);
    EXPECT_EQ(ListedPlanets(pending.out), c.listed) << pending.out;
    EXPECT_NE(pending.err.find(dir.path + "/" + c.reason), std::string::npos) << pending.err;
    EXPECT_TRUE(Take(dir) == before);

    if (c.planets < 0 || c.slots < 0) continue;
    RunResult run = harness::Run({dir.path});
    EXPECT_EQ(run.exitCode, 100) << run.err;
    EXPECT_EQ(AnnouncedPlanets(dir), c.listed);
  }
}

}  // namespace
