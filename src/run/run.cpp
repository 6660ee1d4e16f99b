// The run sequence: banner, self-check, data path, presence of the host's
// file, first-run baseline, scan, exit.
#include "run/run.h"

#include "console/console.h"
#include "news/news.h"

std::string DataPath;
PlanetRecord Planet;
std::int16_t StoredLevel = 0;
int PlanetCounter = 0;
std::string NewsText;
std::string LogLine;

void RunSequence(std::string_view firstArgument) {
  AnswerOption(firstArgument);
  OpenConsole();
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
    EndProcess(1);
  }
  if (screen) {
    WriteLine("Integrity self-check passed.");
    WriteLine();
  }

  if (firstArgument.empty()) FatalStop("Usage: VORMAST datapath");
  DataPath = firstArgument;
  if (DataPath.back() != kPathSeparator) DataPath += kPathSeparator;

  std::string hostFile = DataPath + "twdata.dat";
  if (!FilePresent(hostFile))
    FatalStop(U"File \"" + SystemText(hostFile) + U"\" not found.",
              "cannot open " + hostFile + " for reading and writing: " + PresenceFailure());
  LockDataDirectory(DataPath);
  if (!FilePresent(DataPath + "vormast.dat")) CreateBaseline();
  ScanPlanets();
  EndProcess(0);
}
