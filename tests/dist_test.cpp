// What ships, as a sysop meets it: the manual pages format without a
// warning, vormast.1 shows the Linux manual, the example systemd units pass
// systemd's own check, and the Debian package made from this build holds
// the stamped program, its tool, the compressed manual pages and the
// documentation, its copyright file carries the licence of LICENSE, both
// programs are hardened as Debian hardens them, and the program runs from
// where it is unpacked.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using harness::ReadFile;
using harness::TempDir;

const std::string kSource = VORMAST_SOURCE_DIR;
const std::string kBuild = VORMAST_BUILD_DIR;
const std::string kVersion = VORMAST_PACKAGE_VERSION;

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

struct Output {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs a shell command line; its two output streams are caught in files.
Output Shell(const std::string& command) {
  TempDir capture;
  std::string line = "(" + command + ") >" + capture.File("out") + " 2>" + capture.File("err") + " </dev/null";
  int raw = std::system(line.c_str());
  Output output;
  output.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  output.out = ReadFile(capture.File("out"));
  output.err = ReadFile(capture.File("err"));
  return output;
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// The paragraphs of a text (blank lines between them), each with its words
// joined by one blank: the same text however its lines are wrapped.
std::vector<std::string> Paragraphs(const std::string& text) {
  std::vector<std::string> paragraphs;
  std::istringstream lines(text);
  std::string line;
  bool open = false;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string word;
    bool blank = true;
    while (words >> word) {
      if (!open) paragraphs.emplace_back();
      std::string& paragraph = paragraphs.back();
      if (open && !paragraph.empty()) paragraph += ' ';
      paragraph += word;
      open = true;
      blank = false;
    }
    if (blank) open = false;
  }
  return paragraphs;
}

// A machine-readable copyright file's paragraphs, each a map from field
// name to value. A value's continuation lines follow its first line, each
// after a line feed, without their leading blank, and " ." as an empty line.
std::vector<std::map<std::string, std::string>> CopyrightParagraphs(const std::string& text) {
  std::vector<std::map<std::string, std::string>> paragraphs;
  std::istringstream lines(text);
  std::string line, field;
  bool open = false;
  while (std::getline(lines, line)) {
    if (line.empty()) {
      open = false;
      continue;
    }
    if (!open) paragraphs.emplace_back();
    open = true;
    auto& fields = paragraphs.back();
    if (line[0] == ' ') {
      std::string& value = fields[field];
      value += '\n';
      if (line != " .") value.append(line, 1);
      continue;
    }
    std::string::size_type colon = line.find(':');
    field = line.substr(0, colon);
    std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    fields[field] = value;
  }
  return paragraphs;
}


// vormast.1 as it is installed and, with the register windows set, as the
// Windows zip renders it.
TEST(ManualPages, FormatWithoutWarnings) {
  for (const char* command : {"groff -man -ww -z vormast.1", "groff -man -ww -z -rwindows=1 vormast.1",
                              "groff -man -ww -z qrdata.1"}) {
    SCOPED_TRACE(command);
    Output groff = Shell("cd " + Quote(kSource) + " && " + command);
    EXPECT_EQ(groff.status, 0);
    EXPECT_EQ(groff.err, "");
  }
}

// vormast.1 holds the Windows manual too, in conditionals: the page as man
// shows it is the Linux one, every section in place and none of the
// Windows manual's own text.
TEST(ManualPages, VormastPageIsTheLinuxManual) {
  // Plain text, unhyphenated, so that words and phrases are found whole.
  Output page = Shell("groff -man -Tascii -P-cbou -rHY=0 -ww " + Quote(kSource + "/vormast.1"));
  ASSERT_EQ(page.status, 0) << page.err;
  std::vector<std::string> sections;
  std::string words;
  std::istringstream lines(page.out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && std::isupper(static_cast<unsigned char>(line[0]))) sections.push_back(line);
    std::istringstream split(line);
    for (std::string word; split >> word;) words += word + " ";
  }
  ASSERT_GE(sections.size(), 2u);
  // Less the header and the footer.
  sections.erase(sections.begin());
  sections.pop_back();
  const std::vector<std::string> expected = {
      "NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "A RUN", "FILES", "OUTPUT", "EXIT STATUS", "ERROR NUMBERS",
      "CODE LOCATIONS", "ENVIRONMENT", "SCHEDULING", "WHICH USER", "ONE RUN AT A TIME", "FAILURES AND CRASHES",
      "INTEGRITY SELF-CHECK", "SIGNALS", "WINDOWS", "SEE ALSO"};
  EXPECT_EQ(sections, expected);
  for (const char* present : {"/dev/tty", "crontab -u game -e", "systemctl enable", "flock(2)", "SIGHUP",
                              "A / is added", "./--help", "Run as root,", "ENOENT"})
    EXPECT_NE(words.find(present), std::string::npos) << present;
  for (const char* absent : {"%ERRORLEVEL%", "Task Scheduler", "schtasks", "Ctrl-Break", "WHICH ACCOUNT",
                             "Terminate batch job", "README.txt"})
    EXPECT_EQ(words.find(absent), std::string::npos) << absent;
}

