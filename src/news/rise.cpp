// The news: every rise of a run announced once, whole, whatever stops the
// run. In this order:
//
//   1. both news files opened (their end-of-file marks removed, a missing
//      one made);
//   2. the journal written and flushed: every line about to be appended,
//      and where in each file they begin; the data directory flushed when
//      the journal or a news file is new in it;
//   3. rise by rise, the numbered line appended to "twgame.log" and shown,
//      then the plain line appended to "twopeng.dat", each in one write;
//   4. the commit: both news files flushed, every new level written to its
//      slot and the baseline flushed, the journal marked done, the host
//      file's time set.
//
// A stop on the way (a failure, a break) takes the rise in flight back (its
// lines cut back, its slot left old, the sysop told) and records the rises
// before it. A kill or a power cut leaves the journal pending instead, and
// the next run finishes the news from it before anything else: a file that
// lacks a rise's line gets it, one that has it does not, and only then is
// the rise's slot written. Each rise is thus announced once: never
// repeated, never lost, no line left half written.
#include <algorithm>

#include "console/console.h"
#include "files/files.h"
#include "news/news.h"
#include "program.h"

namespace {

TextFile gameLog{kGameLogFileName, kGameLogFile, kNoFile, false, false, false, false, 0, 0};
TextFile openg{kOpengFileName, kOpengFile, kNoFile, false, false, false, false, 0, 0};

// A line of this many bytes or more, its line end included, goes out before
// its echo, a shorter one after it: the order in which the host's own
// writer, whose 128-byte buffer sends a line that fills it at once and a
// shorter one at its close, lets the screen and the file see them.
constexpr std::size_t kLongLine = 128;

// A news line at its longest: 255 characters and the line end.
constexpr std::size_t kLongestLine = 255 + 2;

// The news being announced: this run's, or the one being finished.
Journal journal;
// The rises still to announce, by their place in the journal.
std::vector<std::size_t> pending;
// How many of the pending rises each news file already holds: none for a
// run's own news; those found in it when a run is finished.
std::size_t logHolds = 0;
std::size_t opengHolds = 0;

// From the journal's flush to the end of the commit: a stop abandons the news.
bool inNews = false;
// The news is a stopped run's, being finished.
bool finishing = false;
// The pending rises before this one have all their lines out.
std::size_t next = 0;
// The lines of pending[next] are going out: where they begin in each file,
// and whether the numbered one was shown, so that the sysop may have seen it.
bool inFlight = false;
std::uint64_t logFrom = 0;
std::uint64_t opengFrom = 0;
bool echoed = false;

// Opens the news file as the presence rule says: appended to when present,
// created when absent. One that is there but was denied is appended to,
// never emptied; any other failure stops.
void OpenNewsFile(TextFile& file) {
  FileState state = ProbeFile(file.fileName);
  switch (state.presence) {
    case Presence::kPresent: OpenTextForAppend(file); break;
    case Presence::kAbsent: CreateTextFile(file); break;
    case Presence::kUnusable:
      if (state.number != kErrorDenied) UnusableFileStop(file.fileName, file.code, state);
      OpenDeniedText(file);
      break;
  }
}

std::string WithoutLineEnd(std::string_view line) {
  return std::string(line.substr(0, line.size() >= 2 ? line.size() - 2 : 0));
}

void AppendGameLogLine(std::string_view line) {
  // One write of the whole line, so that no other writer's bytes can land
  // inside it.
  bool longLine = line.size() >= kLongLine;
  if (longLine) AppendText(gameLog, line);
  echoed = true;
  WriteLine(WithoutLineEnd(line));
  if (!longLine) AppendText(gameLog, line);
}

void AnnounceRise(const JournalRise& rise) {
  inFlight = true;
  echoed = false;
  logFrom = gameLog.end;
  opengFrom = openg.end;
  if (next >= logHolds) AppendGameLogLine(rise.logLine);
  if (next >= opengHolds) AppendText(openg, rise.opengLine);
  inFlight = false;
  ++next;
}

// Every pending rise's lines are out: they are made durable, and only then
// the new levels recorded.
void Commit() {
  FlushTextFile(gameLog);
  FlushTextFile(openg);
  for (std::size_t index : pending) SetStoredLevel(journal.rises[index].planet, journal.rises[index].level);
  WriteBaseline();
  inNews = false;
  MarkJournalDone();
  TouchPlanets();
  CloseTextFile(gameLog);
  CloseTextFile(openg);
}

void AnnouncePending() {
  inNews = true;
  next = 0;
  for (std::size_t index : pending) AnnounceRise(journal.rises[index]);
  Commit();
}

// How many of the journal's rises, from its first, are known to be in a
// news file when the news stops here, `before` of them known already: for
// a pipe or a device, which keeps no record for the next run to search.
std::uint16_t Delivered(bool wentIn, std::uint16_t before) {
  std::size_t done = next < pending.size() ? pending[next] + (wentIn ? 1 : 0) : journal.rises.size();
  return static_cast<std::uint16_t>(std::max<std::size_t>(done, before));
}

// ---------------------------------------------------------------------------
// Finishing a stopped run.

// How many of the pending rises' lines (`line` of each, in the journal's
// order) stand whole in the file from byte `from` to its end, each at a line
// start; the host may have appended its own lines among them. A torn copy
// of the next one at the very end of the file is cut, while the file still
// ends there. The file is read a piece at a time, whatever its length.
std::size_t LinesHeld(TextFile& file, std::uint64_t from, std::uint16_t delivered,
                      std::string JournalRise::*line) {
  std::size_t found = 0;
  if (file.special) {
    while (found < pending.size() && pending[found] < delivered) ++found;
    return found;
  }
  // A file now shorter than where the run's lines began was replaced: all
  // of it is searched.
  std::uint64_t at = from <= file.start ? from : 0;
  std::uint64_t lineStart = at;
  std::string current;
  bool tooLong = false;
  char chunk[64 * 1024];
  while (at < file.start) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof chunk, file.start - at));
    std::size_t got = ReadText(file, at, chunk, want);
    if (got == 0) break;
    for (std::size_t i = 0; i < got; ++i) {
      if (!tooLong) current += chunk[i];
      // No news line is longer than a string and its line end.
      if (current.size() > kLongestLine) {
        tooLong = true;
        current.clear();
      }
      if (chunk[i] != '\n') continue;
      if (!tooLong && found < pending.size() && current == journal.rises[pending[found]].*line) ++found;
      current.clear();
      tooLong = false;
      lineStart = at + i + 1;
    }
    at += got;
  }
  if (found < pending.size() && !tooLong && !current.empty() && lineStart + current.size() == file.start) {
    const std::string& missing = journal.rises[pending[found]].*line;
    if (current.size() < missing.size() && missing.compare(0, current.size(), current) == 0 &&
        CutText(file, lineStart))
      file.start = lineStart;
  }
  return found;
}

}  // namespace

