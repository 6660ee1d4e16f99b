// The news lines spelled out: a name's bytes in, the exact line of each news
// file out. The other tests (and the hostile-data test) build the lines they
// expect with the harness's own rules; this table holds the program to lines
// written out by hand, so that a fault shared by the program and those
// rules cannot pass.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

namespace {

using namespace std::string_literals;

struct LineCase {
  int planet;
  std::string name;    // as the record holds it
  std::string log;     // the line of twgame.log, without its line end
  std::string openg;   // the line of twopeng.dat, without its line end
};

const std::vector<LineCase>& Cases() {
  static const std::vector<LineCase> cases = {
      {1, "Vega",
       "(#1) ~2Planet ~1Vega~2 finished contruction on it's citidel",
       "~2Planet ~1Vega~2 finished contruction on it's citidel"},
      {7, "",
       "(#7) ~2Planet ~1~2 finished contruction on it's citidel",
       "~2Planet ~1~2 finished contruction on it's citidel"},
      {12, "A\nB\rC\x1a" "D",
       "(#12) ~2Planet ~1A B C D~2 finished contruction on it's citidel",
       "~2Planet ~1A B C D~2 finished contruction on it's citidel"},
      {30, "~1x~2\x1b[31m",
       "(#30) ~2Planet ~1~1x~2\x1b[31m~2 finished contruction on it's citidel",
       "~2Planet ~1~1x~2\x1b[31m~2 finished contruction on it's citidel"},
      {99, "\0\xff\x7f\t"s,
       "(#99) ~2Planet ~1\0\xff\x7f\t~2 finished contruction on it's citidel"s,
       "~2Planet ~1\0\xff\x7f\t~2 finished contruction on it's citidel"s},
      {149, "  Two  Blanks ",
       "(#149) ~2Planet ~1  Two  Blanks ~2 finished contruction on it's citidel",
       "~2Planet ~1  Two  Blanks ~2 finished contruction on it's citidel"},
  };
  return cases;
}

TEST(NewsLines, TheProgramWritesTheseLines) {
  harness::Data d;
  for (const LineCase& c : Cases()) {
    harness::SetName(d.host, c.planet, c.name);
    d.Current(c.planet, 1);
  }
  d.Put();
  harness::RunResult r = d.Run();
  ASSERT_EQ(r.exitCode, 0) << r.screen.Dump() << r.err;

  std::string log = harness::ReadFile(d.File("twgame.log"));
  std::string openg = harness::ReadFile(d.File("twopeng.dat"));
  std::size_t logAt = 0, opengAt = 0;
  for (const LineCase& c : Cases()) {
    SCOPED_TRACE(c.planet);
    std::string logLine = c.log + "\r\n";
    std::string opengLine = c.openg + "\r\n";
    EXPECT_EQ(log.substr(logAt, logLine.size()), logLine);
    EXPECT_EQ(openg.substr(opengAt, opengLine.size()), opengLine);
    logAt += logLine.size();
    opengAt += opengLine.size();
  }
  EXPECT_EQ(log.size(), logAt);
  EXPECT_EQ(openg.size(), opengAt);
}

}  // namespace
