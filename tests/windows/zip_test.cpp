// The Windows zip as a Windows sysop unpacks it: the two programs as built,
// a README.txt, the two manuals and the licence as plain text with CR LF
// line ends, the README free of Markdown and of other systems, the manuals
// written for Windows, neither hyphenated nor justified and with their steps
// numbered without a gap; and the executables as
// Windows loads them: 64-bit, stripped, with the version of the calls they
// make in their headers, and each with its version information and its
// manifest where the system looks for them.
#include <gtest/gtest.h>


#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using harness::ReadFile;

const std::string kWindowsBuild = VORMAST_WINDOWS_BUILD;
const std::string kSource = VORMAST_SOURCE_DIR;
const std::string kZip = kWindowsBuild + "/vormast-windows.zip";

// Standard output of a shell command line, which must succeed.
std::string Capture(const std::string& command) {
  harness::ShellResult r = harness::Shell(command);
  EXPECT_EQ(r.status, 0) << command << "\n" << r.err;
  return r.out;
}

std::string Member(const std::string& name) { return Capture("unzip -p '" + kZip + "' '" + name + "'"); }

// A text with each LF made CR LF, as the zip ships the tree's texts.
std::string WithCrLf(const std::string& text) {
  std::string crlf;
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return crlf;
}

// The text with every run of blanks and line ends made one blank, so that a
// phrase is found wherever the page broke its lines.
std::string Words(const std::string& text) {
  std::string words;
  for (char c : text) {
    bool blank = c == ' ' || c == '\r' || c == '\n';
    if (!blank)
      words += c;
    else if (!words.empty() && words.back() != ' ')
      words += ' ';
  }
  return words;
}

// The section headings of a rendered manual page, in their order: the lines
// that start in the first column with a capital letter, less the page's
// header and footer lines.
std::vector<std::string> Sections(const std::vector<std::string>& lines) {
  std::vector<std::string> sections;
  for (std::size_t i = 1; i + 1 < lines.size(); ++i)
    if (!lines[i].empty() && std::isupper(static_cast<unsigned char>(lines[i][0]))) sections.push_back(lines[i]);
  return sections;
}

TEST(WindowsZip, HoldsTheTwoProgramsAndFourTexts) {
  EXPECT_EQ(Capture("unzip -Z1 '" + kZip + "'"),
            "vormast.exe\nqrdata.exe\nREADME.txt\nvormast.txt\nqrdata.txt\nLICENSE.txt\n");
  EXPECT_TRUE(Member("vormast.exe") == ReadFile(VORMAST_WINDOWS_EXE));
  EXPECT_TRUE(Member("qrdata.exe") == ReadFile(kWindowsBuild + "/qrdata.exe"));
  EXPECT_TRUE(Member("LICENSE.txt") == WithCrLf(ReadFile(kSource + "/LICENSE")));
}

TEST(WindowsZip, TextsArePlainAsciiWithCrLfLineEnds) {
  for (const char* name : {"README.txt", "vormast.txt", "qrdata.txt", "LICENSE.txt"}) {
    SCOPED_TRACE(name);
    const std::string text = Member(name);
    ASSERT_GT(text.size(), 1000u);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    for (std::size_t i = 0; i < text.size(); ++i) {
      const unsigned char byte = static_cast<unsigned char>(text[i]);
      if (byte == '\r') {
        EXPECT_EQ(text[i + 1], '\n') << "a CR alone at byte " << i;
      } else if (byte == '\n') {
        EXPECT_EQ(text[i - 1], '\r') << "a LF alone at byte " << i;
      } else {
        // No tab, backspace (overstrike), escape sequence or non-ASCII byte.
        EXPECT_TRUE(byte >= 0x20 && byte < 0x7F) << "byte " << int(byte) << " at " << i;
      }
    }
  }
}

