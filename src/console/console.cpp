// Console logic shared by every platform: attribute arithmetic, which
// characters act as controls and how every other byte looks, the plain text
// used without a screen, and the stops. What reaches the screen goes through
// console-os.h.
#include "console/console.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "console/console-os.h"

namespace {

std::string (*stopCleanup)() = nullptr;

// Where console text goes: nowhere yet, standard error (no terminal), the
// terminal as plain text, or the terminal drawn as a screen.
enum class Output { kStandardError, kPlainTerminal, kScreen };
Output output = Output::kStandardError;
bool consoleClosed = false;
// Console text on standard error has not ended its line.
bool lineOpen = false;

// Set by the platform's break handler, which may run at any moment (a
// signal handler, or another thread): lock-free, so safe in both.
std::atomic<bool> breakRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free);
// The ticks since the break was noted, and whether the break stop has begun.
std::atomic<int> breakTicks{0};
static_assert(std::atomic<int>::is_always_lock_free);
bool breakActedOn = false;

// The four control characters that act; every other byte has a glyph.
bool IsControl(char32_t c) { return c == 7 || c == 8 || c == 10 || c == 13; }

// A byte of the host's character set: a control that acts, or its glyph.
char32_t HostCharacter(unsigned char byte) { return IsControl(byte) ? char32_t{byte} : Cp437Glyph(byte); }

// A character that a terminal may obey, among those a UTF-8 sequence of
// two bytes or more can hold (U+0080 and up, the shortest form only): the
// C1 controls, U+0080 to U+009F.
bool IsC1Control(char32_t c) { return c < 0xA0; }

// The UTF-8 form of the text without a screen: the line feed as the
// platform's line end, the other controls left out, since a plain text
// cannot move back or sound a bell.
std::string PlainForm(const ConsoleText& text) {
  std::string out;
  for (char32_t c : text) {
    if (c == 10) {
      out += kOsLineEnd;
    } else if (!IsControl(c)) {
      char utf8[4];
      int length = 0;
      AppendUtf8(c, utf8, length);
      out.append(utf8, static_cast<std::size_t>(length));
    }
  }
  return out;
}

// A diagnostic line: one line whatever the text holds, so the four controls
// show as their glyphs too.
std::string DiagnosticLine(std::string_view text) {
  ConsoleText line = SystemText(text);
  for (char32_t& c : line)
    if (IsControl(c)) c = Cp437Glyph(static_cast<unsigned char>(c));
  return std::string(ProgramName) + ": " + PlainForm(line) + std::string(kOsLineEnd);
}

void Control(char32_t c, std::uint8_t attribute) {
  switch (c) {
    case 7: OsScreenBell(); break;
    case 8: OsScreenBackspace(); break;
    case 10: OsScreenLineFeed(attribute); break;
    case 13: OsScreenCarriageReturn(); break;
  }
}

void ToStandardError(std::string_view text) {
  if (text.empty()) return;
  OsWriteStandardError(text);
  lineOpen = text.back() != '\n';
}

// Before a line of its own on standard error: the console's unfinished
// line there is ended first.
void EndOpenLine() {
  if (lineOpen) ToStandardError(kOsLineEnd);
}

// Draws the text on the screen, or writes its plain form to the terminal or
// to standard error.
void Show(const ConsoleText& text, std::uint8_t attribute) {
  if (output == Output::kStandardError) {
    ToStandardError(PlainForm(text));
    return;
  }
  if (output == Output::kPlainTerminal) {
    OsTerminalText(PlainForm(text));
    return;
  }
  std::u32string_view rest = text;
  while (!rest.empty()) {
    std::size_t glyphs = 0;
    while (glyphs < rest.size() && !IsControl(rest[glyphs])) ++glyphs;
    if (glyphs > 0) OsScreenGlyphs(rest.substr(0, glyphs), attribute);
    if (glyphs < rest.size()) Control(rest[glyphs++], attribute);
    rest.remove_prefix(glyphs);
  }
  OsScreenFlush();
}

[[noreturn]] void BreakStop();

// Every console output ends here: a pending break is acted on once the
// output's own text is on the screen.
void AfterOutput() {
  if (breakRequested.load()) BreakStop();
}

// What the stop cleanup had to tell, for the end of the stop.
std::string cleanupNote;

// Runs the cleanup, once.
void RunStopCleanup() {
  std::string (*cleanup)() = stopCleanup;
  stopCleanup = nullptr;
  if (cleanup) cleanupNote = cleanup();
}

bool HasTerminal() { return output != Output::kStandardError; }

void CloseConsole() {
  if (consoleClosed) return;
  if (output == Output::kScreen) OsScreenClose();
  AfterOutput();  // closing counts as output
  consoleClosed = true;
}

void Diagnostic(std::string_view text) {
  if (text.empty()) return;
  EndOpenLine();
  ToStandardError(DiagnosticLine(text));
}

