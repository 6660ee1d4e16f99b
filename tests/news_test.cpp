// The citadel news as a user meets it: the built program on a
// pseudo-terminal over a data directory with a baseline, the lines it appends
// to "twgame.log" and "twopeng.dat", its echo on the screen, the slots it
// keeps, and how it stops when a file gets in the way.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "harness.h"

namespace {

using harness::Data;
using harness::ExpectReportLine;
using harness::kCrLf;
using harness::RunOptions;
using harness::RunResult;
using harness::Screen;
using harness::TempDir;

constexpr int kEchoRow = 5;  // below banner, copyright, empty, self-check, empty

std::string DefaultName(int planet) { return "Planet " + std::to_string(planet); }

// The screen from `row` on shows `text` (UTF-8; wrapped at the screen's
// width when it is ASCII) in the banner's blue that the scan's output keeps.
void ExpectEcho(const Screen& s, int row, const std::string& text) {
  std::size_t cols = static_cast<std::size_t>(s.cols);
  for (std::size_t at = 0; at < text.size(); at += cols, ++row) {
    std::string piece = text.substr(at, cols);
    EXPECT_EQ(s.Text(row), piece) << s.Dump();
    int glyphs = 0;
    for (unsigned char byte : piece) glyphs += (byte & 0xC0) != 0x80;
    for (int col = 0; col < glyphs; ++col)
      EXPECT_EQ(s.At(row, col).foreground, 1) << "row " << row << " col " << col << "\n" << s.Dump();
  }
}

void ExpectNothingBelowBanner(const Screen& s) {
  for (int row = kEchoRow; row < s.rows; ++row) EXPECT_EQ(s.Text(row), "") << s.Dump();
}

// Long file contents: compare without printing them whole.
void ExpectSameBytes(const std::string& actual, const std::string& expected, const char* what) {
  EXPECT_EQ(actual.size(), expected.size()) << what;
  EXPECT_TRUE(actual == expected) << what << " differs";
}

// The news of the planets named, in their order: their lines are all that
// both files hold, their echoes stand from the echo row on, and the row after
// them is empty.
void ExpectNewsOf(const Data& d, const Screen& s, const std::vector<int>& planets) {
  std::string log;
  std::string openg;
  int row = kEchoRow;
  for (int planet : planets) {
    log += harness::LogLine(planet, DefaultName(planet)) + kCrLf;
    openg += harness::NewsText(DefaultName(planet)) + kCrLf;
    ExpectEcho(s, row++, harness::LogLine(planet, DefaultName(planet)));
  }
  EXPECT_EQ(s.Text(row), "") << s.Dump();
  EXPECT_EQ(d.Log(), log);
  EXPECT_EQ(d.Openg(), openg);
}

// The writes a run makes to the baseline, as strace lists them in `log`.
int BaselineWrites(const std::string& log) {
  int writes = 0;
  for (std::size_t at = 0; (at = log.find("vormast.dat>", at)) != std::string::npos; ++at) ++writes;
  return writes;
}

// One run, then what one planet's comparison must have done: one line in
// each file and its echo when it is news, the stored level `slot`, written
// (once) only when it changed, and nothing else touched.
void RunAndExpect(const Data& d, int planet, bool news, std::int16_t slot) {
  std::string log = d.Log();
  std::string openg = d.Openg();
  std::string baseline = d.Baseline();
  std::string host = harness::ReadFile(d.dir.File("twdata.dat"));

  TempDir work;
  harness::Trace trace;
  trace.log = work.File("trace");
  trace.calls = "write,pwrite64,writev,pwritev,pwritev2";
  trace.paths = {d.dir.File("vormast.dat")};
  trace.seccomp = true;
  RunResult r = harness::Run(harness::Traced(trace, d.Options()));
  ASSERT_EQ(r.exitCode, 0) << r.screen.Dump() << r.err;
  const std::string writes = harness::ReadFile(trace.log);
  EXPECT_EQ(BaselineWrites(writes), harness::Slot(baseline, planet) != slot ? 1 : 0) << writes;
  EXPECT_EQ(r.out, "");
  std::string name = DefaultName(planet);
  if (news) {
    // A file that did not exist holds exactly the one line.
    std::string logBefore = log == "<none>" ? "" : log;
    std::string opengBefore = openg == "<none>" ? "" : openg;
    EXPECT_EQ(d.Log(), logBefore + harness::LogLine(planet, name) + kCrLf);
    EXPECT_EQ(d.Openg(), opengBefore + harness::NewsText(name) + kCrLf);
    ExpectEcho(r.screen, kEchoRow, harness::LogLine(planet, name));
    for (int row = kEchoRow + 1; row < r.screen.rows; ++row) EXPECT_EQ(r.screen.Text(row), "") << r.screen.Dump();
  } else {
    EXPECT_EQ(d.Log(), log);
    EXPECT_EQ(d.Openg(), openg);
    ExpectNothingBelowBanner(r.screen);
  }
  std::string after = d.Baseline();
  ASSERT_EQ(after.size(), baseline.size());
  for (int n = 1; n <= 150; ++n) {
    if (n == planet)
      EXPECT_EQ(harness::Slot(after, n), slot) << "planet " << n;
    else
      EXPECT_EQ(harness::Slot(after, n), harness::Slot(baseline, n)) << "planet " << n;
  }
  ExpectSameBytes(harness::ReadFile(d.dir.File("twdata.dat")), host, "twdata.dat");
}

struct LevelCase {
  const char* what;
  int planet;
  std::int16_t stored;
  std::int16_t current;
  bool news;
  std::int16_t slot;  // the stored level after the run
};

// Neither news file exists before the run: a rise creates both.
TEST(Scan, OneComparison) {
  const LevelCase cases[] = {
      {"rise by one", 7, 2, 3, true, 3},
      {"rise by several levels, one line", 7, 3, 5, true, 5},
      {"fall above 0, silent", 7, 4, 2, false, 2},
      {"fall to 0 keeps the stored level", 7, 4, 0, false, 4},
      {"equal, nothing", 7, 4, 4, false, 4},
      {"first level announced", 7, 0, 1, true, 1},
      {"negative current keeps a higher stored level", 7, 3, -1, false, 3},
      {"negative current above a lower stored level", 7, -5, -1, false, -5},
      {"lowest current", 7, 0, -32768, false, 0},
      {"signed: from a negative stored level", 7, -5, 1, true, 1},
      {"signed: highest over lowest", 7, -32768, 32767, true, 32767},
      {"signed: fall from the highest", 7, 32767, 1, false, 1},
      {"planet 1", 1, 0, 2, true, 2},
      {"planet 149", 149, 1, 2, true, 2},
      {"planet 150 announced", 150, 0, 2, true, 2},
      {"planet 150 fall", 150, 6, 2, false, 2},
  };
  for (const LevelCase& c : cases) {
    SCOPED_TRACE(c.what);
    Data d;
    d.Stored(c.planet, c.stored);
    d.Current(c.planet, c.current);
    d.Put();
    RunAndExpect(d, c.planet, c.news, c.slot);
  }
}

struct Step {
  std::int16_t current;
  bool news;
  std::int16_t slot;
};

// A level that dropped to 0 or below and comes back, run after run.
TEST(Scan, LevelBackFromZero) {
  struct Sequence {
    const char* what;
    std::int16_t stored;
    std::vector<Step> steps;
  };
  const Sequence sequences[] = {
      {"back equal, then lower, then higher", 4, {{0, false, 4}, {4, false, 4}, {2, false, 2}, {3, true, 3}}},
      {"back higher", 4, {{0, false, 4}, {5, true, 5}}},
      {"below 0, back lower, then higher", 4, {{-3, false, 4}, {3, false, 3}, {4, true, 4}}},
  };
  for (const Sequence& sequence : sequences) {
    Data d;
    d.Stored(12, sequence.stored);
    d.Put();
    int run = 0;
    for (const Step& step : sequence.steps) {
      SCOPED_TRACE(std::string(sequence.what) + ", run " + std::to_string(++run));
      d.Current(12, step.current);
      harness::WriteFile(d.dir.File("twdata.dat"), d.host);
      RunAndExpect(d, 12, step.news, step.slot);
    }
  }
}

TEST(Scan, SeveralRisesInPlanetOrder) {
  Data d;
  d.Current(3, 1);
  d.Stored(9, 2);
  d.Current(9, 4);
  d.Stored(77, 5);
  d.Current(77, 5);
  d.Stored(120, 6);
  d.Current(120, 2);
  d.Current(149, 1);
  d.Current(150, 3);
  d.Put();
  const std::vector<int> risen = {3, 9, 149, 150};

  RunResult r = d.Run();
  ASSERT_EQ(r.exitCode, 0) << r.screen.Dump() << r.err;
  ExpectNewsOf(d, r.screen, risen);
  std::string baseline = d.Baseline();
  const std::pair<int, std::int16_t> slots[] = {{3, 1}, {9, 4}, {77, 5}, {120, 2}, {149, 1}, {150, 3}, {4, 0}};
  for (auto [planet, level] : slots) EXPECT_EQ(harness::Slot(baseline, planet), level) << "planet " << planet;
  // The host's records are never written: its bytes are as before.
  ExpectSameBytes(harness::ReadFile(d.dir.File("twdata.dat")), d.host, "twdata.dat");
}

// Sets the record's bytes 1 to 125 to printable characters, the citadel
// level's two bytes among them: a name that runs over the level.
std::string PrintableRecordTail(std::string& host, int planet) {
  std::size_t at = harness::PlanetOffset(planet);
  for (std::size_t i = 1; i <= 125; ++i) host[at + i] = static_cast<char>('A' + i % 26);
  return host.substr(at + 1, 125);
}

// Bytes 10, 13, 26 and 27 and a tilde pair in one name.
const std::string kControlName("A\nB\rC\x1a" "D\x1b" "E~1F", 12);

TEST(News, NamesAsTheRecordHoldsThem) {
  struct NameCase {
    const char* what;
    std::string name;  // as SetName puts it; empty with rawLength set
    int rawLength;     // a length byte past the record's room, or -1
    std::string screen;  // the echo as shown, when it differs from the line
  };
  const NameCase cases[] = {
      {"empty name", "", -1, ""},
      {"line breaks and end-of-file mark become blanks, escape and tildes stay",
       kControlName, -1,
       "(#7) ~2Planet ~1A B C D\u2190E~1F~2 finished contruction on it's citidel"},
      {"length 125", "", 125, ""},
      {"length 200 takes the 125 bytes after the length byte", "", 200, ""},
      {"length 255", "", 255, ""},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.what);
    Data d;
    std::string name = c.name;
    std::int16_t level = 2;
    if (c.rawLength >= 0) {
      name = PrintableRecordTail(d.host, 7);
      harness::SetRawNameLength(d.host, 7, static_cast<unsigned char>(c.rawLength));
      level = harness::Level(d.host, 7);
      ASSERT_GT(level, 0);
    } else {
      harness::SetName(d.host, 7, name);
      d.Current(7, level);
    }
    d.Put();

    RunResult r = d.Run();
    ASSERT_EQ(r.exitCode, 0) << r.screen.Dump() << r.err;
    std::string line = harness::LogLine(7, name);
    EXPECT_EQ(d.Log(), line + kCrLf);
    EXPECT_EQ(d.Openg(), harness::NewsText(name) + kCrLf);
    ExpectEcho(r.screen, kEchoRow, c.screen.empty() ? line : c.screen);
    EXPECT_EQ(harness::Slot(d.Baseline(), 7), level);
    ExpectSameBytes(harness::ReadFile(d.dir.File("twdata.dat")), d.host, "twdata.dat");
  }
}

