// The program as a sysop meets it: the help and version options, runs under
// cron with no terminal, the reason a data directory is not usable, and file
// names in the system's encoding on the screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using harness::Fill;
using harness::Listing;
using harness::NotFound;
using harness::NotFoundReason;
using harness::RunOptions;
using harness::RunResult;
using harness::TempDir;

const std::string kCopyright = "Copyright (c) 2026 the Quilden Reporter developers";

// The options answer on standard output and do nothing else: no screen
// output, no self-check (a damaged copy answers too), no data file.
TEST(Options, HelpAndVersionOnStandardOutputOnly) {
  const struct {
    std::string option;
    std::vector<std::string> shown;  // in standard output, in this order
  } cases[] = {
      {"--help", {"Usage: vormast DATAPATH\n", "twdata.dat", "vormast.dat", "twgame.log", "twopeng.dat",
                  "Exit codes:\n", "\n  255 ", "\n  -h, --help      this text\n", "--version", "./--help",
                  "man vormast\n"}},
      {"-h", {"Usage: vormast DATAPATH\n", "man vormast\n"}},
      {"--version", {"vormast " VORMAST_VERSION "\n" + kCopyright + "\n"}},
  };
  TempDir bin;
  const std::string damaged = harness::DamagedCopy(bin);
  for (const auto& c : cases) {
    for (const std::string& program : {harness::ProgramPath(), damaged}) {
      SCOPED_TRACE(c.option + " " + program);
      // A data directory of that name beside, which an option never reaches.
      TempDir dir;
      std::filesystem::create_directory(dir.File(c.option));
      harness::WriteFile(dir.File(c.option + "/twdata.dat"), harness::MakeHostFile());
      RunOptions options;
      options.program = "/bin/sh";
      options.args = {"-c", "cd \"$0\" && exec \"$1\" \"$2\"", dir.path, program, c.option};
      RunResult r = harness::Run(options);
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_EQ(r.raw, "");
      EXPECT_EQ(r.err, "");
      std::size_t at = 0;
      for (const std::string& piece : c.shown) {
        at = r.out.find(piece, at);
        ASSERT_NE(at, std::string::npos) << piece << " in:\n" << r.out;
      }
      if (c.option == "--version") {
        EXPECT_EQ(r.out, c.shown[0]);
      }
      EXPECT_EQ(r.out.find('\r'), std::string::npos);
      EXPECT_EQ(Listing(dir.File(c.option)), std::vector<std::string>{"twdata.dat"});
    }
  }
}

// An answer that cannot be written (standard output on a full disk) is a
// failure: exit code 1 and the reason on standard error.
TEST(Options, AnswerThatCannotBeWrittenIsAFailure) {
  for (const char* option : {"--help", "--version"}) {
    SCOPED_TRACE(option);
    RunOptions options;
    options.program = "/bin/sh";
    options.args = {"-c", "exec \"$0\" \"$1\" >/dev/full", harness::ProgramPath(), option};
    RunResult r = harness::Run(options);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "vormast: cannot write to standard output\n");
    EXPECT_EQ(r.raw, "");
  }
}

// A data directory named like an option is reached with a path in front.
TEST(Options, DirectoryNamedLikeAnOptionIsReachedAsDotSlash) {
  for (const char* name : {"--help", "-h", "--version"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    std::filesystem::create_directory(dir.File(name));
    harness::WriteFile(dir.File(std::string(name) + "/twdata.dat"), harness::MakeHostFile());
    RunOptions options;
    options.program = "/bin/sh";
    options.args = {"-c", "cd \"$0\" && exec \"$1\" \"./$2\"", dir.path, harness::ProgramPath(), name};
    RunResult r = harness::Run(options);
    EXPECT_EQ(r.exitCode, 0) << r.screen.Dump() << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.screen.Text(0).rfind("Quilden Reporter", 0), 0u) << r.screen.Dump();
    EXPECT_TRUE(harness::Exists(dir.File(std::string(name) + "/vormast.dat")));
  }
}

