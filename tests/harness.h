// End-to-end test harness: runs the built program under a pseudo-terminal of
// a known size (or with no terminal at all), renders what it wrote with
// libvterm, and hands back the screen's cells, the exit code, standard output,
// standard error. Also builds data directories and host files in memory, and
// holds the helpers that the test programs share.
#pragma once

#include <sys/types.h>
#include <vterm.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace harness {

// The built binaries, from the build.
std::string ProgramPath();   // the stamped vormast
std::string QrdataPath();    // the companion tool
std::string StampPath();     // the stamping tool

// One screen cell as a PC screen would hold it: colours in PC numbering
// (0 black, 1 blue, 4 red, 7 light grey, 9 light blue, ...).
struct Cell {
  char32_t glyph;   // 0 for a cell never written
  int foreground;   // 0..15; 7 for the terminal's default
  int background;   // 0..7; 0 for the terminal's default
  bool blink;
};

struct Screen {
  int rows = 0;
  int cols = 0;
  std::vector<Cell> cells;  // rows * cols, row by row
  // The cursor after the run.
  int cursorRow = 0;
  int cursorCol = 0;

  const Cell& At(int row, int col) const { return cells[static_cast<std::size_t>(row * cols + col)]; }
  // The row's text as UTF-8, blanks (and never-written cells) at its end removed.
  std::string Text(int row) const;
  // The first row whose text contains `utf8`, or -1.
  int FindRow(std::string_view utf8) const;
  // The whole screen, one line per row, for failure messages.
  std::string Dump() const;
};

// What the terminal received, replayed through libvterm: the terminal's own
// view of each cell, for what a Screen's PC colours do not say (a colour the
// program set, or the terminal's default; every character a cell holds).
// Every run's Screen is read from one.
struct Replay {
  Replay(const std::string& raw, int rows, int cols);
  ~Replay();
  Replay(const Replay&) = delete;
  Replay& operator=(const Replay&) = delete;
  VTermScreenCell Cell(int row, int col) const;
  VTermPos Cursor() const;
  VTerm* vt;
  VTermScreen* screen;
};

enum class Terminal {
  kPty,   // a new session whose controlling terminal is a fresh pseudo-terminal
  kNone,  // a new session with no controlling terminal at all
};

// Something done at the terminal at a point of a run that the harness can
// see, with echo off for the whole run (the program's "^C" is its own).
// When: once the terminal has shown `shown` (from the start when empty);
// with `whenBlocked`, output is stopped (XOFF) at that point (before the
// program starts when `shown` is empty) and the harness acts only once the
// program is blocked writing to the terminal, then resumes output (XON).
// What: `keys` typed at the terminal ("\x03" is Ctrl-C) or, when `signal`
// is not 0, that signal sent to the program instead.
struct TerminalAction {
  std::string shown;
  bool whenBlocked = false;
  // Look for the blocked write in every process of the run's session, not
  // only the program's own (under Wine the console host writes to the
  // terminal on the program's behalf).
  bool inSession = false;
  std::string keys;
  int signal = 0;
  bool Given() const { return !keys.empty() || signal != 0; }
};
// A break (Ctrl-C, or `signal` when not 0) once the program is blocked
// writing to the terminal, whose output is stopped once it has shown
// `shown` (before the program starts when `shown` is empty).
TerminalAction BreakWhenBlocked(std::string shown = "", int signal = 0);
// `keys` typed once the terminal has shown `shown`.
TerminalAction TypeWhenShown(std::string shown, std::string keys);

