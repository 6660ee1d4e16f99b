// UTF-8 and UTF-16 through the system's own conversions, the command
// line's split, and the system's words for an error.
#include <windows.h>

#include "console/text-win32.h"

// Both conversions ask the system twice, first for the size and then for the text. The length is
// passed explicitly, so no terminating zero is counted or written. A failed size query yields an
// empty string.
std::wstring Wide(std::string_view utf8) {
  if (utf8.empty()) return std::wstring();
  int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
  if (size > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
  return wide;
}

std::string Utf8(std::wstring_view wide) {
  // The system call rejects a length of zero, so empty text is answered here.
  if (wide.empty()) return std::string();
  int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                 nullptr);
  std::string utf8(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0)
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), size, nullptr,
                        nullptr);
  return utf8;
}

namespace {

// The terminating zero counts as a separator too, so callers must test for the end first or they
// would run past it.
bool Separator(wchar_t c) { return c <= 32; }

}  // namespace

std::vector<std::string> SplitCommandLine(const wchar_t* line) {
  std::vector<std::string> arguments;
  if (!line) return arguments;
  const wchar_t* at = line;
  if (*at == L'"') {
    ++at;
    while (*at && *at != L'"') ++at;
    if (*at == L'"') ++at;
  } else {
    while (*at && !Separator(*at)) ++at;
  }
  for (;;) {
    while (*at && Separator(*at)) ++at;
    // Blanks at the end of the line add no empty argument.
    if (!*at) break;
    std::wstring argument;
    // Quotes may open and close inside an argument: a"b c"d gives ab cd, and "" alone gives an
    // empty argument. An unclosed quote takes in the rest of the line.
    bool quoted = false;
    for (; *at; ++at) {
      if (*at == L'"')
        quoted = !quoted;
      else if (quoted || !Separator(*at))
        argument += *at;
      else
        break;
    }
    arguments.push_back(Utf8(argument));
  }
  return arguments;
}

std::string SystemMessage(unsigned long error) {
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the system stores its own buffer's address in `text`, hence the cast;
  // LocalFree must release it. IGNORE_INSERTS leaves placeholders such as %1 as they are, since no
  // arguments are passed.
  DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                    FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message;
  if (length > 0 && text) message = Utf8(std::wstring_view(text, length));
  if (text) LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.'))
    message.pop_back();
  if (message.empty()) message = "system error";
  return message + " (Windows error " + std::to_string(error) + ")";
}
