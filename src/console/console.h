// The console: the screen the program writes to, its text attribute, and the
// three ways a run can end early (fatal message, I/O failure, user break).
#pragma once

#include <cstdint>
#include <string_view>

// Program-wide: the attribute of every character written and of every cell
// blanked. Bits 0-3 foreground, bits 4-6 background, bit 7 blink.
extern std::uint8_t ScreenAttribute;

// Called once, before any other console operation.
void OpenConsole();

void SetForeground(std::uint8_t c);
void SetBackground(std::uint8_t c);
void ClearScreen();
void Write(std::string_view text);
void WriteLine(std::string_view text);
void WriteLine();

// Where an I/O failure happened; shown as the report line's code location.
struct CodeLocation {
  std::uint16_t file;
  std::uint16_t operation;
};

// Shows the message in red and ends the process with exit code 1.
[[noreturn]] void FatalStop(std::string_view message);

// Ends the process with the error number after a failed file operation:
// the report line goes to standard output, `detail` (which operation on
// which file, and why) to standard error.
[[noreturn]] void IoFailureStop(int number, CodeLocation where,
                                std::string_view detail);

// Ends the process normally, or after a failed self-check, with `code`.
[[noreturn]] void EndProcess(int code);

// Set by the file layer while a text file is open: the break stop calls it
// before the process ends, so the file is written out whole and closed.
extern void (*BreakCleanup)();

// The code page 437 glyph of a byte, as a Unicode code point; byte 0 is a blank.
char32_t Cp437Glyph(unsigned char byte);

// Appends the UTF-8 form of a code point to `out`.
void AppendUtf8(char32_t code, char* out, int& length);
