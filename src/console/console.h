// The console: the screen the program writes to, its text attribute, and the
// three ways a run can end early (fatal message, I/O failure, user break).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Program-wide: the attribute of every character written and of every cell
// blanked. Bits 0-3 foreground, bits 4-6 background, bit 7 blink.
extern std::uint8_t ScreenAttribute;

// Called once, before any other console operation.
void OpenConsole();

// False when the run has no terminal or console to show its text on (under
// cron or a service manager): console text then goes to standard error as
// plain text.
bool ConsoleHasScreen();

// Console text: characters as Unicode code points. Of the control characters
// only four act: 7 sounds the bell, 8 moves back one column, 10 moves down
// one row in the same column, 13 moves to the first column.
using ConsoleText = std::u32string;

// Bytes in the host's character set, code page 437 (the program's own
// messages, the planet names): every byte but the four controls shown as its
// glyph.
ConsoleText HostText(std::string_view bytes);

// Bytes from the system (a file name, a system message): the characters of
// the system's encoding as themselves; a byte that is not part of one, and
// every control character but the four, as its code page 437 glyph.
ConsoleText SystemText(std::string_view bytes);

void SetForeground(std::uint8_t c);
void SetBackground(std::uint8_t c);
void ClearScreen();
// Host text, or console text, at the cursor in the current attribute.
void Write(std::string_view text);
void Write(const ConsoleText& text);
void WriteLine(std::string_view text);
void WriteLine(const ConsoleText& text);
void WriteLine();

// Where an I/O failure happened; shown as the report line's code location.
struct CodeLocation {
  std::uint16_t file;
  std::uint16_t operation;
};

// Shows the message in red and ends the process with exit code 1; a
// `reason` (system text) goes to standard error after it.
[[noreturn]] void FatalStop(std::string_view message);
[[noreturn]] void FatalStop(const ConsoleText& message, std::string_view reason = {});

// Ends the process with the error number after a failed file operation:
// the report line goes to standard output, `detail` (system text: which
// operation on which file, and why) to standard error.
[[noreturn]] void IoFailureStop(int number, CodeLocation where,
                                std::string_view detail);

// Ends the process normally, or after a failed self-check, with `code`.
[[noreturn]] void EndProcess(int code);

// Writes text to standard output, each line end "\n" as the platform's; for
// what the program prints before and instead of a run (its help text). False
// when the text could not be written whole.
bool PrintLines(std::string_view text);

// Set by the file layer while a text file is open: the break stop calls it
// before the process ends, so the file is written out whole and closed.
extern void (*BreakCleanup)();

// The code page 437 glyph of a byte, as a Unicode code point; byte 0 is a blank.
char32_t Cp437Glyph(unsigned char byte);

// Appends the UTF-8 form of a code point to `out`.
void AppendUtf8(char32_t code, char* out, int& length);
