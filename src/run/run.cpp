// The run sequence: banner, self-check, data path, presence of the host's
// file, first-run baseline, scan, exit.
#include "run/run.h"

#include "console/console.h"
#include "files/files.h"
#include "news/news.h"
#include "program.h"

void RunSequence(std::string_view firstArgument) {
  AnswerOption(firstArgument);
  OpenConsole();
  // Whatever ends the run, file work left half done is undone first.
  SetStopCleanup(AbandonUnfinishedFiles);
  // The banner and the self-check's pass are for a screen: under cron or a
  // service manager a quiet run writes nothing, so only news or trouble
  // reaches the sysop.
  bool screen = ConsoleHasScreen();
  SetBackground(0);
  ClearScreen();
  SetForeground(9);
  if (screen) WriteLine("Quilden Reporter. Version v1.00 - citadel news for the game's sysop");
  SetForeground(1);
  if (screen) {
    WriteLine(kCopyrightLine);
    WriteLine();
  }

  if (!SelfCheckPasses()) {
    SetForeground(4);
    WriteLine("Integrity self-check failed: this program file is damaged or has been changed.");
    EndProcess(kExitFatal);
  }
  if (screen) {
    WriteLine("Integrity self-check passed.");
    WriteLine();
  }

  if (firstArgument.empty()) FatalStop("Usage: VORMAST datapath");
  DataPath = firstArgument;
  if (DataPath.back() != kPathSeparator) DataPath += kPathSeparator;

  std::string hostFile = DataPath + std::string(kHostFileName);
  if (!FilePresent(hostFile))
    FatalStop(U"File \"" + SystemText(hostFile) + U"\" not found.",
              "cannot open " + hostFile + " for reading and writing: " + PresenceFailure());
  LockDataDirectory();
  if (!FilePresent(DataPath + std::string(kBaselineFileName))) CreateBaseline();
  ScanPlanets();
  EndProcess(kExitCompleted);
}
