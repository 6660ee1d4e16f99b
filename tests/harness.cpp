// The end-to-end harness: a child process on a fresh pseudo-terminal (or on
// none), its two output streams on pipes, and what it wrote to the terminal
// replayed through libvterm into PC-style cells.
#include "harness.h"

#include <zlib.h>

#include "detached.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace harness {

// User and group of the unprivileged runs. A test started as root has to leave that identity
// behind, since root is not held back by file modes; Run switches to these numbers in the child,
// and GiveToNobody hands files to them.
const uid_t kNobody = 65534;
const gid_t kNogroup = 65534;

namespace {

// The program maps PC colour c to ANSI colour kAnsi[c]; this is the way back.
constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Searches kAnsi for the value and returns its index: ANSI 4 stands at index 1, so it is PC colour
// 1. The table holds each of 0 to 7 once, so the final return serves only a number outside that
// range.
int PcColour(int ansi) {
  for (int pc = 0; pc < 8; ++pc)
    if (kAnsi[pc] == ansi) return pc;
  return ansi;
}


// Replays the whole byte stream into a terminal of the given size and copies its final state, so
// text that was overwritten or scrolled away is not in the result. The cells are stored row by
// row, which gives cell (row, col) the index row * cols + col.
Screen Render(const std::string& raw, int rows, int cols) {
  Screen screen;
  screen.rows = rows;
  screen.cols = cols;
  const Replay replay(raw, rows, cols);
  screen.cells.reserve(static_cast<std::size_t>(rows * cols));
  for (int row = 0; row < rows; ++row) {
    for (int col = 0; col < cols; ++col) {
      VTermScreenCell cell = replay.Cell(row, col);
      Cell out{};
      // libvterm marks the right half of a double-width character with -1 in chars[0]. It becomes
      // glyph 0, like an empty cell, and Screen::Text shows it as a space.
      out.glyph = cell.chars[0] == static_cast<uint32_t>(-1) ? 0 : static_cast<char32_t>(cell.chars[0]);
      // A default colour, or one given as RGB instead of by index, counts as PC colour 7 on
      // background 0. Indices from 8 up are the bright colours: 12 & 7 is 4, PcColour(4) is 1, so
      // the foreground becomes 9.
      if (VTERM_COLOR_IS_DEFAULT_FG(&cell.fg) || !VTERM_COLOR_IS_INDEXED(&cell.fg))
        out.foreground = 7;
      else if (cell.fg.indexed.idx < 8)
        out.foreground = PcColour(cell.fg.indexed.idx);
      else
        out.foreground = 8 + PcColour(cell.fg.indexed.idx & 7);
      // The background keeps only eight colours: a bright index loses its bright bit through & 7,
      // so 12 is read as 4 and gives PC colour 1.
      if (VTERM_COLOR_IS_DEFAULT_BG(&cell.bg) || !VTERM_COLOR_IS_INDEXED(&cell.bg))
        out.background = 0;
      else
        out.background = PcColour(cell.bg.indexed.idx & 7);
      out.blink = cell.attrs.blink != 0;
      screen.cells.push_back(out);
    }
  }
  VTermPos cursor = replay.Cursor();
  screen.cursorRow = cursor.row;
  screen.cursorCol = cursor.col;
  return screen;
}

// Puts a copy of the program where the unprivileged user can reach and execute it, even if the
// original lies below a directory closed to that user. mkdtemp makes its directory with mode 0700,
// hence the chmod. If no directory can be made, `dir` stays empty, the original path is returned,
// and Run has nothing to remove.
std::string CopyForNobody(const std::string& program, std::string& dir) {
  char pattern[] = "/tmp/vormast-run-XXXXXX";
  if (!mkdtemp(pattern)) {
    ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    return program;
  }
  dir = pattern;
  chmod(dir.c_str(), 0755);
  std::string copy = dir + "/vormast";
  std::error_code error;
  std::filesystem::copy_file(program, copy, error);
  if (error) ADD_FAILURE() << "copying " << program << ": " << error.message();
  chmod(copy.c_str(), 0755);
  return copy;
}


// The system call that the process sleeps in, with its first argument: false
// when it runs, or is gone.
bool SleepingCall(pid_t pid, long& number, long& firstArgument) {
  // The kernel writes the call's number in decimal and then its arguments in hexadecimal, as in "1
  // 0x3 0x7f...", which gives number 1 and first argument 3. A process blocked outside a system
  // call shows -1, which IsWriteCall does not match.
  std::string text;
  if (!ReadWhole("/proc/" + std::to_string(pid) + "/syscall", text)) return false;
  char* end = nullptr;
  number = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str() || *end != ' ') return false;  // "running", or nothing
  firstArgument = std::strtol(end, &end, 16);
  return true;
}

// Each of these calls takes the descriptor as its first argument. BlockedWriteTarget relies on
// that, so a call with another argument order must not be added here.
bool IsWriteCall(long number) { return number == SYS_write || number == SYS_pwrite64 || number == SYS_writev; }

// The session of a process, or -1 when it is gone.
long SessionOf(pid_t pid) {
  std::string stat;
  if (!ReadWhole("/proc/" + std::to_string(pid) + "/stat", stat)) return -1;
  // The command name stands in parentheses and may itself hold spaces and parentheses, as in "12
  // (a) b) S 1 12 12". Searching for the last one is what keeps the fields after it in step.
  std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  // After the command's closing parenthesis: state, parent, group, session.
  std::istringstream fields(stat.substr(close + 1));
  std::string state;
  long parent = 0, group = 0, session = -1;
  if (!(fields >> state >> parent >> group >> session)) return -1;
  return session;
}

// Every descendant of this program. Orphans of a run are handed to this
// program (PrepareRuns), so they stay among them.
std::vector<pid_t> Descendants() {
  // Walks the process tree with a list of parents still to be visited. The kernel lists children
  // per thread, so every entry of the task directory is read. A process that ends during the walk
  // is passed over, and this program itself is not in the result.
  std::vector<pid_t> found;
  std::vector<pid_t> parents{getpid()};
  while (!parents.empty()) {
    pid_t parent = parents.back();
    parents.pop_back();
    std::string base = "/proc/" + std::to_string(parent) + "/task";
    DIR* tasks = opendir(base.c_str());
    if (!tasks) continue;
    while (dirent* task = readdir(tasks)) {
      if (task->d_name[0] == '.') continue;
      std::string children;
      if (!ReadWhole(base + "/" + task->d_name + "/children", children)) continue;
      std::istringstream list(children);
      for (long child; list >> child;) {
        found.push_back(static_cast<pid_t>(child));
        parents.push_back(static_cast<pid_t>(child));
      }
    }
    closedir(tasks);
  }
  return found;
}

// True when any process of the session sleeps in a write to a terminal.
bool SessionBlockedInWrite(pid_t session) {
  // Run's child calls setsid, so its process id is also the number of its session. That is why Run
  // can pass the pid here and find a writer below a wrapper process as well.
  for (pid_t pid : Descendants())
    if (SessionOf(pid) == session && BlockedWritingToTerminal(pid)) return true;
  return false;
}