TEST(WindowsZip, ReadmeIsThePlainTextForWindows) {
  const std::string readme = Member("README.txt");
  EXPECT_TRUE(readme == WithCrLf(ReadFile(kSource + "/dist/README-windows.txt")));
  // Neither Markdown nor the Linux build's ways.
  for (const char* absent : {"`", "**", "](", "|---", "\r\n#", "Linux", "/usr/", "cron", "systemd", "errno"})
    EXPECT_EQ(readme.find(absent), std::string::npos) << absent;
  for (const char* present : {"vormast \"C:\\BBS Games\\TW\"", "schtasks /Create", "@echo off", "ERROR_ACCESS_DENIED",
                              "vormast.lck", "qrdata.exe", "64-bit", "Windows Vista", "tested under Wine",
                              "whole screen buffer", "text colour goes back", "Unicode", "MIT", "LICENSE.txt",
                              "vormast.jnl", "exactly once", "qrdata pending \"C:\\BBS Games\\TW\"", "qrdata.txt",
                              "qrdata --version"})
    EXPECT_NE(readme.find(present), std::string::npos) << present;
  // The version, as the program, its resource and the manual give it.
  EXPECT_EQ(readme.substr(0, readme.find("\r\n")), "QUILDEN REPORTER 1.00 FOR WINDOWS");
}

// The manual is the one for Windows: its sections, the Windows ways of
// running the program, and nothing of the Linux build's.
TEST(WindowsZip, ManualIsWrittenForWindows) {
  const std::string manual = Member("vormast.txt");
  const std::string words = Words(manual);
  const std::vector<std::string> expected = {
      "NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "A RUN", "FILES", "OUTPUT", "EXIT STATUS", "ERROR NUMBERS",
      "CODE LOCATIONS", "ENVIRONMENT", "FROM CMD AND BATCH FILES", "TASK SCHEDULER", "WHICH ACCOUNT", "ONE RUN AT A TIME",
      "FAILURES AND CRASHES", "INTEGRITY SELF-CHECK", "CTRL-C AND CTRL-BREAK", "SEE ALSO"};
  EXPECT_EQ(Sections(harness::CrLfLines(manual)), expected);
  // The Linux build's devices, schedulers, paths, signals, system error
  // names and superuser; its path separator added to the argument, and its
  // way to reach a directory named like an option.
  for (const char* absent : {"/dev/tty", "cron", "systemd", "/usr/share", "/srv/", "/etc/", "flock", "setsid",
                             "SIGINT", "SIGTERM", "SIGHUP", "errno", "ENOENT", "EACCES", "ENOSPC", "EIO", "FIFO",
                             "Linux", "root", "terminal", "A / is added", "./--help",
                             // Windows flushes no directory: NTFS keeps a new name with its file.
                             "flushed in the directory", "directory is flushed", "data directory too",
                             // The user switch and the refusal are the Linux build's.
                             "0006:000C", "0006:000D", "0006:000E", "careful"})
    EXPECT_EQ(words.find(absent), std::string::npos) << absent;
  for (const char* present : {"vormast --help | -h | /?", ".\\--help", "A \\ is added", "read as Unicode",
                              "%ERRORLEVEL%", "if errorlevel", "Task Scheduler", "schtasks /Create", "vormast.lck",
                              "read-only attribute", "Ctrl-C and Ctrl-Break", "(Windows error 112)",
                              "ERROR_DISK_FULL (112)", "2 to 254", "ERROR_INVALID_FUNCTION", "Terminate batch job",
                              "whole screen buffer", "text colour returns", "README.txt", "qrdata.txt",
                              "vormast.jnl", "QRJOURNL", "exactly once", "at most four times",
                              "datapath\\vormast.lck: another run of the program holds it"})
    EXPECT_NE(words.find(present), std::string::npos) << present;
}

