// The command line on Windows: the raw command tail after the program's name,
// split into runs of characters separated by codes 0 to 32, without escapes.
// A pair of double quotes, which no Windows file name can hold, groups the
// blanks between them into the argument and is itself removed, so that
// `vormast "C:\BBS Games\TW"` names one directory.
#include <windows.h>

#include "run/run.h"

namespace {

bool Separator(char c) { return static_cast<unsigned char>(c) <= 32; }

}  // namespace

const std::string_view kPlatformHelpOption = "/?";
const std::string_view kManualPointer = "vormast.txt, beside vormast.exe";

std::string FirstArgument(int, char**) {
  const char* at = GetCommandLineA();
  if (!at) return std::string();
  // The program's name: up to the closing quote when it is quoted, else up
  // to the first separator.
  if (*at == '"') {
    ++at;
    while (*at && *at != '"') ++at;
    if (*at == '"') ++at;
  } else {
    while (*at && !Separator(*at)) ++at;
  }
  while (*at && Separator(*at)) ++at;
  std::string argument;
  bool quoted = false;
  for (; *at; ++at) {
    if (*at == '"')
      quoted = !quoted;
    else if (quoted || !Separator(*at))
      argument += *at;
    else
      break;
  }
  return argument;
}