struct RunOptions {
  std::vector<std::string> args;   // arguments after the program's name
  std::string program;             // empty: ProgramPath()
  Terminal terminal = Terminal::kPty;
  int rows = 25;
  int cols = 80;
  // The terminal reports no size (0 rows, 0 columns), as one may that does
  // not know it; the screen is still drawn `rows` by `cols`.
  bool sizeUnknown = false;
  // Run as user "nobody" when the tests run as root (which ignores file
  // modes); the program is then run from a copy that "nobody" can reach.
  bool unprivileged = false;
  // Supplementary groups for the program, set when the tests run as root
  // and the program is not run as "nobody" (empty: as the test has them).
  std::vector<unsigned> groups;
  // RLIMIT_FSIZE in bytes, or -1 for none.
  long long fileSizeLimit = -1;
  // Extra environment entries "NAME=value"; the environment is otherwise
  // reduced to PATH and TERM=xterm. A TERM entry replaces the latter, and
  // "TERM" alone leaves TERM unset.
  std::vector<std::string> env;
  // Only a hang reaches it: a run takes milliseconds. When it passes, the
  // run's process group is killed and the result says timedOut.
  int timeoutSeconds = 10;
  // Called with every byte the terminal has received so far, after each
  // read from it, until it returns true: lets a test act at the point of a
  // run that the screen shows. It is called before `act` looks at the same
  // bytes.
  std::function<bool(const std::string& raw)> onTerminalOutput;
  // Typed at the terminal (echo off) before the program starts, once the
  // terminal holds it as input: keys the program must discard at a break
  // (see RunResult::typeAheadLeft). End it with "\r" to make it a line.
  std::string typeAhead;
  // What the harness does at the terminal during the run (nothing unless
  // `keys` or `signal` is set): a break, or keys typed.
  TerminalAction act;
};

struct RunResult {
  int exitCode = -1;   // -1 when killed by a signal
  int signal = 0;      // the signal that ended it, or 0
  bool timedOut = false;
  std::string out;     // standard output
  std::string err;     // standard error
  std::string raw;     // every byte the terminal received
  Screen screen;
  // Bytes typed at the terminal that were still unread when the run ended.
  int typeAheadLeft = 0;
  // How long the program ran on after the harness acted (RunOptions::act);
  // -1 when it never did.
  double secondsAfterAct = -1;
};

// Runs the program and waits for it. Whenever a run ends (also by a timeout
// or a failed assertion), its whole process group is killed; and should the
// test program itself die, a watchdog process kills the groups of its runs.
RunResult Run(const RunOptions& options);
// A run of a command under strace: only the calls in `calls` (a trace= set)
// on the `paths` (none: on every file) are traced, each descriptor with its
// file (-y), into `log`; each of `injections` is the value of an --inject= option.
struct Trace {
  std::string log = "/dev/null";
  std::string calls;
  std::vector<std::string> paths;
  std::vector<std::string> injections;
  // Follow the program's children (-f), so that each line starts with its pid.
  bool follow = true;
  // Stop only at the traced calls (--seccomp-bpf): faster, but a signal
  // injected at a call's entry is then lost.
  bool seccomp = false;
  // How many bytes of each string argument the log shows (-s); -1 leaves
  // strace's own default.
  int stringLimit = -1;
  // The tracer ignores the signals a terminal sends (--interruptible=never),
  // so that a Ctrl-C typed at the run's terminal ends only the program.
  bool ignoresBreaks = false;
  // The log is strace's table of the calls made, with their counts (-c),
  // rather than the calls.
  bool countsOnly = false;
};
extern const char* const kStrace;
// The environment entry a traced run needs: LeakSanitizer cannot run in a
// traced process.
extern const char* const kNoLeakCheck;
std::vector<std::string> TracedCommand(const Trace& trace, const std::vector<std::string>& command);
// The options for running the program with `args` under the trace.
RunOptions Traced(const Trace& trace, RunOptions options);
// Counted runs, for checking the calls of a test program's runs: with this
// variable set to a directory in the test program's environment, each run
// that Run or RunDetached starts of a program file named "vormast" (the
// program or a copy, not under strace already) goes through strace with
// countsOnly, its table in a new file in that directory. Runs whose action
// waits for a blocked write or sends a signal are not counted: the harness
// watches and signals the process it started, which would be the tracer.
extern const char* const kCallCountsVariable;
// `command` as a counted run, whose table file `owner` may write; `command`
// itself when the variable is not set or the command is not the program's.
std::vector<std::string> CountedCommand(const std::vector<std::string>& command, uid_t owner);