// qrdata's manual for Windows: its sections, the Windows paths of its
// examples and its command line, and nothing of the Linux build's.
TEST(WindowsZip, QrdataManualIsWrittenForWindows) {
  const std::string manual = Member("qrdata.txt");
  const std::string words = Words(manual);
  const std::vector<std::string> expected = {"NAME",  "SYNOPSIS",    "DESCRIPTION", "EXAMPLES",
                                             "FILES", "EXIT STATUS", "SEE ALSO"};
  EXPECT_EQ(Sections(harness::CrLfLines(manual)), expected);
  for (const char* absent : {"/tmp/", "/srv/", "vormast(1)", "root", "FIFO", "terminal", "Linux", "dir/"})
    EXPECT_EQ(words.find(absent), std::string::npos) << absent;
  for (const char* present : {"qrdata.exe", "qrdata --version", "qrdata pending \"C:\\BBS Games\\TW\"",
                              "qrdata make C:\\Test", "dir\\twdata.dat", "also before a closing quote",
                              "vormast.txt", "no news: no planet's citadel level is above its stored level"})
    EXPECT_NE(words.find(present), std::string::npos) << present;
}

// The steps of a run are counted by the manual itself: a step that only
// the Linux manual has leaves no gap in the Windows one.
TEST(WindowsZip, RunStepsAreNumberedWithoutAGap) {
  const std::vector<int> numbers = harness::NumberedItems(harness::CrLfLines(Member("vormast.txt")), "A RUN");
  ASSERT_GE(numbers.size(), 5u);
  for (std::size_t i = 0; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], static_cast<int>(i) + 1) << i;
}

// A line's words, with tabs counted as blanks and no blank at either end.
std::string LineWords(std::string line) {
  std::replace(line.begin(), line.end(), '\t', ' ');
  std::string words = Words(line);
  if (!words.empty() && words.front() == ' ') words.erase(0, 1);
  if (!words.empty() && words.back() == ' ') words.pop_back();
  return words;
}

// A line that ends in a hyphen after a letter is an explicit hyphen of the
// source ("write-protected"), never a word broken by hyphenation; and the
// only run of two or more blanks inside a line is the one after a tagged
// paragraph's tag, its first word: a justified line would have them between
// any words. The lines of an example that hold tabs in the source (qrdata's
// output) are laid out at tab stops, and are left out of the second check.
TEST(WindowsZip, ManualsAreNeitherHyphenatedNorJustified) {
  for (const std::string page : {"vormast", "qrdata"}) {
    SCOPED_TRACE(page);
    const std::vector<std::string> lines = harness::CrLfLines(Member(page + ".txt"));
    ASSERT_GT(lines.size(), 50u);
    std::string source = ReadFile(kSource + "/" + page + ".1");
    for (std::string::size_type at; (at = source.find("\\-")) != std::string::npos;) source.erase(at, 1);
    std::string title = page + "(1)";
    for (char& c : title) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const std::string& line : {lines.front(), lines.back()})
      EXPECT_NE(line.find(title), std::string::npos) << line;
    EXPECT_NE(std::find(lines.begin(), lines.end(), "NAME"), lines.end());
    std::vector<std::string> tabbed;
    std::istringstream sourceLines(source);
    for (std::string line; std::getline(sourceLines, line);)
      if (line.find('\t') != std::string::npos) tabbed.push_back(LineWords(line));

    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
      const std::string& line = lines[i];
      SCOPED_TRACE(line);
      if (line.size() >= 2 && line.back() == '-' && std::isalpha(static_cast<unsigned char>(line[line.size() - 2]))) {
        std::string::size_type wordStart = line.find_last_of(" (") + 1;
        std::istringstream next(lines[i + 1]);
        std::string nextWord;
        next >> nextWord;
        std::string joined = line.substr(wordStart) + nextWord.substr(0, nextWord.find_first_of(").,;:"));
        EXPECT_NE(source.find(joined), std::string::npos) << "hyphenated: " << joined;
      }
      const std::string::size_type indent = line.find_first_not_of(' ');
      if (indent == std::string::npos) continue;
      if (std::find(tabbed.begin(), tabbed.end(), LineWords(line)) != tabbed.end()) continue;
      const std::string::size_type firstWordEnd = line.find(' ', indent);
      for (std::string::size_type at = line.find("  ", indent); at != std::string::npos;
           at = line.find("  ", line.find_first_not_of(' ', at)))
        EXPECT_EQ(at, firstWordEnd) << "blanks inside the line at column " << at;
    }
  }
}


