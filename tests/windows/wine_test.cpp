// The Windows build as its users meet it, run under Wine: vormast.exe on a
// pseudo-terminal, which Wine's console host draws into, so the screen is
// judged cell by cell as on Linux; its exit code, output streams and the
// data directory it leaves. One Wine prefix, made fresh in a temporary
// folder, serves every test of this program.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "detached.h"
#include "harness.h"

namespace {

using harness::Data;
using harness::ExpectColours;
using harness::NotFound;
using harness::RunOptions;
using harness::RunResult;
using harness::Screen;
using harness::TempDir;

std::string prefix;  // the Wine prefix of this test program

std::vector<std::string> WineEnvironment() {
  // Wine's console host writes the glyphs in the locale's character set.
  return {"WINEPREFIX=" + prefix, "WINEDEBUG=-all", "LC_ALL=C.UTF-8", "HOME=" + prefix};
}

// A shell command line in Wine's environment: its exit code.
int Shell(const std::string& command) {
  std::string line;
  for (const std::string& entry : WineEnvironment()) line += entry + " ";
  line += "WINEDLLOVERRIDES=mscoree,mshtml= " + command;
  return harness::Shell(line).status;
}

class WinePrefix : public ::testing::Environment {
 public:
  void SetUp() override {
    folder = std::make_unique<TempDir>();
    ASSERT_FALSE(folder->path.empty());
    prefix = folder->path;
    // A server that stays up between the runs keeps each run short; the
    // first start of the prefix takes a few seconds.
    ASSERT_EQ(Shell(std::string(WINESERVER) + " -p"), 0);
    ASSERT_EQ(Shell(std::string(WINE64) + " wineboot -i >/dev/null 2>&1"), 0);
  }
  void TearDown() override {
    Shell(std::string(WINESERVER) + " -k");
    Shell(std::string(WINESERVER) + " -w");
    folder.reset();
  }

 private:
  std::unique_ptr<TempDir> folder;
};

const auto* const kPrefix = ::testing::AddGlobalTestEnvironment(new WinePrefix);

// The path Wine's drive Z: gives a Linux path.
std::string WindowsPath(const std::string& path) {
  std::string windows = "Z:" + path;
  for (char& c : windows)
    if (c == '/') c = '\\';
  return windows;
}

// Wine draws its console into the terminal only when standard output or
// standard error is that terminal (with both redirected it gives the program
// a console that shows nowhere), so standard error is sent to the terminal,
// and standard output stays the harness's pipe.
RunOptions Options(std::vector<std::string> args, std::string exe = VORMAST_WINDOWS_EXE) {
  RunOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", "exec \"$0\" \"$@\" 2>&0", WINE64, exe};
  options.args.insert(options.args.end(), args.begin(), args.end());
  options.env = WineEnvironment();
  // A run under Wine takes a second or so; only a hang takes this long.
  options.timeoutSeconds = 30;
  return options;
}

RunResult RunExe(std::vector<std::string> args) { return harness::Run(Options(std::move(args))); }

// Options for vormast.exe on `args` with no console at all (the output
// streams are the harness's pipes and there is no terminal), as a program
// started detached meets it.
RunOptions WithoutConsole(std::vector<std::string> args) {
  RunOptions options = Options({});
  options.program = WINE64;
  options.args = {VORMAST_WINDOWS_EXE};
  options.args.insert(options.args.end(), args.begin(), args.end());
  options.terminal = harness::Terminal::kNone;
  return options;
}

const std::string kUsage = "Usage: VORMAST datapath";

// The banner, the self-check outcome and the usage stop, then the exit code.
TEST(WineRun, BannerInColoursThenUsageInRed) {
  RunResult r = RunExe({});
  const Screen& s = r.screen;
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 1) << s.Dump();
  EXPECT_EQ(s.Text(0).rfind("Quilden Reporter. Version v1.00", 0), 0u) << s.Dump();
  ExpectColours(s, 0, static_cast<int>(s.Text(0).size()), 9);
  EXPECT_EQ(s.Text(1).rfind("Copyright", 0), 0u) << s.Dump();
  ExpectColours(s, 1, static_cast<int>(s.Text(1).size()), 1);
  EXPECT_EQ(s.Text(2), "");
  EXPECT_EQ(s.Text(3), "Integrity self-check passed.");
  ExpectColours(s, 3, 28, 1);
  EXPECT_EQ(s.Text(5), kUsage);
  ExpectColours(s, 5, static_cast<int>(kUsage.size()), 4);
  EXPECT_EQ(s.cursorRow, 6);
  EXPECT_EQ(s.cursorCol, 0);
  // The console is not standard output.
  EXPECT_EQ(r.out, "");
}

