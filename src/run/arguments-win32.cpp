// The command line on Windows: the raw wide command tail after the program's
// name, split into runs of characters separated by codes 0 to 32, without
// escapes. A pair of double quotes, which no Windows file name can hold,
// groups the blanks between them into the argument and is itself removed,
// so that `vormast "C:\BBS Games\TW"` names one directory. The argument is
// handed on as UTF-8, the program's text for every name.
#include <windows.h>

#include "run/run.h"

namespace {

bool Separator(wchar_t c) { return c <= 32; }

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                 nullptr);
  std::string utf8(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0)
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), size, nullptr,
                        nullptr);
  return utf8;
}

}  // namespace

const std::string_view kPlatformHelpOption = "/?";
const std::string_view kErrorNumberRange = "2 to 254";
const std::string_view kBreakNames = "Ctrl-C, Ctrl-Break";
const std::string_view kManualPointer = "vormast.txt, beside vormast.exe";

std::string FirstArgument(int, char**) {
  const wchar_t* at = GetCommandLineW();
  if (!at) return std::string();
  // The program's name: up to the closing quote when it is quoted, else up
  // to the first separator.
  if (*at == L'"') {
    ++at;
    while (*at && *at != L'"') ++at;
    if (*at == L'"') ++at;
  } else {
    while (*at && !Separator(*at)) ++at;
  }
  while (*at && Separator(*at)) ++at;
  std::wstring argument;
  bool quoted = false;
  for (; *at; ++at) {
    if (*at == L'"')
      quoted = !quoted;
    else if (quoted || !Separator(*at))
      argument += *at;
    else
      break;
  }
  return Utf8(argument);
}