void AnnounceRises(const std::vector<Rise>& rises) {
  OpenNewsFile(gameLog);
  OpenNewsFile(openg);
  journal = {gameLog.start, openg.start, {}, 0, 0};
  pending.clear();
  for (const Rise& rise : rises) {
    pending.push_back(journal.rises.size());
    journal.rises.push_back({rise.planet, rise.stored, rise.level, rise.logLine + "\r\n", rise.newsText + "\r\n"});
  }
  logHolds = opengHolds = 0;
  finishing = false;
  WriteJournal(journal, gameLog.made || openg.made);
  if (gameLog.madeThroughLink) FlushNameOf(gameLog);
  if (openg.madeThroughLink) FlushNameOf(openg);
  AnnouncePending();
}

void RecoverNews() {
  if (!ReadPendingJournal(journal)) return;
  OpenBaseline();
  pending.clear();
  for (std::size_t i = 0; i < journal.rises.size(); ++i)
    if (ReadStoredLevel(journal.rises[i].planet) == journal.rises[i].stored) pending.push_back(i);
  if (pending.empty()) {
    // The stopped run wrote every slot; it may not have flushed them.
    WriteBaseline();
    MarkJournalDone();
    return;
  }
  OpenPlanets();
  OpenNewsFile(gameLog);
  OpenNewsFile(openg);
  finishing = true;
  logHolds = LinesHeld(gameLog, journal.logStart, journal.logDelivered, &JournalRise::logLine);
  opengHolds = LinesHeld(openg, journal.opengStart, journal.opengDelivered, &JournalRise::opengLine);
  // The stopped run's new names may not have reached the disk: they do
  // before any slot is written.
  FlushDataDirectory();
  if (gameLog.madeThroughLink) FlushNameOf(gameLog);
  if (openg.madeThroughLink) FlushNameOf(openg);
  AnnouncePending();
}

std::string AbandonNews() {
  if (!inNews) return {};
  inNews = false;
  std::string note;
  // Nothing of the rise in flight stays in a file.
  bool whole = true;
  bool logWent = false;
  bool opengWent = false;
  if (inFlight && next < pending.size()) {
    bool out = echoed || gameLog.end != logFrom || openg.end != opengFrom;
    std::string stays, went;
    // Each file is tried, whatever the other gave; failures stay silent, as
    // the stop reports the first one.
    for (TextFile* file : {&gameLog, &openg}) {
      std::uint64_t from = file == &gameLog ? logFrom : opengFrom;
      if (file->end == from) continue;
      std::string& list = file->special ? went : stays;
      if (file->special) {
        (file == &gameLog ? logWent : opengWent) = true;
      } else if (CutBackText(*file, from)) {
        continue;
      }
      whole = false;
      list += (list.empty() ? "" : " and ") + PathOf(file->fileName);
    }
    std::string planet = "planet " + std::to_string(journal.rises[pending[next]].planet) + "'s news";
    if (!went.empty())
      note = planet + " was delivered to " + went + ", which cannot take it back: the next run completes it";
    else if (!stays.empty())
      note = planet + " stays in " + stays + ", which another program wrote after it: the next run completes it";
    else if (out)
      note = planet + " was taken back: the next run announces it";
  }
  // The rises before it are recorded: their lines made durable, then their
  // slots.
  bool recorded = TryFlushTextFile(gameLog) && TryFlushTextFile(openg);
  if (recorded) {
    for (std::size_t k = 0; k < next; ++k) SetStoredLevel(journal.rises[pending[k]].planet, journal.rises[pending[k]].level);
    recorded = TryWriteBaseline();
  }
  if (recorded && next > 0) TryTouchPlanets();
  // With every recorded rise in its slot and nothing of the rise in flight
  // left, the next run's scan finds the rest as it would have been found:
  // the journal is done. Otherwise the next run finishes the news from it;
  // a stopped run being finished is always left to the next one, since the
  // lines it found need not be this run's.
  if (recorded && whole && !finishing)
    TryMarkJournalDone();
  else if (gameLog.special || openg.special)
    TryRecordDelivered(gameLog.special ? Delivered(logWent, journal.logDelivered) : 0,
                       openg.special ? Delivered(opengWent, journal.opengDelivered) : 0);
  return note;
}
