// The run from start to its early stops, as a user meets it: the built
// program on a pseudo-terminal, its screen, exit code, output streams and the
// data directory it leaves.
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using harness::Data;
using harness::ExpectColours;
using harness::Fill;
using harness::Listing;
using harness::NotFound;
using harness::Replay;
using harness::RunOptions;
using harness::RunResult;
using harness::Screen;
using harness::TempDir;

const std::string kUsage = "Usage: VORMAST datapath";

// The rows a text of `length` characters occupies from column 0, given the
// immediate wrap: each row shows the next `cols` characters.
void ExpectWrapped(const Screen& screen, int row, const std::string& text, int foreground) {
  ASSERT_GE(row, 0) << screen.Dump();
  std::size_t cols = static_cast<std::size_t>(screen.cols);
  for (std::size_t at = 0; at < text.size(); at += cols, ++row) {
    std::string piece = text.substr(at, cols);
    EXPECT_EQ(screen.Text(row), piece) << screen.Dump();
    ExpectColours(screen, row, static_cast<int>(piece.size()), foreground, 0);
  }
}

// Watches a directory for any access to it or to a file in it.
struct Watch {
  explicit Watch(const std::string& dir) : fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(fd, 0);
    EXPECT_GE(inotify_add_watch(fd, dir.c_str(), IN_ALL_EVENTS), 0);
  }
  ~Watch() { close(fd); }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;
  int Events() const {
    alignas(inotify_event) char buffer[4096];
    int count = 0;
    for (;;) {
      ssize_t got = read(fd, buffer, sizeof buffer);
      if (got <= 0) return count;
      for (ssize_t at = 0; at < got;) {
        auto* event = reinterpret_cast<inotify_event*>(buffer + at);
        ++count;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }
  int fd;
};

TEST(Banner, LinesAndColoursOnBlack) {
  RunResult r = harness::Run(std::vector<std::string>{});
  const Screen& s = r.screen;
  EXPECT_EQ(r.exitCode, 1);
  // The first line: name and version, then an author credit on the same line.
  std::string first = s.Text(0);
  EXPECT_EQ(first.rfind("Quilden Reporter. Version v1.00", 0), 0u) << s.Dump();
  EXPECT_GT(first.size(), std::string("Quilden Reporter. Version v1.00").size() + 2) << s.Dump();
  ExpectColours(s, 0, static_cast<int>(first.size()), 9, 0);
  EXPECT_NE(s.Text(1).find("Copyright"), std::string::npos) << s.Dump();
  ExpectColours(s, 1, static_cast<int>(s.Text(1).size()), 1, 0);
  EXPECT_EQ(s.Text(2), "");
  // The self-check outcome stays in the banner's blue, then one empty line.
  EXPECT_EQ(s.Text(3), "Integrity self-check passed.") << s.Dump();
  ExpectColours(s, 3, static_cast<int>(s.Text(3).size()), 1, 0);
  EXPECT_EQ(s.Text(4), "");
  EXPECT_EQ(s.Text(5), kUsage) << s.Dump();

  // The clear blanked every cell in black set by the program, not in
  // whatever background the user's terminal has by default.
  Replay replay(r.raw, s.rows, s.cols);
  for (int row = 0; row < s.rows; ++row) {
    for (int col = 0; col < s.cols; ++col) {
      VTermScreenCell cell = replay.Cell(row, col);
      ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&cell.bg) && !VTERM_COLOR_IS_DEFAULT_BG(&cell.bg) && cell.bg.indexed.idx == 0)
          << "row " << row << " col " << col << "\n" << s.Dump();
    }
  }
  // Console text goes to the terminal only.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

struct StopCase {
  const char* what;
  std::vector<std::string> args;  // "@" stands for the temporary directory
  std::string dataPath;           // of the not-found stop ("@" likewise); empty for the usage stop
  int error = 0;                  // why the host file could not be opened
  bool unprivileged = false;
};