// The flag belongs to the open file description. Setting it on the read end of a pipe leaves the
// program's write end blocking, as a normal run would have it.
void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// One number makes two times comparable with a plain ==: 2 s and 5 ns become 2000000005.
long long Nanoseconds(const struct timespec& time) {
  return static_cast<long long>(time.tv_sec) * 1000000000LL + time.tv_nsec;
}

using Clock = std::chrono::steady_clock;

}  // namespace

// Built at start-up like kCrLf below. The order of such initialisers between source files is not
// fixed, so global objects elsewhere must not be computed from it; tests use it while they run.
const std::string kReportLineEnd = "\n";

// Picks the shortest of the four UTF-8 forms, with six bits in each continuation byte: U+2588
// takes the third branch and becomes E2 96 88.
void AppendUtf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Empty when the process is not sleeping in a write or its descriptor link cannot be read. `fd` is
// set as soon as a write call is recognised, even if reading the link then fails. For a pipe the
// kernel's link text is of the form "pipe:[number]", not a path.
std::string BlockedWriteTarget(pid_t pid, long* fd) {
  long number = 0, descriptor = -1;
  if (!SleepingCall(pid, number, descriptor) || !IsWriteCall(number)) return {};
  if (fd) *fd = descriptor;
  char target[4096];
  std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(descriptor);
  ssize_t length = readlink(link.c_str(), target, sizeof target);
  return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
}

// rfind with position 0 tests for a prefix, so "/dev/pts/7" matches while a file that merely has
// that text further along its path does not.
bool BlockedWritingToTerminal(pid_t pid) {
  std::string path = BlockedWriteTarget(pid);
  return path == "/dev/tty" || path.rfind("/dev/pts/", 0) == 0;
}

// Leaves exactly `room` bytes free, so that the next longer write must wait. The pipe has to be
// empty at the start, and `room` must not exceed its size because the subtraction is unsigned. The
// bytes written are returned, so a caller can tell them from what the program adds behind them.
std::string FillPipe(int fd, std::size_t room) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t size = static_cast<std::size_t>(fcntl(fd, F_GETPIPE_SZ));
  std::string filler;
  for (std::size_t left = size - room; left > 0;) {
    // A pipe's capacity is counted in pages, so whole pages are written to use each one fully.
    // With 65536 bytes, pages of 4096 and room 100, that is 15 pages and a last piece of 3996. The
    // letter changes with each page, which makes a lost or moved piece visible.
    std::string bytes(left < page ? left : page, static_cast<char>('a' + filler.size() / page % 26));
    ssize_t put = write(fd, bytes.data(), bytes.size());
    if (put <= 0) break;
    filler.append(bytes, 0, static_cast<std::size_t>(put));
    left -= static_cast<std::size_t>(put);
  }
  int queued = 0;
  EXPECT_EQ(ioctl(fd, FIONREAD, &queued), 0);
  EXPECT_EQ(static_cast<std::size_t>(queued), size - room) << "the pipe was not filled";
  return filler;
}

// Reads up to the end of file, which comes when the last writer has closed its end. A blocking
// descriptor therefore waits for the writers, while on a non-blocking one an empty pipe ends the
// loop with what was there.
std::string Drain(int fd) {
  std::string bytes;
  char chunk[4096];
  for (ssize_t got; (got = read(fd, chunk, sizeof chunk)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
  return bytes;
}

Fifo::Fifo(const std::string& path) {
  if (mkfifo(path.c_str(), 0644) != 0) {
    ADD_FAILURE() << "mkfifo " << path << ": " << std::strerror(errno);
    return;
  }
  // Opened for both directions, which on Linux returns at once without a partner. While this
  // descriptor is open the FIFO has a reader and a writer, so another process can open either end
  // without waiting and sees no end of file.
  fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) ADD_FAILURE() << "opening " << path << ": " << std::strerror(errno);
}

Fifo::~Fifo() {
  if (fd >= 0) close(fd);
}

// Takes out as many bytes as the filler has. The filler went in first and a pipe keeps its order,
// so what was written behind it stays queued. A read that yields nothing is repeated, so the
// filler must still be in the pipe when this is called.
void Fifo::Unfill() {
  char drop[4096];
  for (std::size_t left = filler.size(); left > 0 && fd >= 0;) {
    ssize_t got = read(fd, drop, left < sizeof drop ? left : sizeof drop);
    if (got > 0) left -= static_cast<std::size_t>(got);
  }
  filler.clear();
}

// The thread alone touches got_ until it is joined, so got_ needs no lock; only stop_ is shared
// while both sides run. The descriptor should be non-blocking, since a thread waiting inside read
// would not look at stop_. The thread holds `this`, so the object has to stay where it was built.
PipeReader::PipeReader(int fd) : fd_(fd) {
  thread_ = std::thread([this] {
    char buffer[4096];
    for (;;) {
      // A stop seen before a read that finds the pipe empty: every write
      // made before Stop has been read.
      bool last = stop_.load();
      ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n > 0) {
        got_.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      if (last) return;
      usleep(2000);
    }
  });
}

// Stop leaves the thread no longer joinable, so a reader that was stopped by hand is not joined a
// second time here.
PipeReader::~PipeReader() {
  if (thread_.joinable()) Stop();
}

// The join comes before got_ is read: it is what hands the bytes over from the thread. Call this
// once, since joining a finished handle again throws std::system_error.
std::string PipeReader::Stop() {
  stop_ = true;
  thread_.join();
  return got_;
}

// Writes a few bytes to the terminal's master side; a pty never takes fewer.
void Type(int terminal, std::string_view bytes) {
  if (write(terminal, bytes.data(), bytes.size()) < 0)
    ADD_FAILURE() << "typing at the terminal: " << std::strerror(errno);
}

// UTF-8 mode and the reset come before the input, because they decide how the bytes are decoded
// and which state they start from. The size is passed along, so zero bytes in the stream do not
// cut it short.
Replay::Replay(const std::string& raw, int rows, int cols) : vt(vterm_new(rows, cols)) {
  vterm_set_utf8(vt, 1);
  screen = vterm_obtain_screen(vt);
  vterm_screen_reset(screen, 1);
  if (!raw.empty()) vterm_input_write(vt, raw.data(), raw.size());
  vterm_screen_flush_damage(screen);
}

// The screen was obtained from vt and belongs to it, so it is released here too and needs no call
// of its own.
Replay::~Replay() { vterm_free(vt); }

VTermScreenCell Replay::Cell(int row, int col) const {
  VTermScreenCell cell{};
  vterm_screen_get_cell(screen, VTermPos{row, col}, &cell);
  return cell;
}

VTermPos Replay::Cursor() const {
  VTermPos cursor{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt), &cursor);
  return cursor;
}

std::string ProgramPath() { return VORMAST_BINARY; }
std::string QrdataPath() { return QRDATA_BINARY; }
std::string StampPath() { return STAMP_BINARY; }

// Finds the last cell that is neither empty nor a space, then encodes the cells before it. Empty
// cells inside the line become spaces. A glyph may take several bytes, so a byte offset in the
// result is not always a column.
std::string Screen::Text(int row) const {
  std::string text;
  int end = cols;
  while (end > 0) {
    char32_t glyph = At(row, end - 1).glyph;
    if (glyph != 0 && glyph != U' ') break;
    --end;
  }
  for (int col = 0; col < end; ++col) {
    char32_t glyph = At(row, col).glyph;
    AppendUtf8(text, glyph == 0 ? U' ' : glyph);
  }
  return text;
}

