// The news writers: one line appended to a host text file per call. The
// files of a rise stay open until SettleNewsLines has flushed them to disk
// and closed them, so that a failure before the rise is recorded can cut
// both lines back.
#include "console/console.h"
#include "files/files.h"
#include "news/news.h"
#include "run/run.h"

namespace {

TextFile gameLog;
TextFile openg;

void AppendLine(TextFile& file, const char* fileName, FileCode code, std::string_view line, bool echo) {
  file.name = DataPath + fileName;
  file.code = code;
  if (FilePresent(file.name))
    OpenTextForAppend(file);
  else
    CreateTextFile(file);
  WriteTextLine(file, line);
  if (echo) WriteLine(line);
  FinishTextLine(file);
}

}  // namespace

void AppendGameLogLine(std::string_view line) { AppendLine(gameLog, "twgame.log", kGameLogFile, line, true); }

void AppendOpengLine(std::string_view line) { AppendLine(openg, "twopeng.dat", kOpengFile, line, false); }

void SettleNewsLines() { SettleTextFiles(); }