// The two stops before any data file: the usage stop, and the not-found
// stop, which tells on standard error why the host file could not be
// opened. Each shows its message in red below the banner, ends with exit
// code 1 and leaves every directory as it was.
TEST(Stops, MessageInRedAndExitCodeOne) {
  const std::string longName(300, 'n');
  const StopCase cases[] = {
      {"no argument", {}, ""},
      {"empty argument", {""}, ""},
      {"empty argument, then a data directory", {"", "@/data"}, ""},
      {"no twdata.dat", {"@/empty"}, "@/empty/", ENOENT},
      {"trailing slash kept single", {"@/empty/"}, "@/empty/", ENOENT},
      {"missing directory", {"@/gone"}, "@/gone/", ENOENT},
      {"only the first argument", {"@/empty", "@/data"}, "@/empty/", ENOENT},
      {"backslash is an ordinary character", {"@/empty\\"}, "@/empty\\/", ENOENT},
      {"twdata.dat is a directory", {"@/dirhost"}, "@/dirhost/", EISDIR},
      {"a file given as the directory", {"@/file"}, "@/file/", ENOTDIR},
      {"name too long", {"@/" + longName}, "@/" + longName + "/", ENAMETOOLONG},
      // As root every file is writable, so the mode counts only for its owner.
      {"read-only twdata.dat, run as its owner", {"@/read-only"}, "@/read-only/", EACCES, true},
  };
  const std::string host = harness::MakeHostFile();
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::filesystem::create_directory(dir.File("empty"));
    std::filesystem::create_directory(dir.File("data"));
    harness::WriteFile(dir.File("data/twdata.dat"), host);
    std::filesystem::create_directory(dir.File("dirhost"));
    std::filesystem::create_directory(dir.File("dirhost/twdata.dat"));
    harness::WriteFile(dir.File("file"), "x");
    std::filesystem::create_directory(dir.File("read-only"));
    harness::WriteFile(dir.File("read-only/twdata.dat"), host);
    chmod(dir.File("read-only/twdata.dat").c_str(), 0444);
    harness::GiveToNobody(dir.File("read-only/twdata.dat"));
    harness::GiveToNobody(dir.File("read-only"));
    RunOptions options;
    for (const std::string& arg : c.args) options.args.push_back(Fill(arg, dir.path));
    options.unprivileged = c.unprivileged;
    const std::string dataPath = Fill(c.dataPath, dir.path);
    const std::string message = c.dataPath.empty() ? kUsage : NotFound(dataPath);

    RunResult r = harness::Run(options);
    EXPECT_EQ(r.exitCode, 1) << r.screen.Dump();
    EXPECT_FALSE(r.timedOut);
    int row = r.screen.FindRow(message.substr(0, 20));
    ExpectWrapped(r.screen, row, message, 4);
    EXPECT_EQ(row, 5) << r.screen.Dump();
    EXPECT_EQ(r.screen.cursorCol, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.dataPath.empty() ? "" : harness::NotFoundReason(dataPath, c.error));
    // Nothing written anywhere: the stops come before any data file.
    EXPECT_EQ(Listing(dir.path), (std::vector<std::string>{"data", "dirhost", "empty", "file", "read-only"}));
    EXPECT_EQ(Listing(dir.File("empty")), std::vector<std::string>{});
    EXPECT_EQ(Listing(dir.File("data")), std::vector<std::string>{"twdata.dat"});
    EXPECT_EQ(Listing(dir.File("dirhost")), std::vector<std::string>{"twdata.dat"});
    EXPECT_EQ(Listing(dir.File("read-only")), std::vector<std::string>{"twdata.dat"});
    EXPECT_TRUE(harness::ReadFile(dir.File("read-only/twdata.dat")) == host);
  }
}

struct FoundCase {
  const char* what;
  std::vector<std::string> args;
  const char* dataDir;  // under the temp dir: where twdata.dat is and vormast.dat must appear
  bool unprivileged = false;
};

