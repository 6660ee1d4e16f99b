// The command line on POSIX systems: the shell has split it already, so an
// argument holding blanks is one path, taken as it is.
#include "run/run.h"

std::string FirstArgument(int argc, char** argv) {
  return argc > 1 ? std::string(argv[1]) : std::string();
}

const std::string_view kPlatformHelpOption = "";
const std::string_view kErrorNumberRange = "2 to 162";
const std::string_view kBreakNames = "Ctrl-C, SIGTERM";
const std::string_view kManualPointer = "man vormast";