// Each news file loses its own end-of-file mark before the line is
// appended (the removal itself, byte by byte, is TextAppend.EndOfFileMark's):
// the game log's last byte, and in twopeng.dat the later of two marks among
// its last 128 bytes, with everything after it.
TEST(News, AppendsAfterRemovingTheEndOfFileMark) {
  std::string text;
  for (std::size_t i = 0; i < 300; ++i) text += static_cast<char>('a' + i % 26);
  text[150] = text[250] = 26;
  Data d;
  d.Current(4, 1);
  d.Put();
  harness::WriteFile(d.dir.File("twgame.log"), "(#1) old news\r\n\x1a");
  harness::WriteFile(d.dir.File("twopeng.dat"), text);

  RunResult r = d.Run();
  ASSERT_EQ(r.exitCode, 0) << r.screen.Dump() << r.err;
  EXPECT_EQ(d.Log(), "(#1) old news\r\n" + harness::LogLine(4, DefaultName(4)) + kCrLf);
  EXPECT_EQ(d.Openg(), text.substr(0, 250) + harness::NewsText(DefaultName(4)) + kCrLf);
}

// News files in the way, for user "nobody": read-only, or write-only (which
// fails the presence test but must be appended to, never emptied). A stop
// cuts back every line of the rise it stopped in, leaves its slot old and
// looks at no later planet; once the file is writable again, the next run
// announces each rise exactly once.
TEST(NewsFailure, NewsFilesInTheWay) {
  struct WayCase {
    const char* what;
    mode_t logMode;
    mode_t opengMode;
    int exitCode;
    bool echo;  // planet 3's echo shown before the stop
  };
  const WayCase cases[] = {
      {"read-only twgame.log", 0444, 0644, 5, false},
      {"read-only twopeng.dat, opened with twgame.log before any line", 0644, 0444, 5, false},
      {"both read-only", 0444, 0444, 5, false},
      {"both write-only: appended", 0222, 0222, 0, true},
  };
  const std::string oldLog = "(#2) old news\r\n";
  const std::string oldOpeng = "old news\r\n";
  const std::string news3 = harness::LogLine(3, DefaultName(3));
  const std::string news9 = harness::LogLine(9, DefaultName(9));
  const std::string allLog = oldLog + news3 + kCrLf + news9 + kCrLf;
  const std::string allOpeng =
      oldOpeng + harness::NewsText(DefaultName(3)) + kCrLf + harness::NewsText(DefaultName(9)) + kCrLf;
  for (const WayCase& c : cases) {
    SCOPED_TRACE(c.what);
    Data d;
    d.Current(3, 1);
    d.Current(9, 4);
    d.Put();
    harness::WriteFile(d.dir.File("twgame.log"), oldLog);
    harness::WriteFile(d.dir.File("twopeng.dat"), oldOpeng);
    chmod(d.dir.File("twgame.log").c_str(), c.logMode);
    chmod(d.dir.File("twopeng.dat").c_str(), c.opengMode);

    RunResult r = d.RunAsNobody({"twdata.dat", "vormast.dat", "twgame.log", "twopeng.dat"});
    EXPECT_EQ(r.exitCode, c.exitCode) << r.screen.Dump() << r.err;
    chmod(d.dir.File("twgame.log").c_str(), 0644);
    chmod(d.dir.File("twopeng.dat").c_str(), 0644);
    if (c.exitCode == 0) {
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(d.Log(), allLog);
      EXPECT_EQ(d.Openg(), allOpeng);
      ExpectEcho(r.screen, kEchoRow, news3);
      continue;
    }
    ExpectReportLine(r.out, c.exitCode);
    EXPECT_NE(r.err.find("cannot open " + d.dir.File(c.logMode == 0444 ? "twgame.log" : "twopeng.dat") +
                         " for appending: "),
              std::string::npos)
        << r.err;
    EXPECT_EQ(d.Log(), oldLog);
    EXPECT_EQ(d.Openg(), oldOpeng);
    if (c.echo)
      ExpectEcho(r.screen, kEchoRow, news3);
    else
      ExpectNothingBelowBanner(r.screen);
    EXPECT_EQ(r.screen.FindRow("(#9)"), -1) << r.screen.Dump();
    EXPECT_EQ(harness::Slot(d.Baseline(), 3), 0);
    EXPECT_EQ(harness::Slot(d.Baseline(), 9), 0);

    RunResult again = d.RunAsNobody({});
    ASSERT_EQ(again.exitCode, 0) << again.screen.Dump() << again.err;
    EXPECT_EQ(d.Log(), allLog);
    EXPECT_EQ(d.Openg(), allOpeng);
    EXPECT_EQ(harness::Slot(d.Baseline(), 3), 1);
    EXPECT_EQ(harness::Slot(d.Baseline(), 9), 4);
  }
}

