// The cells of each character, from the table tools/cell-widths generates at
// build time, and the rows that a run of glyphs takes by them.
#include "console/cells.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace {

// A range of code points and the cells each takes, 0 or 2; a code point in
// no range takes one.
struct CellRange {
  std::uint32_t first;
  std::uint32_t last : 24;
  std::uint32_t cells : 8;
};

constexpr CellRange kCellRanges[] = {
#include "console/cell-widths.inc"
};

// The search below needs the ranges in order, none overlapping.
constexpr bool InOrder() {
  for (std::size_t i = 0; i < std::size(kCellRanges); ++i)
    if (kCellRanges[i].last < kCellRanges[i].first || (i > 0 && kCellRanges[i].first <= kCellRanges[i - 1].last))
      return false;
  return true;
}
static_assert(InOrder(), "the cell ranges are sorted and disjoint");

}  // namespace

int CellWidth(char32_t c) {
  const CellRange* after = std::upper_bound(std::begin(kCellRanges), std::end(kCellRanges), c,
                                            [](char32_t code, const CellRange& range) { return code < range.first; });
  if (after == std::begin(kCellRanges) || c > std::prev(after)->last) return 1;
  return static_cast<int>(std::prev(after)->cells);
}

RowShare NextRowShare(std::u32string_view glyphs, int column, int width) {
  std::size_t at = 0;
  if (column == 0)
    while (at < glyphs.size() && CellWidth(glyphs[at]) == 0) ++at;
  const std::size_t from = at;
  int used = column;
  while (at < glyphs.size() && used < width) {
    int cells = CellWidth(glyphs[at]);
    // Whole or not at all, but never nothing on a row of its own.
    if (used + cells > width && used > 0) break;
    used += cells;
    ++at;
  }
  while (at > from && at < glyphs.size() && CellWidth(glyphs[at]) == 0) ++at;
  return RowShare{from, at, used - column, used >= width || at < glyphs.size()};
}
