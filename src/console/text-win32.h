// Text between the program and Windows: the program keeps every name and
// message as UTF-8, the wide calls take and give UTF-16; and the command
// line, which Windows hands over as one wide string, split into arguments.
// For every Windows source of the program and of its tools.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// UTF-8 as UTF-16, and back; a sequence that is no character becomes U+FFFD.
std::wstring Wide(std::string_view utf8);
std::string Utf8(std::wstring_view wide);

// The arguments after the program's name in a command line, as UTF-8. The
// name is passed over up to its closing quote when it is quoted, else up to
// the first separator. Each argument is then a run of characters separated
// by codes 0 to 32, without escapes: a pair of double quotes, which no
// Windows file name can hold, groups the blanks between them into the
// argument and is itself removed, so that "C:\BBS Games\TW\" names one
// directory whose path ends in its separator.
std::vector<std::string> SplitCommandLine(const wchar_t* line);

// The system's words for error code `error`, without the line end and full
// stop it puts after them, and the code: "Access is denied (Windows error 5)".
std::string SystemMessage(unsigned long error);