// Options for a run on `dataDir` whose standard output is its terminal too,
// as on a user's screen: the report line then shows among the cells.
RunOptions StandardOutputOnTheTerminal(const std::string& dataDir);
// A shell command line run with sh, standard input from /dev/null and the
// test program's own environment, its two output streams caught.
struct ShellResult {
  int status = -1;  // the exit code; -1 when a signal ended the shell
  std::string out;
  std::string err;
};
ShellResult Shell(const std::string& command);

// The numbers that start the items of section `title` in a manual page
// rendered as text lines (an item "N. ..." indented under the heading), in
// their order.
std::vector<int> NumberedItems(const std::vector<std::string>& lines, const std::string& title);

// Appends the UTF-8 form of a code point, as the harness reads screens.
void AppendUtf8(std::string& out, char32_t code);
// Bytes with the unprintable ones as \xNN, for failure messages.
std::string Escaped(const std::string& bytes);
// Shorthand: run the program under a 80x25 terminal with these arguments.
RunResult Run(std::vector<std::string> args);

// The line end of the news files.
extern const std::string kCrLf;
// The not-found stop's message for `dataPath` (which ends in its separator),
// and the reason it gives on standard error for the system's error `error`.
std::string NotFound(const std::string& dataPath);
std::string NotFoundReason(const std::string& dataPath, int error);
// `text` with every "@" made `dir`: how a table's rows name paths in the
// test's temporary directory.
std::string Fill(std::string text, const std::string& dir);

// The user and group of an unprivileged run.
extern const uid_t kNobody;
extern const gid_t kNogroup;

// A fresh directory under /tmp, removed with everything in it at the end of
// its scope. Readable and enterable by everyone (mode 0755).
struct TempDir {
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string path;       // without a closing slash
  std::string File(std::string_view name) const { return path + "/" + std::string(name); }
};

std::string ReadFile(const std::string& path);        // fails the test when unreadable
void WriteFile(const std::string& path, std::string_view bytes);
bool Exists(const std::string& path);
// A file's modification time in nanoseconds; fails the test when it has none.
long long ModifiedAt(const std::string& path);
// A time long past (2000-01-01), in seconds since the epoch: a file's time
// set to it shows any new mark.
constexpr long long kLongAgo = 946684800;
// Sets a file's access and modification times to `seconds` since the epoch;
// false, and a test failure, when it cannot.
bool SetModifiedAt(const std::string& path, long long seconds);

// One directory entry as a run could change it: its kind and mode, owner,
// modification time, and a file's bytes or a link's target.
struct Entry {
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  long long modified = 0;  // nanoseconds
  std::string bytes;
  bool operator==(const Entry&) const = default;
};
// The entry at `path` itself (a link is not followed); fails the test when
// there is none.
Entry Look(const std::string& path);
// A directory's entries by name, "." the directory itself.
using Snapshot = std::map<std::string, Entry>;
Snapshot TakeSnapshot(const std::string& dir);
// The entries of `dir` made, changed or removed since `before`, in words:
// empty when the directory is as it was.
std::string ChangesSince(const Snapshot& before, const std::string& dir);

// What a test puts in a data file's place where only a regular file may
// serve.
enum class NotRegular { kFifo, kZero, kDirectory };
// Its words: "a FIFO", "a link to /dev/zero", "a directory".
const char* Words(NotRegular kind);
// Replaces the file at `path` with a FIFO (mode 0666), a link to /dev/zero
// or a directory; false, and a test failure, when it cannot.
bool PutInPlace(const std::string& path, NotRegular kind);

