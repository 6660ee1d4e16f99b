// The command line on Windows: the raw wide command line, split as every
// Windows source of the program splits it (console/text-win32.h): runs of
// characters separated by codes 0 to 32, double quotes grouping blanks and
// removed, no escapes, so that `vormast "C:\BBS Games\TW\"` names one
// directory. The argument is handed on as UTF-8, the program's text for
// every name.
#include <windows.h>

#include <vector>

#include "console/text-win32.h"
#include "run/run.h"

const std::string_view kPlatformHelpOption = "/?";
const std::string_view kErrorNumberRange = "2 to 254";
const std::string_view kBreakNames = "Ctrl-C, Ctrl-Break";
const std::string_view kManualPointer = "vormast.txt, beside vormast.exe";

std::string FirstArgument(int, char**) {
  std::vector<std::string> arguments = SplitCommandLine(GetCommandLineW());
  return arguments.empty() ? std::string() : arguments.front();
}