// DataPath takes the backslash: appended once, and a forward slash or a
// blank does not count.
TEST(WineRun, NotFoundNamesTheBackslashDataPath) {
  TempDir dir;
  const std::string base = WindowsPath(dir.path);
  struct Case {
    std::string argument;
    std::string dataPath;
  } cases[] = {
      {base, base + "\\"},
      {base + "\\", base + "\\"},
      {base + "/", base + "/\\"},
      {base + "\\x ", base + "\\x \\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    RunResult r = RunExe({c.argument});
    EXPECT_EQ(r.exitCode, 1) << r.screen.Dump();
    int row = r.screen.FindRow("not found.");
    ASSERT_GE(row, 0) << r.screen.Dump();
    EXPECT_EQ(r.screen.Text(row), NotFound(c.dataPath));
    ExpectColours(r.screen, row, static_cast<int>(NotFound(c.dataPath).size()), 4);
    EXPECT_FALSE(harness::Exists(dir.File("vormast.dat")));
  }
}

// A message exactly as wide as the screen leaves one empty row after it; a
// longer one goes on in the first column of the next row.
TEST(WineRun, WrapIsImmediateAtTheRightEdge) {
  for (int extra : {0, 1, 30}) {
    SCOPED_TRACE(extra);
    // "File \"" and "twdata.dat\" not found." take 28 columns.
    std::string argument = "Z:\\" + std::string(static_cast<std::size_t>(80 - 28 - 4 + extra), 'w');
    std::string message = NotFound(argument + "\\");
    RunResult r = RunExe({argument});
    const Screen& s = r.screen;
    EXPECT_EQ(r.exitCode, 1) << s.Dump();
    EXPECT_EQ(s.Text(5), message.substr(0, 80)) << s.Dump();
    if (extra == 0) {
      EXPECT_EQ(s.Text(6), "") << s.Dump();
    } else {
      EXPECT_EQ(s.Text(6), message.substr(80)) << s.Dump();
      ExpectColours(s, 6, static_cast<int>(message.size() - 80), 4);
    }
    // The message left the cursor at the start of row 7: the not-found
    // reason, on standard error (this terminal too), begins there.
    EXPECT_EQ(s.Text(7).rfind("vormast: cannot open Z:\\w", 0), 0u) << s.Dump();
  }
}

// A path with blanks between double quotes is one argument (Wine quotes an
// argument holding blanks in the command tail); without quotes the first
// blank ends it.
TEST(WineRun, QuotesGroupBlanksIntoOnePath) {
  TempDir dir;
  std::filesystem::create_directory(dir.File("BBS Games"));
  harness::WriteFile(dir.File("BBS Games/twdata.dat"), harness::MakeHostFile());
  RunResult quoted = RunExe({WindowsPath(dir.File("BBS Games"))});
  EXPECT_EQ(quoted.exitCode, 0) << quoted.screen.Dump() << quoted.err;
  EXPECT_TRUE(harness::Exists(dir.File("BBS Games/vormast.dat")));

  RunResult split = RunExe({WindowsPath(dir.File("BBS")), "Games"});
  EXPECT_EQ(split.exitCode, 1);
  EXPECT_GE(split.screen.FindRow(NotFound(WindowsPath(dir.File("BBS")) + "\\")), 0) << split.screen.Dump();
}

// "Q:" names the root of drive Q:, not its current directory.
TEST(WineRun, DriveLetterAloneNamesTheRoot) {
  TempDir dir;
  const std::string link = prefix + "/dosdevices/q:";
  std::filesystem::remove(link);
  std::filesystem::create_directory_symlink(dir.path, link);
  RunResult missing = RunExe({"Q:"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_GE(missing.screen.FindRow(NotFound("Q:\\")), 0) << missing.screen.Dump();

  harness::WriteFile(dir.File("twdata.dat"), harness::MakeHostFile());
  RunResult first = RunExe({"q:"});
  EXPECT_EQ(first.exitCode, 0) << first.screen.Dump() << first.err;
  EXPECT_TRUE(harness::Exists(dir.File("vormast.dat")));
  std::filesystem::remove(link);
}

// A first run makes the baseline from the host's levels and announces nothing.
TEST(WineRun, FirstRunMakesTheBaseline) {
  Data d;
  d.Current(1, 4);
  d.Current(150, -2);
  d.PutHost();
  RunResult r = RunExe({WindowsPath(d.dir.path)});
  const Screen& s = r.screen;
  EXPECT_EQ(r.exitCode, 0) << s.Dump() << r.err;
  EXPECT_EQ(s.Text(5), "Creating Quilden Report data file.");
  ExpectColours(s, 5, 34, 9);
  EXPECT_EQ(s.Text(6), "   Finished. Will start recording the news at next run.");
  ExpectColours(s, 6, 55, 9);
  std::string baseline = d.Baseline();
  ASSERT_EQ(baseline.size(), 302u);
  EXPECT_EQ(harness::Slot(baseline, 0), 0);
  EXPECT_EQ(harness::Slot(baseline, 1), 4);
  EXPECT_EQ(harness::Slot(baseline, 150), -2);
  EXPECT_EQ(harness::ReadFile(d.File("twdata.dat")), d.host);
  EXPECT_FALSE(harness::Exists(d.File("vormast.dat.tmp")));
  EXPECT_FALSE(harness::Exists(d.File("twgame.log")));
  EXPECT_FALSE(harness::Exists(d.File("twopeng.dat")));
}

// News for several planets: each rise recorded, echoed in blue with its
// bytes as their glyphs, and appended after the end-of-file mark removal.
TEST(WineRun, NewsForSeveralPlanets) {
  TempDir dir;
  std::string host = harness::MakeHostFile();
  std::vector<std::int16_t> levels(150, 1);
  harness::SetLevel(host, 2, 3);
  harness::SetLevel(host, 7, 2);
  harness::SetName(host, 7, "A\x1b[2JB\x01\xb0~");
  harness::SetLevel(host, 9, 5);
  // A backspace right after the wrap stays in the first column.
  const std::string name9 = std::string(64, 'n') + "\bX";
  harness::SetName(host, 9, name9);
  harness::SetLevel(host, 40, 9);
  harness::SetLevel(host, 41, 0);   // a level of 0 leaves the stored level alone
  harness::SetLevel(host, 90, 1);   // no rise
  for (int n = 1; n <= 150; ++n)
    if (n != 2 && n != 7 && n != 9 && n != 40 && n != 41 && n != 90) harness::SetLevel(host, n, 1);
  harness::WriteFile(dir.File("twdata.dat"), host);
  harness::WriteFile(dir.File("vormast.dat"), harness::MakeBaseline(levels));
  // The game log ends in a mark; the other file has a mark at 150 and one
  // at 250 of its 300 bytes: only the first among its last 128 bytes counts.
  const std::string log = "old line\r\n\x1a";
  std::string openg(300, 'o');
  openg[150] = '\x1a';
  openg[250] = '\x1a';
  harness::WriteFile(dir.File("twgame.log"), log);
  harness::WriteFile(dir.File("twopeng.dat"), openg);

  RunResult r = RunExe({WindowsPath(dir.path)});
  const Screen& s = r.screen;
  EXPECT_EQ(r.exitCode, 0) << s.Dump() << r.err;
  const std::string name7 = "A\x1b[2JB\x01\xb0~";
  EXPECT_EQ(harness::ReadFile(dir.File("twgame.log")),
            "old line\r\n" + harness::LogLine(2, "Planet 2") + "\r\n" + harness::LogLine(7, name7) + "\r\n" +
                harness::LogLine(9, name9) + "\r\n" + harness::LogLine(40, "Planet 40") + "\r\n");
  EXPECT_EQ(harness::ReadFile(dir.File("twopeng.dat")),
            openg.substr(0, 250) + harness::NewsText("Planet 2") + "\r\n" + harness::NewsText(name7) + "\r\n" +
                harness::NewsText(name9) + "\r\n" + harness::NewsText("Planet 40") + "\r\n");
  std::string baseline = harness::ReadFile(dir.File("vormast.dat"));
  EXPECT_EQ(harness::Slot(baseline, 2), 3);
  EXPECT_EQ(harness::Slot(baseline, 7), 2);
  EXPECT_EQ(harness::Slot(baseline, 40), 9);
  EXPECT_EQ(harness::Slot(baseline, 41), 1);
  EXPECT_EQ(harness::ReadFile(dir.File("twdata.dat")), host);

  EXPECT_EQ(s.Text(5), harness::LogLine(2, "Planet 2"));
  ExpectColours(s, 5, static_cast<int>(s.Text(5).size()), 1);
  // Escape, face and shade as glyphs: nothing of the name acts on the screen.
  EXPECT_EQ(s.Text(6), "(#7) ~2Planet ~1A\u2190[2JB\u263A\u2591~~2 finished contruction on it's citidel");
  EXPECT_EQ(s.Text(7), "(#9) ~2Planet ~1" + std::string(64, 'n'));
  EXPECT_EQ(s.Text(8), "X~2 finished contruction on it's citidel");
  EXPECT_EQ(s.Text(9), harness::LogLine(40, "Planet 40"));
  EXPECT_EQ(s.cursorRow, 10);
}

// More lines than the screen holds: it scrolls, both when a line end moves
// down from the bottom row and when a line as wide as the screen wraps there.
// (The new rows' attribute cannot be told from the terminal: the background
// is black either way, and Wine's console host does not redraw blank cells.)
TEST(WineRun, NewsScrollsTheScreen) {
  Data d;
  for (int n = 1; n <= 12; ++n) d.Current(n, 5);
  const std::string wide(24, 'w');  // planet 12's log line takes 80 columns
  harness::SetName(d.host, 12, wide);
  d.Put();
  RunOptions options = Options({WindowsPath(d.dir.path)});
  options.rows = 10;
  RunResult r = harness::Run(options);
  const Screen& s = r.screen;
  EXPECT_EQ(r.exitCode, 0) << s.Dump();
  for (int n = 5; n <= 11; ++n) EXPECT_EQ(s.Text(n - 5), harness::LogLine(n, "Planet " + std::to_string(n))) << s.Dump();
  ASSERT_EQ(harness::LogLine(12, wide).size(), 80u);
  EXPECT_EQ(s.Text(7), harness::LogLine(12, wide));
  EXPECT_EQ(s.Text(8), "");
  EXPECT_EQ(s.Text(9), "");
  EXPECT_EQ(s.cursorRow, 9);
}

// The data directory moved away in the middle of the news: the game log is
// a pipe kept full, so the program waits in its write after the first
// echo; then the directory goes elsewhere and the pipe is drained. Every
// file the news needs is open by then, so the run completes where the
// directory now is: both lines in the pipe, both in twopeng.dat, both slots
// recorded.
TEST(WineRun, DataDirectoryMovedMidNewsIsFinishedWhereItIs) {
  TempDir top;
  const std::string data = top.File("data");
  std::filesystem::create_directory(data);
  std::string host = harness::MakeHostFile();
  harness::SetLevel(host, 3, 2);
  harness::SetLevel(host, 5, 2);
  harness::WriteFile(data + "/twdata.dat", host);
  harness::WriteFile(data + "/vormast.dat", harness::MakeBaseline(std::vector<std::int16_t>(150, 0)));
  harness::Fifo log(data + "/twgame.log");
  ASSERT_GE(log.fd, 0);
  log.Fill();

  RunOptions options = Options({WindowsPath(data)});
  bool moved = false;
  options.onTerminalOutput = [&](const std::string& raw) {
    if (raw.find("(#3)") == std::string::npos) return false;
    std::filesystem::rename(data, top.File("moved"));
    moved = true;
    // Exactly the filler: the program's lines, which its writes put in the
    // pipe as soon as there is room, stay to be read below.
    log.Unfill();
    return true;
  };
  RunResult r = harness::Run(options);
  EXPECT_TRUE(moved) << r.screen.Dump();
  EXPECT_EQ(r.exitCode, 0) << r.screen.Dump() << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(log.Take(), harness::LogLine(3, "Planet 3") + "\r\n" + harness::LogLine(5, "Planet 5") + "\r\n");
  EXPECT_EQ(harness::ReadFile(top.File("moved/twopeng.dat")),
            harness::NewsText("Planet 3") + "\r\n" + harness::NewsText("Planet 5") + "\r\n");
  std::string baseline = harness::ReadFile(top.File("moved/vormast.dat"));
  EXPECT_EQ(harness::Slot(baseline, 3), 2);
  EXPECT_EQ(harness::Slot(baseline, 5), 2);
  EXPECT_FALSE(harness::Exists(data));
}

// A copy changed in one byte, or without its stamp, fails the self-check
// and opens nothing in the data directory.
TEST(WineRun, TamperedExecutableFailsTheSelfCheck) {
  TempDir dir;
  harness::WriteFile(dir.File("twdata.dat"), harness::MakeHostFile());
  const std::string exe = harness::ReadFile(VORMAST_WINDOWS_EXE);
  ASSERT_GT(exe.size(), 4096u);
  std::string changed = exe;
  changed[exe.size() / 2] = static_cast<char>(changed[exe.size() / 2] ^ 0x01);
  for (const std::string& copy : {changed, exe.substr(0, exe.size() - 16)}) {
    const std::string path = dir.File("copy.exe");
    harness::WriteFile(path, copy);
    chmod(path.c_str(), 0755);
    RunResult r = harness::Run(Options({WindowsPath(dir.path)}, path));
    EXPECT_EQ(r.exitCode, 1) << r.screen.Dump() << r.err;
    int row = r.screen.FindRow("Integrity self-check failed");
    ASSERT_GE(row, 0) << r.screen.Dump();
    ExpectColours(r.screen, row, 27, 4);
    EXPECT_FALSE(harness::Exists(dir.File("vormast.dat")));
  }
}

const std::string kCreating = "Creating Quilden Report data file. ";

// A run ended by a break, as a correct program may show it: exit code 255
// and "^C" as the last thing on the screen, the cursor at the start of the
// next row. The break is acted on once the output in hand is on the screen,
// so "^C" starts where that output left the cursor: at the start of a row,
// or after the first run's "Creating Quilden Report data file. ", which ends
// no line. Returns the row of "^C", or -1.
int ExpectBreakShown(const RunResult& r) {
  const Screen& s = r.screen;
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 255) << s.Dump() << r.err;
  int row = s.rows - 1;
  while (row >= 0 && s.Text(row).empty()) --row;
  EXPECT_GE(row, 0) << s.Dump();
  if (row < 0) return row;
  EXPECT_TRUE(s.Text(row) == "^C" || s.Text(row) == kCreating + "^C") << s.Dump();
  EXPECT_EQ(s.cursorRow, row + 1) << s.Dump();
  EXPECT_EQ(s.cursorCol, 0) << s.Dump();
  return row;
}

// A first run's break: the baseline is in place exactly when the break came
// after the line of its message was ended, and no temporary file is left.
void ExpectFirstRunBroken(const RunResult& r, const TempDir& dir) {
  int row = ExpectBreakShown(r);
  int creating = r.screen.FindRow(kCreating.substr(0, kCreating.size() - 1));
  bool made = creating >= 0 && creating < row;
  EXPECT_EQ(harness::Exists(dir.File("vormast.dat")), made) << r.screen.Dump();
  if (made) {
    EXPECT_EQ(harness::ReadFile(dir.File("vormast.dat")).size(), 302u);
  }
  EXPECT_FALSE(harness::Exists(dir.File("vormast.dat.tmp")));
}

// Ctrl-C, typed once the console host is blocked writing the program's
// first output: "^C" from the program (echo is off) and exit code 255.
TEST(WineRun, CtrlCGivesCaretCAnd255) {
  TempDir dir;
  harness::WriteFile(dir.File("twdata.dat"), harness::MakeHostFile());
  RunOptions options = Options({WindowsPath(dir.path)});
  options.act = harness::BreakWhenBlocked();
  options.act.inSession = true;
  RunResult r = harness::Run(options);
  ExpectFirstRunBroken(r, dir);
  EXPECT_EQ(r.out, "");
}

// Installed where Windows programs go, the program is started by a name
// with blanks, which the system quotes in the command line: the name is
// passed over up to its closing quote, and the self-check finds the file.
TEST(WineRun, StartedFromAPathWithBlanks) {
  TempDir dir;
  harness::WriteFile(dir.File("twdata.dat"), harness::MakeHostFile());
  const std::string folder = prefix + "/drive_c/Program Files/Quilden Reporter";
  std::filesystem::create_directories(folder);
  harness::WriteFile(folder + "/vormast.exe", harness::ReadFile(VORMAST_WINDOWS_EXE));
  chmod((folder + "/vormast.exe").c_str(), 0755);
  RunResult r = harness::Run(Options({WindowsPath(dir.path)}, "C:\\Program Files\\Quilden Reporter\\vormast.exe"));
  EXPECT_EQ(r.exitCode, 0) << r.screen.Dump() << r.err;
  EXPECT_EQ(r.screen.Text(3), "Integrity self-check passed.") << r.screen.Dump();
  EXPECT_EQ(r.screen.FindRow("not found"), -1) << r.screen.Dump();
  EXPECT_TRUE(harness::Exists(dir.File("vormast.dat")));
  std::error_code error;
  std::filesystem::remove_all(prefix + "/drive_c/Program Files/Quilden Reporter", error);
}

// vormast.exe with no console on `dir`, which holds one rise pending for
// `planet` and a folder in the place of the file `file`.
RunResult RunWithAFolderAs(const TempDir& dir, const char* file, int planet) {
  harness::PutOneRise(dir, planet, 1);
  std::filesystem::create_directory(dir.File(file));
  return harness::Run(WithoutConsole({WindowsPath(dir.path)}));
}

// The diagnostic line on standard error ends in the system's own words for
// the failure, without the line end and full stop that the system puts
// after them, then the code: here the game log is a directory.
TEST(WineRun, DiagnosticLineTrimsTheSystemsMessage) {
  TempDir dir;
  RunResult r = RunWithAFolderAs(dir, "twgame.log", 3);
  EXPECT_EQ(r.exitCode, 5) << r.err;
  EXPECT_EQ(r.out.rfind("Runtime error 005 at ", 0), 0u) << r.out;
  // The last line: "vormast: cannot <do what to> <the file>: <words> (Windows error 5)".
  const std::string file = WindowsPath(dir.path) + "\\twgame.log";
  const std::string tail = " (Windows error 5)";
  std::size_t start = r.err.rfind("vormast: cannot ");
  ASSERT_NE(start, std::string::npos) << r.err;
  std::string line = r.err.substr(start);
  // Without its line end, whichever the program writes on standard error.
  ASSERT_FALSE(line.empty());
  ASSERT_EQ(line.back(), '\n') << line;
  line.pop_back();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  std::size_t named = line.find(file);
  ASSERT_NE(named, std::string::npos) << line;
  std::size_t colon = line.find(": ", named + file.size());
  ASSERT_NE(colon, std::string::npos) << line;
  ASSERT_GT(line.size(), colon + 2 + tail.size()) << line;
  ASSERT_EQ(line.substr(line.size() - tail.size()), tail) << line;
  std::string words = line.substr(colon + 2, line.size() - colon - 2 - tail.size());
  // The system's line end would show as the glyphs of its two controls.
  for (unsigned char byte : words) EXPECT_TRUE(byte >= 32 && byte < 127) << "[" << words << "]";
  EXPECT_NE(words.back(), '.') << words;
  EXPECT_NE(words.back(), ' ') << words;
  EXPECT_NE(words.find_first_not_of(' '), std::string::npos) << words;
}

// With no console at all the console text, but for the banner and the
// self-check's pass, goes to standard error as plain UTF-8 text.
TEST(WineRun, WithoutConsoleTextGoesToStandardError) {
  TempDir dir;
  RunOptions options = WithoutConsole({WindowsPath(dir.path)});
  RunResult r = harness::Run(options);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.find("Quilden Reporter"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("self-check passed"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.rfind(NotFound(WindowsPath(dir.path) + "\\") + "\r\n", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
}

// ---- The command line's options and the report line's line end ----

// The help options, /? among them, and --version answer on standard output
// in CR LF lines, with nothing on the screen.
TEST(WineOptions, HelpAndVersionOnStandardOutput) {
  const struct {
    std::string option;
    std::string start;
    std::string also;
  } cases[] = {
      {"/?", "Usage: vormast DATAPATH\r\n", "-h, --help, /?"},
      {"--help", "Usage: vormast DATAPATH\r\n", "vormast.txt"},
      {"-h", "Usage: vormast DATAPATH\r\n", ".\\--help"},
      {"--version", "vormast " VORMAST_VERSION "\r\nCopyright (c) 2026 the Quilden Reporter developers\r\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    RunResult r = RunExe({c.option});
    EXPECT_EQ(r.exitCode, 0) << r.screen.Dump() << r.err;
    EXPECT_EQ(r.out.rfind(c.start, 0), 0u) << r.out;
    EXPECT_NE(r.out.find(c.also), std::string::npos) << r.out;
    if (c.option == "--version") {
      EXPECT_EQ(r.out, c.start);
    }
    for (std::size_t at = r.out.find('\n'); at != std::string::npos; at = r.out.find('\n', at + 1))
      ASSERT_TRUE(at > 0 && r.out[at - 1] == '\r') << r.out;
    EXPECT_EQ(r.screen.FindRow("Quilden Reporter"), -1) << r.screen.Dump();
  }
}

// The report line of a failed file operation ends in CR LF on Windows.
TEST(WineOptions, ReportLineEndsInCrLf) {
  TempDir dir;
  harness::PutOneRise(dir, 2, 3);
  std::filesystem::create_directory(dir.File("twgame.log"));
  RunResult r = RunExe({WindowsPath(dir.path)});
  EXPECT_NE(r.exitCode, 0) << r.screen.Dump();
  ASSERT_GE(r.out.size(), 2u) << r.screen.Dump();
  EXPECT_EQ(r.out.substr(r.out.size() - 2), "\r\n");
  EXPECT_TRUE(harness::IsReport(r.out.substr(0, r.out.size() - 2), r.exitCode)) << r.out;
}

// A data path shows as it was typed, a planet name in code page 437.
TEST(WineOptions, PathAsTypedNameInCodePage437) {
  Data d;
  const std::string missing = WindowsPath(d.dir.path) + "\\caf\xc3\xa9";
  RunResult r = RunExe({missing});
  EXPECT_EQ(r.exitCode, 1) << r.screen.Dump();
  EXPECT_EQ(r.screen.Text(5), NotFound(WindowsPath(d.dir.path) + "\\caf\u00e9\\")) << r.screen.Dump();

  d.Current(2, 1);
  harness::SetName(d.host, 2, "caf\x82");
  d.Put();
  RunResult news = RunExe({WindowsPath(d.dir.path)});
  EXPECT_EQ(news.exitCode, 0) << news.screen.Dump() << news.err;
  EXPECT_EQ(news.screen.Text(5), harness::LogLine(2, "caf\u00e9")) << news.screen.Dump();
}

}  // namespace

// ---------------------------------------------------------------------------
// Rises announced once: a failed first run leaves no temporary file, and two
// runs at once on one directory announce each rise once.

namespace {

// A first run that stops (a host file too short for planet 150) closes and
// removes its temporary file: Windows cannot remove a file still open.
TEST(WineOnce, FailedFirstRunLeavesNoTemporaryFile) {
  TempDir dir;
  harness::WriteFile(dir.File("twdata.dat"), harness::MakeHostFile(149));
  for (int attempt = 1; attempt <= 2; ++attempt) {
    SCOPED_TRACE("run " + std::to_string(attempt));
    RunResult r = RunExe({WindowsPath(dir.path)});
    EXPECT_EQ(r.exitCode, 100) << r.screen.Dump() << r.err;
    EXPECT_EQ(r.out, "Runtime error 100 at 0001:0003.\r\n");
    EXPECT_FALSE(harness::Exists(dir.File("vormast.dat.tmp")));
    EXPECT_FALSE(harness::Exists(dir.File("vormast.dat")));
  }
}

// The level of every pending rise.
std::int16_t Two(int) { return 2; }

// After two runs at once on harness::PutPendingRises: both ended well and
// each line is in each file exactly once.
void ExpectEachRiseOnce(const TempDir& dir, const harness::DetachedResult (&results)[2]) {
  for (const harness::DetachedResult& result : results) EXPECT_EQ(result.exitCode, 0) << result.err;
  harness::ExpectEachPendingRiseOnce(dir, Two);
}

// Two runs started together on 150 pending rises: the lock on "vormast.lck"
// lets one scan at a time, so each line is in each file exactly once.
TEST(WineOnce, TwoRunsAtOnceAnnounceEachRiseOnce) {
  for (int attempt = 1; attempt <= 3; ++attempt) {
    SCOPED_TRACE("try " + std::to_string(attempt));
    TempDir dir;
    harness::PutPendingRises(dir, Two);
    std::vector<std::string> env = WineEnvironment();
    env.push_back("PATH=/usr/bin:/bin");
    harness::DetachedResult results[2];
    harness::RunTwoAtOnce({WINE64, VORMAST_WINDOWS_EXE, WindowsPath(dir.path)}, env, dir.path, 120, results);
    ExpectEachRiseOnce(dir, results);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Folder names outside the ANSI code page: the path reaches every file call
// as it was typed, and every message shows it as it was typed.

namespace {

// A data folder with a non-ASCII name in a fresh temporary folder.
struct NamedFolder {
  TempDir top;
  std::string path;    // the Linux path
  std::string windows; // the path as the program is given it, without the closing backslash
  explicit NamedFolder(const std::string& name) : path(top.File(name)), windows(WindowsPath(path)) {
    std::filesystem::create_directory(path);
  }
  std::string File(const std::string& name) const { return path + "/" + name; }
};

// The terminal gives a CJK character two columns, the second one blank: a
// row's text without those blanks, as the console holds it.
std::string Shown(const Screen& screen, int row) {
  std::u32string cells;
  for (int col = 0; col < screen.cols; ++col) {
    char32_t glyph = screen.At(row, col).glyph;
    if (glyph == 0 && !cells.empty() && cells.back() >= 0x1100) continue;
    cells += glyph == 0 ? U' ' : glyph;
  }
  while (!cells.empty() && cells.back() == U' ') cells.pop_back();
  std::string text;
  for (char32_t c : cells) harness::AppendUtf8(text, c);
  return text;
}

// The first row whose shown text starts with `start`, or -1.
int RowStartingWith(const Screen& screen, const std::string& start) {
  for (int row = 0; row < screen.rows; ++row)
    if (Shown(screen, row).rfind(start, 0) == 0) return row;
  return -1;
}

// A Cyrillic and a CJK folder: not found, a first run, a rise. (Where the
// diagnostic wraps on the screen, the console host and the terminal differ
// in the width they give a CJK character, so only its start is looked at.)
TEST(WineNames, CyrillicAndCjkFolders) {
  for (const std::string name : {"\u0418\u0433\u0440\u044b", "\u904a\u6232\u8cc7\u6599"}) {
    SCOPED_TRACE(name);
    NamedFolder folder(name);
    const std::string host = folder.windows + "\\twdata.dat";

    // Not found: the message on the screen and the reason below it both
    // name the folder; redirected, the reason is UTF-8.
    RunResult missing = RunExe({folder.windows});
    EXPECT_EQ(missing.exitCode, 1) << missing.screen.Dump();
    EXPECT_EQ(RowStartingWith(missing.screen, NotFound(folder.windows + "\\")), 5) << missing.screen.Dump();
    EXPECT_EQ(RowStartingWith(missing.screen, "vormast: cannot open " + host + " "), 6) << missing.screen.Dump();
    RunOptions redirected = WithoutConsole({folder.windows});
    RunResult plain = harness::Run(redirected);
    EXPECT_EQ(plain.exitCode, 1);
    EXPECT_EQ(plain.err.rfind(NotFound(folder.windows + "\\") + "\r\n" + "vormast: cannot open " + host +
                                  " for reading and writing: ",
                              0),
              0u)
        << plain.err;

    // The first run makes the baseline there.
    std::string levels = harness::MakeHostFile();
    harness::SetLevel(levels, 4, 1);
    harness::WriteFile(folder.File("twdata.dat"), levels);
    RunResult first = RunExe({folder.windows});
    EXPECT_EQ(first.exitCode, 0) << first.screen.Dump() << first.err;
    EXPECT_EQ(first.screen.Text(5), kCreating.substr(0, kCreating.size() - 1)) << first.screen.Dump();
    std::string baseline = harness::ReadFile(folder.File("vormast.dat"));
    ASSERT_EQ(baseline.size(), 302u);
    EXPECT_EQ(harness::Slot(baseline, 4), 1);

    // A rise there: announced in both news files, recorded in the baseline.
    harness::SetLevel(levels, 4, 3);
    harness::WriteFile(folder.File("twdata.dat"), levels);
    RunResult rise = RunExe({folder.windows});
    EXPECT_EQ(rise.exitCode, 0) << rise.screen.Dump() << rise.err;
    EXPECT_EQ(rise.screen.Text(5), harness::LogLine(4, "Planet 4")) << rise.screen.Dump();
    EXPECT_EQ(harness::ReadFile(folder.File("twgame.log")), harness::LogLine(4, "Planet 4") + "\r\n");
    EXPECT_EQ(harness::ReadFile(folder.File("twopeng.dat")), harness::NewsText("Planet 4") + "\r\n");
    EXPECT_EQ(harness::Slot(harness::ReadFile(folder.File("vormast.dat")), 4), 3);
  }
}

// The words of a diagnostic's system message, between the file's name and
// " (Windows error 2)", are Cyrillic letters, blanks and nothing else.
bool RussianWords(const std::string& line, const std::string& file) {
  const std::string tail = " (Windows error 2)";
  std::size_t from = line.find(file + " for reading and writing: ");
  std::size_t to = line.rfind(tail);
  if (from == std::string::npos || to == std::string::npos || line.size() != to + tail.size()) return false;
  from += file.size() + std::string(" for reading and writing: ").size();
  if (from >= to) return false;
  bool letters = false;
  for (std::size_t at = from; at < to;) {
    unsigned char lead = static_cast<unsigned char>(line[at]);
    if (lead == ' ') {
      ++at;
      continue;
    }
    // U+0400 to U+04FF: a two-byte form whose lead is D0 to D3.
    if (lead < 0xD0 || lead > 0xD3 || at + 1 >= to || (static_cast<unsigned char>(line[at + 1]) & 0xC0) != 0x80)
      return false;
    letters = true;
    at += 2;
  }
  return letters;
}

// The system's words for a failure in the user's language (Wine's Russian
// here), as UTF-8 when standard error is redirected, and whole on the
// console. The console host writes to the terminal in the locale's
// character set, so that half needs a Russian UTF-8 locale: one is made in
// a folder of the test's own from the system's locale sources.
TEST(WineNames, SystemMessageInTheUsersLanguage) {
  TempDir dir;
  const std::string file = WindowsPath(dir.path) + "\\twdata.dat";
  TempDir locales;
  const bool localeMade = harness::Shell("localedef -i ru_RU -f UTF-8 " + locales.File("ru_RU.UTF-8")).status == 0;
  for (bool console : {false, true}) {
    SCOPED_TRACE(console ? "on the console" : "redirected");
    if (console && !localeMade)
      GTEST_SKIP() << "no Russian locale could be made (localedef, and the sources in the locales package)";
    RunOptions options = console ? Options({WindowsPath(dir.path)}) : WithoutConsole({WindowsPath(dir.path)});
    for (std::string& entry : options.env)
      if (entry.rfind("LC_ALL=", 0) == 0) entry = "LC_ALL=ru_RU.UTF-8";
    if (localeMade) options.env.push_back("LOCPATH=" + locales.path);
    // Wide enough for the diagnostic to take one row.
    options.cols = 160;
    RunResult r = harness::Run(options);
    EXPECT_EQ(r.exitCode, 1) << r.screen.Dump() << r.err;
    std::string line;
    if (console) {
      int row = r.screen.FindRow("vormast: cannot open ");
      ASSERT_GE(row, 0) << r.screen.Dump();
      line = r.screen.Text(row);
    } else {
      std::size_t at = r.err.find("vormast: cannot open ");
      ASSERT_NE(at, std::string::npos) << r.err;
      line = r.err.substr(at, r.err.find("\r\n", at) - at);
    }
    EXPECT_TRUE(RussianWords(line, file)) << line;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// The console as the program leaves it, read back from inside it by
// console_probe.exe: every cell's attribute, the console's attribute, the
// keys still waiting.

namespace {

struct ProbeReport {
  bool complete = false;
  unsigned exitCode = 0;
  int attribute = -1;
  int cursorRow = -1;
  int cursorCol = -1;
  int inputEvents = -1;
  std::vector<std::vector<int>> rows;
  std::vector<std::string> texts;  // each row's characters, blanks at the end cut
  std::string text;  // the report as printed, for failure messages
};

ProbeReport ReadProbe(const std::string& out) {
  ProbeReport report;
  std::size_t start = out.find("probe exit ");
  if (start == std::string::npos) return report;
  report.text = out.substr(start);
  std::istringstream lines(report.text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string probe, what;
    words >> probe >> what;
    if (what == "exit") words >> report.exitCode;
    if (what == "attribute") words >> std::hex >> report.attribute;
    if (what == "cursor") words >> report.cursorRow >> report.cursorCol;
    if (what == "input") words >> report.inputEvents;
    if (what == "row") {
      int number;
      words >> number;
      std::vector<int> cells;
      for (int cell; words >> std::hex >> cell;) cells.push_back(cell);
      report.rows.push_back(cells);
    }
    if (what == "text") {
      int number;
      words >> number;
      std::string characters;
      std::getline(words, characters);
      report.texts.push_back(characters.empty() ? characters : characters.substr(1));
    }
  }
  report.complete = report.attribute >= 0 && report.inputEvents >= 0 && !report.rows.empty();
  return report;
}

// The probe's run of vormast.exe on `arguments` in a console whose
// attribute is `text`, the cell under the cursor `cell`, with `keys` waiting.
RunOptions ProbeOptions(const std::string& text, const std::string& cell, const std::string& keys,
                        std::vector<std::string> arguments) {
  std::vector<std::string> probe = {"run", text, cell, keys, WindowsPath(VORMAST_WINDOWS_EXE)};
  probe.insert(probe.end(), arguments.begin(), arguments.end());
  return Options(probe, VORMAST_WINDOWS_PROBE);
}

// Cells `from` to the end of row `row` all hold `attribute`.
void ExpectRowAttribute(const ProbeReport& report, std::size_t row, std::size_t from, int attribute) {
  ASSERT_LT(row, report.rows.size()) << report.text;
  const std::vector<int>& cells = report.rows[row];
  for (std::size_t col = from; col < cells.size(); ++col)
    ASSERT_EQ(cells[col], attribute) << "row " << row << " column " << col << "\n" << report.text;
}

// The start colour is the cell under the cursor, not the console's
// attribute: the screen is cleared in its foreground on black. At the close
// the console's attribute is the one it had, so text after the run ("after",
// written by the probe) shows in the colours from before the run, whether
// the run ended normally, on an I/O error or at a message.
TEST(WineConsole, ClearedInTheStartColourAndLeftInTheConsolesAttribute) {
  const struct {
    const char* what;
    unsigned exitCode;
    bool gameLogIsADirectory;
    bool argument;
  } cases[] = {
      {"a run with news", 0, false, true},
      {"an I/O stop", 5, true, true},
      {"the usage message", 1, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    harness::PutOneRise(dir, 6, 2);
    if (c.gameLogIsADirectory) std::filesystem::create_directory(dir.File("twgame.log"));
    std::vector<std::string> arguments;
    if (c.argument) arguments.push_back(WindowsPath(dir.path));
    // Light cyan on blue as the console's attribute; yellow on red under the cursor.
    RunResult r = harness::Run(ProbeOptions("1b", "4e", "-", arguments));
    ProbeReport report = ReadProbe(r.out);
    ASSERT_TRUE(report.complete) << r.out << r.screen.Dump();
    EXPECT_EQ(report.exitCode, c.exitCode) << r.screen.Dump() << r.err;
    EXPECT_EQ(report.attribute, 0x1b) << r.screen.Dump();
    // The bottom row, which no text reached, as the clear left it.
    ExpectRowAttribute(report, report.rows.size() - 1, 0, 0x0e);
    int after = r.screen.FindRow("after");
    ASSERT_GE(after, 0) << r.screen.Dump();
    int col = static_cast<int>(r.screen.Text(after).find("after"));
    for (int i = 0; i < 5; ++i) {
      const harness::Cell& cell = r.screen.At(after, col + i);
      EXPECT_EQ(cell.foreground, 11) << r.screen.Dump();
      EXPECT_EQ(cell.background, 1) << r.screen.Dump();
    }
  }
}

// With NO_COLOR set, no colour is ever set: the screen is cleared, and the
// run's text written, in the console's own attribute, which stays.
TEST(WineConsole, NoColorLeavesEveryCellInTheConsolesAttribute) {
  TempDir dir;
  harness::PutOneRise(dir, 6, 2);
  RunOptions options = ProbeOptions("1b", "4e", "-", {WindowsPath(dir.path)});
  options.env.push_back("NO_COLOR=1");
  RunResult r = harness::Run(options);
  ProbeReport report = ReadProbe(r.out);
  ASSERT_TRUE(report.complete) << r.out << r.screen.Dump();
  EXPECT_EQ(report.exitCode, 0u) << r.screen.Dump() << r.err;
  EXPECT_EQ(report.attribute, 0x1b);
  EXPECT_GE(r.screen.FindRow(harness::LogLine(6, "Planet 6")), 0) << r.screen.Dump();
  for (std::size_t row = 0; row < report.rows.size(); ++row) ExpectRowAttribute(report, row, 0, 0x1b);
}

// Rows that scroll in are blank in the attribute of the text that made them
// scroll (blue on black), both when a line end moves down from the bottom
// row and when a line as wide as the screen wraps there.
TEST(WineConsole, ScrolledInRowsTakeTheTextsAttribute) {
  Data d;
  for (int n = 1; n <= 12; ++n) d.Current(n, 5);
  harness::SetName(d.host, 12, std::string(24, 'w'));  // its log line takes 80 columns
  d.Put();
  RunOptions options = ProbeOptions("1b", "4e", "-", {WindowsPath(d.dir.path)});
  options.rows = 10;
  RunResult r = harness::Run(options);
  ProbeReport report = ReadProbe(r.out);
  ASSERT_TRUE(report.complete) << r.out << r.screen.Dump();
  EXPECT_EQ(report.exitCode, 0u) << r.screen.Dump() << r.err;
  ASSERT_EQ(report.rows.size(), 10u) << report.text;
  // Row 7 holds planet 12's line; row 8 came in with its wrap on the bottom
  // row, row 9 with the line end after it.
  EXPECT_EQ(r.screen.Text(7), harness::LogLine(12, std::string(24, 'w'))) << r.screen.Dump();
  ExpectRowAttribute(report, 8, 0, 0x01);
  ExpectRowAttribute(report, 9, 0, 0x01);
  // Planets 6 to 11 were written on rows that had scrolled in.
  for (std::size_t row = 1; row <= 6; ++row)
    ExpectRowAttribute(report, row, harness::LogLine(static_cast<int>(row) + 5, "Planet 1").size(), 0x01);
}

// Keys typed ahead are thrown away at a break, so that none reaches the
// command prompt after the run; the console's attribute is given back there too.
TEST(WineConsole, BreakDiscardsTypedAheadKeys) {
  TempDir dir;
  harness::WriteFile(dir.File("twdata.dat"), harness::MakeHostFile());
  RunOptions options = ProbeOptions("1b", "-", "dir", {WindowsPath(dir.path)});
  options.act = harness::BreakWhenBlocked("Quilden Reporter");
  options.act.inSession = true;
  RunResult r = harness::Run(options);
  ProbeReport report = ReadProbe(r.out);
  ASSERT_TRUE(report.complete) << r.out << r.screen.Dump();
  EXPECT_EQ(report.exitCode, 255u) << r.screen.Dump() << r.err;
  EXPECT_EQ(report.inputEvents, 0) << report.text;
  EXPECT_EQ(report.attribute, 0x1b) << report.text;
}

// A not-found message whose folder name is in characters of two cells or of
// a mark wraps by the cells a terminal gives them: in the console (read back
// by the probe; Wine's gives a wide character one cell of its buffer) and on
// the terminal that shows it, the rows break where they do on Linux, and a
// wide character that would cross the right edge starts the next row.
// Beyond 16 bits a wide character is its surrogate pair (Wine's console
// host shows each half as a replacement glyph); a mark is composed with the
// letter before it, or left out where no character is both.
TEST(WineNames, MessagesWrapByTheCellsOfEachCharacter) {
  const struct {
    const char* what;
    std::string piece;     // repeated to make the folder's name
    int count;
    int cells;             // of one piece
    std::string held;      // the piece as the console holds it
    std::string shown;     // and as the terminal shows it
  } cases[] = {
      {"CJK", "\u904A", 30, 2, "\u904A", "\u904A"},
      {"an emoji beyond 16 bits", "\U0001F600", 30, 2, "\U0001F600", "\uFFFD\uFFFD"},
      {"e and a combining acute", "e\u0301", 60, 1, "\u00E9", "\u00E9"},
      {"x and a combining acute, which compose to nothing", "x\u0301", 60, 1, "x", "x"},
  };
  auto pieces = [](const std::string& piece, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += piece;
    return out;
  };
  const std::string rest = "\\twdata.dat\" not found.";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir top;
    const std::string head = "File \"" + WindowsPath(top.path) + "\\";
    // With pieces of two cells, a lead that leaves an odd number of cells on
    // the row, so that one piece crosses the edge.
    const std::string lead = c.cells == 2 && (80 - head.size()) % 2 == 0 ? "x" : "";
    const std::string name = lead + pieces(c.piece, c.count);
    std::filesystem::create_directory(top.File(name));
    const int onFirstRow = (80 - static_cast<int>(head.size() + lead.size())) / c.cells;
    ASSERT_LT(onFirstRow, c.count);

    RunResult r = harness::Run(ProbeOptions("-", "-", "-", {WindowsPath(top.File(name))}));
    ProbeReport report = ReadProbe(r.out);
    ASSERT_TRUE(report.complete) << r.out << r.screen.Dump();
    EXPECT_EQ(report.exitCode, 1u) << r.screen.Dump() << r.err;
    std::size_t row = 0;
    while (row < report.texts.size() && report.texts[row].rfind(head, 0) != 0) ++row;
    ASSERT_LT(row + 1, report.texts.size()) << report.text;
    EXPECT_EQ(report.texts[row], head + lead + pieces(c.held, onFirstRow)) << report.text;
    EXPECT_EQ(report.texts[row + 1], pieces(c.held, c.count - onFirstRow) + rest) << report.text;

    int shown = RowStartingWith(r.screen, head);
    ASSERT_GE(shown, 0) << r.screen.Dump();
    EXPECT_EQ(Shown(r.screen, shown), head + lead + pieces(c.shown, onFirstRow)) << r.screen.Dump();
    EXPECT_EQ(Shown(r.screen, shown + 1), pieces(c.shown, c.count - onFirstRow) + rest) << r.screen.Dump();
  }
}

// Closing the console window does not cut the run: the handler holds the
// close event until the run has finished and ended with its own exit code.
TEST(WineConsole, ClosingTheConsoleLeavesTheRunToFinish) {
  Data d;
  for (int n = 1; n <= 150; ++n) d.Current(n, 1);
  d.Put();
  RunResult r = harness::Run(Options({"close", WindowsPath(d.dir.path)}, VORMAST_WINDOWS_PROBE));
  EXPECT_EQ(r.exitCode, 0) << r.out << r.screen.Dump() << r.err;
  EXPECT_EQ(r.out.find("probe close returned"), std::string::npos) << r.out;
  std::string log;
  for (int n = 1; n <= 150; ++n) log += harness::LogLine(n, "Planet " + std::to_string(n)) + "\r\n";
  EXPECT_TRUE(d.Log() == log) << "twgame.log does not hold the 150 lines";
  std::string baseline = d.Baseline();
  for (int n = 1; n <= 150; ++n) EXPECT_EQ(harness::Slot(baseline, n), 1) << "planet " << n;
}

}  // namespace

// ---------------------------------------------------------------------------
// Files that are not what they seem: a device, a pipe, a baseline that
// appears during the first run, and the host file's time.

namespace {

// A run with news gives the host's file the present time, and leaves its
// bytes; a run without news leaves its time too.
TEST(WineFiles, NewsSetsTheHostFilesTime) {
  for (bool news : {true, false}) {
    SCOPED_TRACE(news ? "news" : "no news");
    TempDir dir;
    harness::PutOneRise(dir, 8, news ? 1 : 0);
    const std::string host = harness::ReadFile(dir.File("twdata.dat"));
    ASSERT_TRUE(harness::SetModifiedAt(dir.File("twdata.dat"), harness::kLongAgo));
    std::int64_t before = static_cast<std::int64_t>(std::time(nullptr));
    RunResult r = RunExe({WindowsPath(dir.path)});
    std::int64_t after = static_cast<std::int64_t>(std::time(nullptr));
    EXPECT_EQ(r.exitCode, 0) << r.screen.Dump() << r.err;
    std::int64_t time = harness::ModifiedAt(dir.File("twdata.dat")) / 1000000000;
    if (news) {
      EXPECT_GE(time, before - 1);
      EXPECT_LE(time, after + 1);
    } else {
      EXPECT_EQ(time, harness::kLongAgo);
    }
    EXPECT_TRUE(harness::ReadFile(dir.File("twdata.dat")) == host);
  }
}

// The disk full as the system reports it (Windows error 112, here from
// Linux's /dev/full as the game log) is error 101; the rise stays pending.
TEST(WineFiles, DiskFullIsError101) {
  TempDir dir;
  harness::PutOneRise(dir, 3, 2);
  ASSERT_EQ(symlink("/dev/full", dir.File("twgame.log").c_str()), 0) << std::strerror(errno);
  RunOptions options = WithoutConsole({WindowsPath(dir.path)});
  RunResult r = harness::Run(options);
  EXPECT_EQ(r.exitCode, 101) << r.out << r.err;
  ASSERT_GE(r.out.size(), 2u) << r.err;
  EXPECT_TRUE(harness::IsReport(r.out.substr(0, r.out.size() - 2), 101)) << r.out;
  EXPECT_NE(r.err.find("(Windows error 112)"), std::string::npos) << r.err;
  EXPECT_EQ(harness::Slot(harness::ReadFile(dir.File("vormast.dat")), 3), 0);
}

// A pipe given as the game log is written to and never read, cut or flushed
// as a disk file would be: the line goes through it whole and the run ends well.
TEST(WineFiles, PipeAsTheGameLog) {
  TempDir dir;
  harness::PutOneRise(dir, 5, 4);
  // Held open for reading and writing, so that the program's open never
  // waits, and read after the run. What is in it already stays there.
  harness::Fifo log(dir.File("twgame.log"));
  ASSERT_GE(log.fd, 0);
  const std::string before = "before\x1a";
  ASSERT_EQ(write(log.fd, before.data(), before.size()), static_cast<ssize_t>(before.size()));
  RunResult r = RunExe({WindowsPath(dir.path)});
  EXPECT_EQ(r.exitCode, 0) << r.screen.Dump() << r.out << r.err;
  EXPECT_EQ(log.Take(), before + harness::LogLine(5, "Planet 5") + "\r\n");
  EXPECT_EQ(harness::ReadFile(dir.File("twopeng.dat")), harness::NewsText("Planet 5") + "\r\n");
  EXPECT_EQ(harness::Slot(harness::ReadFile(dir.File("vormast.dat")), 5), 4);
}

// The calls of a run as Wine's relay trace of kernel32 shows them, as steps
// on the data files: "write F" (WriteFile) and "flush F" (FlushFileBuffers),
// F a file's name, each handle known by the CreateFileW that returned it.
std::vector<std::string> FileSteps(const std::string& relay) {
  std::vector<std::string> steps;
  std::map<std::string, std::string> names;  // handle -> file name
  std::string opening;
  std::istringstream lines(relay);
  for (std::string line; std::getline(lines, line);) {
    std::size_t call = line.find("Call KERNEL32.");
    std::size_t ret = line.find("Ret  KERNEL32.CreateFileW() retval=");
    if (ret != std::string::npos) {
      std::string handle = line.substr(ret + 35, line.find(' ', ret + 35) - ret - 35);
      if (!opening.empty()) names[handle] = opening;
      opening.clear();
      continue;
    }
    if (call == std::string::npos) continue;
    std::size_t open = line.find('(', call);
    std::string function = line.substr(call + 14, open - call - 14);
    std::string first = line.substr(open + 1, line.find_first_of(",)", open) - open - 1);
    if (function == "CreateFileW") {
      std::size_t quote = line.find("L\"", open);
      std::size_t end = line.find('"', quote + 2);
      std::string path = quote == std::string::npos ? std::string() : line.substr(quote + 2, end - quote - 2);
      opening = path.substr(path.rfind('\\') + 1);
    } else if ((function == "WriteFile" || function == "FlushFileBuffers") && names.count(first)) {
      steps.push_back((function == "WriteFile" ? "write " : "flush ") + names[first]);
    }
  }
  return steps;
}

// The journal and the commit in the order that keeps each rise once through
// a power cut, as the system sees the calls: the journal written and
// flushed before the first line; every line; both news files flushed
// before the slots are written; the baseline flushed before the journal is
// marked done. A build whose flushes did nothing would lack them here.
TEST(WineJournal, FlushesInTheOrderThatKeepsEachRiseOnce) {
  Data d;
  d.Current(3, 1);
  d.Current(7, 1);
  d.Put();
  RunOptions options = WithoutConsole({WindowsPath(d.dir.path)});
  for (std::string& entry : options.env)
    if (entry.rfind("WINEDEBUG=", 0) == 0) entry = "WINEDEBUG=+relay";
  RunResult r = harness::Run(options);
  ASSERT_EQ(r.exitCode, 0) << r.out;
  std::vector<std::string> steps;
  for (const std::string& step : FileSteps(r.err))
    if (step.find("vormast.lck") == std::string::npos && step.find("twdata.dat") == std::string::npos)
      steps.push_back(step);
  const std::vector<std::string> expected = {
      "write vormast.jnl", "flush vormast.jnl",
      "write twgame.log", "write twopeng.dat", "write twgame.log", "write twopeng.dat",
      "flush twgame.log", "flush twopeng.dat",
      "write vormast.dat", "flush vormast.dat",
      "write vormast.jnl",  // marked done
  };
  EXPECT_EQ(steps, expected);
  EXPECT_EQ(d.Log(),
            harness::LogLine(3, "Planet 3") + "\r\n" + harness::LogLine(7, "Planet 7") + "\r\n");
}

// Kills the process whose command line holds `mark` (the run of one test,
// by its data directory's unique path), as a power switch would end it.
void KillRunOf(const std::string& mark) {
  for (const auto& [pid, args] : harness::CommandLines())
    for (const std::string& arg : args)
      if (arg.find(mark) != std::string::npos) {
        kill(pid, SIGKILL);
        break;
      }
}

// A run killed in the middle of its news (twopeng.dat a pipe kept full, so
// the run waits in its first write there, after planet 3's line went to
// the game log) is finished by the next run from its journal, each rise
// once: the game log has planet 3's line, found and not written again, and
// gets the others; the pipe, which keeps no record, gets every line, none
// of which reached it; every slot is recorded.
TEST(WineJournal, KilledRunIsFinishedOnceByTheNext) {
  Data d;
  for (int planet : {3, 5, 8}) d.Current(planet, 2);
  d.Put();
  harness::Fifo openg(d.File("twopeng.dat"));
  ASSERT_GE(openg.fd, 0);
  openg.Fill();

  RunOptions options = Options({WindowsPath(d.dir.path)});
  bool killed = false;
  options.onTerminalOutput = [&](const std::string& raw) {
    if (raw.find("(#3)") == std::string::npos) return false;
    // The line's echo is shown; its write to the full pipe cannot end.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    KillRunOf(WindowsPath(d.dir.path));
    killed = true;
    return true;
  };
  RunResult first = harness::Run(options);
  ASSERT_TRUE(killed) << first.screen.Dump();
  EXPECT_NE(first.exitCode, 0) << first.screen.Dump();
  EXPECT_EQ(d.Log(), harness::LogLine(3, "Planet 3") + "\r\n");
  EXPECT_EQ(harness::Slot(d.Baseline(), 3), 0);
  openg.Unfill();

  RunResult next = RunExe({WindowsPath(d.dir.path)});
  EXPECT_EQ(next.exitCode, 0) << next.screen.Dump() << next.err;
  std::string log;
  for (int planet : {3, 5, 8}) log += harness::LogLine(planet, "Planet " + std::to_string(planet)) + "\r\n";
  EXPECT_EQ(d.Log(), log);
  std::string expected;
  for (int planet : {3, 5, 8}) expected += harness::NewsText("Planet " + std::to_string(planet)) + "\r\n";
  EXPECT_EQ(openg.Take(), expected);
  std::string baseline = d.Baseline();
  for (int planet : {3, 5, 8}) EXPECT_EQ(harness::Slot(baseline, planet), 2) << "planet " << planet;
  // Nothing was left for a third run.
  RunResult third = RunExe({WindowsPath(d.dir.path)});
  EXPECT_EQ(third.exitCode, 0);
  EXPECT_EQ(d.Log(), log);
}

// Ctrl-C while the run waits in a write that cannot end (twopeng.dat a
// pipe kept full): the handler cancels the write, and the run takes the
// rise back and ends with "^C" and 255 within a second or so; the next run
// announces the rise once.
TEST(WineJournal, CtrlCDuringABlockedWriteTakesTheRiseBack) {
  TempDir dir;
  harness::PutOneRise(dir, 3, 2);
  harness::Fifo openg(dir.File("twopeng.dat"));
  ASSERT_GE(openg.fd, 0);
  openg.Fill();
  RunOptions options = Options({WindowsPath(dir.path)});
  options.act = harness::TypeWhenShown("(#3)", "\x03");
  RunResult r = harness::Run(options);
  EXPECT_EQ(r.exitCode, 255) << r.screen.Dump() << r.err;
  int row = r.screen.FindRow("^C");
  ASSERT_GE(row, 0) << r.screen.Dump();
  EXPECT_EQ(r.screen.Text(row), "^C") << r.screen.Dump();
  EXPECT_EQ(r.screen.Text(row + 1), "vormast: planet 3's news was taken back: the next run announces it")
      << r.screen.Dump();
  EXPECT_GE(r.secondsAfterAct, 0) << r.screen.Dump();
  EXPECT_LT(r.secondsAfterAct, 3.0) << r.screen.Dump();
  EXPECT_EQ(harness::ReadFile(dir.File("twgame.log")), "");
  EXPECT_EQ(harness::Slot(harness::ReadFile(dir.File("vormast.dat")), 3), 0);
  openg.Unfill();
  RunResult next = RunExe({WindowsPath(dir.path)});
  EXPECT_EQ(next.exitCode, 0) << next.screen.Dump() << next.err;
  EXPECT_EQ(openg.Take(), harness::NewsText("Planet 3") + "\r\n");
  EXPECT_EQ(harness::ReadFile(dir.File("twgame.log")), harness::LogLine(3, "Planet 3") + "\r\n");
}

// A "vormast.dat" that appears while the first run makes the baseline (a
// sysop copying one in) is replaced by the new one: the rename takes the
// name whether or not it is taken. The host file is a pipe here, so that the
// run waits for its records just after it has said it makes the baseline.
TEST(WineFiles, FirstRunReplacesABaselineThatAppeared) {
  TempDir dir;
  std::string host = harness::MakeHostFile();
  harness::SetLevel(host, 9, 7);
  harness::Fifo records(dir.File("twdata.dat"));
  ASSERT_GE(records.fd, 0);
  RunOptions options = Options({WindowsPath(dir.path)});
  options.onTerminalOutput = [&](const std::string& raw) {
    if (raw.find("Creating Quilden Report data file.") == std::string::npos) return false;
    harness::WriteFile(dir.File("vormast.dat"), std::string(302, '\x55'));
    // The planets' records, which the run reads from the pipe as they come:
    // once for the baseline, once for the scan after it.
    const std::string planets = host.substr(harness::PlanetOffset(1), 150 * 126);
    for (int read = 0; read < 2; ++read)
      EXPECT_EQ(write(records.fd, planets.data(), planets.size()), static_cast<ssize_t>(planets.size()));
    return true;
  };
  RunResult r = harness::Run(options);
  EXPECT_EQ(r.exitCode, 0) << r.screen.Dump() << r.out << r.err;
  std::string baseline = harness::ReadFile(dir.File("vormast.dat"));
  ASSERT_EQ(baseline.size(), 302u);
  EXPECT_EQ(harness::Slot(baseline, 0), 0);
  EXPECT_EQ(harness::Slot(baseline, 9), 7);
  EXPECT_EQ(harness::Slot(baseline, 10), 0);
  EXPECT_FALSE(harness::Exists(dir.File("vormast.dat.tmp")));
}

}  // namespace

// ---------------------------------------------------------------------------
// The lock file: held by another program, read-only, or no file at all.

namespace {

// Holds a lock on the whole of `path` (made when missing), as another run's
// lock would be seen by this one, until the end of its scope.
struct HeldLock {
  int fd = -1;
  explicit HeldLock(const std::string& path) {
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0) << path << ": " << std::strerror(errno);
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    EXPECT_EQ(fcntl(fd, F_SETLK, &whole), 0) << std::strerror(errno);
  }
  ~HeldLock() {
    if (fd >= 0) close(fd);
  }
};

// Ctrl-C while the run waits for another run's lock ends it at once, with
// 255, after it said what it waits for; nothing is announced. The key is
// typed half a second after the whole message is shown, when the run is in
// its wait (typed at once, it could land while the message is still being
// written, and a break is acted on at the end of any output).
TEST(WineLock, CtrlCDuringTheWaitStopsAtOnce) {
  TempDir dir;
  harness::PutOneRise(dir, 2, 1);
  HeldLock held(dir.File("vormast.lck"));
  RunOptions options = Options({WindowsPath(dir.path)});
  const std::string shown = " to finish.";
  // Called before the harness looks for the action's text in the same output.
  options.onTerminalOutput = [&](const std::string& raw) {
    if (raw.find(shown) == std::string::npos) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return true;
  };
  options.act = harness::TypeWhenShown(shown, "\x03");
  RunResult r = harness::Run(options);
  EXPECT_GE(r.screen.FindRow("Waiting for another run of the program, which holds"), 0) << r.screen.Dump();
  int row = ExpectBreakShown(r);
  EXPECT_EQ(r.screen.Text(row), "^C") << r.screen.Dump();
  EXPECT_GE(r.secondsAfterAct, 0) << r.screen.Dump();
  EXPECT_LT(r.secondsAfterAct, 3.0) << r.screen.Dump();
  EXPECT_FALSE(harness::Exists(dir.File("twgame.log")));
  EXPECT_EQ(harness::Slot(harness::ReadFile(dir.File("vormast.dat")), 2), 0);
}

// A lock file that cannot be opened at all (here a folder of that name) is
// told in one line on standard error, and the run goes on without the lock.
TEST(WineLock, NoLockFileIsToldInOneLine) {
  TempDir dir;
  RunResult r = RunWithAFolderAs(dir, "vormast.lck", 2);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::string start = "vormast: cannot lock " + WindowsPath(dir.path) + "\\vormast.lck: ";
  const std::string end = " (Windows error 5); going on without the lock\r\n";
  std::size_t at = r.err.find(start);
  ASSERT_NE(at, std::string::npos) << r.err;
  std::string line = r.err.substr(at, r.err.find('\n', at) + 1 - at);
  ASSERT_GE(line.size(), start.size() + end.size()) << line;
  EXPECT_EQ(line.substr(line.size() - end.size()), end) << line;
  EXPECT_EQ(r.err.find("cannot lock", at + start.size()), std::string::npos) << r.err;
  EXPECT_EQ(harness::ReadFile(dir.File("twgame.log")), harness::LogLine(2, "Planet 2") + "\r\n");
}

}  // namespace

// ---------------------------------------------------------------------------
// A read-only lock file. Root's rights pass over a file's read-only bits
// (which is how Wine keeps the read-only attribute), so as root the runs are
// made as user "nobody", with a Wine prefix of that user's own.

namespace {

using harness::kNobody;
using harness::kNogroup;
const std::string kSetpriv = "/usr/bin/setpriv";

struct UnprivilegedWine {
  std::unique_ptr<TempDir> home;           // HOME and the prefix, as root only
  std::vector<std::string> asUser;         // the command before a program's, as root only
  std::vector<std::string> env;            // the runs' environment
  std::string skip;                        // why the runs cannot be made, or empty

  UnprivilegedWine() {
    if (geteuid() != 0) {
      env = WineEnvironment();
      return;
    }
    if (access(kSetpriv.c_str(), X_OK) != 0) {
      skip = kSetpriv + " (util-linux) is missing: Wine cannot be run as an unprivileged user";
      return;
    }
    asUser = {kSetpriv, "--reuid=" + std::to_string(kNobody), "--regid=" + std::to_string(kNogroup),
              "--clear-groups"};
    if (Shell("true") != 0) {
      skip = "this process cannot take user nobody's identity (no CAP_SETUID here)";
      asUser.clear();
      return;
    }
    home = std::make_unique<TempDir>();
    const std::string prefix = home->File("prefix");
    mkdir(prefix.c_str(), 0755);
    for (const std::string& folder : {home->path, prefix})
      if (chown(folder.c_str(), kNobody, kNogroup) != 0) skip = "cannot give " + folder + " to user nobody";
    env = {"WINEPREFIX=" + prefix, "WINEDEBUG=-all", "LC_ALL=C.UTF-8", "HOME=" + home->path};
    // A server kept up between the runs, but not for ever should this
    // program die before it ends the server.
    if (skip.empty() && (Shell(std::string(WINESERVER) + " -p30") != 0 ||
        Shell(std::string(WINE64) + " wineboot -i >/dev/null 2>&1") != 0))
      skip = "Wine cannot make a prefix for user nobody in " + home->path;
  }
  ~UnprivilegedWine() {
    if (home) {
      Shell(std::string(WINESERVER) + " -k");
      Shell(std::string(WINESERVER) + " -w");
    }
  }
  UnprivilegedWine(const UnprivilegedWine&) = delete;
  UnprivilegedWine& operator=(const UnprivilegedWine&) = delete;

  // A shell command run as that user in the runs' environment.
  int Shell(const std::string& command) const {
    std::string line;
    for (const std::string& word : asUser) line += word + " ";
    line += "env";
    for (const std::string& entry : env) line += " " + entry;
    line += " WINEDLLOVERRIDES=mscoree,mshtml= " + command;
    return harness::Shell(line).status;
  }
};

// Two runs at once on a directory whose "vormast.lck" has the read-only
// attribute: the lock, opened for reading, still lets one scan at a time,
// so each line is in each file exactly once, and the attribute stays.
TEST(WineLock, ReadOnlyLockFileStillLocks) {
  UnprivilegedWine wine;
  if (!wine.skip.empty()) GTEST_SKIP() << wine.skip;
  // A copy of the program that the user can reach.
  TempDir programs;
  const std::string exe = programs.File("vormast.exe");
  harness::WriteFile(exe, harness::ReadFile(VORMAST_WINDOWS_EXE));
  chmod(exe.c_str(), 0755);
  for (int attempt = 1; attempt <= 3; ++attempt) {
    SCOPED_TRACE("try " + std::to_string(attempt));
    TempDir dir;
    harness::PutPendingRises(dir, Two);
    harness::WriteFile(dir.File("vormast.lck"), "");
    ASSERT_EQ(chmod(dir.File("vormast.lck").c_str(), 0444), 0);
    for (const char* name : {"", "twdata.dat", "vormast.dat", "vormast.lck"})
      harness::GiveToNobody(*name ? dir.File(name) : dir.path);
    if (wine.Shell("sh -c 'test -w \"$0\"' " + dir.File("vormast.lck")) == 0)
      GTEST_SKIP() << "the runs' user can write a file without write permission here";

    std::vector<std::string> argv = wine.asUser;
    argv.insert(argv.end(), {WINE64, exe, WindowsPath(dir.path)});
    std::vector<std::string> env = wine.env;
    env.push_back("PATH=/usr/bin:/bin");
    TempDir work;
    harness::DetachedResult results[2];
    harness::RunTwoAtOnce(argv, env, work.path, 120, results);
    ExpectEachRiseOnce(dir, results);
    for (const harness::DetachedResult& result : results)
      EXPECT_EQ(result.err.find("cannot lock"), std::string::npos) << result.err;
    struct stat lock {};
    ASSERT_EQ(stat(dir.File("vormast.lck").c_str(), &lock), 0);
    EXPECT_EQ(lock.st_mode & 0777, 0444u);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// qrdata.exe beside vormast.exe: its version, the command line split by the
// program's own rules, and only regular files read.

namespace {

const std::string kQrdataExe = (std::filesystem::path(VORMAST_WINDOWS_EXE).parent_path() / "qrdata.exe").string();

// qrdata.exe on `args`, with no console: its output streams are the harness's pipes.
RunOptions QrdataOptions(std::vector<std::string> args) {
  RunOptions options = WithoutConsole(std::move(args));
  options.args[0] = kQrdataExe;
  return options;
}

// A command line that reaches the program exactly as `line` is written, as
// from a batch file or the Run box: cmd.exe runs the line that a variable
// holds. (Wine quotes an argument it is given itself, and doubles the
// backslash before the closing quote, as a C runtime would have it.) With
// `console`, under the terminal as Options gives it; else with none.
RunOptions AsTyped(const std::string& line, bool console) {
  RunOptions options = console ? Options({"/c", "%QUILDEN_LINE%"}, "cmd") : WithoutConsole({});
  if (!console) options.args = {"cmd", "/c", "%QUILDEN_LINE%"};
  options.env.push_back("QUILDEN_LINE=" + line);
  return options;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

TEST(WineQrdata, VersionOnStandardOutput) {
  RunResult r = harness::Run(QrdataOptions({"--version"}));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "qrdata " VORMAST_VERSION "\r\nCopyright (c) 2026 the Quilden Reporter developers\r\n");
  EXPECT_EQ(r.err, "");
}

// A quoted data path that ends in its backslash, as a sysop types a folder
// name, names that folder for both programs, whatever its characters; and
// every argument after it reaches qrdata.exe, split by the same rules.
TEST(WineNames, AQuotedPathEndingInItsBackslash) {
  const std::string vormast = Quoted(WindowsPath(VORMAST_WINDOWS_EXE));
  const std::string qrdata = Quoted(WindowsPath(kQrdataExe));
  // Blanks alone; Cyrillic and CJK letters with blanks.
  const std::string names[] = {"dir with blank", "\u0418\u0433\u0440\u044b \u0438 \u0434\u0430\u043d\u043d\u044b\u0435",
                               "\u904a\u6232 \u8cc7\u6599"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    NamedFolder folder(name);
    std::string host = harness::MakeHostFile();
    harness::SetLevel(host, 3, 5);
    harness::WriteFile(folder.File("twdata.dat"), host);
    harness::WriteFile(folder.File("vormast.dat"), harness::MakeBaseline(std::vector<std::int16_t>(150, 0)));
    const std::string path = Quoted(folder.windows + "\\");

    RunResult pending = harness::Run(AsTyped(qrdata + " pending " + path, false));
    EXPECT_EQ(pending.exitCode, 0) << pending.err;
    EXPECT_EQ(pending.out, "3\tPlanet 3\t0\t5\r\n") << pending.err;
    RunResult set = harness::Run(AsTyped(qrdata + " set " + path + " 4 2", false));
    EXPECT_EQ(set.exitCode, 0) << set.out << set.err;
    EXPECT_EQ(harness::Level(harness::ReadFile(folder.File("twdata.dat")), 4), 2);

    RunResult run = harness::Run(AsTyped(vormast + " " + path, true));
    EXPECT_EQ(run.exitCode, 0) << run.screen.Dump() << run.err;
    EXPECT_EQ(run.screen.FindRow("not found"), -1) << run.screen.Dump();
    EXPECT_EQ(harness::ReadFile(folder.File("twgame.log")),
              harness::LogLine(3, "Planet 3") + "\r\n" + harness::LogLine(4, "Planet 4") + "\r\n");
  }
}

// A directory, a device or a pipe in a data file's place: refused at once
// with a message that says what it is, exit code 1, nothing read from it.
TEST(WineQrdata, OnlyRegularFilesServe) {
  using enum harness::NotRegular;
  const struct {
    std::vector<std::string> call;  // after the program's name; "@" the data directory
    const char* file;
    harness::NotRegular kind;
    const char* message;  // on standard error, "@" the data directory
  } cases[] = {
      {{"pending", "@"}, "twdata.dat", kDirectory, "cannot read @\\twdata.dat: it is a directory, not a regular file"},
      {{"pending", "@"}, "twdata.dat", kZero, "cannot read @\\twdata.dat: it is a device, not a regular file"},
      {{"pending", "@"}, "twdata.dat", kFifo, "cannot read @\\twdata.dat: it is a pipe, not a regular file"},
      {{"pending", "@"}, "vormast.dat", kDirectory,
       "cannot read @\\vormast.dat: it is a directory, not a regular file"},
      {{"show", "@"}, "vormast.dat", kZero, "cannot read @\\vormast.dat: it is a device, not a regular file"},
      {{"set", "@", "3", "7"}, "twdata.dat", kDirectory,
       "cannot read @\\twdata.dat: it is a directory, not a regular file"},
      {{"set", "@", "3", "7"}, "twdata.dat", kZero, "cannot read @\\twdata.dat: it is a device, not a regular file"},
      {{"make", "@"}, "twdata.dat", kDirectory, "cannot write @\\twdata.dat: it is a directory, not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call[0] + " with " + c.file + " as " + harness::Words(c.kind));
    TempDir dir;
    harness::PutOneRise(dir, 3, 5);
    ASSERT_TRUE(harness::PutInPlace(dir.File(c.file), c.kind));
    std::vector<std::string> call;
    for (const std::string& word : c.call) call.push_back(harness::Fill(word, WindowsPath(dir.path)));
    RunResult r = harness::Run(QrdataOptions(call));
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "qrdata: " + harness::Fill(c.message, WindowsPath(dir.path)) + "\r\n");
  }
}

}  // namespace