// The units as shipped, but for the program's path: the check wants the
// command and the manual page it names to exist, and neither is installed
// on the test machine, so the service points at the built program and the
// manual is looked up beside the test.
TEST(ExampleUnits, PassSystemdsCheck) {
  if (Shell("command -v systemd-analyze").status != 0) GTEST_SKIP() << "no systemd-analyze here";
  TempDir dir;
  // Where even a plain unit fails the check, systemd-analyze cannot run here.
  harness::WriteFile(dir.File("probe.service"),
                     "[Unit]\nDescription=probe\n\n[Service]\nType=oneshot\nExecStart=/bin/true\n");
  Output probe = Shell("systemd-analyze verify --man=no " + Quote(dir.File("probe.service")));
  if (probe.status != 0 || !probe.err.empty() || !probe.out.empty())
    GTEST_SKIP() << "systemd-analyze verify cannot run here: " << probe.out << probe.err;

  std::string service = ReadFile(kSource + "/dist/vormast@.service");
  const std::string execStart = "\nExecStart=/usr/bin/vormast %f\n";
  std::string::size_type at = service.find(execStart);
  ASSERT_NE(at, std::string::npos) << service;
  EXPECT_EQ(service.find("/usr/bin/vormast", at + execStart.size()), std::string::npos);
  service.replace(at, execStart.size(), "\nExecStart=" + harness::ProgramPath() + " %f\n");

  mkdir(dir.File("units").c_str(), 0755);
  harness::WriteFile(dir.File("units/vormast@.service"), service);
  harness::WriteFile(dir.File("units/vormast@.timer"), ReadFile(kSource + "/dist/vormast@.timer"));
  mkdir(dir.File("man").c_str(), 0755);
  mkdir(dir.File("man/man1").c_str(), 0755);
  harness::WriteFile(dir.File("man/man1/vormast.1"), ReadFile(kSource + "/vormast.1"));

  Output verify = Shell("MANPATH=" + Quote(dir.File("man")) + " systemd-analyze verify " +
                        Quote(dir.File("units/vormast@.service")) + " " +
                        Quote(dir.File("units/vormast@.timer")));
  EXPECT_EQ(verify.status, 0);
  EXPECT_EQ(verify.out + verify.err, "");
}

// The words of each line of a tool's report.
std::vector<std::vector<std::string>> Words(const std::string& text) {
  std::vector<std::vector<std::string>> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    lines.emplace_back();
    for (std::string word; words >> word;) lines.back().push_back(word);
  }
  return lines;
}

