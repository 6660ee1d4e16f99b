// The first run and the baseline "vormast.dat" it makes, as a user meets
// them: the built program on a pseudo-terminal, its screen and exit code, and
// the exact bytes and names it leaves in the data directory.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "harness.h"

namespace {

using harness::ExpectColours;
using harness::ExpectReportLine;
using harness::IsReport;
using harness::Listing;
using harness::RunOptions;
using harness::RunResult;
using harness::Screen;
using harness::TempDir;

const std::string kCreating = "Creating Quilden Report data file. ";
const std::string kFinished = "   Finished. Will start recording the news at next run.";
constexpr int kFirstOwnRow = 5;  // below banner, copyright, empty, self-check, empty

// Levels at the edges, with the bytes that the baseline must hold for them.
struct EdgeLevel {
  int planet;
  std::int16_t level;
  unsigned char low, high;
};
const EdgeLevel kEdgeLevels[] = {
    {1, -32768, 0x00, 0x80}, {2, -1, 0xFF, 0xFF},   {3, 32767, 0xFF, 0x7F},  {75, -2, 0xFE, 0xFF},
    {148, 0, 0x00, 0x00},    {149, 256, 0x00, 0x01}, {150, -256, 0x00, 0xFF},
};

// Levels for planets 1 to 150 with every one different from its neighbours,
// the edge levels among them.
std::vector<std::int16_t> VariedLevels() {
  std::vector<std::int16_t> levels;
  for (int n = 1; n <= 150; ++n) levels.push_back(static_cast<std::int16_t>(n * 7 % 23 - 5));
  for (const EdgeLevel& edge : kEdgeLevels) levels[static_cast<std::size_t>(edge.planet - 1)] = edge.level;
  return levels;
}

std::string HostWith(const std::vector<std::int16_t>& levels) {
  std::string host = harness::MakeHostFile();
  for (int n = 1; n <= 150; ++n) harness::SetLevel(host, n, levels[static_cast<std::size_t>(n - 1)]);
  return host;
}

RunResult RunOn(const TempDir& dir) { return harness::Run({dir.path}); }

TEST(FirstRun, MessagesFileAndNothingElse) {
  TempDir dir;
  std::vector<std::int16_t> levels = VariedLevels();
  std::string host = HostWith(levels);
  harness::WriteFile(dir.File("twdata.dat"), host);

  RunResult r = RunOn(dir);
  const Screen& s = r.screen;
  EXPECT_EQ(r.exitCode, 0) << s.Dump() << r.err;
  EXPECT_EQ(s.Text(3), "Integrity self-check passed.") << s.Dump();
  EXPECT_EQ(s.Text(4), "");
  // The first message on its own row, its closing blank written in light
  // blue too; "Finished" on the next row; then nothing, the scan being silent.
  EXPECT_EQ(s.Text(kFirstOwnRow), "Creating Quilden Report data file.") << s.Dump();
  ExpectColours(s, kFirstOwnRow, static_cast<int>(kCreating.size()), 9);
  EXPECT_EQ(s.Text(kFirstOwnRow + 1), kFinished) << s.Dump();
  ExpectColours(s, kFirstOwnRow + 1, static_cast<int>(kFinished.size()), 9);
  for (int row = kFirstOwnRow + 2; row < s.rows; ++row) EXPECT_EQ(s.Text(row), "") << s.Dump();
  EXPECT_EQ(s.cursorRow, kFirstOwnRow + 2);
  EXPECT_EQ(s.cursorCol, 0);
  EXPECT_EQ(r.out, "");

  // 151 slots: slot 0 holds 0, slot n planet n's level, little-endian.
  std::string expected(302, '\0');
  for (std::size_t n = 1; n <= 150; ++n) {
    auto bits = static_cast<std::uint16_t>(levels[n - 1]);
    expected[2 * n] = static_cast<char>(bits & 0xFF);
    expected[2 * n + 1] = static_cast<char>(bits >> 8);
  }
  std::string baseline = harness::ReadFile(dir.File("vormast.dat"));
  EXPECT_EQ(baseline, expected);
  EXPECT_EQ(baseline, harness::MakeBaseline(levels));
  // Negative and extreme levels are copied as they are, byte for byte.
  for (const EdgeLevel& edge : kEdgeLevels) {
    SCOPED_TRACE("planet " + std::to_string(edge.planet));
    ASSERT_EQ(baseline.size(), 302u);
    EXPECT_EQ(static_cast<unsigned char>(baseline[2 * static_cast<std::size_t>(edge.planet)]), edge.low);
    EXPECT_EQ(static_cast<unsigned char>(baseline[2 * static_cast<std::size_t>(edge.planet) + 1]), edge.high);
  }
  EXPECT_EQ(harness::ReadFile(dir.File("twdata.dat")), host);
  // No news files, no temporary left over.
  EXPECT_EQ(Listing(dir.path), (std::vector<std::string>{"twdata.dat", "vormast.dat", "vormast.lck"}));
}

TEST(FirstRun, SecondRunFindsTheBaselineAndLeavesItAlone) {
  TempDir dir;
  std::vector<std::int16_t> levels = VariedLevels();
  harness::WriteFile(dir.File("twdata.dat"), HostWith(levels));
  RunResult first = RunOn(dir);
  ASSERT_EQ(first.exitCode, 0) << first.screen.Dump() << first.err;
  std::string made = harness::ReadFile(dir.File("vormast.dat"));
  struct stat before {};
  ASSERT_EQ(stat(dir.File("vormast.dat").c_str(), &before), 0);

  RunResult second = RunOn(dir);
  EXPECT_EQ(second.exitCode, 0) << second.screen.Dump() << second.err;
  EXPECT_EQ(second.screen.FindRow("Creating"), -1) << second.screen.Dump();
  EXPECT_EQ(second.screen.FindRow("Finished"), -1) << second.screen.Dump();
  for (int row = kFirstOwnRow; row < second.screen.rows; ++row) EXPECT_EQ(second.screen.Text(row), "");
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(harness::ReadFile(dir.File("vormast.dat")), made);
  struct stat after {};
  ASSERT_EQ(stat(dir.File("vormast.dat").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "vormast.dat was made anew";
  EXPECT_EQ(Listing(dir.path), (std::vector<std::string>{"twdata.dat", "vormast.dat", "vormast.lck"}));
}

TEST(FirstRun, FileModeFollowsTheUmask) {
  struct Case {
    mode_t umask;
    mode_t mode;
  };
  const Case cases[] = {{022, 0644}, {027, 0640}, {0, 0666}};
  for (const Case& c : cases) {
    SCOPED_TRACE("umask " + std::to_string(c.umask));
    TempDir dir;
    harness::WriteFile(dir.File("twdata.dat"), harness::MakeHostFile());
    // The program inherits the umask of the process that starts it.
    mode_t saved = umask(c.umask);
    RunResult r = RunOn(dir);
    umask(saved);
    ASSERT_EQ(r.exitCode, 0) << r.screen.Dump() << r.err;
    struct stat status {};
    ASSERT_EQ(stat(dir.File("vormast.dat").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, c.mode);
  }
}

// A "vormast.dat" that fails the presence test but exists is opened as its
// create would open it, for reading and writing: one that refuses that stops
// the run with 5 and keeps its stored levels, which a rename over it would
// throw away.
TEST(FirstRunFailure, BaselineInTheWayGivesFive) {
  const mode_t modes[] = {0444, 0222, 0};
  for (mode_t mode : modes) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    TempDir dir;
    harness::WriteFile(dir.File("twdata.dat"), harness::MakeHostFile());
    // Someone else's values.
    std::string old = harness::MakeBaseline(std::vector<std::int16_t>(150, 3));
    harness::WriteFile(dir.File("vormast.dat"), old);
    ASSERT_EQ(chmod(dir.File("vormast.dat").c_str(), mode), 0);
    // The data directory and its files belong to the user that runs the
    // program, so only the file's own mode stands in the way.
    harness::GiveToNobody(dir.path);
    harness::GiveToNobody(dir.File("twdata.dat"));
    harness::GiveToNobody(dir.File("vormast.dat"));
    RunOptions options;
    options.args = {dir.path};
    options.unprivileged = true;

    RunResult r = harness::Run(options);
    EXPECT_EQ(r.exitCode, 5) << r.screen.Dump() << r.err;
    ExpectReportLine(r.out, 5);
    EXPECT_EQ(r.screen.Text(kFirstOwnRow), "Creating Quilden Report data file.") << r.screen.Dump();
    EXPECT_EQ(r.screen.FindRow("Finished"), -1) << r.screen.Dump();
    chmod(dir.File("vormast.dat").c_str(), 0644);
    EXPECT_EQ(harness::ReadFile(dir.File("vormast.dat")), old);
    EXPECT_EQ(Listing(dir.path), (std::vector<std::string>{"twdata.dat", "vormast.dat", "vormast.lck"}));
  }
}

TEST(FirstRunFailure, HostFileWithoutPlanet150GivesHundredTwiceAndLeavesNothing) {
  TempDir dir;
  std::string host = harness::MakeHostFile(149);
  harness::SetLevel(host, 5, 2);
  harness::WriteFile(dir.File("twdata.dat"), host);
  // The next run finds no partial baseline and simply tries again.
  for (int attempt = 1; attempt <= 2; ++attempt) {
    SCOPED_TRACE("run " + std::to_string(attempt));
    RunResult r = RunOn(dir);
    EXPECT_EQ(r.exitCode, 100) << r.screen.Dump() << r.err;
    ExpectReportLine(r.out, 100);
    EXPECT_EQ(r.screen.Text(kFirstOwnRow), "Creating Quilden Report data file.") << r.screen.Dump();
    EXPECT_EQ(r.screen.FindRow("Finished"), -1) << r.screen.Dump();
    EXPECT_EQ(Listing(dir.path), (std::vector<std::string>{"twdata.dat", "vormast.lck"}));
    EXPECT_EQ(harness::ReadFile(dir.File("twdata.dat")), host);
  }
}

TEST(FirstRunFailure, FullDiskDuringCreation) {
  struct Case {
    long long limit;  // the largest file the run may write
    int exitCode;
  };
  // 302 bytes is exactly the file; one byte less cannot hold slot 150.
  const Case cases[] = {{100, 101}, {301, 101}, {302, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE("file-size limit " + std::to_string(c.limit));
    TempDir dir;
    std::vector<std::int16_t> levels = VariedLevels();
    harness::WriteFile(dir.File("twdata.dat"), HostWith(levels));
    RunOptions options;
    options.args = {dir.path};
    options.fileSizeLimit = c.limit;

    RunResult r = harness::Run(options);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.screen.Dump() << r.err;
    if (c.exitCode == 0) {
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(harness::ReadFile(dir.File("vormast.dat")), harness::MakeBaseline(levels));
      EXPECT_EQ(r.screen.Text(kFirstOwnRow + 1), kFinished) << r.screen.Dump();
    } else {
      ExpectReportLine(r.out, c.exitCode);
      EXPECT_EQ(Listing(dir.path), (std::vector<std::string>{"twdata.dat", "vormast.lck"}));
      EXPECT_EQ(r.screen.FindRow("Finished"), -1) << r.screen.Dump();
    }
  }
}

// A user's terminal takes standard output too; the report line then goes on
// from where the first-run message, which does not end its line, left off.
TEST(FirstRunFailure, ReportLineContinuesTheCreatingLine) {
  TempDir dir;
  harness::WriteFile(dir.File("twdata.dat"), harness::MakeHostFile(149));
  RunOptions options = harness::StandardOutputOnTheTerminal(dir.path);

  RunResult r = harness::Run(options);
  const Screen& s = r.screen;
  EXPECT_EQ(r.exitCode, 100) << s.Dump() << r.err;
  std::string row = s.Text(kFirstOwnRow);
  EXPECT_EQ(row.substr(0, kCreating.size()), kCreating) << s.Dump();
  EXPECT_TRUE(row.size() > kCreating.size() && IsReport(std::string_view(row).substr(kCreating.size()), 100))
      << s.Dump();
  ExpectColours(s, kFirstOwnRow, static_cast<int>(kCreating.size()), 9);
  EXPECT_EQ(s.Text(kFirstOwnRow + 1), "") << s.Dump();
  EXPECT_EQ(s.cursorRow, kFirstOwnRow + 1);
  EXPECT_EQ(s.cursorCol, 0);
  EXPECT_EQ(Listing(dir.path), (std::vector<std::string>{"twdata.dat", "vormast.lck"}));
}

}  // namespace