TEST(DataPath, FoundInTheNamedDirectory) {
  const FoundCase cases[] = {
      {"plain", {"@/data"}, "data"},
      {"trailing slash", {"@/data/"}, "data"},
      {"blank in the name is one path", {"@/my data"}, "my data"},
      {"second argument ignored", {"@/data", "@/missing"}, "data"},
      // The stops' read-only row with a host file its owner may write: only
      // the mode stops that run.
      {"twdata.dat writable, run as its owner", {"@/read-write"}, "read-write", true},
  };
  const std::string host = harness::MakeHostFile();
  for (const FoundCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string data = dir.File(c.dataDir);
    std::filesystem::create_directory(data);
    harness::WriteFile(data + "/twdata.dat", host);
    if (c.unprivileged) {
      harness::GiveToNobody(data + "/twdata.dat");
      harness::GiveToNobody(data);
    }
    RunOptions options;
    for (const std::string& arg : c.args) options.args.push_back(Fill(arg, dir.path));
    options.unprivileged = c.unprivileged;
    RunResult r = harness::Run(options);
    EXPECT_EQ(r.exitCode, 0) << r.screen.Dump() << r.err;
    EXPECT_EQ(r.screen.FindRow("not found"), -1) << r.screen.Dump();
    EXPECT_TRUE(harness::Exists(data + "/vormast.dat"));
    EXPECT_TRUE(harness::ReadFile(data + "/twdata.dat") == host);
    EXPECT_FALSE(harness::Exists(dir.File("missing")));
  }
}

