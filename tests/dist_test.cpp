// What ships, as a sysop meets it: the manual pages format without a
// warning and show the Linux manuals, the example systemd units pass
// systemd's own check, the README is the sysop's and leads to every other
// document of the tree, and the Debian package made from this build holds
// the stamped program, its tool, the compressed manual pages and the
// documentation, its copyright file carries the licence of LICENSE, both
// programs are hardened as Debian hardens them, and the program runs from
// where it is unpacked.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <set>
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

using harness::Shell;
using Output = harness::ShellResult;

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


// Both pages as they are installed and, with the register windows set, as
// the Windows zip renders them.
TEST(ManualPages, FormatWithoutWarnings) {
  for (const char* command : {"groff -man -ww -z vormast.1", "groff -man -ww -z -rwindows=1 vormast.1",
                              "groff -man -ww -z qrdata.1", "groff -man -ww -z -rwindows=1 qrdata.1"}) {
    SCOPED_TRACE(command);
    Output groff = Shell("cd " + Quote(kSource) + " && " + command);
    EXPECT_EQ(groff.status, 0);
    EXPECT_EQ(groff.err, "");
  }
}

// A manual page as man shows it: plain text, unhyphenated, so that words
// and phrases are found whole.
struct Page {
  std::vector<std::string> lines;
  // The section headings, less the header and the footer.
  std::vector<std::string> sections;
  // Every word, each followed by one blank.
  std::string words;
};

Page RenderedPage(const std::string& name) {
  Page page;
  Output groff = Shell("groff -man -Tascii -P-cbou -rHY=0 -ww " + Quote(kSource + "/" + name));
  EXPECT_EQ(groff.status, 0) << groff.err;
  std::istringstream lines(groff.out);
  for (std::string line; std::getline(lines, line);) {
    page.lines.push_back(line);
    if (!line.empty() && std::isupper(static_cast<unsigned char>(line[0]))) page.sections.push_back(line);
    std::istringstream split(line);
    for (std::string word; split >> word;) page.words += word + " ";
  }
  if (page.sections.size() >= 2) {
    page.sections.erase(page.sections.begin());
    page.sections.pop_back();
  }
  return page;
}

// vormast.1 holds the Windows manual too, in conditionals: the page as man
// shows it is the Linux one, every section in place, the Linux build's
// ways, and none of the Windows manual's own text. Its steps of a run are
// numbered by the page itself, without a gap.
TEST(ManualPages, VormastPageIsTheLinuxManual) {
  const Page page = RenderedPage("vormast.1");
  const std::vector<std::string> expected = {
      "NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "A RUN", "FILES", "OUTPUT", "EXIT STATUS", "ERROR NUMBERS",
      "CODE LOCATIONS", "ENVIRONMENT", "SCHEDULING", "WHICH USER", "ONE RUN AT A TIME", "FAILURES AND CRASHES",
      "INTEGRITY SELF-CHECK", "SIGNALS", "WINDOWS", "SEE ALSO"};
  EXPECT_EQ(page.sections, expected);
  for (const char* present :
       {"/dev/tty", "crontab -u game -e", "systemctl enable", "flock(2)", "SIGHUP", "A / is added", "./--help",
        "Run as root,", "ENOENT", "at most five times", "vormast.jnl", "QRJOURNL", "exactly once",
        "A kill or a power cut anywhere", "Runtime error 005 at 0006:000D.", "0006:000E",
        "This is the rule that careful root tools follow for directories that other users can write.",
        "supplementary groups", "mode 0600", "datapath/vormast.lck: another run of the program holds it",
        "which user the file will belong to", "cannot read its own file", "CAP_SETUID"})
    EXPECT_NE(page.words.find(present), std::string::npos) << present;
  for (const char* absent : {"%ERRORLEVEL%", "Task Scheduler", "schtasks", "Ctrl-Break", "WHICH ACCOUNT",
                             "Terminate batch job", "README.txt", "qrdata.txt", "at most the rise in flight"})
    EXPECT_EQ(page.words.find(absent), std::string::npos) << absent;
  const std::vector<int> steps = harness::NumberedItems(page.lines, "A RUN");
  ASSERT_GE(steps.size(), 5u);
  for (std::size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(steps[i], static_cast<int>(i) + 1) << i;
}

// qrdata.1 likewise: the Linux manual, its paths and its pointer to
// vormast(1), and none of the Windows text.
TEST(ManualPages, QrdataPageIsTheLinuxManual) {
  const Page page = RenderedPage("qrdata.1");
  const std::vector<std::string> expected = {"NAME",  "SYNOPSIS",    "DESCRIPTION", "EXAMPLES",
                                             "FILES", "EXIT STATUS", "SEE ALSO"};
  EXPECT_EQ(page.sections, expected);
  for (const char* present : {"qrdata --version", "qrdata pending /srv/game", "dir/twdata.dat", "vormast(1)",
                              "Run as root,"})
    EXPECT_NE(page.words.find(present), std::string::npos) << present;
  for (const char* absent : {"C:\\", "qrdata.exe", "vormast.exe", "README.txt", "vormast.txt"})
    EXPECT_EQ(page.words.find(absent), std::string::npos) << absent;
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

// ---------------------------------------------------------------------------
// The documents of the tree: the sysop's README, installed with the
// package, and the developers' documents it leads to.

// The Markdown documents of the tree, from its top.
const std::vector<std::string> kDocuments = {"README.md", "docs/design.md", "docs/layout.md", "tests/README.md",
                                             "bench/README.md"};

// The anchor that a heading gets: its words in lower case, joined by
// hyphens, without punctuation.
std::string Anchor(const std::string& heading) {
  std::string anchor;
  for (char c : heading) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte))
      anchor += static_cast<char>(std::tolower(byte));
    else if (c == ' ' || c == '-' || c == '_')
      anchor += c == ' ' ? '-' : c;
  }
  return anchor;
}

