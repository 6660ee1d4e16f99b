// The console: the screen the program writes to, its text attribute, and the
// three ways a run can end early (fatal message, I/O failure, user break).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "program.h"

// How the terminal is drawn on, as the start-up chose it.
struct ConsoleStyle {
  // The terminal takes no control sequences (TERM=dumb): plain text, as
  // without a terminal, but on the terminal.
  bool plain;
  // Colours may be shown (NO_COLOR unset).
  bool colour;
};

// Called once, before any other console operation. Sets the program-wide
// ScreenAttribute from the screen.
void OpenConsole(ConsoleStyle style);

// False when the run has no terminal or console to show its text on (under
// cron or a service manager): console text then goes to standard error as
// plain text.
bool ConsoleHasTerminal();

// Console text: characters as Unicode code points. Of the control characters
// only four act: 7 sounds the bell, 8 moves back one column, 10 moves down
// one row in the same column, 13 moves to the first column.
using ConsoleText = std::u32string;

// Bytes in the host's character set, code page 437 (the program's own
// messages, the planet names): every byte but the four controls shown as its
// glyph.
ConsoleText HostText(std::string_view bytes);

// Bytes from the system (a file name, a system message), UTF-8 on every
// platform: its characters as themselves; a byte that is not part of one,
// and every control character but the four, as its code page 437 glyph.
ConsoleText SystemText(std::string_view bytes);

// The UTF-8 character of two bytes or more that starts at byte `at` of
// `text`: its code point goes to `code` and its length in bytes is
// returned; 0 when the bytes there are no such character (a byte below
// 0xC2, an overlong form, a surrogate, a code point past U+10FFFF, a cut
// sequence).
std::size_t Utf8Character(std::string_view text, std::size_t at, char32_t& code);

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

// The stops. Every end of the process, whatever its cause, runs the same
// steps in this order: the stop cleanup, the console's close (which counts as
// output, so a break not yet acted on turns any stop into the break stop),
// the report line of an I/O failure on standard output and its diagnostic on
// standard error, then the exit code.

// Work to undo before the process ends, set once: the lines of a rise in
// flight, a temporary file. It runs at most once; what it returns (system
// text, when not empty) is told on standard error after the diagnostic.
void SetStopCleanup(std::string (*cleanup)());

// The user's break: noted by the platform's handler, whenever it comes (it
// only sets a flag), and acted on at the next console output, or as soon as
// the call the run waits in is cut short (see InterruptedForBreak).
void RequestBreak();
// Called by the platform at a steady pace (a fraction of a second) once a
// break was noted, each time after cutting short whatever call the run is
// waiting in: a write into a pipe that nobody reads must not hold a break
// off for ever.
void BreakTick();
// True when a system call that a signal cut short is to be given up rather
// than made again: a break is noted, or being acted on. A write to the
// terminal, which the user's own flow control may hold (XOFF), is made again
// until the break's first tick, so that a screen resumed at once shows the
// text whole.
bool InterruptedForBreak(bool terminal);
// Acts on a break noted since the last output, as an output would: for a
// wait that shows nothing.
void ActOnBreak();

// A line of its own on standard error, "vormast: " and the text (system
// text): for trouble that does not stop the run.
void NoteOnStandardError(std::string_view text);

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

// The code page 437 glyph of a byte, as a Unicode code point; byte 0 is a blank.
char32_t Cp437Glyph(unsigned char byte);

// Appends the UTF-8 form of a code point to `out`.
void AppendUtf8(char32_t code, char* out, int& length);