// The program's bytes with the middle one changed: they fail the self-check.
std::string DamagedProgram();
// `bytes` as the executable "vormast" in `bin`; gives its path.
std::string PutProgram(const TempDir& bin, const std::string& bytes);
// A damaged copy of the program in `bin`: PutProgram of DamagedProgram.
std::string DamagedCopy(const TempDir& bin);
// Hands a file or directory (not recursively) to user "nobody" when root.
void GiveToNobody(const std::string& path);
// The names in a directory, sorted.
std::vector<std::string> Listing(const std::string& dir);

// Every cell of the row's first `length` columns shows `foreground` on
// `background`, without blink.
void ExpectColours(const Screen& screen, int row, int length, int foreground, int background = 0);

// What process `pid` (one of this test program's own) sleeps writing to: the
// path of the file (as /proc names it: "pipe:[N]" for a pipe) and the
// descriptor `fd`; empty when it does not sleep in a write.
std::string BlockedWriteTarget(pid_t pid, long* fd = nullptr);
// True when process `pid` sleeps in a write to a terminal.
bool BlockedWritingToTerminal(pid_t pid);
// Types bytes at a terminal's master side.
void Type(int terminal, std::string_view bytes);

// Pipes that hold a run: a write to a full pipe waits until a reader makes
// room.
//
// Fills the empty pipe `fd` (non-blocking) so that a write of more than
// `room` bytes waits, and a shorter one goes in at once: every page of the
// pipe full but the last, which lacks `room` bytes. Each page is written
// on its own, so that the last one alone has room. Returns what was put in.
std::string FillPipe(int fd, std::size_t room = 0);
// Everything left in the pipe `fd`: until its writers are gone or, when it
// is non-blocking, until it is empty.
std::string Drain(int fd);

// A named pipe made at `path` (mode 0644) and held open here for reading and
// writing, non-blocking, so that the program's open of it never waits and
// what it writes stays in the pipe; closed at the end of the scope.
struct Fifo {
  explicit Fifo(const std::string& path);
  ~Fifo();
  Fifo(const Fifo&) = delete;
  Fifo& operator=(const Fifo&) = delete;
  int fd = -1;        // -1 when it could not be made (the test has failed)
  std::string filler;  // what Fill put in
  // Fills the pipe: the program's next write to it waits.
  void Fill() { filler = FillPipe(fd); }
  // Takes exactly the filler out again, leaving what was written after it.
  void Unfill();
  // Everything in the pipe now.
  std::string Take() { return Drain(fd); }
};

// Drains pipe `fd` (non-blocking) in a thread of its own until Stop, as a
// reader that keeps up with every writer would.
struct PipeReader {
  explicit PipeReader(int fd);
  ~PipeReader();
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;
  // Everything the pipe got, once every write made before the call is read.
  std::string Stop();

