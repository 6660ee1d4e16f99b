// Console backend for a POSIX terminal. Text goes to the controlling terminal
// as UTF-8 with colour escape sequences; without a terminal it goes to
// standard error as plain text. The PC screen's immediate wrap and its line
// feed that keeps the column are emulated, since terminals do neither.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "console/console-os.h"
#include "console/console-posix.h"
#include "console/console.h"

namespace {

// The terminal, or standard error when there is none.
int screen = STDERR_FILENO;
bool terminal = false;
// Set once a write to the screen failed for good (the terminal hung up):
// later output is dropped and the run goes on.
bool screenGone = false;
int width = 80;
int column = 0;
// The attribute the terminal currently shows; -1 when unknown.
int shownAttribute = -1;

volatile sig_atomic_t breakRequested = 0;

void NoteBreak(int) { breakRequested = 1; }

void WriteAll(int fd, const char* bytes, size_t length, bool* gone) {
  while (length > 0) {
    ssize_t written = write(fd, bytes, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      if (gone) *gone = true;
      return;
    }
    bytes += written;
    length -= static_cast<size_t>(written);
  }
}

void Emit(const std::string& bytes) {
  if (screenGone || bytes.empty()) return;
  WriteAll(screen, bytes.data(), bytes.size(), &screenGone);
}

// PC colour order to ANSI order: blue and red swap, and so do cyan and brown.
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace

std::string AttributeSequence(std::uint8_t attribute) {
  int foreground = attribute & 15;
  int background = (attribute >> 4) & 7;
  char sequence[32];
  std::snprintf(sequence, sizeof sequence, "\x1b[0;%d;%d%sm",
                foreground < 8 ? 30 + kAnsiColour[foreground]
                               : 90 + kAnsiColour[foreground - 8],
                40 + kAnsiColour[background], (attribute & 128) ? ";5" : "");
  return sequence;
}

namespace {

void AppendAttribute(std::string& out, std::uint8_t attribute) {
  if (!terminal || shownAttribute == attribute) return;
  out += AttributeSequence(attribute);
  shownAttribute = attribute;
}

void AppendGlyph(std::string& out, unsigned char byte) {
  char utf8[4];
  int length = 0;
  AppendUtf8(Cp437Glyph(byte), utf8, length);
  out.append(utf8, static_cast<size_t>(length));
}

void AppendTerminalByte(std::string& out, unsigned char byte) {
  switch (byte) {
    case 7:
      out += '\a';
      return;
    case 8:
      if (column > 0) {
        out += '\b';
        --column;
      }
      return;
    case 10: {
      // Down one row in the same column, whatever the terminal's own line
      // feed and output processing do with the column.
      out += "\n\r";
      if (column > 0) out += "\x1b[" + std::to_string(column) + "C";
      return;
    }
    case 13:
      out += '\r';
      column = 0;
      return;
    default:
      AppendGlyph(out, byte);
      if (++column >= width) {
        out += "\r\n";
        column = 0;
      }
  }
}

void AppendPlainByte(std::string& out, unsigned char byte) {
  if (byte == 10)
    out += '\n';
  else if (byte != 13)
    AppendGlyph(out, byte);
}

}  // namespace

std::uint8_t OsConsoleOpen() {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  action.sa_handler = NoteBreak;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  action.sa_handler = SIG_IGN;
  // A hang-up must not cut the run half-way; a file-size limit must show as
  // a failed write rather than kill the process.
  sigaction(SIGHUP, &action, nullptr);
  sigaction(SIGPIPE, &action, nullptr);
  sigaction(SIGXFSZ, &action, nullptr);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, SIGINT);
  sigaddset(&unblock, SIGTERM);
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);

  int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) {
    screen = fd;
    terminal = true;
    struct winsize size {};
    if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) width = size.ws_col;
  }
  // A terminal cannot report the attribute under the cursor: light grey on black.
  return 7;
}

void OsConsoleText(std::string_view text, std::uint8_t attribute) {
  std::string out;
  out.reserve(text.size() * 3 + 24);
  AppendAttribute(out, attribute);
  for (unsigned char byte : text) {
    if (terminal)
      AppendTerminalByte(out, byte);
    else
      AppendPlainByte(out, byte);
  }
  Emit(out);
}

void OsConsoleClear(std::uint8_t attribute) {
  if (!terminal) return;
  std::string out;
  AppendAttribute(out, attribute);
  out += "\x1b[H\x1b[2J";
  column = 0;
  Emit(out);
}

void OsConsoleClose() {
  // A terminal's colours would carry into the shell prompt: reset them.
  if (!terminal) return;
  Emit("\x1b[0m");
  shownAttribute = -1;
}

bool OsBreakRequested() { return breakRequested != 0; }

void OsTakeBreakRequest() { breakRequested = 0; }

void OsDiscardTypeAhead() {
  if (terminal) tcflush(screen, TCIFLUSH);
}

void OsWriteStandardOutput(std::string_view text) {
  WriteAll(STDOUT_FILENO, text.data(), text.size(), nullptr);
}

void OsWriteStandardError(std::string_view text) {
  WriteAll(STDERR_FILENO, text.data(), text.size(), nullptr);
}

void OsExit(int code) { std::exit(code); }
