// The console's attribute arithmetic, its glyph table and UTF-8 encoder, and
// the colour sequences of the terminal backend: what a screen shows only
// indirectly, with every combination checked here.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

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
      {U'\u00A0', "\xC2\xA0"},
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