// The one way out of the process: see the stops in console.h. `report` and
// `diagnostic` are left out when empty.
[[noreturn]] void EndWith(int code, std::string_view report, std::string_view diagnostic) {
  RunStopCleanup();
  CloseConsole();
  // Without a terminal the report line starts a line of its own too, as
  // standard output and error often end up in one log.
  if (!report.empty()) {
    EndOpenLine();
    OsWriteStandardOutput(std::string(report) + std::string(kOsLineEnd));
  }
  Diagnostic(diagnostic);
  Diagnostic(cleanupNote);
  OsExit(code);
}

[[noreturn]] void BreakStop() {
  breakActedOn = true;
  breakRequested = false;
  RunStopCleanup();
  if (HasTerminal()) OsDiscardTypeAhead();
  Show(HostText("^C\r\n"), ScreenAttribute);
  if (output == Output::kScreen) OsScreenClose();
  Diagnostic(cleanupNote);
  OsExit(kExitBreak);
}

}  // namespace

void OpenConsole(ConsoleStyle style) {
  std::uint8_t attribute = 7;
  if (OsConsoleOpen(style.colour && !style.plain, attribute))
    output = style.plain ? Output::kPlainTerminal : Output::kScreen;
  ScreenAttribute = attribute & 0x7F;
}

bool ConsoleHasTerminal() { return HasTerminal(); }

ConsoleText HostText(std::string_view bytes) {
  ConsoleText text;
  for (unsigned char byte : bytes) text += HostCharacter(byte);
  return text;
}

ConsoleText SystemText(std::string_view bytes) {
  ConsoleText text;
  for (std::size_t at = 0; at < bytes.size();) {
    unsigned char byte = static_cast<unsigned char>(bytes[at]);
    char32_t code = 0;
    std::size_t length = Utf8Character(bytes, at, code);
    if (length > 0 && !IsC1Control(code)) {
      text += code;
      at += length;
    } else {
      text += HostCharacter(byte);
      ++at;
    }
  }
  return text;
}

void SetForeground(std::uint8_t c) {
  if (c > 15) c = (c & 15) | 128;
  ScreenAttribute = (ScreenAttribute & 112) | c;
}

void SetBackground(std::uint8_t c) {
  ScreenAttribute = (ScreenAttribute & 143) | ((c & 7) << 4);
}

void ClearScreen() {
  if (output == Output::kScreen) OsScreenClear(ScreenAttribute);
  AfterOutput();
}

void Write(const ConsoleText& text) {
  Show(text, ScreenAttribute);
  AfterOutput();
}

void Write(std::string_view text) { Write(HostText(text)); }

void WriteLine(const ConsoleText& text) { Write(text + U"\r\n"); }

void WriteLine(std::string_view text) { WriteLine(HostText(text)); }

void WriteLine() { Write(HostText("\r\n")); }

void FatalStop(std::string_view message) { FatalStop(HostText(message)); }

void FatalStop(const ConsoleText& message, std::string_view reason) {
  SetForeground(4);
  WriteLine(message);
  // The reason comes after the close: on a terminal it shows in the
  // terminal's own colours, not in the message's red.
  EndWith(kExitFatal, {}, reason);
}

void IoFailureStop(int number, CodeLocation where, std::string_view detail) {
  char report[64];
  std::snprintf(report, sizeof report, "Runtime error %03d at %04X:%04X.", number, where.file,
                where.operation);
  EndWith(number, report, detail);
}

void EndProcess(int code) { EndWith(code, {}, {}); }

void SetStopCleanup(std::string (*cleanup)()) { stopCleanup = cleanup; }

void RequestBreak() { breakRequested = true; }

void BreakTick() { ++breakTicks; }

bool InterruptedForBreak(bool terminal) {
  if (breakActedOn) return true;
  return breakRequested.load() && (!terminal || breakTicks.load() > 0);
}

void ActOnBreak() { AfterOutput(); }

void NoteOnStandardError(std::string_view text) { Diagnostic(text); }

bool PrintLines(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n')
      out += kOsLineEnd;
    else
      out += c;
  }
  return OsWriteStandardOutput(out);
}