// True when a line of `text` starts with the words `first`, in that order,
// and, when `also` is given, holds that word further on.
bool HasLine(const std::string& text, const std::vector<std::string>& first, const std::string& also = "") {
  for (const std::vector<std::string>& words : Words(text)) {
    std::size_t at = 0;
    // readelf -d puts the tag's number before its name.
    if (!words.empty() && words[0].rfind("0x", 0) == 0 && first[0][0] == '(') at = 1;
    if (words.size() < at + first.size() || !std::equal(first.begin(), first.end(), words.begin() + static_cast<long>(at)))
      continue;
    if (also.empty() || std::find(words.begin() + static_cast<long>(at + first.size()), words.end(), also) != words.end())
      return true;
  }
  return false;
}

// One test, so that one package is made at a time from the build tree.
TEST(DebianPackage, HoldsTheStampedProgramAndItsDocumentationAndRunsUnpacked) {
  TempDir work;
  Output pack = Shell("cpack -G DEB --config " + Quote(kBuild + "/CPackConfig.cmake") + " -B " +
                      Quote(work.File("out")));
  ASSERT_EQ(pack.status, 0) << pack.out << pack.err;
  const std::string arch = Trimmed(Shell("dpkg --print-architecture").out);
  const std::string deb = work.File("out/vormast_" + kVersion + "_" + arch + ".deb");
  ASSERT_TRUE(harness::Exists(deb)) << pack.out;

  {
    SCOPED_TRACE("control fields");
    const std::map<std::string, std::string> fields = {
        {"Package", "vormast"},   {"Version", kVersion},    {"Architecture", arch},
        {"Section", "utils"},     {"Priority", "optional"},
    };
    for (const auto& [name, value] : fields)
      EXPECT_EQ(Trimmed(Shell("dpkg-deb -f " + Quote(deb) + " " + name).out), value) << name;
    EXPECT_NE(Shell("dpkg-deb -f " + Quote(deb) + " Depends").out.find("libc6 (>= "), std::string::npos);
    std::istringstream description(Shell("dpkg-deb -f " + Quote(deb) + " Description").out);
    std::string line;
    std::getline(description, line);
    EXPECT_EQ(line, "citadel news for the sysop of a host game");
    int longLines = 0;
    while (std::getline(description, line)) {
      EXPECT_EQ(line.rfind(' ', 0), 0u) << line;
      EXPECT_LE(line.size(), 80u) << line;
      ++longLines;
    }
    EXPECT_GE(longLines, 3);
  }

  {
    SCOPED_TRACE("listing: every entry owned by root, with these modes");
    const std::string dir = "drwxr-xr-x", program = "-rwxr-xr-x", text = "-rw-r--r--";
    const std::map<std::string, std::string> expected = {
        {"./usr/", dir},
        {"./usr/bin/", dir},
        {"./usr/bin/qrdata", program},
        {"./usr/bin/vormast", program},
        {"./usr/share/", dir},
        {"./usr/share/doc/", dir},
        {"./usr/share/doc/vormast/", dir},
        {"./usr/share/doc/vormast/README.md", text},
        {"./usr/share/doc/vormast/changelog.gz", text},
        {"./usr/share/doc/vormast/copyright", text},
        {"./usr/share/doc/vormast/examples/", dir},
        {"./usr/share/doc/vormast/examples/crontab", text},
        {"./usr/share/doc/vormast/examples/vormast@.service", text},
        {"./usr/share/doc/vormast/examples/vormast@.timer", text},
        {"./usr/share/man/", dir},
        {"./usr/share/man/man1/", dir},
        {"./usr/share/man/man1/qrdata.1.gz", text},
        {"./usr/share/man/man1/vormast.1.gz", text},
    };
    Output listing = Shell("dpkg-deb -c " + Quote(deb));
    ASSERT_EQ(listing.status, 0) << listing.err;
    std::map<std::string, std::string> found;
    std::istringstream lines(listing.out);
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string mode, owner, size, date, time, path;
      fields >> mode >> owner >> size >> date >> time >> path;
      EXPECT_EQ(owner, "root/root") << line;
      found[path] = mode;
    }
    EXPECT_EQ(found, expected);
  }

  const std::string root = work.File("root");
  Output unpack = Shell("dpkg-deb -x " + Quote(deb) + " " + Quote(root));
  ASSERT_EQ(unpack.status, 0) << unpack.err;

  {
    SCOPED_TRACE("the program as the build stamped it, the documentation as in the tree");
    EXPECT_TRUE(ReadFile(root + "/usr/bin/vormast") == ReadFile(harness::ProgramPath()));
    struct Document {
      std::string installed;
      std::string source;
      bool compressed;
    } const documents[] = {
        {"/usr/share/man/man1/vormast.1.gz", "/vormast.1", true},
        {"/usr/share/man/man1/qrdata.1.gz", "/qrdata.1", true},
        {"/usr/share/doc/vormast/changelog.gz", "/dist/changelog", true},
        {"/usr/share/doc/vormast/copyright", "/dist/copyright", false},
        {"/usr/share/doc/vormast/README.md", "/README.md", false},
        {"/usr/share/doc/vormast/examples/crontab", "/dist/crontab", false},
        {"/usr/share/doc/vormast/examples/vormast@.service", "/dist/vormast@.service", false},
        {"/usr/share/doc/vormast/examples/vormast@.timer", "/dist/vormast@.timer", false},
    };
    for (const Document& document : documents) {
      SCOPED_TRACE(document.installed);
      const std::string installed = root + document.installed;
      const std::string source = ReadFile(kSource + document.source);
      if (!document.compressed) {
        EXPECT_TRUE(ReadFile(installed) == source);
        continue;
      }
      // gzip with neither the file's name nor a time in its header.
      const std::string bytes = ReadFile(installed);
      ASSERT_GE(bytes.size(), 10u);
      EXPECT_EQ(bytes.substr(0, 2), "\x1f\x8b");
      EXPECT_EQ(bytes[3] & 0x08, 0) << "a file name in the header";
      EXPECT_EQ(bytes.substr(4, 4), std::string(4, '\0')) << "a time in the header";
      EXPECT_TRUE(Shell("gzip -dc " + Quote(installed)).out == source);
    }
    Output changelog = Shell("dpkg-parsechangelog -l " + Quote(kSource + "/dist/changelog") + " -S Version");
    EXPECT_EQ(changelog.status, 0) << changelog.err;
    EXPECT_EQ(Trimmed(changelog.out), kVersion);
  }

  {
    SCOPED_TRACE("the packaged copyright: the licence of LICENSE, as Expat, and its holders");
    const std::string license = ReadFile(kSource + "/LICENSE");
    const std::vector<std::string> licenseText = Paragraphs(license);
    // "MIT License", the copyright line, then the licence's own text.
    ASSERT_GE(licenseText.size(), 3u) << license;
    EXPECT_EQ(licenseText[0], "MIT License");
    const std::string notice = "Copyright (c) ";
    ASSERT_EQ(licenseText[1].rfind(notice, 0), 0u) << licenseText[1];
    const std::string holders = licenseText[1].substr(notice.size());
    const std::vector<std::string> terms(licenseText.begin() + 2, licenseText.end());

    const auto paragraphs =
        CopyrightParagraphs(ReadFile(root + "/usr/share/doc/vormast/copyright"));
    ASSERT_FALSE(paragraphs.empty());
    EXPECT_EQ(paragraphs[0].count("Format"), 1u);
    EXPECT_EQ(paragraphs[0].count("Upstream-Name"), 1u);
    int files = 0, texts = 0;
    for (const auto& fields : paragraphs) {
      if (fields.count("Files")) {
        ++files;
        EXPECT_EQ(fields.at("Files"), "*");
        EXPECT_EQ(fields.at("Copyright"), holders);
        EXPECT_EQ(fields.at("License"), "Expat");
      } else if (fields.count("License")) {
        ++texts;
        const std::string& value = fields.at("License");
        std::string::size_type end = value.find('\n');
        ASSERT_NE(end, std::string::npos) << "no licence text: " << value;
        EXPECT_EQ(value.substr(0, end), "Expat");
        EXPECT_EQ(Paragraphs(value.substr(end + 1)), terms);
      }
    }
    EXPECT_EQ(files, 1);
    EXPECT_EQ(texts, 1);
  }

  {
    SCOPED_TRACE("both programs built with the distribution's hardening, without unneeded sections");
    for (const char* program : {"/usr/bin/vormast", "/usr/bin/qrdata"}) {
      SCOPED_TRACE(program);
      const std::string file = Quote(root + program);
      const std::string header = Shell("readelf -W -h " + file).out;
      const std::string segments = Shell("readelf -W -l " + file).out;
      const std::string dynamic = Shell("readelf -W -d " + file).out;
      const std::string symbols = Shell("readelf -W --dyn-syms " + file).out;
      const std::string sections = Shell("readelf -W -S " + file).out;
      ASSERT_NE(header.find("ELF"), std::string::npos) << header;
      // PIE: a position-independent executable, marked as one.
      EXPECT_TRUE(HasLine(header, {"Type:", "DYN"})) << header;
      EXPECT_TRUE(HasLine(dynamic, {"(FLAGS_1)", "Flags:"}, "PIE")) << dynamic;
      // Full RELRO: the relocated data made read-only, every symbol bound at load.
      EXPECT_TRUE(HasLine(segments, {"GNU_RELRO"})) << segments;
      EXPECT_TRUE(HasLine(dynamic, {"(FLAGS)", "BIND_NOW"})) << dynamic;
      EXPECT_TRUE(HasLine(dynamic, {"(FLAGS_1)", "Flags:"}, "NOW")) << dynamic;
      // The stack protector's failure call and fortified calls, the checking
      // forms (__*_chk) of the C library's functions.
      std::vector<std::string> fortified;
      bool stackProtector = false;
      for (const std::vector<std::string>& words : Words(symbols)) {
        for (std::size_t i = 0; i + 1 < words.size(); ++i) {
          if (words[i] != "UND") continue;
          const std::string& name = words[i + 1].substr(0, words[i + 1].find('@'));
          if (name == "__stack_chk_fail")
            stackProtector = true;
          else if (name.rfind("__", 0) == 0 && name.find("_chk") != std::string::npos)
            fortified.push_back(name);
        }
      }
      EXPECT_TRUE(stackProtector) << symbols;
      EXPECT_FALSE(fortified.empty()) << symbols;
      bool comment = false;
      for (const std::vector<std::string>& words : Words(sections))
        for (const std::string& word : words) comment = comment || word == ".comment";
      EXPECT_FALSE(comment) << sections;
    }
  }

  {
    SCOPED_TRACE("the unpacked program on a sample directory");
    const std::string qrdata = root + "/usr/bin/qrdata";
    const std::string game = work.File("game");
    mkdir(game.c_str(), 0755);
    ASSERT_EQ(Shell(Quote(qrdata) + " make " + Quote(game)).status, 0);
    harness::RunOptions options;
    options.program = root + "/usr/bin/vormast";
    options.args = {game};
    harness::RunResult first = harness::Run(options);
    EXPECT_EQ(first.exitCode, 0) << first.screen.Dump() << first.err;
    EXPECT_GE(first.screen.FindRow("Integrity self-check passed."), 0) << first.screen.Dump();
    EXPECT_EQ(ReadFile(game + "/vormast.dat").size(), 302u);

    ASSERT_EQ(Shell(Quote(qrdata) + " set " + Quote(game) + " 3 5").status, 0);
    harness::RunResult news = harness::Run(options);
    EXPECT_EQ(news.exitCode, 0) << news.screen.Dump() << news.err;
    EXPECT_GE(news.screen.FindRow(harness::LogLine(3, "Altair")), 0) << news.screen.Dump();
    EXPECT_EQ(ReadFile(game + "/twgame.log"), harness::LogLine(3, "Altair") + "\r\n");
    EXPECT_EQ(ReadFile(game + "/twopeng.dat"), harness::NewsText("Altair") + "\r\n");
  }
}

}  // namespace