// Takes the topmost match, or gives -1. Rows are searched one at a time and without their trailing
// spaces, so text that wraps to the next row, or a search text that ends in the line's trailing
// spaces, is not found.
int Screen::FindRow(std::string_view utf8) const {
  for (int row = 0; row < rows; ++row)
    if (Text(row).find(utf8) != std::string::npos) return row;
  return -1;
}

std::string Screen::Dump() const {
  std::ostringstream out;
  for (int row = 0; row < rows; ++row) {
    out << (row < 10 ? " " : "") << row << "|" << Text(row) << "\n";
  }
  out << "cursor " << cursorRow << "," << cursorCol << "\n";
  return out.str();
}

// Plans a break for the moment the program sleeps in a terminal write. With `signal` 0 Run types
// the Ctrl-C key; otherwise it sends that signal and the key is not used. An empty `shown` stops
// the terminal before the program starts; with a text, the stop comes once that text has been
// output.
TerminalAction BreakWhenBlocked(std::string shown, int signal) {
  TerminalAction act;
  act.shown = std::move(shown);
  act.whenBlocked = true;
  act.keys = "\x03";
  act.signal = signal;
  return act;
}

// With an empty `shown` the keys are typed right after the fork, without waiting for output.
TerminalAction TypeWhenShown(std::string shown, std::string keys) {
  TerminalAction act;
  act.shown = std::move(shown);
  act.keys = std::move(keys);
  return act;
}

