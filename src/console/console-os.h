// What a platform's console backend provides. The logic in console.cpp keeps
// the attribute, the rules of what each character does and how it looks, the
// plain text used without a screen, the break and the stops; a backend draws
// on its screen and knows the platform's own conventions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Opens the screen: the terminal or console the user watches. Returns false
// when there is none; the terminal operations below are then never called.
// `attribute` is what the screen holds under the cursor at start. Without
// `colour`, no colour is ever shown: the attributes given below only say
// what a cell would hold.
bool OsConsoleOpen(bool colour, std::uint8_t& attribute);

// Plain UTF-8 text for a terminal that takes no control sequences.
void OsTerminalText(std::string_view text);

// Puts printable characters at the cursor in `attribute`. Rows break where
// NextRowShare (cells.h) says, by the cells each character takes, and the
// wrap is immediate: once a row is full the cursor is in the first column of
// the next row, which on the bottom row scrolls the screen.
void OsScreenGlyphs(std::u32string_view glyphs, std::uint8_t attribute);
void OsScreenBell();
// Back one column, never past the left edge.
void OsScreenBackspace();
// Down one row in the same column; on the bottom row the screen scrolls and
// the new row is blanked in `attribute`.
void OsScreenLineFeed(std::uint8_t attribute);
// To the first column of the row.
void OsScreenCarriageReturn();
// Makes everything drawn so far visible.
void OsScreenFlush();
// Blanks every cell in `attribute` and homes the cursor.
void OsScreenClear(std::uint8_t attribute);
// Leaves the screen as the platform expects at exit.
void OsScreenClose();
// Throws away keys typed ahead.
void OsDiscardTypeAhead();

// The platform's text line end, for what goes to the output streams.
extern const std::string_view kOsLineEnd;

// UTF-8 text. False when the text could not be written whole.
bool OsWriteStandardOutput(std::string_view text);
void OsWriteStandardError(std::string_view text);

[[noreturn]] void OsExit(int code);
