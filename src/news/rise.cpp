// The rise: one planet's news announced whole or not at all. Its two lines
// are appended and flushed to disk, a news file that the rise made has its
// name made durable in the data directory, and only then is the new level
// written to the planet's slot and flushed. A stop before that point cuts
// both lines back and leaves the slot old, so the next run announces the
// rise again, once; a power cut repeats at most the rise in flight and
// loses none.
#include "console/console.h"
#include "files/files.h"
#include "news/news.h"
#include "program.h"

namespace {

TextFile gameLog;
TextFile openg;

// Between BeginRise and the end of CommitRise's slot flush: a stop
// abandons the rise.
bool inFlight = false;
// The numbered line was shown, so the sysop may have seen it.
bool echoed = false;
// The slot was written, perhaps; the level it held before.
bool slotWritten = false;
std::int16_t levelBefore = 0;
// The host's file shows the run's news once, after its first rise.
bool hostMarked = false;

// A file of no line yet: nothing of it to cut back.
void Reset(TextFile& file) { file.start = file.end = 0; }

// Opens the news file for this rise's line as the presence rule says:
// appended to when present, created when absent. One that is there but was
// denied is appended to, never emptied; any other failure stops.
void OpenNewsFile(TextFile& file, std::string_view fileName, FileCode code) {
  file.name = DataPath + std::string(fileName);
  file.code = code;
  FileState state = ProbeFile(file.name);
  switch (state.presence) {
    case Presence::kPresent: OpenTextForAppend(file); break;
    case Presence::kAbsent: CreateTextFile(file); break;
    case Presence::kUnusable:
      if (state.number != kErrorDenied) UnusableFileStop(file.name, code, state);
      OpenDeniedText(file);
      break;
  }
}

std::string WithLineEnd(std::string_view line) { return std::string(line) + "\r\n"; }

}  // namespace

void BeginRise() {
  Reset(gameLog);
  Reset(openg);
  echoed = false;
  slotWritten = false;
  inFlight = true;
}

void AppendGameLogLine(std::string_view line) {
  OpenNewsFile(gameLog, kGameLogFileName, kGameLogFile);
  // One write of the whole line, so that no other writer's bytes can land
  // inside it. A line that fills the 128-byte text buffer goes out before
  // its echo, a shorter one after it, at the buffer's close.
  std::string whole = WithLineEnd(line);
  bool fillsBuffer = whole.size() >= kTextBufferSize;
  if (fillsBuffer) AppendText(gameLog, whole);
  echoed = true;
  WriteLine(line);
  if (!fillsBuffer) AppendText(gameLog, whole);
}

void AppendOpengLine(std::string_view line) {
  OpenNewsFile(openg, kOpengFileName, kOpengFile);
  AppendText(openg, WithLineEnd(line));
}

void CommitRise(std::int16_t level) {
  FlushTextFile(gameLog);
  FlushTextFile(openg);
  if (gameLog.made || openg.made) FlushDataDirectory();
  levelBefore = StoredLevel;
  StoredLevel = level;
  slotWritten = true;
  WriteStoredLevel(PlanetCounter, StoredLevel);
  FlushBaseline();
  inFlight = false;
  CloseTextFile(gameLog);
  CloseTextFile(openg);
  if (!hostMarked) {
    hostMarked = true;
    TouchPlanets();
  }
}

std::string AbandonRise() {
  if (!inFlight) return {};
  inFlight = false;
  bool out = echoed || gameLog.end != gameLog.start || openg.end != openg.start;
  // Each file is tried, whatever the other gave; failures stay silent, as
  // the stop reports the first one.
  std::string stays;
  for (TextFile* file : {&gameLog, &openg})
    if (!CutBackText(*file)) stays += (stays.empty() ? "" : " and ") + file->name;
  if (slotWritten) RestoreStoredLevel(PlanetCounter, levelBefore);
  std::string planet = "planet " + std::to_string(PlanetCounter) + "'s news";
  if (!stays.empty())
    return planet + " stays in " + stays + ", which another program wrote after it: the next run announces it again";
  if (out) return planet + " was taken back: the next run announces it";
  return {};
}
