// What a platform's console backend provides. The logic in console.cpp keeps
// the attribute and the stops; a backend shows text and reports the break.
#pragma once

#include <cstdint>
#include <string_view>

// Opens the screen and installs the break and signal handling. Returns the
// attribute that the screen holds at start.
std::uint8_t OsConsoleOpen();

// Shows `text` at the cursor in `attribute`, with bytes 7, 8, 10 and 13 acting
// as bell, backspace, line feed and carriage return and every other byte shown
// as its glyph. Returns once the text is visible.
void OsConsoleText(std::string_view text, std::uint8_t attribute);

// Blanks every cell in `attribute` and homes the cursor.
void OsConsoleClear(std::uint8_t attribute);

// Leaves the screen as the platform expects at exit.
void OsConsoleClose();

// True once the user asked for a break; the request stays until taken.
bool OsBreakRequested();
void OsTakeBreakRequest();

// Throws away keys typed ahead.
void OsDiscardTypeAhead();

void OsWriteStandardOutput(std::string_view text);
void OsWriteStandardError(std::string_view text);

[[noreturn]] void OsExit(int code);
