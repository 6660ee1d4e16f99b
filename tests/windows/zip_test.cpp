// The Windows zip as a Windows sysop unpacks it: the two programs as built,
// a README.txt and the manual as plain text, both with CR LF line ends, the
// README free of Markdown and of other systems, the manual neither
// hyphenated nor justified.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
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
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    ADD_FAILURE() << "cannot run " << command;
    return out;
  }
  char buffer[65536];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  int status = pclose(pipe);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
  return out;
}

std::string Member(const std::string& name) { return Capture("unzip -p '" + kZip + "' '" + name + "'"); }

// The lines of a CR LF text, without their line ends.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string::size_type start = 0, end;
  while ((end = text.find("\r\n", start)) != std::string::npos) {
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

TEST(WindowsZip, HoldsTheTwoProgramsAndTwoTexts) {
  EXPECT_EQ(Capture("unzip -Z1 '" + kZip + "'"), "vormast.exe\nqrdata.exe\nREADME.txt\nvormast.txt\n");
  EXPECT_TRUE(Member("vormast.exe") == ReadFile(VORMAST_WINDOWS_EXE));
  EXPECT_TRUE(Member("qrdata.exe") == ReadFile(kWindowsBuild + "/qrdata.exe"));
}

TEST(WindowsZip, TextsArePlainAsciiWithCrLfLineEnds) {
  for (const char* name : {"README.txt", "vormast.txt"}) {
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
  std::string source = ReadFile(kSource + "/dist/README-windows.txt");
  std::string crlf;
  for (char c : source) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_TRUE(readme == crlf);
  // Neither Markdown nor the Linux build's ways.
  for (const char* absent : {"`", "**", "](", "|---", "\r\n#", "Linux", "/usr/", "cron", "systemd", "errno"})
    EXPECT_EQ(readme.find(absent), std::string::npos) << absent;
  for (const char* present : {"vormast \"C:\\BBS Games\\TW\"", "schtasks /Create", "@echo off", "ERROR_ACCESS_DENIED",
                              "vormast.lck", "qrdata.exe"})
    EXPECT_NE(readme.find(present), std::string::npos) << present;
}

// A line that ends in a hyphen after a letter is an explicit hyphen of the
// source ("write-protected"), never a word broken by hyphenation; and the
// only run of two or more blanks inside a line is the one after a tagged
// paragraph's tag, its first word: a justified line would have them between
// any words.
TEST(WindowsZip, ManualIsNeitherHyphenatedNorJustified) {
  const std::vector<std::string> lines = Lines(Member("vormast.txt"));
  ASSERT_GT(lines.size(), 100u);
  std::string source = ReadFile(kSource + "/vormast.1");
  for (std::string::size_type at; (at = source.find("\\-")) != std::string::npos;) source.erase(at, 1);
  for (const std::string& line : {lines.front(), lines.back()})
    EXPECT_NE(line.find("VORMAST(1)"), std::string::npos) << line;
  EXPECT_NE(std::find(lines.begin(), lines.end(), "NAME"), lines.end());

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
    const std::string::size_type firstWordEnd = line.find(' ', indent);
    for (std::string::size_type at = line.find("  ", indent); at != std::string::npos;
         at = line.find("  ", line.find_first_not_of(' ', at)))
      EXPECT_EQ(at, firstWordEnd) << "blanks inside the line at column " << at;
  }
}

}  // namespace