// The PC screen's immediate wrap: a message wider than the terminal goes
// on in the next row, and one exactly as wide leaves the cursor at the start
// of the next row, so that its line end then leaves an empty row. A
// terminal that reports no size is taken as 80 columns wide.
TEST(Wrap, MessagesWrapAtTheTerminalsWidth) {
  struct {
    const char* what;
    int cols;
    bool sizeUnknown;
    std::size_t length;   // of the not-found message
    int cursorRowsBelow;  // the cursor's row after the run, below the message's first
  } const cases[] = {
      {"one short of 40 columns", 40, false, 39, 1},
      {"exactly 40 columns", 40, false, 40, 2},
      {"one past 40 columns", 40, false, 41, 2},
      {"one and a half rows of 80 columns", 80, false, 120, 2},
      {"no size reported: exactly 80 columns", 80, true, 80, 2},
      {"no size reported: one and a half rows of 80", 80, true, 120, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A missing directory "/qr-m...m/" whose message has the length asked for.
    const std::string dataPath = "/qr-" + std::string(c.length - NotFound("/qr-/").size(), 'm') + "/";
    const std::string message = NotFound(dataPath);
    ASSERT_EQ(message.size(), c.length);
    RunOptions options;
    options.args = {dataPath};
    options.cols = c.cols;
    options.sizeUnknown = c.sizeUnknown;
    RunResult r = harness::Run(options);
    EXPECT_EQ(r.exitCode, 1);
    int row = r.screen.FindRow(message.substr(0, 20));
    ExpectWrapped(r.screen, row, message, 4);
    const int rowsUsed = static_cast<int>((c.length + static_cast<std::size_t>(c.cols) - 1) / static_cast<std::size_t>(c.cols));
    EXPECT_EQ(r.screen.Text(row + rowsUsed), "") << r.screen.Dump();
    EXPECT_EQ(r.screen.cursorRow, row + c.cursorRowsBelow) << r.screen.Dump();
    EXPECT_EQ(r.screen.cursorCol, 0);
  }
}

// A row as the terminal shows it: each cell's character with the marks it
// holds, the second cell of a wide character left out (a blank for a cell
// never written), the blanks at its end removed.
std::string ShownRow(const Replay& replay, int row, int cols) {
  std::string text;
  for (int col = 0; col < cols; ++col) {
    VTermScreenCell cell = replay.Cell(row, col);
    if (cell.chars[0] == static_cast<uint32_t>(-1)) continue;
    if (cell.chars[0] == 0) text += ' ';
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i)
      harness::AppendUtf8(text, static_cast<char32_t>(cell.chars[i]));
  }
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

// Rows break by the cells a terminal gives each character: two for a wide
// one (beyond 16 bits too), none for a combining mark or a zero-width
// character. A wide character that would cross the right edge goes whole to
// the next row and the last cell stays blank; a mark stays with the
// character before it, at the edge too.
TEST(Wrap, ByTheCellsOfEachCharacter) {
  const std::string wide = "\u904A";   // two cells
  const std::string acute = "\u0301";  // none
  const std::string emoji = "\U0001F600";
  auto times = [](int count, const std::string& text) {
    std::string out;
    for (int i = 0; i < count; ++i) out += text;
    return out;
  };
  const std::string tail = "/twdata.dat\" not found.";
  struct {
    const char* what;
    int at;            // the column `name` starts at, after a filler of "a"
    std::string name;  // the rest of the missing directory's name
    std::vector<std::string> rows;  // row 5 from column `at` on, then the rows below it
  } const cases[] = {
      {"a wide character on the last two cells", 78, wide, {wide, tail}},
      {"a wide character across the edge goes whole to the next row", 79, wide, {"", wide + tail}},
      {"forty wide characters", 32, times(40, wide), {times(24, wide), times(16, wide) + tail}},
      {"a combining mark in the last cell", 79, "e" + acute, {"e" + acute, tail}},
      {"a combining mark just before the edge", 78, "e" + acute + "x", {"e" + acute + "x", tail}},
      {"two marks on a wide character on the last two cells", 78, wide + acute + "\u0323", {wide + acute + "\u0323", tail}},
      {"zero-width characters after the last cell", 79, "x\u200B\u200D\uFEFF", {"x\u200B\u200D\uFEFF", tail}},
      {"zero-width characters inside the row", 70, "a\u200Bb\uFEFFc" + times(7, "d"), {"a\u200Bb\uFEFFc" + times(7, "d"), tail}},
      {"an emoji beyond 16 bits on the last two cells, and one after it", 78, emoji + emoji, {emoji, emoji + tail}},
      {"an emoji and its mark across the edge", 79, emoji + acute, {"", emoji + acute + tail}},
      {"a mix over three rows", 75, "e" + acute + wide + wide + times(38, wide) + "a" + acute,
       {"e" + acute + wide + wide, times(38, wide) + "a" + acute + "/tw", "data.dat\" not found."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string head = "File \"" + dir.path + "/";
    ASSERT_LE(head.size(), static_cast<std::size_t>(c.at));
    const std::string filler(static_cast<std::size_t>(c.at) - head.size(), 'a');
    RunResult r = harness::Run(std::vector<std::string>{dir.path + "/" + filler + c.name});
    EXPECT_EQ(r.exitCode, 1);
    const Screen& s = r.screen;
    Replay replay(r.raw, s.rows, s.cols);
    ASSERT_EQ(s.FindRow(head), 5) << s.Dump();
    EXPECT_EQ(ShownRow(replay, 5, s.cols), head + filler + c.rows[0]) << s.Dump();
    for (std::size_t i = 1; i < c.rows.size(); ++i)
      EXPECT_EQ(ShownRow(replay, 5 + static_cast<int>(i), s.cols), c.rows[i]) << s.Dump();
    const int after = 5 + static_cast<int>(c.rows.size());
    EXPECT_EQ(s.Text(after), "") << s.Dump();
    EXPECT_EQ(s.cursorRow, after) << s.Dump();
    EXPECT_EQ(s.cursorCol, 0);
    // The message in red, to the end of its text on each row.
    for (int row = 5; row < after; ++row) {
      for (int col = 0; col < s.cols; ++col) {
        if (s.At(row, col).glyph != 0 && s.At(row, col).glyph != U' ') {
          EXPECT_EQ(s.At(row, col).foreground, 4) << "row " << row << " col " << col << "\n" << s.Dump();
        }
      }
    }
  }
}

// Every byte of the text but bell, backspace, line feed and carriage return
// is shown as its glyph; none reaches the terminal as a control.
TEST(Glyphs, ControlBytesInTextAreShownNotObeyed) {
  struct {
    char byte;
    char32_t glyph;
  } const cases[] = {
      {'\x01', U'\u263A'}, {'\x1b', U'\u2190'}, {'~', U'~'},       {'\x7f', U'\u2302'},
      {'\x09', U'\u25CB'}, {'\x0c', U'\u2640'}, {'\x1a', U'\u2192'}, {'\x9b', U'\u00A2'},
      {'\x0e', U'\u266B'}, {'\x1f', U'\u25BC'},
  };
  TempDir dir;
  std::string missing = dir.path + "/";
  for (const auto& c : cases) missing += c.byte;
  // Sequences that would clear the screen or colour it, were they obeyed.
  const std::string injected = "\x1b[2J\x1b[41m\x1b]0;t\x07";
  std::string arg = missing + injected;
  RunResult r = harness::Run(std::vector<std::string>{arg});
  EXPECT_EQ(r.exitCode, 1);
  const Screen& s = r.screen;
  int row = s.FindRow("File \"" + dir.path);
  ASSERT_EQ(row, 5) << s.Dump();
  int col = static_cast<int>(std::string("File \"").size() + dir.path.size() + 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(c.byte)));
    EXPECT_EQ(s.At(row, col).glyph, c.glyph) << s.Dump();
    EXPECT_EQ(s.At(row, col).foreground, 4);
    ++col;
  }
  EXPECT_EQ(s.At(row, col).glyph, U'\u2190');
  EXPECT_EQ(s.At(row, col + 1).glyph, U'[');
  // The banner survived and no cell turned red underneath.
  EXPECT_EQ(s.Text(0).rfind("Quilden Reporter", 0), 0u) << s.Dump();
  for (int r2 = 0; r2 < s.rows; ++r2)
    for (int c2 = 0; c2 < s.cols; ++c2) ASSERT_EQ(s.At(r2, c2).background, 0) << s.Dump();
  // Of the argument's control bytes, none is in the terminal's stream raw.
  for (char byte : std::string("\x01\x09\x0c\x0e\x1a\x1f\x7f")) EXPECT_EQ(r.raw.find(byte), std::string::npos) << int(byte);
  EXPECT_EQ(r.raw.find("\x1b[2J\x1b[41m"), std::string::npos);
  EXPECT_EQ(r.raw.find("\x1b[41m"), std::string::npos);
  EXPECT_EQ(r.raw.find("\x1b]"), std::string::npos);
  // 0x9B alone would be an 8-bit CSI: it may appear only inside UTF-8.
  for (std::size_t at = 0; at < r.raw.size(); ++at)
    if (static_cast<unsigned char>(r.raw[at]) == 0x9B) {
      ASSERT_GT(at, 0u);
      EXPECT_GE(static_cast<unsigned char>(r.raw[at - 1]), 0xC2);
    }
}

// Bell, backspace, line feed and carriage return act as on a PC screen: the
// line feed keeps the column, whatever the terminal's output processing does.
TEST(Controls, ActWithinTheMessage) {
  struct {
    const char* what;
    std::string name;  // of the missing directory: "x" + control + "yz"
    std::vector<std::string> rows;  // rows 5 and on; "@" the message's start up to the control
  } const cases[] = {
      {"line feed", "x\nyz", {"@", "#yz/twdata.dat\" not found."}},
      {"carriage return", "x\ryz", {"yz/twdata.dat\" not found.&"}},
      {"backspace", "x\byz", {"~yz/twdata.dat\" not found."}},
      {"bell", "x\ayz", {"@yz/twdata.dat\" not found."}},
      // A mark in the first column has nothing to attach to: it is left out.
      {"carriage return, then a combining mark", "x\r\u0301yz", {"yz/twdata.dat\" not found.&"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::string start = "File \"" + dir.path + "/x";
    RunResult r = harness::Run(std::vector<std::string>{dir.path + "/" + c.name});
    EXPECT_EQ(r.exitCode, 1);
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
      std::string expected = c.rows[i];
      if (expected[0] == '@') expected = start + expected.substr(1);
      if (expected[0] == '#') expected = std::string(start.size(), ' ') + expected.substr(1);
      if (expected[0] == '~') expected = start.substr(0, start.size() - 1) + expected.substr(1);
      if (expected.back() == '&') {
        expected.pop_back();
        expected += start.substr(expected.size());
      }
      EXPECT_EQ(r.screen.Text(5 + static_cast<int>(i)), expected) << r.screen.Dump();
    }
    EXPECT_EQ(r.screen.Text(5 + static_cast<int>(c.rows.size())), "") << r.screen.Dump();
    EXPECT_EQ(r.raw.find('\a') != std::string::npos, c.name.find('\a') != std::string::npos);
    EXPECT_EQ(r.raw.find("\u0301"), std::string::npos);
  }
}

// A backspace moves back one column but never past the left edge: one that
// comes in the first column of a row stays there, one in the second goes to
// the first. Either way the text after it fills the rows from their start,
// and the next wrap comes where the row is full.
TEST(Controls, BackspaceNeverPassesTheLeftEdge) {
  for (std::size_t column : {0u, 1u}) {
    SCOPED_TRACE("backspace in column " + std::to_string(column));
    TempDir dir;
    const std::string head = "File \"" + dir.path + "/";
    const std::string filler(80 + column - head.size(), 'x');
    const std::string tail(90, 'Y');
    RunResult r = harness::Run(std::vector<std::string>{dir.path + "/" + filler + "\b" + tail});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.screen.Text(5), (head + filler).substr(0, 80)) << r.screen.Dump();
    EXPECT_EQ(r.screen.Text(6), std::string(80, 'Y')) << r.screen.Dump();
    EXPECT_EQ(r.screen.Text(7), std::string(10, 'Y') + "/twdata.dat\" not found.") << r.screen.Dump();
  }
}

// Without a controlling terminal the console text but the banner and the
// self-check's pass goes to standard error as plain UTF-8 lines; the exit
// codes do not change.
TEST(NoTerminal, ConsoleTextOnStandardErrorAsPlainText) {
  struct {
    const char* what;
    std::vector<std::string> args;
    int exitCode;
    std::string first;  // the first line on standard error; "@" the temp dir
  } const cases[] = {
      {"usage", {}, 1, kUsage},
      {"not found with glyphs", {"@/a\x1b[31mb\x01"}, 1, "File \"@/a\u2190[31mb\u263A/twdata.dat\" not found."},
      {"found", {"@"}, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Data d;
    d.PutHost();
    RunOptions options;
    for (const std::string& arg : c.args) options.args.push_back(Fill(arg, d.dir.path));
    options.terminal = harness::Terminal::kNone;
    RunResult r = harness::Run(options);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_EQ(r.raw, "");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.find("Quilden Reporter"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("self-check passed"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\r'), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\x01'), std::string::npos) << r.err;
    if (!c.first.empty()) {
      std::string first = Fill(c.first, d.dir.path) + "\n";
      EXPECT_EQ(r.err.rfind(first, 0), 0u) << r.err;
    }
  }
}

// A damaged executable stops before the data directory is looked at.
// The program's body padded with zeros and stamped anew, so that the file is
// `remainder` bytes past a multiple of 64 KiB: its last read is then that
// short, for reads of any power of two up to 64 KiB, and the stamp lies
// across two reads when the remainder is below its 16 bytes.
std::string StampedAt(const std::string& original, std::size_t remainder) {
  constexpr std::size_t kStamp = 16, kBlock = 64 * 1024;
  std::string body = original.substr(0, original.size() - kStamp);
  std::size_t length = (body.size() + kStamp + kBlock - 1) / kBlock * kBlock + remainder;
  body.resize(length - kStamp, '\0');
  TempDir work;
  harness::WriteFile(work.File("vormast"), body);
  std::string command = harness::StampPath() + " " + work.File("vormast");
  harness::ShellResult stamp = harness::Shell(command);
  EXPECT_EQ(stamp.status, 0) << command << "\n" << stamp.err;
  std::string stamped = harness::ReadFile(work.File("vormast"));
  EXPECT_EQ(stamped.size(), length);
  return stamped;
}

TEST(SelfCheck, DamagedCopyFailsAndTouchesNothing) {
  const std::string original = harness::ReadFile(harness::ProgramPath());
  ASSERT_GT(original.size(), 1000u);
  struct {
    const char* what;
    std::string bytes;
    bool passes;
  } const cases[] = {
      {"intact copy", original, true},
      {"a whole number of reads", StampedAt(original, 0), true},
      {"a last read of one byte", StampedAt(original, 1), true},
      {"the stamp across two reads", StampedAt(original, 8), true},
      {"the stamp alone in the last read", StampedAt(original, 16), true},
      {"one byte flipped", harness::DamagedProgram(), false},
      {"truncated", original.substr(0, original.size() - 5), false},
      {"unstamped", original.substr(0, original.size() - 16), false},
      {"stamp doubled", original + original.substr(original.size() - 16), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir bin;
    Data data;
    data.PutHost();
    std::string program = harness::PutProgram(bin, c.bytes);
    Watch watch(data.dir.path);
    RunOptions options = data.Options();
    options.program = program;
    RunResult r = harness::Run(options);
    const Screen& s = r.screen;
    int events = watch.Events();
    if (c.passes) {
      EXPECT_EQ(r.exitCode, 0) << s.Dump();
      EXPECT_EQ(s.Text(3), "Integrity self-check passed.") << s.Dump();
      EXPECT_GT(events, 0);  // the watch sees the run's own accesses
      continue;
    }
    EXPECT_EQ(r.exitCode, 1) << s.Dump() << r.err;
    EXPECT_EQ(r.signal, 0);
    EXPECT_NE(s.Text(3).find("self-check failed"), std::string::npos) << s.Dump();
    EXPECT_EQ(s.FindRow("passed"), -1) << s.Dump();
    EXPECT_EQ(s.FindRow("not found"), -1) << s.Dump();
    EXPECT_EQ(s.cursorRow, 4) << s.Dump();
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(events, 0) << "the data directory was accessed";
    EXPECT_EQ(Listing(data.dir.path), std::vector<std::string>{"twdata.dat"});
    EXPECT_EQ(harness::ReadFile(data.File("twdata.dat")), data.host);
  }
}

// An intact program that may not read its own file (installed mode 0711 and
// run by another user) is no damaged one: the run stops with the system's
// error number, names the file and says why, and touches no data file.
TEST(SelfCheck, UnreadableOwnFileIsNotCalledDamaged) {
  if (geteuid() != 0) GTEST_SKIP() << "runs the program as another user than its file's, which only root can";
  TempDir bin;
  Data data;
  data.PutHost();
  std::string program = harness::PutProgram(bin, harness::ReadFile(harness::ProgramPath()));
  ASSERT_EQ(chmod(program.c_str(), 0711), 0);
  RunOptions options;
  options.program = "/usr/bin/setpriv";
  options.args = {"--reuid=65534", "--regid=65534", "--clear-groups", "--", program, data.dir.path};
  RunResult r = harness::Run(options);
  EXPECT_EQ(r.exitCode, 5) << r.screen.Dump() << r.err;
  harness::ExpectReportLine(r.out, 5);
  EXPECT_EQ(r.err, "vormast: cannot open " + program + ": Permission denied\n");
  EXPECT_EQ(r.screen.FindRow("damaged"), -1) << r.screen.Dump();
  EXPECT_EQ(r.screen.FindRow("passed"), -1) << r.screen.Dump();
  EXPECT_EQ(Listing(data.dir.path), std::vector<std::string>{"twdata.dat"});
}

// What the shell writes after the run shows in the terminal's own colours,
// while what the program displayed keeps its colours.
TEST(Exit, ShellPromptAfterTheRunIsNotColoured) {
  struct {
    const char* what;
    std::vector<std::string> args;
    int exitCode;
  } const cases[] = {
      {"usage stop", {}, 1},
      {"not found", {"@/missing"}, 1},
      {"completed", {"@"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Data d;
    d.PutHost();
    std::vector<std::string> args;
    for (const std::string& arg : c.args) args.push_back(Fill(arg, d.dir.path));
    RunResult r = harness::Run(args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.screen.Dump();
    const Screen& s = r.screen;
    Replay replay(r.raw + "$ prompt", s.rows, s.cols);
    for (int col = s.cursorCol; col < s.cursorCol + 8; ++col) {
      VTermScreenCell cell = replay.Cell(s.cursorRow, col);
      EXPECT_TRUE(VTERM_COLOR_IS_DEFAULT_FG(&cell.fg)) << col << "\n" << s.Dump();
      EXPECT_TRUE(VTERM_COLOR_IS_DEFAULT_BG(&cell.bg)) << col;
      EXPECT_FALSE(cell.attrs.blink);
    }
    // The banner still shows in its light blue.
    EXPECT_EQ(s.At(0, 0).foreground, 9);
  }
}

}  // namespace

namespace {

// The report line of an I/O failure, with standard output on the terminal
// too: the console is closed first, so the report shows in the terminal's
// own colours, not in those of the program's last text.
TEST(Report, ColoursResetBeforeTheReportLine) {
  struct {
    const char* what;
    int hostPlanets;
    bool baseline;  // a baseline of 10 slots, so that the scan stops at planet 10
  } const cases[] = {
      {"first run, after the light blue creating message", 149, false},
      {"scan, after a news echo in blue", 150, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Data d;
    d.host = harness::MakeHostFile(c.hostPlanets);
    d.Current(3, 1);
    d.stored.resize(9);
    if (c.baseline)
      d.Put();
    else
      d.PutHost();
    RunOptions options = harness::StandardOutputOnTheTerminal(d.dir.path);
    RunResult r = harness::Run(options);
    const Screen& s = r.screen;
    EXPECT_EQ(r.exitCode, 100) << s.Dump() << r.err;
    std::size_t report = r.raw.find("Runtime error 100 at ");
    ASSERT_NE(report, std::string::npos) << s.Dump();
    // The reset is the last thing before it.
    ASSERT_GE(report, 4u);
    EXPECT_EQ(r.raw.substr(report - 4, 4), "\x1b[0m");
    int row = s.FindRow("Runtime error 100 at ");
    ASSERT_GE(row, 0) << s.Dump();
    int col = static_cast<int>(s.Text(row).find("Runtime error"));
    Replay replay(r.raw, s.rows, s.cols);
    for (int at = col; at < col + 30; ++at) {
      VTermScreenCell cell = replay.Cell(row, at);
      EXPECT_TRUE(VTERM_COLOR_IS_DEFAULT_FG(&cell.fg)) << "col " << at << "\n" << s.Dump();
      EXPECT_TRUE(VTERM_COLOR_IS_DEFAULT_BG(&cell.bg)) << "col " << at;
    }
    // What came before keeps its colour.
    EXPECT_EQ(s.At(5, 0).foreground, c.baseline ? 1 : 9) << s.Dump();
  }
}

}  // namespace

namespace {

// A data directory whose file names pass 79 characters, and one whose path
// alone passes 255: the names are used in full, for a first run and for the
// news of the next one, and nothing appears under a shortened name.
TEST(DataPath, LongExistingDirectoryForFirstRunAndNews) {
  for (std::size_t length : {std::size_t{90}, std::size_t{300}}) {
    SCOPED_TRACE(length);
    TempDir top;
    // Components of at most 100 characters, to the length asked for.
    std::string dir = top.path;
    const std::string component(100, 'd');
    while (dir.size() + 1 + component.size() < length) {
      dir += "/" + component;
      std::filesystem::create_directory(dir);
    }
    dir += '/';
    dir.append(length - dir.size(), 'e');
    std::filesystem::create_directory(dir);
    ASSERT_EQ(dir.size(), length);
    ASSERT_TRUE(std::filesystem::is_directory(dir));
    std::string host = harness::MakeHostFile();
    harness::WriteFile(dir + "/twdata.dat", host);

    RunResult first = harness::Run(std::vector<std::string>{dir});
    EXPECT_EQ(first.exitCode, 0) << first.screen.Dump() << first.err;
    EXPECT_GE(first.screen.FindRow("Finished. Will start recording the news at next run."), 0) << first.screen.Dump();
    EXPECT_EQ(harness::ReadFile(dir + "/vormast.dat"), harness::MakeBaseline(std::vector<std::int16_t>(150, 0)));

    harness::SetLevel(host, 2, 1);
    harness::WriteFile(dir + "/twdata.dat", host);
    RunResult news = harness::Run(std::vector<std::string>{dir + "/"});
    EXPECT_EQ(news.exitCode, 0) << news.screen.Dump() << news.err;
    EXPECT_EQ(news.screen.Text(5), harness::LogLine(2, "Planet 2")) << news.screen.Dump();
    EXPECT_EQ(harness::ReadFile(dir + "/twgame.log"), harness::LogLine(2, "Planet 2") + "\r\n");
    EXPECT_EQ(harness::ReadFile(dir + "/twopeng.dat"), harness::NewsText("Planet 2") + "\r\n");
    EXPECT_EQ(Listing(dir), (std::vector<std::string>{"twdata.dat", "twgame.log", "twopeng.dat", "vormast.dat",
                                                      "vormast.jnl", "vormast.lck"}));
    // Nothing beside the path's first directory in the top one.
    EXPECT_EQ(Listing(top.path).size(), 1u);
  }
}

}  // namespace
