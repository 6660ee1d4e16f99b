// What the program shows beyond its screen's colours: plain text for a
// terminal that takes no control sequences, no colour where NO_COLOR asks
// for none, and one story in its texts (the banner, --version, --help and
// the manual).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

namespace {

using harness::RunOptions;
using harness::RunResult;
using harness::TempDir;

const std::string kBanner = "Quilden Reporter. Version v";
const std::string kNews = harness::LogLine(3, "Planet 3");

// True when the bytes hold a colour sequence: ESC [, digits and semicolons, m.
bool HasColourSequence(const std::string& raw) {
  for (std::size_t at = 0; (at = raw.find("\x1b[", at)) != std::string::npos; ++at) {
    std::size_t end = raw.find_first_not_of("0123456789;", at + 2);
    if (end != std::string::npos && raw[end] == 'm') return true;
  }
  return false;
}

RunResult NewsRun(const TempDir& dir, std::vector<std::string> env) {
  harness::PutOneRise(dir, 3, 2);
  RunOptions options;
  options.args = {dir.path};
  options.env = std::move(env);
  return harness::Run(options);
}

// A terminal whose TERM is "dumb" or unset gets plain text, as a run without
// a terminal writes it, but on the terminal: not one escape byte.
TEST(Terminal, PlainTerminalGetsNoEscapeByte) {
  const struct {
    const char* what;
    std::vector<std::string> env;
  } cases[] = {
      {"TERM=dumb", {"TERM=dumb"}},
      {"TERM unset", {"TERM"}},
      {"TERM empty", {"TERM="}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    RunResult r = NewsRun(dir, c.env);
    EXPECT_EQ(r.exitCode, 0) << harness::Escaped(r.raw);
    EXPECT_EQ(r.raw.find('\x1b'), std::string::npos) << harness::Escaped(r.raw);
    EXPECT_NE(r.raw.find(kBanner), std::string::npos) << harness::Escaped(r.raw);
    EXPECT_NE(r.raw.find(kNews + "\r\n"), std::string::npos) << harness::Escaped(r.raw);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(harness::ReadFile(dir.File("twgame.log")), kNews + "\r\n");
  }
}

// NO_COLOR set and not empty: no colour sequence at all, the screen drawn
// as usual otherwise (cleared, the same rows). Set but empty, it asks for
// nothing.
TEST(Terminal, NoColorMeansNoColourSequence) {
  const struct {
    const char* what;
    std::vector<std::string> env;
    bool coloured;
  } cases[] = {
      {"NO_COLOR=1", {"NO_COLOR=1"}, false},
      {"NO_COLOR empty", {"NO_COLOR="}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    RunResult r = NewsRun(dir, c.env);
    EXPECT_EQ(r.exitCode, 0) << r.screen.Dump();
    EXPECT_EQ(HasColourSequence(r.raw), c.coloured) << harness::Escaped(r.raw);
    EXPECT_NE(r.raw.find("\x1b[2J"), std::string::npos) << harness::Escaped(r.raw);
    EXPECT_EQ(r.screen.Text(0).rfind(kBanner, 0), 0u) << r.screen.Dump();
    EXPECT_EQ(r.screen.Text(5), kNews) << r.screen.Dump();
  }
}

// The text between a line that starts with `from` and the next line that
// starts with `to`.
std::string Between(const std::string& text, const std::string& from, const std::string& to) {
  std::size_t start = text.find("\n" + from);
  if (start == std::string::npos) return {};
  start = text.find('\n', start + 1) + 1;
  std::size_t end = text.find("\n" + to, start);
  return text.substr(start, end == std::string::npos ? std::string::npos : end + 1 - start);
}

// The exit codes the Linux manual lists: the tag after each .TP of its EXIT
// STATUS section, where a tag given for both builds counts in its Linux form.
std::vector<std::string> ManualExitCodes() {
  std::string section = Between(harness::ReadFile(VORMAST_SOURCE_DIR "/vormast.1"), ".SH EXIT STATUS", ".SH");
  std::vector<std::string> codes;
  bool tag = false;
  std::size_t at = 0;
  for (std::size_t end; (end = section.find('\n', at)) != std::string::npos; at = end + 1) {
    std::string line = section.substr(at, end - at);
    if (line.rfind(".TP", 0) == 0) {
      tag = true;
      continue;
    }
    if (!tag || line.rfind(".ie ", 0) == 0) continue;  // the Windows form
    if (line.rfind(".el ", 0) == 0) line = line.substr(4);
    if (line.rfind(".B ", 0) == 0) codes.push_back(line.substr(3));
    tag = false;
  }
  return codes;
}

// The exit codes --help lists: the first column of its "Exit codes:" part.
std::vector<std::string> HelpExitCodes(const std::string& help) {
  std::string part = Between(help, "Exit codes:", "Options:");
  std::vector<std::string> codes;
  std::size_t at = 0;
  for (std::size_t end; (end = part.find('\n', at)) != std::string::npos; at = end + 1) {
    std::string line = part.substr(at, end - at);
    if (line.size() < 3 || line[2] == ' ') continue;  // a continued line, or the blank one
    codes.push_back(line.substr(2, line.find("  ", 2) - 2));
  }
  return codes;
}

// The version in the banner, in --version and on the manual's title line is
// one; --help lists the exit codes that the manual does.
TEST(Texts, BannerVersionHelpAndManualTellOneStory) {
  RunResult banner = harness::Run(std::vector<std::string>{});
  std::string first = banner.screen.Text(0);
  ASSERT_EQ(first.rfind(kBanner, 0), 0u) << banner.screen.Dump();
  std::string version = first.substr(kBanner.size(), first.find(' ', kBanner.size()) - kBanner.size());
  EXPECT_EQ(version, "1.00");

  RunResult shown = harness::Run(std::vector<std::string>{"--version"});
  EXPECT_EQ(shown.out.substr(0, shown.out.find('\n')), "vormast " + version);
  std::string manual = harness::ReadFile(VORMAST_SOURCE_DIR "/vormast.1");
  EXPECT_NE(manual.find("\"Quilden Reporter " + version + "\""), std::string::npos);

  RunResult help = harness::Run(std::vector<std::string>{"--help"});
  std::vector<std::string> codes = HelpExitCodes(help.out);
  EXPECT_EQ(codes, ManualExitCodes()) << help.out;
  EXPECT_EQ(codes, (std::vector<std::string>{"0", "1", "2 to 162", "255"}));
}

}  // namespace