// ---------------------------------------------------------------------------
// The executables as the Windows loader reads them.

// A little-endian field of `size` bytes; bytes past the end read as 0, so
// that a damaged file fails the expectations, not the test program.
std::uint32_t Field(const std::string& bytes, std::size_t at, int size) {
  std::uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i) {
    std::size_t where = at + static_cast<std::size_t>(i);
    value = value << 8 | (where < bytes.size() ? static_cast<unsigned char>(bytes[where]) : 0u);
  }
  return value;
}

struct Section {
  std::string name;
  std::uint32_t address;  // where it is loaded, relative to the image
  std::uint32_t size;     // of its bytes in the file
  std::uint32_t offset;   // of its bytes in the file
};

// What the headers of a PE file say, and its section table.
struct Image {
  std::string bytes;
  std::uint32_t machine = 0;
  std::uint32_t symbolTable = 0;  // file offset of the COFF symbol table
  std::uint32_t symbolCount = 0;
  std::uint32_t magic = 0;        // of the optional header: 0x20B for PE32+
  std::uint32_t osMajor = 0, osMinor = 0;
  std::uint32_t subsystemMajor = 0, subsystemMinor = 0;
  std::uint32_t subsystem = 0;
  std::vector<Section> sections;
};

Image ReadImage(const std::string& path) {
  Image image;
  image.bytes = ReadFile(path);
  const std::string& bytes = image.bytes;
  EXPECT_EQ(bytes.substr(0, 2), "MZ") << path;
  const std::size_t signature = Field(bytes, 0x3C, 4);
  EXPECT_EQ(bytes.substr(signature, 4), std::string("PE\0\0", 4)) << path;
  const std::size_t coff = signature + 4;
  image.machine = Field(bytes, coff, 2);
  const std::size_t sectionCount = Field(bytes, coff + 2, 2);
  image.symbolTable = Field(bytes, coff + 8, 4);
  image.symbolCount = Field(bytes, coff + 12, 4);
  const std::size_t optional = coff + 20;
  image.magic = Field(bytes, optional, 2);
  image.osMajor = Field(bytes, optional + 40, 2);
  image.osMinor = Field(bytes, optional + 42, 2);
  image.subsystemMajor = Field(bytes, optional + 48, 2);
  image.subsystemMinor = Field(bytes, optional + 50, 2);
  image.subsystem = Field(bytes, optional + 68, 2);
  const std::size_t table = optional + Field(bytes, coff + 16, 2);
  for (std::size_t i = 0; i < sectionCount && table + 40 * i + 40 <= bytes.size(); ++i) {
    const std::size_t at = table + 40 * i;
    Section section;
    section.name = bytes.substr(at, 8);
    section.name.erase(section.name.find_last_not_of('\0') + 1);
    // A longer name stands as "/n": offset n into the strings that follow
    // the symbol table.
    if (section.name.rfind('/', 0) == 0 && image.symbolTable != 0) {
      const std::size_t strings = image.symbolTable + 18 * std::size_t{image.symbolCount};
      const std::size_t name = strings + std::strtoul(section.name.c_str() + 1, nullptr, 10);
      if (name < bytes.size()) section.name = bytes.c_str() + name;
    }
    section.address = Field(bytes, at + 12, 4);
    section.size = Field(bytes, at + 16, 4);
    section.offset = Field(bytes, at + 20, 4);
    image.sections.push_back(section);
  }
  return image;
}