// Builds the command, the pipes and the terminal, forks, and then works in one poll loop that
// collects the three streams, carries out the action and enforces the deadline. The exit status is
// taken and the screen rendered after the loop. If a pipe, the terminal or the fork fails, the
// test is marked failed and a result without a run is returned.
RunResult Run(const RunOptions& options) {
  RunResult result;
  PrepareRuns();
  const int rows = options.rows;
  const int cols = options.cols;
  std::string program = options.program.empty() ? ProgramPath() : options.program;
  // Only root can change its user, so for other users the option has no effect and the program
  // runs as they are.
  const bool dropToNobody = options.unprivileged && geteuid() == 0;
  std::string copyDir;
  if (dropToNobody) program = CopyForNobody(program, copyDir);
  const auto deadline = Clock::now() + std::chrono::seconds(options.timeoutSeconds);

  // Everything the child needs is built before the fork.
  std::vector<std::string> argStrings;
  // PipeReader threads may be running at the fork. The child has only the forking thread, and a
  // memory lock held by another one would stay locked in it, so the strings and arrays must not be
  // left for the child to allocate.
  argStrings.push_back(program);
  for (const std::string& arg : options.args) argStrings.push_back(arg);
  const TerminalAction& act = options.act;
  // The action's watch and signal need the program's own process.
  if (!act.whenBlocked && act.signal == 0) argStrings = CountedCommand(argStrings, dropToNobody ? kNobody : geteuid());
  // CountedCommand puts strace in front when it counts, so a changed first word is the sign that
  // the run is traced.
  const bool counted = argStrings[0] != program;
  std::vector<char*> argv;
  // argv points into the strings themselves. From here on argStrings must not grow, as that could
  // move them and leave the pointers dangling; the same holds for envStrings and envp below.
  for (std::string& arg : argStrings) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const char* path = getenv("PATH");
  std::vector<std::string> envStrings;
  envStrings.push_back(std::string("PATH=") + (path ? path : "/usr/local/bin:/usr/bin:/bin"));
  // TERM=xterm unless the options give TERM, or "TERM" alone to leave it unset.
  bool termGiven = false;
  for (const std::string& entry : options.env) termGiven = termGiven || entry == "TERM" || entry.rfind("TERM=", 0) == 0;
  if (!termGiven) envStrings.push_back("TERM=xterm");
  for (const std::string& entry : options.env)
    if (entry != "TERM") envStrings.push_back(entry);
  if (counted) envStrings.push_back(kNoLeakCheck);
  std::vector<char*> envp;
  for (std::string& entry : envStrings) envp.push_back(entry.data());
  envp.push_back(nullptr);

  const std::vector<gid_t> groups(options.groups.begin(), options.groups.end());

  int outPipe[2];
  int errPipe[2];
  // Close-on-exec removes the original descriptors at the exec, while the copies that dup2 makes
  // stay open. The program then holds each stream just under its standard number, and closing that
  // brings the end of file.
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return result;
  }
  int master = -1;
  int slave = -1;
  char slaveName[256] = "";
  if (options.terminal == Terminal::kPty) {
    struct winsize size {};
    // Left at 0 by 0, the terminal reports no size to the program. The replay still uses `rows`
    // and `cols`, so these should match what the program assumes in that case.
    if (!options.sizeUnknown) {
      size.ws_row = static_cast<unsigned short>(rows);
      size.ws_col = static_cast<unsigned short>(cols);
    }
    if (openpty(&master, &slave, slaveName, nullptr, &size) != 0) {
      ADD_FAILURE() << "openpty: " << std::strerror(errno);
      return result;
    }
    // openpty does not set the flag. A master inherited by the program would keep the terminal
    // alive after the harness has closed its own side.
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    // Echo is off so that typed keys do not mix with the program's output: a "^C" on the screen
    // was then written by a program. NOFLSH keeps the interrupt key from discarding queued input
    // and output, ISIG turns that key into a signal, and IXON makes the XOFF and XON bytes typed
    // below stop and restart output.
    if (act.Given() || !options.typeAhead.empty()) {
      struct termios mode {};
      tcgetattr(slave, &mode);
      mode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL);
      mode.c_lflag |= NOFLSH | ISIG;
      mode.c_iflag |= IXON;
      tcsetattr(slave, TCSANOW, &mode);
    }
    if (!options.typeAhead.empty()) {
      Type(master, options.typeAhead);
      // The line discipline takes typed keys in asynchronously too: wait
      // until they are the terminal's input.
      int queued = 0;
      while (!(ioctl(slave, FIONREAD, &queued) == 0 && queued == static_cast<int>(options.typeAhead.size())) &&
             Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (queued != static_cast<int>(options.typeAhead.size())) ADD_FAILURE() << "the typed keys never arrived";
    }
    // Output is stopped before the program exists, so its very first write to the terminal will
    // block.
    if (act.Given() && act.whenBlocked && act.shown.empty()) {
      Type(master, "\x13");
      // The line discipline takes the XOFF in asynchronously: probe with a
      // non-blocking write until output is really stopped.
      int probe = open(slaveName, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      bool stopped = false;
      while (probe >= 0 && !stopped && Clock::now() < deadline) {
        // Stopped output refuses the byte with EAGAIN. The probe opened the terminal by name and
        // so has a file description of its own; its non-blocking flag does not reach the
        // descriptor that the program gets.
        if (write(probe, ".", 1) < 0 && errno == EAGAIN) {
          stopped = true;
          break;
        }
        // A dot that was accepted arrives at the master. It is read away here, or it would later
        // count as output of the program.
        char drop[64];
        SetNonBlocking(master);
        while (read(master, drop, sizeof drop) > 0) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      if (probe >= 0) close(probe);
      if (!stopped) ADD_FAILURE() << "the terminal's output could not be stopped";
    }
  }

  pid_t pid = fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return result;
  }
  if (pid == 0) {
    // The signal mask and ignored signals survive an exec. Without this reset the program would
    // inherit whatever the test program had set.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ, SIGQUIT, SIGCHLD}) signal(sig, SIG_DFL);
    // A file-size limit smaller than the tracer's table must not kill the
    // tracer: that run's table is lost instead. The program ignores SIGXFSZ
    // itself before its first write.
    if (counted && options.fileSizeLimit >= 0) signal(SIGXFSZ, SIG_IGN);
    // Makes the child leader of a new session and a new process group, both numbered by its pid.
    // Taking the controlling terminal below needs a session leader, and kill(-pid) and
    // SessionBlockedInWrite rely on the numbers.
    setsid();
    WatchGroupFromChild();
    int in;
    if (slave >= 0) {
      ioctl(slave, TIOCSCTTY, 0);
      in = slave;
    } else {
      in = open("/dev/null", O_RDONLY);
    }
    // Only the input is the terminal; both output streams go to pipes even when there is one. What
    // the program writes to the terminal itself thus arrives in `raw`, apart from `out` and `err`.
    dup2(in, STDIN_FILENO);
    dup2(outPipe[1], STDOUT_FILENO);
    dup2(errPipe[1], STDERR_FILENO);
    if (options.fileSizeLimit >= 0) {
      struct rlimit limit {};
      // The hard limit is lowered with the soft one, so an unprivileged program cannot raise it
      // again.
      limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(options.fileSizeLimit);
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (!groups.empty() && !dropToNobody && geteuid() == 0 && setgroups(groups.size(), groups.data()) != 0)
      _exit(126);
    if (dropToNobody) {
      // The order matters: once setuid has given up root, the process may no longer change its
      // groups. The exit code 126 tells a failed preparation from a failed exec, which is 127.
      if (setgroups(0, nullptr) != 0 || setgid(kNogroup) != 0 || setuid(kNobody) != 0) {
        static const char message[] = "harness: cannot become nobody\n";
        if (write(STDERR_FILENO, message, sizeof message - 1) < 0) _exit(126);
        _exit(126);
      }
    }
    // Returns only on failure. The message goes out through write, and _exit is used because exit
    // would flush output buffers copied from the test program and run its exit handlers in the
    // child.
    execve(argv[0], argv.data(), envp.data());
    static const char message[] = "harness: exec failed\n";
    if (write(STDERR_FILENO, message, sizeof message - 1) < 0) _exit(127);
    _exit(127);
  }
  // However this scope is left, the run's process group goes with it.
  struct Group {
    pid_t leader;
    // Set once the group has been ended in the normal way, so that the destructor does not act
    // again on a pid that the system may have given to another process.
    bool ended = false;
    int status = 0;
    ~Group() {
      if (!ended) EndGroup(leader);
    }
  } group{pid};

  // As long as this process holds a write end, its pipe gives no end of file and the loop below
  // would run into its deadline. For the same reason the slave is closed, since the master reports
  // the end only when the slave's last user is gone.
  close(outPipe[1]);
  close(errPipe[1]);
  if (slave >= 0) close(slave);
  int fds[3] = {master, outPipe[0], errPipe[0]};
  // Closed at the end: the master keeps the terminal's input queue readable.
  const int owned[3] = {master, outPipe[0], errPipe[0]};
  // Shares its index with `fds`: 0 is the terminal, 1 standard output, 2 standard error. A stream
  // that has ended is marked by -1 in `fds`.
  std::string* sinks[3] = {&result.raw, &result.out, &result.err};
  for (int fd : fds)
    if (fd >= 0) SetNonBlocking(fd);

  // The action: a break or keys, and XON after a break that waited for
  // the blocked write.
  Clock::time_point actedAt{};
  // XON follows the break and not the other way round: restarting output first could let the
  // blocked write finish before the break reaches the program. The time is taken last and starts
  // the count for secondsAfterAct.
  auto doAct = [&] {
    if (act.signal != 0)
      kill(pid, act.signal);
    else
      Type(master, act.keys);
    if (act.whenBlocked) Type(master, "\x11");
    actedAt = Clock::now();
  };

  bool exited = false;
  const bool acting = act.Given() && master >= 0;
  bool shown = !acting || act.shown.empty();
  bool waitingForBlock = acting && act.whenBlocked && act.shown.empty();
  bool outputWatched = !options.onTerminalOutput;
  // Keys for the program's start are typed as it starts.
  if (acting && shown && !act.whenBlocked) doAct();
  // After the exit, the streams are read to their end, which comes as soon
  // as the last process holding them is gone (under Wine, the console host
  // may still be drawing). One that lingers to the run's deadline is killed
  // with the group.
  Clock::time_point lingerDeadline{};
  bool lingerKilled = false;
  for (;;) {
    // The exit is noticed by looking once per round, so secondsAfterAct can be late by about one
    // poll wait.
    if (!exited && HasExited(pid)) {
      exited = true;
      if (actedAt != Clock::time_point{})
        result.secondsAfterAct = std::chrono::duration<double>(Clock::now() - actedAt).count();
      // At least three seconds are left for the streams, even if the program was killed at the
      // deadline itself.
      lingerDeadline = std::max(deadline, Clock::now() + std::chrono::seconds(3));
    }
    bool open = fds[0] >= 0 || fds[1] >= 0 || fds[2] >= 0;
    if (exited && !open) break;
    auto now = Clock::now();
    // The negative pid addresses the whole process group, so helpers that the program started in
    // it end as well.
    if (!exited && !result.timedOut && now >= deadline) {
      result.timedOut = true;
      kill(-pid, SIGKILL);
    }
    if (exited && !lingerKilled && now >= lingerDeadline) {
      // After this kill there are three more seconds. A process that has left the group can still
      // hold a stream open, and the second expiry ends the loop without waiting for it.
      lingerKilled = true;
      kill(-pid, SIGKILL);
      lingerDeadline = now + std::chrono::seconds(3);
    } else if (exited && lingerKilled && now >= lingerDeadline) {
      break;
    }
    if (waitingForBlock) {
      // A program that ends without ever blocking leaves the action undone, and secondsAfterAct
      // keeps its initial value.
      if (exited) {
        waitingForBlock = false;
      } else if (BlockedWritingToTerminal(pid) || (act.inSession && SessionBlockedInWrite(pid))) {
        waitingForBlock = false;
        doAct();
      }
    }
    struct pollfd polls[3];
    int count = 0;
    int which[3];
    for (int i = 0; i < 3; ++i) {
      if (fds[i] < 0) continue;
      polls[count] = {fds[i], POLLIN, 0};
      which[count++] = i;
    }
    // Neither an exit nor a blocked write wakes poll, so its time limit sets how often they are
    // looked for: every 2 ms while a block is awaited, otherwise every 10 ms. With all streams
    // ended, count is 0 and the call is a plain sleep.
    poll(polls, static_cast<nfds_t>(count), waitingForBlock ? 2 : 10);
    for (int k = 0; k < count; ++k) {
      if (!(polls[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      int i = which[k];
      for (;;) {
        char buffer[4096];
        ssize_t got = read(fds[i], buffer, sizeof buffer);
        if (got > 0) {
          sinks[i]->append(buffer, static_cast<std::size_t>(got));
          continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno == EAGAIN) break;
        // End of file, or EIO from the master once the terminal's last user is gone.
        fds[i] = -1;
        break;
      }
      // The callback gets all terminal output so far, not just the new part, and is called after
      // each batch until it returns true.
      if (i == 0 && !outputWatched) outputWatched = options.onTerminalOutput(result.raw);
      // The whole output is searched, so a text split between two reads is found. It is compared
      // with raw bytes: an escape sequence in the middle of the text on the screen would prevent
      // the match.
      if (i == 0 && !shown && result.raw.find(act.shown) != std::string::npos) {
        shown = true;
        if (act.whenBlocked) {
          // The XOFF is typed only after the text has come out; the next round then begins to look
          // for the write that blocks on it.
          Type(master, "\x13");
          waitingForBlock = true;
        } else {
          doAct();
        }
      }
    }
  }
  int status = EndGroup(pid);
  group.ended = true;
  // What was typed and never read stays in the terminal's input queue, which
  // outlives the program while this side holds the master.
  if (master >= 0 && slaveName[0]) {
    int look = open(slaveName, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    int queued = 0;
    if (look >= 0 && ioctl(look, FIONREAD, &queued) == 0) result.typeAheadLeft = queued;
    if (look >= 0) close(look);
  }
  for (int fd : owned)
    if (fd >= 0) close(fd);

  if (WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  if (!copyDir.empty()) {
    std::error_code error;
    std::filesystem::remove_all(copyDir, error);
  }
  result.screen = Render(result.raw, rows, cols);
  return result;
}

const char* const kStrace = "/usr/bin/strace";
// LeakSanitizer cannot work in a process that is already traced, so its check is turned off for
// runs under strace.
const char* const kNoLeakCheck = "ASAN_OPTIONS=detect_leaks=0";

// Puts strace and its options before the command. The log goes to a file, so the traced program's
// standard error stays its own.
std::vector<std::string> TracedCommand(const Trace& trace, const std::vector<std::string>& command) {
  std::vector<std::string> args = {kStrace, "-qq", "-o", trace.log};
  // A table of counts names no descriptor, and strace says so if asked to.
  args.push_back(trace.countsOnly ? "-c" : "-y");
  if (trace.follow) args.push_back("-f");
  if (trace.seccomp) args.push_back("--seccomp-bpf");
  if (trace.stringLimit >= 0) args.insert(args.end(), {"-s", std::to_string(trace.stringLimit)});
  // A break typed at the terminal goes to the whole foreground group, strace included. With this
  // option strace holds it back and goes on tracing until the program has ended.
  if (trace.ignoresBreaks) args.push_back("--interruptible=never");
  if (!trace.calls.empty()) args.insert(args.end(), {"-e", "trace=" + trace.calls});
  // The program reaches a data file by its own name, relative to the open
  // data directory: the tracer matches such a call by that name, and the
  // calls on the open file by its whole path.
  std::vector<std::string> names;
  // For "/tmp/x/twdata.dat" both that path and "twdata.dat" are given to -P, the bare name once
  // even if several directories share it. Paths below /proc get no bare name.
  for (const std::string& path : trace.paths) {
    args.insert(args.end(), {"-P", path});
    std::string::size_type slash = path.rfind('/');
    std::string name = slash == std::string::npos ? std::string() : path.substr(slash + 1);
    if (!name.empty() && path.rfind("/proc/", 0) != 0 &&
        std::find(names.begin(), names.end(), name) == names.end())
      names.push_back(name);
  }
  for (const std::string& name : names) args.insert(args.end(), {"-P", name});
  for (const std::string& injection : trace.injections) args.push_back("--inject=" + injection);
  // Ends strace's options, so words of the command that begin with a dash are not taken for them.
  args.push_back("--");
  args.insert(args.end(), command.begin(), command.end());
  return args;
}

const char* const kCallCountsVariable = "VORMAST_CALL_COUNTS";

// Wraps the command in a counting strace if the variable names a directory and the program's file
// is called "vormast"; "/bin/sh" is left alone. If the log cannot be made or given away, the plain
// command is returned, so counting does not stop a run from starting.
std::vector<std::string> CountedCommand(const std::vector<std::string>& command, uid_t owner) {
  const char* dir = getenv(kCallCountsVariable);
  if (!dir || !*dir || command.empty() || std::filesystem::path(command[0]).filename() != "vormast") return command;
  std::string log = std::string(dir) + "/calls-XXXXXX";
  int fd = mkstemp(log.data());
  if (fd < 0) return command;
  // mkstemp makes the file for its owner alone, while strace opens it after Run's child has
  // changed its user. The file must therefore belong to that user; -1 leaves the group as it is.
  bool given = fchown(fd, owner, static_cast<gid_t>(-1)) == 0;
  close(fd);
  if (!given) return command;
  Trace trace;
  trace.log = log;
  trace.countsOnly = true;
  trace.ignoresBreaks = true;
  return TracedCommand(trace, command);
}

// The former program becomes the first word after strace's options, followed by its own arguments.
// Options that apply to the process, such as the terminal and the limits, are kept and now apply
// to strace, which hands them down.
RunOptions Traced(const Trace& trace, RunOptions options) {
  std::vector<std::string> command = {options.program.empty() ? ProgramPath() : options.program};
  command.insert(command.end(), options.args.begin(), options.args.end());
  std::vector<std::string> traced = TracedCommand(trace, command);
  options.program = traced[0];
  options.args.assign(traced.begin() + 1, traced.end());
  options.env.push_back(kNoLeakCheck);
  return options;
}

RunOptions StandardOutputOnTheTerminal(const std::string& dataDir) {
  RunOptions options;
  options.program = "/bin/sh";
  // The program and directory are passed as $0 and $1, so their characters need no quoting. ">&0"
  // makes standard output a copy of the input, which is the terminal, and exec lets the program
  // keep the pid that Run watches.
  options.args = {"-c", "exec \"$0\" \"$1\" >&0", ProgramPath(), dataDir};
  return options;
}

// Starts below the line equal to `title` and stops at the first line that is neither empty nor
// indented. "  12. text" gives 12, while "  see 3. text" is passed over because something other
// than digits stands before the dot. Without the title the result is empty.
std::vector<int> NumberedItems(const std::vector<std::string>& lines, const std::string& title) {
  std::vector<int> numbers;
  auto at = std::find(lines.begin(), lines.end(), title);
  if (at == lines.end()) return numbers;
  for (++at; at < lines.end() && (at->empty() || (*at)[0] == ' '); ++at) {
    const std::string::size_type start = at->find_first_not_of(' ');
    const std::string::size_type dot = at->find(". ", start);
    if (start == std::string::npos || dot == std::string::npos || dot == start ||
        at->find_first_not_of("0123456789", start) != dot)
      continue;
    numbers.push_back(std::stoi(at->substr(start, dot - start)));
  }
  return numbers;
}

// The parentheses make the redirections cover every command in the line, not just the last. The
// captured files are read after the shell has ended and before TempDir removes them. Status -1
// means that the shell could not be run or did not exit normally.
ShellResult Shell(const std::string& command) {
  TempDir capture;
  std::string line = "(" + command + ") >" + capture.File("out") + " 2>" + capture.File("err") + " </dev/null";
  int raw = std::system(line.c_str());
  ShellResult result;
  result.status = raw != -1 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  result.out = ReadFile(capture.File("out"));
  result.err = ReadFile(capture.File("err"));
  return result;
}

// For failure messages: byte 26 is shown as \x1a. The loop variable is unsigned, since a signed
// char above 127 would be widened to a negative number and print more than two digits.
std::string Escaped(const std::string& bytes) {
  std::string shown;
  for (unsigned char byte : bytes) {
    if (byte >= 32 && byte < 127) {
      shown += static_cast<char>(byte);
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      shown += escape;
    }
  }
  return shown;
}

RunResult Run(std::vector<std::string> args) {
  RunOptions options;
  options.args = std::move(args);
  return Run(options);
}

const std::string kCrLf = "\r\n";

// The name is joined on directly, so `dataPath` must end with a slash.
std::string NotFound(const std::string& dataPath) { return "File \"" + dataPath + "twdata.dat\" not found."; }

std::string NotFoundReason(const std::string& dataPath, int error) {
  return "vormast: cannot open " + dataPath + "twdata.dat for reading and writing: " + std::strerror(error) + "\n";
}

// Replaces each "@" with `dir`: "@/a @" and "/t" give "/t/a /t". The search goes on behind the
// inserted text, so an "@" within `dir` is not replaced again and the loop ends.
std::string Fill(std::string text, const std::string& dir) {
  for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + dir.size()))
    text.replace(at, 1, dir);
  return text;
}

// Accepts the fixed head, two groups of four hexadecimal digits with a colon between them, and a
// full stop, as in "Runtime error 005 at 0002:000B.". Those are 9 + 1 characters after the head.
// The addresses themselves are not compared, and lower-case digits are refused.
bool IsReport(std::string_view text, int number) {
  char head[32];
  std::snprintf(head, sizeof head, "Runtime error %03d at ", number);
  std::string_view expected = head;
  if (text.size() != expected.size() + 10 || text.substr(0, expected.size()) != expected) return false;
  text.remove_prefix(expected.size());
  for (std::size_t i = 0; i < 9; ++i) {
    char c = text[i];
    bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
    if (i == 4 ? c != ':' : !hex) return false;
  }
  return text[9] == '.';
}

// The length test comes first because the subtraction after it is unsigned. Since IsReport checks
// the full length, text before the report or a second line fails too.
bool IsReportLine(std::string_view text, int number) {
  const std::size_t end = kReportLineEnd.size();
  return text.size() >= end && text.substr(text.size() - end) == kReportLineEnd &&
         IsReport(text.substr(0, text.size() - end), number);
}

void ExpectReportLine(const std::string& out, int number) {
  EXPECT_TRUE(IsReportLine(out, number)) << "standard output: [" << out << "]";
}

// `row` is set before the ASSERT, which leaves only this function. After a failure the caller may
// hold -1 and must check it before using it as a row.
void ExpectBrokenRun(const RunResult& result, int& row) {
  const Screen& s = result.screen;
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 255) << s.Dump();
  row = s.FindRow("^C");
  ASSERT_GE(row, 0) << s.Dump();
  EXPECT_EQ(s.Text(row), "^C");
}

// The mode is widened because mkdtemp's 0700 would keep the unprivileged runs out. If the
// directory cannot be made, `path` stays empty, which the destructor takes as nothing to remove.
TempDir::TempDir() {
  char pattern[] = "/tmp/vormast-test-XXXXXX";
  if (!mkdtemp(pattern)) {
    ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    return;
  }
  path = pattern;
  chmod(path.c_str(), 0755);
}

TempDir::~TempDir() {
  if (path.empty()) return;
  std::error_code error;
  // A test may leave a directory without write or search permission.
  for (auto it = std::filesystem::recursive_directory_iterator(path, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    // The iterator enters a directory only when it is advanced, so its mode is repaired just in
    // time. Links are left out because chmod follows them and would change a directory outside
    // this one.
    if (it->is_directory(error) && !it->is_symlink(error)) chmod(it->path().c_str(), 0755);
  }
  std::filesystem::remove_all(path, error);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << path;
    return {};
  }
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // The stream holds bytes back until it is closed, so a full device may show only then. The test
  // for failure has to come after this line.
  out.close();
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

// lstat looks at the name itself, so a link that leads nowhere counts as existing.
bool Exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

// Follows a link and gives the time of its target, whereas Look describes the link itself.
long long ModifiedAt(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(stat(path.c_str(), &status), 0) << path << ": " << std::strerror(errno);
  return Nanoseconds(status.st_mtim);
}

// `bytes` holds a regular file's content or a link's target. Other kinds are not opened, since
// reading a FIFO could wait without end; for them the mode, owner and time have to tell a change.
Entry Look(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(lstat(path.c_str(), &status), 0) << path << ": " << std::strerror(errno);
  Entry entry;
  entry.mode = status.st_mode;
  entry.uid = status.st_uid;
  entry.gid = status.st_gid;
  entry.modified = Nanoseconds(status.st_mtim);
  if (S_ISREG(status.st_mode)) entry.bytes = Slurp(path);
  if (S_ISLNK(status.st_mode)) {
    char target[4096];
    ssize_t length = readlink(path.c_str(), target, sizeof target);
    if (length > 0) entry.bytes.assign(target, static_cast<std::size_t>(length));
  }
  return entry;
}

// The directory is recorded as "." beside its entries, so a change of its own mode, owner or time
// is seen too. Subdirectories are recorded as entries, but not entered.
Snapshot TakeSnapshot(const std::string& dir) {
  Snapshot snapshot{{".", Look(dir)}};
  for (const std::string& name : Listing(dir)) snapshot[name] = Look(dir + "/" + name);
  return snapshot;
}

// Empty when nothing differs. Making or removing a file also alters the directory's own time, so "
// . changed;" can be expected beside " name made;".
std::string ChangesSince(const Snapshot& before, const std::string& dir) {
  Snapshot after = TakeSnapshot(dir);
  std::string changes;
  for (const auto& [name, entry] : after) {
    auto was = before.find(name);
    if (was == before.end())
      changes += " " + name + " made;";
    else if (!(was->second == entry))
      changes += " " + name + " changed;";
  }
  for (const auto& [name, entry] : before)
    if (after.find(name) == after.end()) changes += " " + name + " removed;";
  return changes;
}

// Sets the access time as well as the modification time, both to a whole second.
bool SetModifiedAt(const std::string& path, long long seconds) {
  const struct timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  if (utimensat(AT_FDCWD, path.c_str(), times, 0) == 0) return true;
  ADD_FAILURE() << "setting the time of " << path << ": " << std::strerror(errno);
  return false;
}

const char* Words(NotRegular kind) {
  switch (kind) {
    case NotRegular::kFifo: return "a FIFO";
    case NotRegular::kZero: return "a link to /dev/zero";
    case NotRegular::kDirectory: break;
  }
  return "a directory";
}

// Something that unlink can remove must already be at `path`. If it cannot be removed, nothing is
// put there and errno still tells why when the message is built.
bool PutInPlace(const std::string& path, NotRegular kind) {
  int made = unlink(path.c_str());
  if (made == 0)
    made = kind == NotRegular::kFifo   ? mkfifo(path.c_str(), 0666)
           : kind == NotRegular::kZero ? symlink("/dev/zero", path.c_str())
                                       : mkdir(path.c_str(), 0755);
  if (made == 0) return true;
  ADD_FAILURE() << "putting " << Words(kind) << " at " << path << ": " << std::strerror(errno);
  return false;
}

// Flips one bit in the middle byte, so the copy has the program's length and differs from it in
// that byte alone.
std::string DamagedProgram() {
  std::string bytes = ReadFile(ProgramPath());
  bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x01);
  return bytes;
}

std::string PutProgram(const TempDir& bin, const std::string& bytes) {
  std::string program = bin.File("vormast");
  WriteFile(program, bytes);
  // A file written through a stream gets no execute permission, so it is added here.
  chmod(program.c_str(), 0755);
  return program;
}

std::string DamagedCopy(const TempDir& bin) { return PutProgram(bin, DamagedProgram()); }

// Without root the run keeps the tests' own user, which owns these files already, so there is
// nothing to do. lchown changes a link itself and not the file it leads to.
void GiveToNobody(const std::string& path) {
  if (geteuid() != 0) return;
  if (lchown(path.c_str(), kNobody, kNogroup) != 0) ADD_FAILURE() << "chown " << path << ": " << std::strerror(errno);
}

// Sorted because a directory is read in no fixed order. Hidden files are included; "." and ".."
// are not.
std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) names.push_back(entry.path().filename());
  if (error) ADD_FAILURE() << "cannot list " << dir << ": " << error.message();
  std::sort(names.begin(), names.end());
  return names;
}

// The row may come straight from FindRow: its -1 is stopped here, before a cell is read.
void ExpectColours(const Screen& screen, int row, int length, int foreground, int background) {
  ASSERT_GE(row, 0) << screen.Dump();
  for (int col = 0; col < length && col < screen.cols; ++col) {
    const Cell& cell = screen.At(row, col);
    EXPECT_EQ(cell.foreground, foreground) << "row " << row << " col " << col << "\n" << screen.Dump();
    EXPECT_EQ(cell.background, background) << "row " << row << " col " << col << "\n" << screen.Dump();
    EXPECT_FALSE(cell.blink) << "row " << row << " col " << col;
  }
}

namespace {

// A planet's record: the name's length in byte 0, the name in bytes 1 to 109, and the level in
// bytes 110 and 111. The 14 bytes after that keep their filler.
constexpr std::size_t kRecordSize = 126;
constexpr int kFirstPlanetRecord = 1551;
constexpr std::size_t kLevelOffset = 110;
constexpr std::size_t kNameRoom = 109;

// Non-zero, and different from its neighbours, so a misplaced field shows.
char Filler(std::size_t offset) { return static_cast<char>(1 + offset % 251); }

// Keeps at most 255 bytes. A name of 255 bytes makes a news text of 11 + 255 + 39 = 305 bytes,
// which loses its last 50.
std::string Cut(std::string text) {
  if (text.size() > 255) text.resize(255);
  return text;
}

}  // namespace

// Low byte first: -2 is stored as FE FF. Both bytes must already exist in the string, as nothing
// is appended.
void PutInt16(std::string& bytes, std::size_t at, std::int16_t value) {
  auto bits = static_cast<std::uint16_t>(value);
  bytes[at] = static_cast<char>(bits & 0xFF);
  bytes[at + 1] = static_cast<char>(bits >> 8);
}

std::int16_t GetInt16(const std::string& bytes, std::size_t at) {
  // Going through unsigned char keeps a byte above 127 from being widened to a negative number and
  // spoiling the other half: 34 12 gives 0x1234.
  auto bits = static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                         (static_cast<unsigned char>(bytes[at + 1]) << 8));
  return static_cast<std::int16_t>(bits);
}

