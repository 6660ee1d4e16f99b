// The cells a character takes on a terminal, and how a run of glyphs breaks
// into rows by them: the rule both console backends draw by, so that rows
// break in the same places on every platform.
#pragma once

#include <cstddef>
#include <string_view>

// 2 for a wide East Asian character, 0 for a combining mark or another
// character of no cell (a format character such as U+200B or U+FEFF), 1 for
// every other. From a table generated from the Unicode Character Database.
int CellWidth(char32_t c);

// The share of a run of glyphs that goes on the row the cursor is on, at
// `column` of a row `width` cells wide: the glyphs from `from` up to `to`.
struct RowShare {
  // Characters of no cell at the start of a row, left out: there is
  // nothing on the row for them to attach to.
  std::size_t from;
  std::size_t to;
  // The cells the share takes.
  int cells;
  // The row is done after the share: it is full, or the next glyph is too
  // wide for the cell left, which is left as it is (blank, as a terminal
  // leaves it), and goes whole to the next row.
  bool ends;
};
// Every glyph that fits whole, and the characters of no cell after the last
// of them (a mark stays with the glyph it follows, at the right edge too).
// A glyph wider than a whole row goes on a row of its own.
RowShare NextRowShare(std::u32string_view glyphs, int column, int width);