// Under cron (no controlling terminal) a quiet run writes nothing at all;
// news, the first run's messages and every stop still reach standard error,
// and the report line ends in a line feed.
TEST(Cron, QuietRunPrintsNothingAndTroubleStillShows) {
  const std::string firstRun =
      "Creating Quilden Report data file. \n   Finished. Will start recording the news at next run.\n";
  const struct {
    const char* what;
    std::function<void(const TempDir&)> prepare;
    std::vector<std::string> args;  // "@" the data directory
    int exitCode;
    std::string err;  // "@" the data directory; a leading "~": err only starts so
    int report;       // the report line's number on standard output, or 0 for none
    bool damaged = false;
  } cases[] = {
      {"quiet run", [](const TempDir& d) { harness::PutOneRise(d, 2, 0); }, {"@"}, 0, "", 0},
      {"news", [](const TempDir& d) { harness::PutOneRise(d, 2, 3); }, {"@"}, 0, harness::LogLine(2, "Planet 2") + "\n", 0},
      {"first run", [](const TempDir& d) { harness::WriteFile(d.File("twdata.dat"), harness::MakeHostFile()); },
       {"@"}, 0, firstRun, 0},
      {"usage", [](const TempDir&) {}, {}, 1, "Usage: VORMAST datapath\n", 0},
      {"not found", [](const TempDir&) {}, {"@/caf\xc3\xa9"}, 1,
       NotFound("@/caf\u00e9/") + "\n" + NotFoundReason("@/caf\u00e9/", ENOENT), 0},
      {"failed file operation",
       [](const TempDir& d) {
         harness::PutOneRise(d, 2, 3);
         std::filesystem::create_directory(d.File("twgame.log"));
       },
       {"@"}, 5, "~vormast: cannot ", 5},
      {"failed self-check", [](const TempDir& d) { harness::WriteFile(d.File("twdata.dat"), harness::MakeHostFile()); },
       {"@"}, 1, "Integrity self-check failed: this program file is damaged or has been changed.\n", 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    TempDir bin;
    c.prepare(dir);
    RunOptions options;
    for (const std::string& arg : c.args) options.args.push_back(Fill(arg, dir.path));
    options.terminal = harness::Terminal::kNone;
    if (c.damaged) options.program = harness::DamagedCopy(bin);
    RunResult r = harness::Run(options);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    std::string err = Fill(c.err, dir.path);
    if (!err.empty() && err[0] == '~') {
      EXPECT_EQ(r.err.rfind(err.substr(1), 0), 0u) << r.err;
    } else {
      EXPECT_EQ(r.err, err);
    }
    if (c.report) {
      harness::ExpectReportLine(r.out, c.report);
      EXPECT_EQ(r.out.find('\r'), std::string::npos);
    } else {
      EXPECT_EQ(r.out, "");
    }
  }
}

// With standard error on the terminal too, the reason follows the red
// message in the terminal's own colours.
TEST(NotFound, ReasonOnTheTerminalInItsOwnColours) {
  TempDir dir;
  const std::string dataPath = dir.path + "/gone/";
  RunOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", "exec \"$0\" \"$1\" 2>&0", harness::ProgramPath(), dataPath};
  RunResult r = harness::Run(options);
  EXPECT_EQ(r.exitCode, 1) << r.screen.Dump();
  const std::string reason = NotFoundReason(dataPath, ENOENT);
  EXPECT_EQ(r.screen.Text(5), NotFound(dataPath)) << r.screen.Dump();
  EXPECT_EQ(r.screen.At(5, 0).foreground, 4);
  int row = r.screen.FindRow("vormast: cannot open");
  ASSERT_EQ(row, 6) << r.screen.Dump();
  const int shown = std::min(r.screen.cols, static_cast<int>(reason.size()) - 1);
  for (int col = 0; col < shown; ++col) EXPECT_EQ(r.screen.At(row, col).foreground, 7) << col;
}