// Records count from zero, so planet 1 is record 1552 and starts at byte 1552 * 126 = 195552.
std::size_t PlanetOffset(int planet) {
  return static_cast<std::size_t>(planet + kFirstPlanetRecord) * kRecordSize;
}

// Ends with the last planet's record: 150 planets make 1702 * 126 = 214452 bytes. The filler is
// laid first and the names and levels over it, so a read at a wrong place yields filler rather
// than a believable zero.
std::string MakeHostFile(int planets) {
  std::string host(PlanetOffset(planets) + kRecordSize, '\0');
  for (std::size_t i = 0; i < host.size(); ++i) host[i] = Filler(i);
  for (int planet = 1; planet <= planets; ++planet) {
    SetName(host, planet, "Planet " + std::to_string(planet));
    SetLevel(host, planet, 0);
  }
  return host;
}

void SetLevel(std::string& host, int planet, std::int16_t level) {
  PutInt16(host, PlanetOffset(planet) + kLevelOffset, level);
}

// The whole name field is refilled first, so a shorter name leaves no remains of a longer one.
// Names over 109 bytes are cut, which keeps them out of the level behind the field.
void SetName(std::string& host, int planet, std::string_view name) {
  std::size_t at = PlanetOffset(planet);
  std::size_t length = name.size() < kNameRoom ? name.size() : kNameRoom;
  for (std::size_t i = 1; i <= kNameRoom; ++i) host[at + i] = Filler(at + i);
  host[at] = static_cast<char>(length);
  for (std::size_t i = 0; i < length; ++i) host[at + 1 + i] = name[i];
}