char32_t Cp437Glyph(unsigned char byte) {
  static const char16_t kGlyphs[256] = {
      u' ',    u'\u263A', u'\u263B', u'\u2665', u'\u2666', u'\u2663', u'\u2660', u'\u2022',
      u'\u25D8', u'\u25CB', u'\u25D9', u'\u2642', u'\u2640', u'\u266A', u'\u266B', u'\u263C',
      u'\u25BA', u'\u25C4', u'\u2195', u'\u203C', u'\u00B6', u'\u00A7', u'\u25AC', u'\u21A8',
      u'\u2191', u'\u2193', u'\u2192', u'\u2190', u'\u221F', u'\u2194', u'\u25B2', u'\u25BC',
      u' ', u'!', u'"', u'#', u'$', u'%', u'&', u'\'', u'(', u')', u'*', u'+', u',', u'-', u'.', u'/',
      u'0', u'1', u'2', u'3', u'4', u'5', u'6', u'7', u'8', u'9', u':', u';', u'<', u'=', u'>', u'?',
      u'@', u'A', u'B', u'C', u'D', u'E', u'F', u'G', u'H', u'I', u'J', u'K', u'L', u'M', u'N', u'O',
      u'P', u'Q', u'R', u'S', u'T', u'U', u'V', u'W', u'X', u'Y', u'Z', u'[', u'\\', u']', u'^', u'_',
      u'`', u'a', u'b', u'c', u'd', u'e', u'f', u'g', u'h', u'i', u'j', u'k', u'l', u'm', u'n', u'o',
      u'p', u'q', u'r', u's', u't', u'u', u'v', u'w', u'x', u'y', u'z', u'{', u'|', u'}', u'~', u'\u2302',
      u'\u00C7', u'\u00FC', u'\u00E9', u'\u00E2', u'\u00E4', u'\u00E0', u'\u00E5', u'\u00E7',
      u'\u00EA', u'\u00EB', u'\u00E8', u'\u00EF', u'\u00EE', u'\u00EC', u'\u00C4', u'\u00C5',
      u'\u00C9', u'\u00E6', u'\u00C6', u'\u00F4', u'\u00F6', u'\u00F2', u'\u00FB', u'\u00F9',
      u'\u00FF', u'\u00D6', u'\u00DC', u'\u00A2', u'\u00A3', u'\u00A5', u'\u20A7', u'\u0192',
      u'\u00E1', u'\u00ED', u'\u00F3', u'\u00FA', u'\u00F1', u'\u00D1', u'\u00AA', u'\u00BA',
      u'\u00BF', u'\u2310', u'\u00AC', u'\u00BD', u'\u00BC', u'\u00A1', u'\u00AB', u'\u00BB',
      u'\u2591', u'\u2592', u'\u2593', u'\u2502', u'\u2524', u'\u2561', u'\u2562', u'\u2556',
      u'\u2555', u'\u2563', u'\u2551', u'\u2557', u'\u255D', u'\u255C', u'\u255B', u'\u2510',
      u'\u2514', u'\u2534', u'\u252C', u'\u251C', u'\u2500', u'\u253C', u'\u255E', u'\u255F',
      u'\u255A', u'\u2554', u'\u2569', u'\u2566', u'\u2560', u'\u2550', u'\u256C', u'\u2567',
      u'\u2568', u'\u2564', u'\u2565', u'\u2559', u'\u2558', u'\u2552', u'\u2553', u'\u256B',
      u'\u256A', u'\u2518', u'\u250C', u'\u2588', u'\u2584', u'\u258C', u'\u2590', u'\u2580',
      u'\u03B1', u'\u00DF', u'\u0393', u'\u03C0', u'\u03A3', u'\u03C3', u'\u00B5', u'\u03C4',
      u'\u03A6', u'\u0398', u'\u03A9', u'\u03B4', u'\u221E', u'\u03C6', u'\u03B5', u'\u2229',
      u'\u2261', u'\u00B1', u'\u2265', u'\u2264', u'\u2320', u'\u2321', u'\u00F7', u'\u2248',
      u'\u00B0', u'\u2219', u'\u00B7', u'\u221A', u'\u207F', u'\u00B2', u'\u25A0', u'\u00A0',
  };
  return kGlyphs[byte];
}

std::size_t Utf8Character(std::string_view text, std::size_t at, char32_t& code) {
  unsigned char lead = static_cast<unsigned char>(text[at]);
  // C0 and C1 would start only overlong forms of characters below U+0080.
  std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  // F5 and up would start only code points past U+10FFFF, or none.
  if (length == 0 || lead > 0xF4 || at + length > text.size()) return 0;
  char32_t value = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    unsigned char next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return 0;
    value = (value << 6) | (next & 0x3F);
  }
  // Only the shortest form of a code point, and no surrogate.
  constexpr char32_t kShortest[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kShortest[length] || value > 0x10FFFF || (value >= 0xD800 && value < 0xE000)) return 0;
  code = value;
  return length;
}

void AppendUtf8(char32_t code, char* out, int& length) {
  if (code < 0x80) {
    out[length++] = static_cast<char>(code);
  } else if (code < 0x800) {
    out[length++] = static_cast<char>(0xC0 | (code >> 6));
    out[length++] = static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out[length++] = static_cast<char>(0xE0 | (code >> 12));
    out[length++] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out[length++] = static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out[length++] = static_cast<char>(0xF0 | (code >> 18));
    out[length++] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out[length++] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out[length++] = static_cast<char>(0x80 | (code & 0x3F));
  }
}