// The data of resource `id` of `type` in its first language, as the loader
// finds it through the three levels of the resource directory; empty when
// there is none.
std::string Resource(const Image& image, std::uint32_t type, std::uint32_t id) {
  const std::string& bytes = image.bytes;
  auto rsrc = std::find_if(image.sections.begin(), image.sections.end(),
                           [](const Section& section) { return section.name == ".rsrc"; });
  if (rsrc == image.sections.end()) return std::string();
  const std::size_t base = rsrc->offset;
  // The entry of a directory with the id wanted (any entry for the
  // language level): the offset it holds, or 0.
  auto Find = [&](std::size_t directory, bool anyId, std::uint32_t wanted) -> std::uint32_t {
    const std::uint32_t named = Field(bytes, base + directory + 12, 2);
    const std::uint32_t ids = Field(bytes, base + directory + 14, 2);
    for (std::uint32_t k = named; k < named + ids; ++k) {
      const std::size_t entry = base + directory + 16 + 8 * k;
      if (anyId || Field(bytes, entry, 4) == wanted) return Field(bytes, entry + 4, 4);
    }
    return 0;
  };
  constexpr std::uint32_t kSubdirectory = 0x80000000u;
  const std::uint32_t names = Find(0, false, type);
  if (!(names & kSubdirectory)) return std::string();
  const std::uint32_t languages = Find(names & ~kSubdirectory, false, id);
  if (!(languages & kSubdirectory)) return std::string();
  const std::uint32_t data = Find(languages & ~kSubdirectory, true, 0);
  if (data == 0 || (data & kSubdirectory)) return std::string();
  const std::uint32_t address = Field(bytes, base + data, 4);
  const std::uint32_t size = Field(bytes, base + data + 4, 4);
  if (address < rsrc->address) return std::string();
  return bytes.substr(base + (address - rsrc->address), size);
}

std::string Utf16(const std::string& ascii) {
  std::string wide;
  for (char c : ascii) wide += std::string{c, '\0'};
  return wide;
}

// The value of a string in version information: the key in UTF-16 and its
// terminator, the padding to four bytes, then the value up to its
// terminator, given back in ASCII.
std::string VersionString(const std::string& info, const std::string& key) {
  std::string::size_type at = info.find(Utf16(key) + std::string(2, '\0'));
  if (at == std::string::npos) return "(no " + key + ")";
  at += 2 * key.size() + 2;
  while (at % 4 != 0) ++at;
  std::string value;
  for (; at + 1 < info.size() && (info[at] != '\0' || info[at + 1] != '\0'); at += 2)
    value += info[at + 1] == '\0' ? info[at] : '?';
  return value;
}

constexpr std::uint32_t kResourceVersion = 16;   // RT_VERSION
constexpr std::uint32_t kResourceManifest = 24;  // RT_MANIFEST

// Both programs: x64, a console program, no debug sections and no symbol
// table for the self-check to read, and a header that asks for the Windows
// version of the newest call they make (GetTickCount64: Vista, 6.0).
TEST(WindowsExecutables, AreStripped64BitConsoleProgramsForVista) {
  for (const std::string& path : {std::string(VORMAST_WINDOWS_EXE), kWindowsBuild + "/qrdata.exe"}) {
    SCOPED_TRACE(path);
    const Image image = ReadImage(path);
    EXPECT_EQ(image.machine, 0x8664u) << "not x64";
    EXPECT_EQ(image.magic, 0x20Bu) << "not PE32+";
    EXPECT_EQ(image.subsystem, 3u) << "not a console program";
    EXPECT_EQ(image.osMajor * 10 + image.osMinor, 60u);
    EXPECT_EQ(image.subsystemMajor * 10 + image.subsystemMinor, 60u);
    EXPECT_EQ(image.symbolTable, 0u);
    EXPECT_EQ(image.symbolCount, 0u);
    std::string names;
    for (const Section& section : image.sections) names += section.name + " ";
    ASSERT_FALSE(image.sections.empty());
    // A long name left as "/n" has lost the symbol table it points into.
    for (const Section& section : image.sections)
      EXPECT_TRUE(section.name.rfind(".debug", 0) != 0 && section.name.rfind('/', 0) != 0)
          << "a debug section, " << section.name << ", among " << names;
  }
}