// Changes the length byte alone and so allows lengths that SetName would not write. Above 109 the
// stated name reaches into the level and the bytes behind it.
void SetRawNameLength(std::string& host, int planet, unsigned char length) {
  host[PlanetOffset(planet)] = static_cast<char>(length);
}

std::int16_t Level(const std::string& host, int planet) {
  return GetInt16(host, PlanetOffset(planet) + kLevelOffset);
}

// Level n stands at byte 2n. Slot 0 belongs to no planet and stays zero, so 150 levels take 302
// bytes.
std::string MakeBaseline(const std::vector<std::int16_t>& levels) {
  std::string baseline((levels.size() + 1) * 2, '\0');
  for (std::size_t n = 1; n <= levels.size(); ++n) PutInt16(baseline, n * 2, levels[n - 1]);
  return baseline;
}

// All stored levels are 0, and so are the host's except for `planet`, so at most that planet
// differs between the two files.
void PutOneRise(const TempDir& dir, int planet, std::int16_t level) {
  std::string host = MakeHostFile();
  SetLevel(host, planet, level);
  WriteFile(dir.File("twdata.dat"), host);
  WriteFile(dir.File("vormast.dat"), MakeBaseline(std::vector<std::int16_t>(150, 0)));
}

void Data::Put() const {
  PutHost();
  WriteFile(File("vormast.dat"), MakeBaseline(stored));
}