 private:
  int fd_;
  std::string got_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// How the report line of a run error ends on this platform.
extern const std::string kReportLineEnd;

// The report line of a run error: "Runtime error NNN at XXXX:XXXX.", NNN
// `number` in three digits, the code location in upper-case hexadecimal,
// nothing before or after it.
bool IsReport(std::string_view text, int number);
// That report and its line end kReportLineEnd, nothing else.
bool IsReportLine(std::string_view text, int number);
// A test expectation: standard output `out` is the report line of `number`.
void ExpectReportLine(const std::string& out, int number);

// A run ended by Ctrl-C: not timed out, exit code 255, and a screen row that
// shows just "^C", whose number goes to `row`. Its failures are fatal: call
// it under ASSERT_NO_FATAL_FAILURE.
void ExpectBrokenRun(const RunResult& result, int& row);

// 16-bit little-endian signed numbers, as the data files hold them.
void PutInt16(std::string& bytes, std::size_t at, std::int16_t value);
std::int16_t GetInt16(const std::string& bytes, std::size_t at);

// Host file "twdata.dat" bytes: records 0 to 1551 + planets, every byte a
// non-zero filler, planet n named "Planet n" with citadel level 0.
std::string MakeHostFile(int planets = 150);
void SetLevel(std::string& host, int planet, std::int16_t level);
void SetName(std::string& host, int planet, std::string_view name);   // up to 109 bytes
void SetRawNameLength(std::string& host, int planet, unsigned char length);
std::int16_t Level(const std::string& host, int planet);
std::size_t PlanetOffset(int planet);   // byte offset of planet's record

// Baseline "vormast.dat" bytes: slot 0 holds 0, slot n levels[n - 1].
std::string MakeBaseline(const std::vector<std::int16_t>& levels);
std::int16_t Slot(const std::string& baseline, int n);
// Puts a data directory with one rise pending into `dir`: the host file of
// MakeHostFile with `planet` at `level`, and a baseline of 150 zeros.
void PutOneRise(const TempDir& dir, int planet, std::int16_t level);
// Puts 150 pending rises into `dir`: planet n named PendingRiseName(n) at
// level `level(n)` (above 0), over a baseline of zeros.
void PutPendingRises(const TempDir& dir, const std::function<std::int16_t(int)>& level);
// Long names (their lines, of 128 bytes and more, go out before their
// echo) among short ones.
std::string PendingRiseName(int n);
// After runs on PutPendingRises: both news files hold each rise's line
// exactly once, in planet order, and nothing else; every slot is recorded.
void ExpectEachPendingRiseOnce(const TempDir& dir, const std::function<std::int16_t(int)>& level);

// A data directory with a host file and a baseline, in a TempDir of its
// own: every planet at level 0 and stored 0 unless a test says otherwise.
// The files are written when the test calls Put.
struct Data {
  TempDir dir;
  std::string host = MakeHostFile();
  std::vector<std::int16_t> stored = std::vector<std::int16_t>(150, 0);

  void Stored(int planet, std::int16_t level) { stored[static_cast<std::size_t>(planet - 1)] = level; }
  void Current(int planet, std::int16_t level) { SetLevel(host, planet, level); }
  // Writes both files.
  void Put() const;
  // Writes the host file alone: the directory of a first run.
  void PutHost() const;
  std::string File(std::string_view name) const { return dir.File(name); }
  std::string Log() const { return Content("twgame.log"); }
  std::string Openg() const { return Content("twopeng.dat"); }
  std::string Baseline() const { return ReadFile(File("vormast.dat")); }
  // A missing file reads as "<none>", so that creating an empty one shows.
  std::string Content(std::string_view name) const;
  RunOptions Options() const;
  RunResult Run() const;
  // Runs as user "nobody", who is given the directory and the files named.
  RunResult RunAsNobody(std::initializer_list<const char*> files) const;
};

// Hands the directory and every entry in it to user "nobody" when root.
void GiveAllToNobody(const std::string& dir);

// The CR LF lines of a text (a news file, a manual in the Windows zip), in
// order and without their line ends; a test failure when the text does not
// end in a whole line.
std::vector<std::string> CrLfLines(const std::string& text);

// A news file's text less the end-of-file mark that a run removes before
// its first line: the first byte 26 among the last 128 bytes, and
// everything after it. TextAppend.EndOfFileMark (files_test) holds both
// this rule and the program's own removal to one table of cases.
std::string LessMark(const std::string& text);

// The two news texts for a planet name, exactly as the program writes them.
std::string NewsText(std::string_view name);
std::string LogLine(int planet, std::string_view name);

// A rise as the journal records it: the planet, its old and new level, and
// its two lines as appended, line ends included.
struct JournalRise {
  int planet;
  std::int16_t stored;
  std::int16_t level;
  std::string logLine;
  std::string opengLine;
};
// The bytes of a journal "vormast.jnl" in its documented format (version 1),
// made here rather than by the program's code, so that a test holds the
// program to the format: the news files' lengths where the lines begin, the
// rises, pending or done, and how many rises a pipe or device as the game
// log is known to have got.
std::string JournalBytes(std::uint64_t logStart, std::uint64_t opengStart, const std::vector<JournalRise>& rises,
                         bool pending = true, std::uint16_t logDelivered = 0);

}  // namespace harness
