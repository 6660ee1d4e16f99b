// Console backend for a POSIX terminal: the controlling terminal, written as
// UTF-8 with colour escape sequences. The PC screen's immediate wrap and its
// line feed that keeps the column are emulated, since terminals do neither;
// the column is counted in the cells the terminal gives each character.
#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "console/cells.h"
#include "console/console-os.h"
#include "console/console-posix.h"
#include "console/console.h"

const std::string_view kOsLineEnd = "\n";

namespace {

int terminal = -1;
// Set once a write to the terminal failed for good (it hung up): later
// output is dropped and the run goes on.
bool terminalGone = false;
int width = 80;
int column = 0;
// Colours are shown (NO_COLOR unset).
bool colours = true;
// The attribute the terminal currently shows; -1 when unknown.
int shownAttribute = -1;
// What is drawn but not yet written: one write per console output.
std::string pending;

// Writes everything, unless a break cuts the write short: the rest of the
// text is then dropped (true), for the break stop that follows.
bool WriteAll(int fd, const char* bytes, size_t length) {
  const bool toTerminal = fd == terminal;
  while (length > 0) {
    ssize_t written = write(fd, bytes, length);
    if (written < 0) {
      if (errno != EINTR) return false;
      if (InterruptedForBreak(toTerminal)) return true;
      continue;
    }
    bytes += written;
    length -= static_cast<size_t>(written);
    if (length > 0 && InterruptedForBreak(toTerminal)) return true;
  }
  return true;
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

void ShowAttribute(std::uint8_t attribute) {
  if (!colours || shownAttribute == attribute) return;
  pending += AttributeSequence(attribute);
  shownAttribute = attribute;
}

}  // namespace

bool OsConsoleOpen(bool colour, std::uint8_t& attribute) {
  // A terminal cannot report the attribute under the cursor: light grey on black.
  attribute = 7;
  colours = colour;
  terminal = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal < 0) return false;
  // A terminal that does not know its size (0 columns) is taken as 80 wide.
  struct winsize size {};
  if (ioctl(terminal, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) width = size.ws_col;
  return true;
}

void OsTerminalText(std::string_view text) {
  if (!terminalGone && !WriteAll(terminal, text.data(), text.size())) terminalGone = true;
}

void OsScreenGlyphs(std::u32string_view glyphs, std::uint8_t attribute) {
  ShowAttribute(attribute);
  while (!glyphs.empty()) {
    RowShare share = NextRowShare(glyphs, column, width);
    for (char32_t glyph : glyphs.substr(share.from, share.to - share.from)) {
      char utf8[4];
      int length = 0;
      AppendUtf8(glyph, utf8, length);
      pending.append(utf8, static_cast<size_t>(length));
    }
    column += share.cells;
    glyphs.remove_prefix(share.to);
    if (share.ends) {
      pending += "\r\n";
      column = 0;
    }
  }
}

void OsScreenBell() { pending += '\a'; }

void OsScreenBackspace() {
  if (column == 0) return;
  pending += '\b';
  --column;
}

void OsScreenLineFeed(std::uint8_t attribute) {
  // Whatever the terminal's own line feed and output processing do with the
  // column, it is restored; a scroll blanks the new row in the attribute.
  ShowAttribute(attribute);
  pending += "\n\r";
  if (column > 0) pending += "\x1b[" + std::to_string(column) + "C";
}

void OsScreenCarriageReturn() {
  pending += '\r';
  column = 0;
}

void OsScreenFlush() {
  if (!terminalGone && !pending.empty() && !WriteAll(terminal, pending.data(), pending.size()))
    terminalGone = true;
  pending.clear();
}

void OsScreenClear(std::uint8_t attribute) {
  ShowAttribute(attribute);
  pending += "\x1b[H\x1b[2J";
  column = 0;
  OsScreenFlush();
}

void OsScreenClose() {
  // The terminal's colours would carry into the shell prompt: reset them.
  if (colours) pending += "\x1b[0m";
  shownAttribute = -1;
  OsScreenFlush();
}

void OsDiscardTypeAhead() { tcflush(terminal, TCIFLUSH); }

bool OsWriteStandardOutput(std::string_view text) {
  return WriteAll(STDOUT_FILENO, text.data(), text.size());
}

void OsWriteStandardError(std::string_view text) {
  WriteAll(STDERR_FILENO, text.data(), text.size());
}

void OsExit(int code) { std::exit(code); }