void Data::PutHost() const { WriteFile(File("twdata.dat"), host); }

// The marker keeps a missing file apart from an empty one when contents are compared.
std::string Data::Content(std::string_view name) const {
  return Exists(File(name)) ? ReadFile(File(name)) : "<none>";
}

RunOptions Data::Options() const {
  RunOptions options;
  options.args = {dir.path};
  return options;
}

// The qualification is needed: inside the class, the member Run hides the free functions of that
// name.
RunResult Data::Run() const { return harness::Run(Options()); }

// Just the named files change owner; the others keep theirs and may be closed to the program. The
// directory is given away too, so the program can make and rename files in it.
RunResult Data::RunAsNobody(std::initializer_list<const char*> files) const {
  for (const char* name : files) GiveToNobody(File(name));
  GiveToNobody(dir.path);
  RunOptions options = Options();
  options.unprivileged = true;
  return harness::Run(options);
}

void GiveAllToNobody(const std::string& dir) {
  for (const std::string& name : Listing(dir)) GiveToNobody(dir + "/" + name);
  GiveToNobody(dir);
}

// Every third name fills the whole field: 3 gives 109 times "D", while 4 gives "Planet 4". The
// lines thus vary in length, and the expected files can be computed from the number alone.
std::string PendingRiseName(int n) {
  return n % 3 == 0 ? std::string(109, static_cast<char>('A' + n % 26)) : "Planet " + std::to_string(n);
}

