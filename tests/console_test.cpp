// The console's attribute arithmetic, its glyph table, its UTF-8 decoder and
// encoder, the cells of a character and the rows they break into, and the
// colour sequences of the terminal backend: what a screen shows only
// indirectly, with every combination checked here.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "console/cells.h"
#include "console/console-posix.h"
#include "console/console.h"

namespace {

struct Step {
  char which;  // 'f' SetForeground, 'b' SetBackground
  std::uint8_t value;
};

struct AttributeCase {
  std::uint8_t start;
  std::vector<Step> steps;
  std::uint8_t expected;
};

TEST(Attribute, ForegroundAndBackgroundArithmetic) {
  const AttributeCase cases[] = {
      // A foreground of 0 to 15 keeps the background and clears blink.
      {0x07, {{'f', 4}}, 0x04},
      {0x9F, {{'f', 4}}, 0x14},
      {0xF0, {{'f', 15}}, 0x7F},
      // Above 15: the low four bits plus blink.
      {0x07, {{'f', 20}}, 0x84},
      {0x37, {{'f', 31}}, 0xBF},
      {0x7F, {{'f', 16}}, 0xF0},
      {0x70, {{'f', 255}}, 0xFF},
      {0x00, {{'f', 128}}, 0x80},
      // A background keeps foreground and blink and takes only three bits.
      {0x8F, {{'b', 1}}, 0x9F},
      {0x07, {{'b', 9}}, 0x17},
      {0xFF, {{'b', 0}}, 0x8F},
      {0x0E, {{'b', 255}}, 0x7E},
      // Light blue on black whatever the start.
      {0x00, {{'b', 0}, {'f', 9}}, 0x09},
      {0x07, {{'b', 0}, {'f', 9}}, 0x09},
      {0x7F, {{'b', 0}, {'f', 9}}, 0x09},
      {0xFF, {{'b', 0}, {'f', 9}}, 0x09},
      {0xA6, {{'b', 0}, {'f', 9}}, 0x09},
      // Red after blink: blink gone, background kept.
      {0xC1, {{'f', 4}}, 0x44},
  };
  for (const AttributeCase& c : cases) {
    ScreenAttribute = c.start;
    std::string trace;
    for (const Step& step : c.steps) {
      if (step.which == 'f')
        SetForeground(step.value);
      else
        SetBackground(step.value);
      trace += std::string(step.which == 'f' ? " SetForeground(" : " SetBackground(") +
               std::to_string(step.value) + ")";
    }
    EXPECT_EQ(ScreenAttribute, c.expected) << "start " << int(c.start) << trace;
  }
  ScreenAttribute = 7;
}

TEST(Glyphs, CodePage437SpotChecks) {
  const struct {
    unsigned char byte;
    char32_t glyph;
  } cases[] = {
      {0, U' '},        {1, U'\u263A'},   {2, U'\u263B'},   {26, U'\u2192'},
      {27, U'\u2190'},  {32, U' '},       {'~', U'~'},      {127, U'\u2302'},
      {128, U'\u00C7'}, {176, U'\u2591'}, {219, U'\u2588'}, {224, U'\u03B1'},
      {254, U'\u25A0'}, {255, U'\u00A0'},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Cp437Glyph(c.byte), c.glyph) << "byte " << int(c.byte);
  for (int byte = 32; byte < 127; ++byte)
    EXPECT_EQ(Cp437Glyph(static_cast<unsigned char>(byte)), static_cast<char32_t>(byte))
        << "byte " << byte;
}

TEST(Glyphs, AppendUtf8) {
  const struct {
    char32_t code;
    std::string utf8;
  } cases[] = {
      {U'~', "~"},
      {U'\u007F', "\x7F"},
      {U'\u0080', "\xC2\x80"},
      {U'\u00A0', "\xC2\xA0"},
      {U'\u07FF', "\xDF\xBF"},
      {U'\u0800', "\xE0\xA0\x80"},
      {U'\uFFFF', "\xEF\xBF\xBF"},
      {U'\U00010000', "\xF0\x90\x80\x80"},
      {U'\U0010FFFF', "\xF4\x8F\xBF\xBF"},
      {U'\u00C7', "\xC3\x87"},
      {U'\u263A', "\xE2\x98\xBA"},
      {U'\u2302', "\xE2\x8C\x82"},
      {U'\u2591', "\xE2\x96\x91"},
  };
  for (const auto& c : cases) {
    char out[4];
    int length = 0;
    AppendUtf8(c.code, out, length);
    EXPECT_EQ(std::string(out, static_cast<std::size_t>(length)), c.utf8)
        << "U+" << std::hex << static_cast<unsigned>(c.code);
  }
  // It appends at `length`, not at the start.
  char out[8];
  int length = 0;
  AppendUtf8(U'A', out, length);
  AppendUtf8(U'\u2190', out, length);
  AppendUtf8(U'\u00A0', out, length);
  EXPECT_EQ(std::string(out, static_cast<std::size_t>(length)), "A\xE2\x86\x90\xC2\xA0");
}

// The UTF-8 characters at the edges of what is one: the shortest form of
// each length, the surrogates' neighbours, the last code point, and what is
// no character (an overlong form, a surrogate, a code point past U+10FFFF, a
// lead byte of no character, a cut or broken sequence).
TEST(Utf8Character, Boundaries) {
  const struct {
    const char* what;
    std::string bytes;
    std::size_t length;  // 0: no character
    char32_t code;
  } cases[] = {
      {"C2 80: the first two-byte character", "\xC2\x80", 2, U'\u0080'},
      {"DF BF: the last two-byte character", "\xDF\xBF", 2, U'\u07FF'},
      {"C0 80: overlong NUL", "\xC0\x80", 0, 0},
      {"C0 AF: overlong slash", "\xC0\xAF", 0, 0},
      {"C1 BF: overlong U+007F", "\xC1\xBF", 0, 0},
      {"E0 A0 80: the first three-byte character", "\xE0\xA0\x80", 3, U'\u0800'},
      {"E0 9F BF: overlong U+07FF", "\xE0\x9F\xBF", 0, 0},
      {"E0 80 80: overlong NUL", "\xE0\x80\x80", 0, 0},
      {"ED 9F BF: U+D7FF, below the surrogates", "\xED\x9F\xBF", 3, U'\uD7FF'},
      {"ED A0 80: U+D800, the first surrogate", "\xED\xA0\x80", 0, 0},
      {"ED BF BF: U+DFFF, the last surrogate", "\xED\xBF\xBF", 0, 0},
      {"EE 80 80: U+E000, above the surrogates", "\xEE\x80\x80", 3, U'\uE000'},
      {"EF BF BF: U+FFFF", "\xEF\xBF\xBF", 3, U'\uFFFF'},
      {"F0 90 80 80: U+10000, the first four-byte character", "\xF0\x90\x80\x80", 4, U'\U00010000'},
      {"F0 8F BF BF: overlong U+FFFF", "\xF0\x8F\xBF\xBF", 0, 0},
      {"F0 80 80 80: overlong NUL", "\xF0\x80\x80\x80", 0, 0},
      {"F4 8F BF BF: U+10FFFF, the last code point", "\xF4\x8F\xBF\xBF", 4, U'\U0010FFFF'},
      {"F4 90 80 80: U+110000", "\xF4\x90\x80\x80", 0, 0},
      {"F5 80 80 80", "\xF5\x80\x80\x80", 0, 0},
      {"F7 BF BF BF", "\xF7\xBF\xBF\xBF", 0, 0},
      {"F8 88 80 80 80", "\xF8\x88\x80\x80\x80", 0, 0},
      {"F9 80 80 80", "\xF9\x80\x80\x80", 0, 0},
      {"FC 84 80 80 80 80", "\xFC\x84\x80\x80\x80\x80", 0, 0},
      {"FE", "\xFE", 0, 0},
      {"FF 80 80 80", "\xFF\x80\x80\x80", 0, 0},
      {"80: a continuation byte alone", "\x80", 0, 0},
      {"BF: a continuation byte alone", "\xBF", 0, 0},
      {"C3: cut after the lead byte", "\xC3", 0, 0},
      {"E2 82: cut before the last byte", "\xE2\x82", 0, 0},
      {"F0 90 80: cut before the last byte", "\xF0\x90\x80", 0, 0},
      {"E2 28 A1: no continuation byte", "\xE2\x28\xA1", 0, 0},
      {"C3 C3 A9: a lead byte where a continuation belongs", "\xC3\xC3\xA9", 0, 0},
      {"F0 90 80 7F: the last byte no continuation", "\xF0\x90\x80\x7F", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The character's bytes after two others, and a byte after them: it is
    // read from `at` on, and no further than its own length.
    const std::string text = "ab" + c.bytes + "z";
    char32_t code = U'?';
    EXPECT_EQ(Utf8Character(text, 2, code), c.length);
    if (c.length > 0) {
      EXPECT_EQ(code, c.code);
    }
    // At the end of the text, the last byte cut off: never a character.
    const std::string cut = "ab" + c.bytes.substr(0, c.bytes.size() - 1);
    if (cut.size() > 2) {
      EXPECT_EQ(Utf8Character(cut, 2, code), 0u);
    }
  }
}

// System text: each character as itself; each byte of what is no character
// as its code page 437 glyph, the bytes after a bad one read afresh; and the
// C1 controls, though UTF-8, as glyphs too.
TEST(SystemText, CharactersOrGlyphsOfTheBytes) {
  auto glyphs = [](std::string_view bytes) {
    std::u32string text;
    for (unsigned char byte : bytes) text += Cp437Glyph(byte);
    return text;
  };
  const struct {
    const char* what;
    std::string bytes;
    std::u32string shown;
  } cases[] = {
      {"the edges of the characters", "\xC2\xA0\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF",
       U"\u00A0\u07FF\u0800\uD7FF\uE000\uFFFF"},
      {"four-byte characters", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", U"\U00010000\U0010FFFF"},
      {"overlong forms", "\xC0\xAF\xC1\xBF\xE0\x9F\xBF\xF0\x8F\xBF\xBF", glyphs("\xC0\xAF\xC1\xBF\xE0\x9F\xBF\xF0\x8F\xBF\xBF")},
      {"surrogates", "\xED\xA0\x80\xED\xBF\xBF", glyphs("\xED\xA0\x80\xED\xBF\xBF")},
      {"past U+10FFFF", "\xF4\x90\x80\x80\xF5\x80\x80\x80", glyphs("\xF4\x90\x80\x80\xF5\x80\x80\x80")},
      {"lead bytes F8 to FF", "\xF9\x80\x80\x80\xF8\xFA\xFB\xFC\xFD\xFE\xFF",
       glyphs("\xF9\x80\x80\x80\xF8\xFA\xFB\xFC\xFD\xFE\xFF")},
      {"a bad lead byte, then a character", "\xE0\xC3\xA9", U"\u03B1\u00E9"},
      {"a cut sequence, then a character", "\xF0\x90\x80\xE2\x82\xAC", U"\u2261\u00C9\u00C7\u20AC"},
      {"a continuation byte alone, then ASCII", "\x80x", U"\u00C7x"},
      {"C1 controls: U+0080 and U+009F", "\xC2\x80\xC2\x9F", U"\u252C\u00C7\u252C\u0192"},
      {"the text cut inside a character", "x\xE2\x82", U"x\u0393\u00E9"},
  };
  for (const auto& c : cases) EXPECT_EQ(SystemText(c.bytes), c.shown) << c.what;
}

// The cells of a character: two for East Asian Width W or F (beyond 16 bits
// too), none for a combining mark (Mn, Me), a format character (Cf) or a
// conjoining Hangul vowel or final, one for every other, the soft hyphen and
// the spacing marks (Mc) among them. The edges of ranges are the points a
// table would get wrong.
TEST(CellWidth, EachClassOfCharacter) {
  const struct {
    const char* what;
    char32_t code;
    int cells;
  } cases[] = {
      {"ASCII letter", U'A', 1},
      {"blank", U' ', 1},
      {"no-break space", U'\u00A0', 1},
      {"soft hyphen, Cf but shown", U'\u00AD', 1},
      {"e with acute, precomposed", U'\u00E9', 1},
      {"Cyrillic I", U'\u0418', 1},
      {"box drawing", U'\u2500', 1},
      {"replacement character", U'\uFFFD', 1},
      {"combining grave, the first Mn", U'\u0300', 0},
      {"combining acute", U'\u0301', 0},
      {"combining Latin small x, the last of the block", U'\u036F', 0},
      {"Greek numeral sign after the block", U'\u0374', 1},
      {"Cyrillic hundred thousands sign, Me", U'\u0488', 0},
      {"Devanagari vowel sign I, Mc", U'\u093F', 1},
      {"Devanagari vowel sign U, Mn", U'\u0941', 0},
      {"Hangul choseong kiyeok, W", U'\u1100', 2},
      {"Hangul jungseong filler, a conjoining vowel", U'\u1160', 0},
      {"Hangul jongseong, a conjoining final", U'\u11FF', 0},
      {"zero width space", U'\u200B', 0},
      {"zero width joiner", U'\u200D', 0},
      {"right-to-left mark", U'\u200F', 0},
      {"hyphen after them", U'\u2010', 1},
      {"word joiner", U'\u2060', 0},
      {"ideographic space, F", U'\u3000', 2},
      {"ideographic tone mark, Mn inside a W range", U'\u302A', 0},
      {"hiragana a", U'\u3042', 2},
      {"CJK extension A, its first", U'\u3400', 2},
      {"CJK ideograph", U'\u904A', 2},
      {"CJK ideograph, the last of its block", U'\u9FFF', 2},
      {"CJK compatibility ideograph, unassigned", U'\uFA6E', 2},
      {"Hangul syllable ga", U'\uAC00', 2},
      {"Hangul syllable hih, the last", U'\uD7A3', 2},
      {"Hangul jungseong o-yeo, a conjoining vowel", U'\uD7B0', 0},
      {"variation selector 16", U'\uFE0F', 0},
      {"byte order mark, zero width no-break space", U'\uFEFF', 0},
      {"fullwidth exclamation mark, F", U'\uFF01', 2},
      {"halfwidth katakana, H", U'\uFF76', 1},
      {"interlinear annotation anchor, Cf", U'\uFFF9', 0},
      {"Linear B syllable, beyond 16 bits", U'\U00010000', 1},
      {"musical symbol combining stem, Mc", U'\U0001D165', 1},
      {"musical symbol combining tremolo, Mn", U'\U0001D167', 0},
      {"cyclone emoji, the first of its range", U'\U0001F300', 2},
      {"grinning face emoji", U'\U0001F600', 2},
      {"CJK extension B", U'\U00020000', 2},
      {"plane 2, unassigned", U'\U0002FFFD', 2},
      {"plane 3, unassigned", U'\U0003FFFD', 2},
      {"plane 2's noncharacter", U'\U0002FFFE', 1},
      {"language tag", U'\U000E0001', 0},
      {"variation selector 17", U'\U000E0100', 0},
      {"private use", U'\U000F0000', 1},
      {"the last code point", U'\U0010FFFF', 1},
  };
  for (const auto& c : cases) EXPECT_EQ(CellWidth(c.code), c.cells) << c.what;
}

// The host's text is drawn one glyph a byte, each in a cell of its own.
TEST(CellWidth, EveryCodePage437GlyphTakesOneCell) {
  for (int byte = 0; byte < 256; ++byte)
    EXPECT_EQ(CellWidth(Cp437Glyph(static_cast<unsigned char>(byte))), 1) << "byte " << byte;
}

// The share of a run of glyphs that goes on the cursor's row. "w" stands for
// a wide character (U+904A), "'" for a combining acute (U+0301), "z" for a
// zero width space (U+200B); other letters take one cell.
TEST(NextRowShare, RowsBreakByCells) {
  const struct {
    const char* what;
    std::string glyphs;
    int column;
    int width;
    RowShare share;  // from, to, cells, ends
  } cases[] = {
      {"all fit, the row goes on", "abc", 0, 10, {0, 3, 3, false}},
      {"nothing", "", 4, 10, {0, 0, 0, false}},
      {"one cell short of full", "abc", 6, 10, {0, 3, 3, false}},
      {"full exactly: the wrap comes at once", "abcd", 6, 10, {0, 4, 4, true}},
      {"more than the row holds", "abcdef", 6, 10, {0, 4, 4, true}},
      {"wide characters, two cells each", "www", 0, 10, {0, 3, 6, false}},
      {"a wide one on the last two cells", "aw", 7, 10, {0, 2, 3, true}},
      {"a wide one that would cross the edge goes whole to the next row", "aw", 8, 10, {0, 1, 1, true}},
      {"a wide one first in the last cell", "wa", 9, 10, {0, 0, 0, true}},
      {"a wide one wider than a whole row goes on one of its own", "wa", 0, 1, {0, 1, 2, true}},
      {"a mark takes no cell", "e'x", 0, 10, {0, 3, 2, false}},
      {"marks stay with the glyph at the edge", "ae''b", 8, 10, {0, 4, 2, true}},
      {"a mark just before the edge", "e'xy", 8, 10, {0, 3, 2, true}},
      {"a mark after a wide one at the edge", "w'a", 8, 10, {0, 2, 2, true}},
      {"a mark after a wide one moved to the next row goes with it", "aw'", 9, 10, {0, 1, 1, true}},
      {"marks at the start of a row are left out", "''ab", 0, 10, {2, 4, 2, false}},
      {"so is a zero width space", "zab", 0, 10, {1, 3, 2, false}},
      {"after text on the row a mark goes with it", "'ab", 3, 10, {0, 3, 2, false}},
      {"a zero width space at the edge", "azb", 9, 10, {0, 2, 1, true}},
      {"only marks at the start of a row", "''", 0, 10, {2, 2, 0, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::u32string glyphs;
    for (char letter : c.glyphs)
      glyphs += letter == 'w' ? U'\u904A' : letter == '\'' ? U'\u0301' : letter == 'z' ? U'\u200B' : char32_t(letter);
    RowShare share = NextRowShare(glyphs, c.column, c.width);
    EXPECT_EQ(share.from, c.share.from);
    EXPECT_EQ(share.to, c.share.to);
    EXPECT_EQ(share.cells, c.share.cells);
    EXPECT_EQ(share.ends, c.share.ends);
  }
}

TEST(AttributeSequence, ColoursInAnsiOrder) {
  // PC order: black, blue, green, cyan, red, magenta, brown, light grey, then
  // the bright eight.
  const int foreground[16] = {30, 34, 32, 36, 31, 35, 33, 37,
                              90, 94, 92, 96, 91, 95, 93, 97};
  const int background[8] = {40, 44, 42, 46, 41, 45, 43, 47};
  for (int f = 0; f < 16; ++f)
    EXPECT_EQ(AttributeSequence(static_cast<std::uint8_t>(f)),
              "\x1b[0;" + std::to_string(foreground[f]) + ";40m")
        << "foreground " << f;
  for (int b = 0; b < 8; ++b)
    EXPECT_EQ(AttributeSequence(static_cast<std::uint8_t>(b << 4 | 7)),
              "\x1b[0;37;" + std::to_string(background[b]) + "m")
        << "background " << b;
  EXPECT_EQ(AttributeSequence(0x8F), "\x1b[0;97;40;5m");
  EXPECT_EQ(AttributeSequence(0xC1), "\x1b[0;34;41;5m");
  EXPECT_EQ(AttributeSequence(0xE3), "\x1b[0;36;43;5m");
}

}  // namespace
