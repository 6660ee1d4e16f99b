// The run sequence: start-up, banner, self-check, data path and its open
// directory, the user the run takes, presence of the host's file, the lock,
// the first run's baseline or the finishing of a stopped run's news, the
// scan and its news, exit.
#include "run/run.h"

#include "console/console.h"
#include "files/files.h"
#include "news/news.h"
#include "program.h"

namespace {

// Whatever ends the run, work left half done is undone first: the lines of
// a rise in flight, a baseline not yet in place.
std::string AbandonUnfinishedWork() {
  RemoveTemporaryFile();
  return AbandonNews();
}

// The banner and the self-check's pass are for a terminal: under cron or a
// service manager a quiet run writes nothing, so only news or trouble
// reaches the sysop.
void ScreenLine(std::string_view text) {
  if (ConsoleHasTerminal()) WriteLine(text);
}

}  // namespace

void HostFileNotFound(std::string_view reason) {
  FatalStop(U"File \"" + SystemText(DataPath + std::string(kHostFileName)) + U"\" not found.", reason);
}

void RunSequence(std::string_view firstArgument) {
  PrepareProcess();
  AnswerOption(firstArgument);
  OpenConsole(ChooseConsoleStyle());
  SetStopCleanup(AbandonUnfinishedWork);
  SetBackground(0);
  ClearScreen();
  SetForeground(9);
  ScreenLine("Quilden Reporter. Version v" VORMAST_VERSION " - citadel news for the game's sysop");
  SetForeground(1);
  ScreenLine(kCopyrightLine);
  ScreenLine("");

  if (!SelfCheckPasses())
    FatalStop("Integrity self-check failed: this program file is damaged or has been changed.");
  ScreenLine("Integrity self-check passed.");
  ScreenLine("");

  if (firstArgument.empty()) FatalStop("Usage: VORMAST datapath");
  DataPath = firstArgument;
  if (DataPath.back() != kPathSeparator) DataPath += kPathSeparator;
  // The directory is opened once; every file is reached through it.
  FileState directory = OpenDataDirectory();
  if (directory.presence != Presence::kPresent)
    HostFileNotFound("cannot open " + PathOf(kHostFileName) + " for reading and writing: " + directory.reason);
  TakeDataDirectoryUser();

  FileState host = ProbeFile(kHostFileName);
  if (host.presence != Presence::kPresent)
    HostFileNotFound("cannot open " + PathOf(kHostFileName) + " for reading and writing: " + host.reason);
  LockDataDirectory();
  FileState baseline = ProbeFile(kBaselineFileName);
  if (baseline.presence == Presence::kPresent) {
    // A run that a kill or a power cut stopped half-way is finished first.
    RecoverNews();
  } else {
    if (baseline.presence == Presence::kAbsent) DismissJournal();
    CreateBaseline(baseline);
  }
  ScanPlanets();
  EndProcess(kExitCompleted);
}
