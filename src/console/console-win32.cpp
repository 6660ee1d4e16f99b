// Console backend for Windows: text goes into the console's screen buffer
// (CONOUT$), whatever standard output is redirected to. The attribute byte is
// the console's own character attribute, less the blink bit, which a console
// would show as a bright background. Glyphs are written as cells; the four
// controls are done here by moving the cursor, so nothing written can reach
// the console as a control of its own.
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "console/cells.h"
#include "console/console-os.h"
#include "console/console-win32.h"
#include "console/console.h"
#include "console/text-win32.h"

namespace {

std::atomic<bool> waitingCall{false};

HANDLE screen = INVALID_HANDLE_VALUE;
// Set once the console could not be written any more (its window was
// closed): later output is dropped and the run goes on.
bool screenGone = false;
// Colours are shown (NO_COLOR unset); without them every cell is written
// in the console's own attribute.
bool colours = true;
// The attribute last given to the console; -1 when none was given yet.
int shownAttribute = -1;
// The console's own attribute when the run began, given back at the close,
// so that what is typed after the run shows in the colours it had before.
WORD startAttribute = 0x07;

// Writes everything, unless a break cuts the write short (the break handler
// cancels it): the rest of the text is then dropped (true), for the break
// stop that follows.
bool WriteAll(HANDLE handle, const char* bytes, std::size_t length) {
  while (length > 0) {
    DWORD written = 0;
    EnterWaitingCall();
    BOOL done = WriteFile(handle, bytes, static_cast<DWORD>(length), &written, nullptr);
    LeaveWaitingCall();
    if (!done) {
      if (GetLastError() != ERROR_OPERATION_ABORTED) return false;
      if (InterruptedForBreak(false)) return true;
      continue;
    }
    if (written == 0) return false;
    bytes += written;
    length -= written;
    if (length > 0 && InterruptedForBreak(false)) return true;
  }
  return true;
}

bool Query(CONSOLE_SCREEN_BUFFER_INFO& info) {
  if (screenGone) return false;
  if (GetConsoleScreenBufferInfo(screen, &info)) return true;
  screenGone = true;
  return false;
}

void MoveTo(SHORT column, SHORT row) {
  if (!SetConsoleCursorPosition(screen, COORD{column, row})) screenGone = true;
}

// The attribute a blanked cell gets: the console's own without colours.
WORD Blank(std::uint8_t attribute, const CONSOLE_SCREEN_BUFFER_INFO& info) {
  return colours ? static_cast<WORD>(attribute & 0x7F) : info.wAttributes;
}

void Show(std::uint8_t attribute) {
  WORD shown = attribute & 0x7F;
  if (!colours || shownAttribute == shown) return;
  if (SetConsoleTextAttribute(screen, shown)) shownAttribute = shown;
}

// Down one row in `column`; on the bottom row the buffer scrolls up and the
// new bottom row is blanked in `attribute`.
void NextRow(SHORT column, std::uint8_t attribute) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!Query(info)) return;
  SHORT bottom = static_cast<SHORT>(info.dwSize.Y - 1);
  if (info.dwCursorPosition.Y < bottom) {
    MoveTo(column, static_cast<SHORT>(info.dwCursorPosition.Y + 1));
    return;
  }
  SMALL_RECT moved{0, 1, static_cast<SHORT>(info.dwSize.X - 1), bottom};
  CHAR_INFO blank{};
  blank.Char.UnicodeChar = L' ';
  blank.Attributes = Blank(attribute, info);
  ScrollConsoleScreenBufferW(screen, &moved, nullptr, COORD{0, 0}, &blank);
  MoveTo(column, bottom);
}

// Gives the bottom row, just scrolled in by the console's own wrap, the
// attribute: some consoles (Wine's) blank it in their default attribute.
void BlankBottomRow(const CONSOLE_SCREEN_BUFFER_INFO& info, std::uint8_t attribute) {
  COORD row{0, static_cast<SHORT>(info.dwSize.Y - 1)};
  DWORD done;
  FillConsoleOutputCharacterW(screen, L' ', static_cast<DWORD>(info.dwSize.X), row, &done);
  FillConsoleOutputAttribute(screen, Blank(attribute, info), static_cast<DWORD>(info.dwSize.X), row, &done);
}

