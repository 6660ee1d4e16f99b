// The run sequence and the program-wide values that the whole run shares.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "files/files.h"

// Program-wide values.
// The data directory with its closing separator: prefix of every data file name.
extern std::string DataPath;
// The planet record being looked at, and its stored level.
extern PlanetRecord Planet;
extern std::int16_t StoredLevel;
// The number of the planet being looked at.
extern int PlanetCounter;
// The news of the current rise: the plain text and the numbered log line.
extern std::string NewsText;
extern std::string LogLine;

// The copyright line of the banner and of the version text.
inline constexpr std::string_view kCopyrightLine = "Copyright (c) 2026 the Quilden Reporter developers";

// Runs the program from start to exit on its first command-line argument
// (empty when there is none). Never returns.
[[noreturn]] void RunSequence(std::string_view firstArgument);

// True when the program's own executable carries a stamp that matches it.
bool SelfCheckPasses();

// The first argument of the process's command line, or empty.
std::string FirstArgument(int argc, char** argv);

// Answers the help and version options on standard output and ends the
// process; returns for any other first argument.
void AnswerOption(std::string_view firstArgument);
// The platform's own spelling of the help option beside "--help" and "-h";
// empty when it has none.
extern const std::string_view kPlatformHelpOption;
// Where the manual is, for the help text.
extern const std::string_view kManualPointer;