// The version information of the executable `path`: the project's name,
// version and copyright, its own description and file name.
void ExpectVersionInformation(const std::string& path, const std::string& description, const std::string& file) {
  SCOPED_TRACE(path);
  const std::string info = Resource(ReadImage(path), kResourceVersion, 1);
  ASSERT_FALSE(info.empty()) << "no version resource";
  EXPECT_NE(info.find(Utf16("VS_VERSION_INFO")), std::string::npos);
  // The fixed part: its signature, then the file version 1.0.0.0 and the
  // product version 1.0.0.0, two numbers of 32 bits each.
  const std::string::size_type fixed = info.find("\xBD\x04\xEF\xFE");
  ASSERT_NE(fixed, std::string::npos);
  EXPECT_EQ(Field(info, fixed + 8, 4), 0x00010000u);
  EXPECT_EQ(Field(info, fixed + 12, 4), 0u);
  EXPECT_EQ(Field(info, fixed + 16, 4), 0x00010000u);
  EXPECT_EQ(Field(info, fixed + 20, 4), 0u);
  const std::map<std::string, std::string> strings = {
      {"ProductName", "Quilden Reporter"},
      {"ProductVersion", "1.00"},
      {"FileVersion", "1.00"},
      {"FileDescription", description},
      {"CompanyName", "the Quilden Reporter developers"},
      {"LegalCopyright", "Copyright (c) 2026 the Quilden Reporter developers"},
      {"OriginalFilename", file},
  };
  for (const auto& [key, value] : strings) EXPECT_EQ(VersionString(info, key), value) << key;
}

TEST(WindowsExecutables, VormastCarriesItsVersionInformation) {
  ExpectVersionInformation(VORMAST_WINDOWS_EXE, "Quilden Reporter - citadel news for the game's sysop", "vormast.exe");
}

TEST(WindowsExecutables, QrdataCarriesItsVersionInformation) {
  ExpectVersionInformation(kWindowsBuild + "/qrdata.exe",
                           "Quilden Reporter data tool - make, change and check data directories", "qrdata.exe");
}

// The manifest of the executable `path`, where the loader looks for it.
void ExpectManifest(const std::string& path) {
  SCOPED_TRACE(path);
  const std::string manifest = Resource(ReadImage(path), kResourceManifest, 1);
  ASSERT_FALSE(manifest.empty()) << "no manifest where the loader looks for it";
  const std::string words = Words(manifest);
  for (const char* present : {
           "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">",
           "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>",
           "<compatibility xmlns=\"urn:schemas-microsoft-com:compatibility.v1\"> <application>",
           "<supportedOS Id=\"{e2011457-1546-43c5-a5fe-008deee3d3f0}\"/>",  // Vista
           "<supportedOS Id=\"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}\"/>",  // 7
           "<supportedOS Id=\"{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}\"/>",  // 8
           "<supportedOS Id=\"{1f676c76-80e1-4239-95bb-83d0f6d0da78}\"/>",  // 8.1
           "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>",  // 10 and 11
           "<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true</longPathAware>",
       })
    EXPECT_NE(words.find(present), std::string::npos) << present;
  // The program makes wide calls: no code page is set for it.
  EXPECT_EQ(manifest.find("activeCodePage"), std::string::npos);
}

TEST(WindowsExecutables, VormastCarriesItsManifest) { ExpectManifest(VORMAST_WINDOWS_EXE); }

TEST(WindowsExecutables, QrdataCarriesItsManifest) { ExpectManifest(kWindowsBuild + "/qrdata.exe"); }

}  // namespace