// The anchors of a document's headings, outside its code blocks.
std::set<std::string> Anchors(const std::string& text) {
  std::set<std::string> anchors;
  std::istringstream lines(text);
  bool code = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("```", 0) == 0) code = !code;
    if (!code && line.rfind("#", 0) == 0) anchors.insert(Anchor(line.substr(line.find_first_not_of("# "))));
  }
  return anchors;
}

// The targets of a document's links, "[text](target)", in order.
std::vector<std::string> Links(const std::string& text) {
  std::vector<std::string> links;
  for (std::string::size_type at = 0; (at = text.find("](", at)) != std::string::npos;) {
    at += 2;
    const std::string::size_type end = text.find(')', at);
    if (end == std::string::npos) break;
    links.push_back(text.substr(at, end - at));
  }
  return links;
}

// Every link of every document leads to a file of the tree, or to a heading
// of one; none leads out of the tree. The README reaches every other
// document in one step.
TEST(Documents, EveryLinkResolvesAndTheReadmeReachesEveryDocument) {
  namespace fs = std::filesystem;
  const fs::path top = fs::weakly_canonical(kSource);
  std::set<std::string> fromReadme;
  for (const std::string& document : kDocuments) {
    SCOPED_TRACE(document);
    const fs::path path = top / document;
    ASSERT_TRUE(fs::exists(path));
    for (const std::string& link : Links(ReadFile(path.string()))) {
      SCOPED_TRACE(link);
      if (link.rfind("http://", 0) == 0 || link.rfind("https://", 0) == 0) continue;
      const std::string::size_type hash = link.find('#');
      const std::string file = link.substr(0, hash);
      const fs::path target = file.empty() ? path : fs::weakly_canonical(path.parent_path() / file);
      const std::string inTree = fs::relative(target, top).generic_string();
      EXPECT_FALSE(inTree.empty() || inTree.rfind("..", 0) == 0) << "out of the tree: " << target;
      ASSERT_TRUE(fs::exists(target)) << target;
      if (hash != std::string::npos) {
        EXPECT_EQ(Anchors(ReadFile(target.string())).count(link.substr(hash + 1)), 1u) << "no such heading";
      }
      if (document == "README.md") fromReadme.insert(inTree);
    }
  }
  for (const std::string& document : kDocuments) {
    if (document == "README.md") continue;
    EXPECT_EQ(fromReadme.count(document), 1u) << document << " not linked";
  }
}

// The README is the sysop's, installed as the package's documentation: a
// contents list of its sections, the two commands, and up to its Developing
// section nothing of the program's insides (no source file, no function).
// The details are the manual's: the README stays short.
TEST(Documents, ReadmeIsWrittenForTheSysop) {
  const std::string readme = ReadFile(kSource + "/README.md");
  std::vector<std::string> sections, contents;
  std::istringstream lines(readme);
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    if (line.rfind("## ", 0) == 0 && line != "## Contents") sections.push_back("#" + Anchor(line.substr(3)));
    if (line.rfind("- [", 0) == 0 && line.find("](#") != std::string::npos)
      contents.push_back(line.substr(line.find("](#") + 2, line.find(')') - line.find("](#") - 2));
  }
  EXPECT_EQ(contents, sections);
  EXPECT_LT(count, 260);
  for (const char* present : {"    make demo", "    make test", "make package", "crontab -u game -e",
                              "systemctl enable", "careful root tools", "exactly once", "qrdata pending",
                              "README.txt", "vormast.txt", "qrdata.txt"})
    EXPECT_NE(readme.find(present), std::string::npos) << present;
  const std::string sysop = readme.substr(0, readme.find("\n## Developing"));
  ASSERT_NE(sysop.size(), readme.size()) << "no Developing section";
  for (const char* absent : {"src/", ".cpp", ".h`", "tools/", "futimens", "fsync", "errno", "../"})
    EXPECT_EQ(sysop.find(absent), std::string::npos) << absent;
  // A name in backticks with a capital inside it (`ProbeFile`) is a
  // function's, not the sysop's.
  for (std::string::size_type at = 0; (at = sysop.find('`', at)) != std::string::npos;) {
    const std::string::size_type end = sysop.find('`', at + 1);
    if (end == std::string::npos) break;
    const std::string name = sysop.substr(at + 1, end - at - 1);
    const bool identifier = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
    });
    const bool innerCapital = std::any_of(name.begin() + (name.empty() ? 0 : 1), name.end(),
                                          [](char c) { return std::isupper(static_cast<unsigned char>(c)); });
    EXPECT_FALSE(identifier && innerCapital && std::islower(static_cast<unsigned char>(name.back())))
        << "a name of the program's insides: " << name;
    at = end + 1;
  }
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
        {"./usr/share/doc/vormast/README.md.gz", text},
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
        {"/usr/share/doc/vormast/README.md.gz", "/README.md", true},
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