void PutPendingRises(const TempDir& dir, const std::function<std::int16_t(int)>& level) {
  std::string host = MakeHostFile();
  for (int n = 1; n <= 150; ++n) {
    SetName(host, n, PendingRiseName(n));
    SetLevel(host, n, level(n));
  }
  WriteFile(dir.File("twdata.dat"), host);
  WriteFile(dir.File("vormast.dat"), MakeBaseline(std::vector<std::int16_t>(150, 0)));
}

// Builds both text files as they should be, in planet order, and compares them whole, so a
// missing, doubled or misplaced line fails. The comparison is wrapped in EXPECT_TRUE to keep
// entire files out of the failure message; the sizes are compared first as a hint.
void ExpectEachPendingRiseOnce(const TempDir& dir, const std::function<std::int16_t(int)>& level) {
  std::string log;
  std::string openg;
  for (int n = 1; n <= 150; ++n) {
    log += LogLine(n, PendingRiseName(n)) + kCrLf;
    openg += NewsText(PendingRiseName(n)) + kCrLf;
  }
  std::string gotLog = ReadFile(dir.File("twgame.log"));
  std::string gotOpeng = ReadFile(dir.File("twopeng.dat"));
  EXPECT_EQ(gotLog.size(), log.size());
  EXPECT_TRUE(gotLog == log) << "twgame.log does not hold each rise's line once, in order";
  EXPECT_EQ(gotOpeng.size(), openg.size());
  EXPECT_TRUE(gotOpeng == openg) << "twopeng.dat does not hold each rise's line once, in order";
  std::string baseline = ReadFile(dir.File("vormast.dat"));
  for (int n = 1; n <= 150; ++n) EXPECT_EQ(Slot(baseline, n), level(n)) << "planet " << n;
}

std::int16_t Slot(const std::string& baseline, int n) {
  return GetInt16(baseline, static_cast<std::size_t>(n) * 2);
}

// Splits at each CR LF and leaves the line ends out: "a\r\nb\r\n" gives "a" and "b". Bytes behind
// the last line end are reported as a failure and are not returned as a line.
std::vector<std::string> CrLfLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t end; (end = text.find(kCrLf, at)) != std::string::npos; at = end + 2)
    lines.push_back(text.substr(at, end - at));
  EXPECT_EQ(at, text.size()) << "a partial line at the end: [" << Escaped(text.substr(at, 200)) << "]";
  return lines;
}

// Only the last 128 bytes are searched, and the first byte 26 among them cuts the text. In 300
// bytes the search starts at 172, so a mark at 171 stays and one at 172 cuts.
std::string LessMark(const std::string& text) {
  std::size_t from = text.size() >= 128 ? text.size() - 128 : 0;
  std::size_t mark = text.find('\x1a', from);
  return mark == std::string::npos ? text : text.substr(0, mark);
}

// Line ends and byte 26 in a name become spaces, so the name cannot split the line or act as an
// end-of-file mark. The spelling of the fixed words is part of the bytes compared and must not be
// corrected here alone.
std::string NewsText(std::string_view name) {
  std::string shown(name);
  for (char& c : shown)
    if (c == 10 || c == 13 || c == 26) c = ' ';
  return Cut("~2Planet ~1" + shown + "~2 finished contruction on it's citidel");
}

// The number is put before a text that was already cut, and the whole is cut again, so a very long
// name loses a few more bytes here than in the news line.
std::string LogLine(int planet, std::string_view name) {
  return Cut("(#" + std::to_string(planet) + ") " + NewsText(name));
}

namespace {

void Put16(std::string& bytes, unsigned value) {
  bytes += static_cast<char>(value & 0xFF);
  bytes += static_cast<char>((value >> 8) & 0xFF);
}

}  // namespace

// Layout: eight letters, a 16-bit 1, the pending byte, a zero byte, logDelivered, two zero bytes,
// the check sum at 16 to 19, the two starts at 20 to 35, the number of rises at 36, then the
// rises. All numbers are stored low byte first.
std::string JournalBytes(std::uint64_t logStart, std::uint64_t opengStart, const std::vector<JournalRise>& rises,
                         bool pending, std::uint16_t logDelivered) {
  std::string bytes = "QRJOURNL";
  Put16(bytes, 1);
  bytes += static_cast<char>(pending ? 1 : 0);
  bytes += '\0';
  Put16(bytes, logDelivered);
  Put16(bytes, 0);
  bytes.append(4, '\0');  // the check sum, below
  for (std::uint64_t start : {logStart, opengStart})
    for (int i = 0; i < 8; ++i) bytes += static_cast<char>((start >> (8 * i)) & 0xFF);
  Put16(bytes, static_cast<unsigned>(rises.size()));
  for (const JournalRise& rise : rises) {
    // Planet, stored level and new level take two bytes each; then come the log line and the news
    // line, each behind its 16-bit length, so "ab" is written as 02 00 61 62. A line must
    // therefore be shorter than 65536 bytes.
    Put16(bytes, static_cast<unsigned>(rise.planet));
    Put16(bytes, static_cast<std::uint16_t>(rise.stored));
    Put16(bytes, static_cast<std::uint16_t>(rise.level));
    for (const std::string& line : {rise.logLine, rise.opengLine}) {
      Put16(bytes, static_cast<unsigned>(line.size()));
      bytes += line;
    }
  }
  // CRC-32 of everything from byte 20 on, so it must be computed after the last rise is appended.
  // The first 16 bytes are outside it: journals that differ only in `pending` or `logDelivered`
  // have the same sum.
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data() + 20), static_cast<uInt>(bytes.size() - 20));
  for (int i = 0; i < 4; ++i) bytes[16 + static_cast<std::size_t>(i)] = static_cast<char>((crc >> (8 * i)) & 0xFF);
  return bytes;
}

}  // namespace harness
