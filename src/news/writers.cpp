// The news writers: one line appended to a host text file per call. The
// files of a rise stay open until SettleNewsLines has flushed them to disk
// and closed them, so that a failure before the rise is recorded can cut
// both lines back.
#include "console/console.h"
#include "files/files.h"
#include "news/news.h"
#include "program.h"

namespace {

TextFile gameLog;
TextFile openg;

// Opens the news file for this rise's line: appended to when present,
// created otherwise.
void OpenNewsFile(TextFile& file, std::string_view fileName, FileCode code) {
  file.name = DataPath + std::string(fileName);
  file.code = code;
  if (FilePresent(file.name))
    OpenTextForAppend(file);
  else
    CreateTextFile(file);
}

}  // namespace

void AppendGameLogLine(std::string_view line) {
  OpenNewsFile(gameLog, kGameLogFileName, kGameLogFile);
  WriteTextLine(gameLog, line);
  WriteLine(line);
  FinishTextLine(gameLog);
}

void AppendOpengLine(std::string_view line) {
  OpenNewsFile(openg, kOpengFileName, kOpengFile);
  WriteTextLine(openg, line);
  FinishTextLine(openg);
}

void SettleNewsLines() { SettleTextFiles(); }