// A news file that is a symbolic link is written through it: a link to a
// file not made yet (in a directory that exists) creates that file, and a
// link to an existing file appends to it.
TEST(News, NewsFileLinksAreFollowed) {
  struct LinkCase {
    const char* what;
    bool targetExists;
  };
  for (const LinkCase& c : {LinkCase{"links to files not made yet", false}, LinkCase{"links to existing files", true}}) {
    SCOPED_TRACE(c.what);
    Data d;
    d.Current(7, 3);
    d.Put();
    ASSERT_EQ(mkdir(d.dir.File("logs").c_str(), 0755), 0);
    const std::string before = c.targetExists ? "earlier\r\n" : "";
    if (c.targetExists) {
      harness::WriteFile(d.dir.File("logs/game.log"), before);
      harness::WriteFile(d.dir.File("logs/openg.dat"), before);
    }
    ASSERT_EQ(symlink("logs/game.log", d.dir.File("twgame.log").c_str()), 0);
    ASSERT_EQ(symlink(d.dir.File("logs/openg.dat").c_str(), d.dir.File("twopeng.dat").c_str()), 0);

    RunResult r = d.Run();
    ASSERT_EQ(r.exitCode, 0) << r.screen.Dump() << r.err;
    EXPECT_EQ(harness::ReadFile(d.dir.File("logs/game.log")), before + harness::LogLine(7, DefaultName(7)) + kCrLf);
    EXPECT_EQ(harness::ReadFile(d.dir.File("logs/openg.dat")), before + harness::NewsText(DefaultName(7)) + kCrLf);
    struct stat status {};
    ASSERT_EQ(lstat(d.dir.File("twgame.log").c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    EXPECT_EQ(harness::Slot(d.Baseline(), 7), 3);
  }
}

// Lines of text for a news file of about `size` bytes.
std::string OldNews(std::size_t size) {
  std::string text;
  for (int n = 0; text.size() < size; ++n) text += "(#" + std::to_string(n % 149 + 1) + ") old news\r\n";
  text.resize(size - 2);
  return text + kCrLf;
}

// The file-size limit lies a few bytes past the full file's length, so a
// part of the line gets written and has to be cut back.
TEST(NewsFailure, FullDiskLeavesTheFileAsBeforeTheLine) {
  constexpr std::size_t kFullSize = 200000;
  constexpr long long kLimit = kFullSize + 5;
  struct FullCase {
    const char* what;
    const char* fullFile;
    std::size_t nameLength;
    bool echo;  // shown before the stop
  };
  // "(#1) " + "~2Planet ~1" + name + 39 bytes of text: a name of 70 leaves
  // line and line end at 127 bytes, written after its echo; 71 makes them
  // 128 bytes, written before the echo.
  const FullCase cases[] = {
      {"game log, short name", "twgame.log", 8, true},
      {"game log, line and line end 127 bytes", "twgame.log", 70, true},
      {"game log, line and line end 128 bytes", "twgame.log", 71, false},
      {"game log, longest name", "twgame.log", 109, false},
      {"twopeng.dat, short name", "twopeng.dat", 8, true},
      {"twopeng.dat, longest name", "twopeng.dat", 109, true},
  };
  for (const FullCase& c : cases) {
    SCOPED_TRACE(c.what);
    Data d;
    std::string name = c.nameLength == 8 ? DefaultName(1) : std::string(c.nameLength, 'N');
    harness::SetName(d.host, 1, name);
    d.Current(1, 2);
    d.Put();
    const bool logFull = std::string(c.fullFile) == "twgame.log";
    const std::string full = OldNews(kFullSize);
    const std::string small = logFull ? "old news\r\n" : "(#5) old news\r\n";
    harness::WriteFile(d.dir.File("twgame.log"), logFull ? full : small);
    harness::WriteFile(d.dir.File("twopeng.dat"), logFull ? small : full);
    RunOptions options = d.Options();
    options.fileSizeLimit = kLimit;

    RunResult r = harness::Run(options);
    EXPECT_EQ(r.exitCode, 101) << r.screen.Dump() << r.err;
    ExpectReportLine(r.out, 101);
    std::string line = harness::LogLine(1, name);
    // Both files as before the rise: the game log's line is cut back too
    // when the other file was the full one.
    if (logFull) {
      ExpectSameBytes(d.Log(), full, "twgame.log");
      EXPECT_EQ(d.Openg(), small);
    } else {
      EXPECT_EQ(d.Log(), small);
      ExpectSameBytes(d.Openg(), full, "twopeng.dat");
    }
    if (c.echo)
      ExpectEcho(r.screen, kEchoRow, line);
    else
      ExpectNothingBelowBanner(r.screen);
    EXPECT_EQ(harness::Slot(d.Baseline(), 1), 0);
  }
}

// A record missing in the middle of the scan: the planets before it keep
// their news and slots.
TEST(NewsFailure, ShortFileStopsAfterTheEarlierNews) {
  struct ShortCase {
    const char* what;
    int hostPlanets;
    std::size_t storedSlots;  // slots 1 to this in vormast.dat
    std::vector<int> risen;   // planets whose level rises
    std::vector<int> told;    // of those, the ones announced before the stop
    std::string says;         // in the diagnostic, after the file's name
  };
  const ShortCase cases[] = {
      {"baseline of 100 bytes, slots 0 to 49", 150, 49, {10, 60}, {10},
       "vormast.dat: planet 50's slot lies past the end of the file: the baseline is damaged; "
       "remove it and the next run builds a new one from the host's levels\n"},
      {"host file without planet 150", 149, 150, {10, 149}, {10, 149},
       "twdata.dat: planet 150 (record 1701) lies past the end of the file\n"},
      {"host file without planets 36 to 150", 35, 150, {10, 20}, {10, 20},
       "twdata.dat: planet 36 (record 1587) lies past the end of the file\n"},
  };
  for (const ShortCase& c : cases) {
    SCOPED_TRACE(c.what);
    Data d;
    d.host = harness::MakeHostFile(c.hostPlanets);
    for (int planet : c.risen) d.Current(planet, 2);
    harness::WriteFile(d.dir.File("twdata.dat"), d.host);
    std::string stored = harness::MakeBaseline(std::vector<std::int16_t>(c.storedSlots, 1));
    harness::WriteFile(d.dir.File("vormast.dat"), stored);

    RunResult r = d.Run();
    EXPECT_EQ(r.exitCode, 100) << r.screen.Dump() << r.err;
    ExpectReportLine(r.out, 100);
    EXPECT_EQ(r.err, "vormast: cannot read " + d.dir.path + "/" + c.says);
    ExpectNewsOf(d, r.screen, c.told);
    std::string after = d.Baseline();
    EXPECT_EQ(after.size(), stored.size());
    for (int planet : c.told) EXPECT_EQ(harness::Slot(after, planet), 2) << "planet " << planet;
  }
}

}  // namespace

// Ctrl-C while a news line's echo is on its way to the screen: the rise of
// that echo is undone (its game-log line cut back, no twopeng.dat line, its
// slot old) and the sysop is told so, every earlier rise is recorded whole
// in both files and in its slot, and the run ends with "^C" and 255. A
// short line goes to the file after its echo; a longer one was written
// before it, so only the cut-back takes it out. strace slows every rise (a
// delay on each write to twopeng.dat) so that the terminal's output is
// stopped after the first echo and before the next one, however loaded the
// machine.
TEST(NewsBreak, AtTheEchoLeavesWholeLines) {
  constexpr int kRises = 5;
  const struct {
    const char* what;
    std::size_t nameLength;  // 0: the default names
  } cases[] = {
      {"short lines, written after their echo", 0},
      {"lines of 128 bytes and more, written before their echo", 109},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto name = [&c](int planet) { return c.nameLength == 0 ? DefaultName(planet) : std::string(c.nameLength, 'L'); };
    Data d;
    for (int planet = 1; planet <= kRises; ++planet) {
      harness::SetName(d.host, planet, name(planet));
      d.Current(planet, 1);
    }
    d.Put();
    harness::Trace trace;
    trace.calls = "write";
    trace.paths = {d.dir.File("twopeng.dat")};
    trace.injections = {"write:delay_enter=150000"};
    trace.ignoresBreaks = true;
    RunOptions options = harness::Traced(trace, d.Options());
    options.act = harness::BreakWhenBlocked("(#1) ");
    options.act.inSession = true;
    RunResult r = harness::Run(options);
    ASSERT_EQ(r.exitCode, 255) << r.screen.Dump() << r.err;
    EXPECT_EQ(r.out, "");

    auto text = [&d](const char* file) {
      return harness::Exists(d.dir.File(file)) ? harness::ReadFile(d.dir.File(file)) : std::string();
    };
    std::vector<std::string> log = harness::CrLfLines(text("twgame.log"));
    std::vector<std::string> openg = harness::CrLfLines(text("twopeng.dat"));
    ASSERT_LT(log.size(), static_cast<std::size_t>(kRises)) << "the break was not acted on at an echo";
    ASSERT_EQ(openg.size(), log.size());
    for (std::size_t i = 0; i < log.size(); ++i) {
      int planet = static_cast<int>(i) + 1;
      EXPECT_EQ(log[i], harness::LogLine(planet, name(planet)));
      EXPECT_EQ(openg[i], harness::NewsText(name(planet)));
    }
    const int broken = static_cast<int>(log.size()) + 1;
    EXPECT_EQ(r.err, "vormast: planet " + std::to_string(broken) + "'s news was taken back: the next run announces it\n");
    int caret = r.screen.FindRow("^C");
    ASSERT_GE(caret, 1) << r.screen.Dump();
    EXPECT_EQ(r.screen.Text(caret), "^C");
    // The broken rise's echo stands in full in the rows above the "^C".
    const std::string echo = harness::LogLine(broken, name(broken));
    ExpectEcho(r.screen, caret - static_cast<int>((echo.size() + 79) / 80), echo);
    std::string baseline = d.Baseline();
    for (int planet = 1; planet <= kRises; ++planet)
      EXPECT_EQ(harness::Slot(baseline, planet), planet < broken ? 1 : 0) << "planet " << planet;
  }
}

// The host's file is never written: a run with news marks its modification
// time, once, and a run without news leaves even that alone. strace lists
// every call that could change it (writes of every kind, positioned or
// not, a cut, a change of time); there must be none but the time's.
TEST(Scan, HostFileMarkedButNeverWritten) {
  for (bool news : {true, false}) {
    SCOPED_TRACE(news ? "with news" : "without news");
    Data d;
    if (news) {
      d.Current(3, 1);
      d.Current(90, 2);
    }
    d.Put();
    const std::string host = d.dir.File("twdata.dat");
    ASSERT_TRUE(harness::SetModifiedAt(host, harness::kLongAgo));
    const long long before = harness::ModifiedAt(host);
    TempDir work;
    harness::Trace trace;
    trace.log = work.File("trace");
    trace.calls = "write,pwrite64,writev,pwritev,pwritev2,ftruncate,truncate,fallocate,copy_file_range,"
                  "sendfile,splice,mmap,utimensat";
    trace.paths = {host};
    RunResult r = harness::Run(harness::Traced(trace, d.Options()));
    ASSERT_EQ(r.exitCode, 0) << r.screen.Dump() << r.err;
    std::string calls = harness::ReadFile(trace.log);
    std::size_t marks = 0;
    std::size_t at = 0;
    for (std::size_t end; (end = calls.find('\n', at)) != std::string::npos; at = end + 1) {
      std::string line = calls.substr(at, end - at);
      if (line.find('(') == std::string::npos) continue;
      if (line.find("utimensat(") != std::string::npos)
        ++marks;
      else
        ADD_FAILURE() << "a call that may change twdata.dat: " << line;
    }
    EXPECT_EQ(marks, news ? 1u : 0u) << calls;
    if (news)
      EXPECT_GT(harness::ModifiedAt(host), before + 1000000000LL * 3600);
    else
      EXPECT_EQ(harness::ModifiedAt(host), before);
    ExpectSameBytes(harness::ReadFile(host), d.host, "twdata.dat");
  }
}
