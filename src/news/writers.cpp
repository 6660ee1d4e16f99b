// The news writers: one line appended to a host text file per call, the file
// opened and closed each time, so that a completed line is on disk whatever
// happens to the run later.
#include "console/console.h"
#include "files/files.h"
#include "news/news.h"
#include "run/run.h"

namespace {

void AppendLine(const char* fileName, FileCode code, std::string_view line, bool echo) {
  TextFile file;
  file.name = DataPath + fileName;
  file.code = code;
  if (FilePresent(file.name))
    OpenTextForAppend(file);
  else
    CreateTextFile(file);
  WriteTextLine(file, line);
  if (echo) WriteLine(line);
  CloseTextFile(file);
}

}  // namespace

void AppendGameLogLine(std::string_view line) { AppendLine("twgame.log", kGameLogFile, line, true); }

void AppendOpengLine(std::string_view line) { AppendLine("twopeng.dat", kOpengFile, line, false); }