// A file name shows as the system's text: valid UTF-8 as its characters; a
// byte that is not part of a character, or a control character however it is
// encoded, as its code page 437 glyph. Planet names stay code page 437.
TEST(SystemText, PathsShowInUtf8NamesInCodePage437) {
  const struct {
    const char* what;
    std::string name;   // of the missing data directory
    std::string shown;  // UTF-8
  } cases[] = {
      {"two-byte character", "caf\xc3\xa9", "caf\u00e9"},
      {"three-byte character", "\xe2\x82\xac", "\u20ac"},
      {"four-byte character", "\xf0\x90\x8d\x88", "\U00010348"},
      {"lone lead byte", "\xc3x", "\u251cx"},
      {"C1 control in UTF-8", "\xc2\x9b[2J", "\u252c\u00a2[2J"},
      {"overlong slash", "\xc0\xaf", "\u2514\u00bb"},
      {"surrogate", "\xed\xa0\x80", "\u03c6\u00e1\u00c7"},
      {"cut short", "\xe2\x82", "\u0393\u00e9"},
      {"escape", "\x1b[2J", "\u2190[2J"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    RunResult r = harness::Run(std::vector<std::string>{dir.path + "/" + c.name});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.screen.Text(5), NotFound(dir.path + "/" + c.shown + "/")) << r.screen.Dump();
    EXPECT_EQ(r.screen.cursorRow, 6);
    EXPECT_EQ(r.raw.find("\xc2\x9b"), std::string::npos);
    EXPECT_EQ(r.raw.find("\x1b[2J", 1), r.raw.find("\x1b[2J"));  // only the program's own clear
  }

  harness::Data d;
  d.Current(2, 1);
  harness::SetName(d.host, 2, "caf\xc3\xa9");
  d.Put();
  RunResult r = d.Run();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.screen.Text(5), harness::LogLine(2, "caf\u251c\u2310")) << r.screen.Dump();
}

// A run by a user who is neither root nor the data directory's owner (a
// member of the game's group, say) makes files that the game may not be
// able to write: before it makes the first one, it says once on standard
// error whose they will be and whose the directory is, and goes on. A run
// that makes no file says nothing.
TEST(WrongUser, FilesMadeAsAnotherUserAreToldOnce) {
  if (geteuid() != 0) GTEST_SKIP() << "runs the program as another user than the directory's owner, as root";
  TempDir dir;  // root's, which every user may write
  ASSERT_EQ(chmod(dir.path.c_str(), 0777), 0);
  std::string host = harness::MakeHostFile();
  harness::WriteFile(dir.File("twdata.dat"), host);
  ASSERT_EQ(chmod(dir.File("twdata.dat").c_str(), 0666), 0);
  const std::string told = " and any other file this run makes will belong to user nobody (uid 65534), while the "
                           "data directory belongs to root (uid 0)\n";
  auto run = [&dir] {
    RunOptions options;
    options.args = {dir.path};
    options.unprivileged = true;
    options.terminal = harness::Terminal::kNone;
    return harness::Run(options);
  };
  RunResult first = run();
  EXPECT_EQ(first.exitCode, 0) << first.err;
  EXPECT_EQ(first.err, "vormast: " + dir.File("vormast.lck") + told +
                           "Creating Quilden Report data file. \n   Finished. Will start recording the news at next run.\n");
  RunResult quiet = run();
  EXPECT_EQ(quiet.exitCode, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "");
  harness::SetLevel(host, 4, 1);
  harness::WriteFile(dir.File("twdata.dat"), host);
  RunResult news = run();
  EXPECT_EQ(news.exitCode, 0) << news.err;
  EXPECT_EQ(news.err, "vormast: " + dir.File("twgame.log") + told + harness::LogLine(4, "Planet 4") + "\n");
}

}  // namespace