// The console's UTF-16 for glyphs. A character beyond 16 bits goes as its
// surrogate pair when it takes two cells, which a console gives the pair
// whether it draws the character or two replacement glyphs; one of one cell
// as the replacement glyph, one of none not at all. A mark is composed with
// the character before it where one code point is both (e and U+0301 as é);
// any character of no cell left after that is left out, since a console that
// does not combine (Wine's, the classic one) gives it a cell of its own,
// which would break the rows elsewhere.
std::wstring Units(std::u32string_view glyphs) {
  std::wstring units;
  for (char32_t glyph : glyphs) {
    int cells = CellWidth(glyph);
    if (glyph <= 0xFFFF) {
      units += static_cast<wchar_t>(glyph);
    } else if (cells == 2) {
      units += static_cast<wchar_t>(0xD7C0 + (glyph >> 10));
      units += static_cast<wchar_t>(0xDC00 + (glyph & 0x3FF));
    } else if (cells == 1) {
      units += static_cast<wchar_t>(0xFFFD);
    }
  }
  int size = static_cast<int>(units.size());
  int length = size == 0 ? 0 : FoldStringW(MAP_PRECOMPOSED, units.data(), size, nullptr, 0);
  std::wstring composed(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
  if (length <= 0 || FoldStringW(MAP_PRECOMPOSED, units.data(), size, composed.data(), length) != length)
    composed = units;
  std::wstring shown;
  for (wchar_t unit : composed)
    if (CellWidth(unit) > 0) shown += unit;
  return shown;
}

// Writes UTF-16 at the cursor; false once the console is gone.
bool PutUnits(const std::wstring& units) {
  for (std::size_t done = 0; done < units.size();) {
    DWORD written = 0;
    if (!WriteConsoleW(screen, units.data() + done, static_cast<DWORD>(units.size() - done), &written, nullptr) ||
        written == 0) {
      screenGone = true;
      return false;
    }
    done += written;
  }
  return true;
}

// Writes glyphs at the cursor, a row's share at a time (NextRowShare), so
// that rows break where the table's cells say, whatever cells the console
// itself gives a character. The wrap must be immediate: a console that
// defers it (leaving the cursor in the rightmost column until the next
// character), or that gave the row fewer cells than the table, is moved on
// here.
void PutGlyphs(std::u32string_view glyphs, std::uint8_t attribute) {
  while (!glyphs.empty() && !screenGone) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!Query(info)) return;
    SHORT width = info.dwSize.X;
    SHORT column = info.dwCursorPosition.X;
    if (column >= width) {
      NextRow(0, attribute);
      continue;
    }
    RowShare share = NextRowShare(glyphs, column, width);
    std::wstring units = Units(glyphs.substr(share.from, share.to - share.from));
    glyphs.remove_prefix(share.to);
    // A share that does not end its row holds the last of the glyphs.
    if (!PutUnits(units) || !share.ends) return;
    SHORT row = info.dwCursorPosition.Y;
    bool bottom = row == info.dwSize.Y - 1;
    if (!Query(info)) return;
    if (info.dwCursorPosition.Y == row) {
      // Still on the row, unless the console wrapped on the bottom row and
      // scrolled: its new row needs the attribute then.
      if (bottom && info.dwCursorPosition.X == 0)
        BlankBottomRow(info, attribute);
      else
        NextRow(0, attribute);
    }
  }
}

}  // namespace

void EnterWaitingCall() { waitingCall = true; }

void LeaveWaitingCall() { waitingCall = false; }

bool InWaitingCall() { return waitingCall.load(); }

const std::string_view kOsLineEnd = "\r\n";

bool OsConsoleOpen(bool colour, std::uint8_t& attribute) {
  attribute = 7;
  colours = colour;
  HANDLE handle = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (handle == INVALID_HANDLE_VALUE) return false;
  if (!GetConsoleScreenBufferInfo(handle, &info)) {
    CloseHandle(handle);
    return false;
  }
  screen = handle;
  startAttribute = info.wAttributes;
  DWORD mode;
  // Processed output only for the bell; every other control is done here.
  if (GetConsoleMode(screen, &mode))
    SetConsoleMode(screen, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT);
  WORD under = info.wAttributes;
  DWORD read = 0;
  if (!ReadConsoleOutputAttribute(screen, &under, 1, info.dwCursorPosition, &read) || read != 1)
    under = info.wAttributes;
  attribute = static_cast<std::uint8_t>(under & 0xFF);
  return true;
}

void OsTerminalText(std::string_view text) {
  DWORD written;
  std::wstring wide = Wide(text);
  if (!screenGone) WriteConsoleW(screen, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
}

void OsScreenGlyphs(std::u32string_view glyphs, std::uint8_t attribute) {
  if (screenGone) return;
  Show(attribute);
  PutGlyphs(glyphs, attribute);
}

void OsScreenBell() {
  DWORD written;
  if (!screenGone) WriteConsoleW(screen, L"\a", 1, &written, nullptr);
}

void OsScreenBackspace() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (Query(info) && info.dwCursorPosition.X > 0)
    MoveTo(static_cast<SHORT>(info.dwCursorPosition.X - 1), info.dwCursorPosition.Y);
}

void OsScreenLineFeed(std::uint8_t attribute) {
  // The console's own line feed would also return to the first column.
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (Query(info)) NextRow(info.dwCursorPosition.X, attribute);
}

void OsScreenCarriageReturn() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (Query(info)) MoveTo(0, info.dwCursorPosition.Y);
}

// Every cell is on the screen as soon as it is written.
void OsScreenFlush() {}

void OsScreenClear(std::uint8_t attribute) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!Query(info)) return;
  Show(attribute);
  DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
  DWORD done;
  FillConsoleOutputCharacterW(screen, L' ', cells, COORD{0, 0}, &done);
  FillConsoleOutputAttribute(screen, Blank(attribute, info), cells, COORD{0, 0}, &done);
  MoveTo(0, 0);
}

// The screen keeps what the program showed, in its colours; the console's
// attribute, which colours what comes after the run, is the one it had.
void OsScreenClose() {
  if (shownAttribute < 0 || screenGone) return;
  if (SetConsoleTextAttribute(screen, startAttribute)) shownAttribute = startAttribute;
}

void OsDiscardTypeAhead() {
  HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
  if (input == INVALID_HANDLE_VALUE) return;
  FlushConsoleInputBuffer(input);
  CloseHandle(input);
}

bool OsWriteStandardOutput(std::string_view text) {
  return WriteAll(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), text.size());
}

// On a console, through the wide call, so that every character shows
// whatever its code page; redirected, the UTF-8 bytes.
void OsWriteStandardError(std::string_view text) {
  HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode;
  if (GetConsoleMode(handle, &mode)) {
    std::wstring wide = Wide(text);
    DWORD written;
    WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  WriteAll(handle, text.data(), text.size());
}

void OsExit(int code) { std::exit(code); }
