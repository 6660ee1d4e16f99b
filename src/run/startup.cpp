// Start-up: the process state that the run fixes before it touches
// anything, the console's choice, and the user the data files are opened as.
#include <cstdlib>

#include "run/run.h"
#include "run/startup-os.h"

void PrepareProcess() { OsPrepareProcess(); }

ConsoleStyle ChooseConsoleStyle() {
  const char* noColour = std::getenv("NO_COLOR");
  return {!OsTerminalTakesSequences(), !(noColour && *noColour)};
}

void TakeDataDirectoryUser() { OsTakeDataDirectoryUser(); }
