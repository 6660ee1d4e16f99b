// The run sequence: the program from start to exit, its start-up, its
// command line and its self-check.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "console/console.h"

// The copyright line of the banner and of the version text.
inline constexpr std::string_view kCopyrightLine = "Copyright (c) 2026 the Quilden Reporter developers";

// Runs the program from start to exit on its first command-line argument
// (empty when there is none). Never returns.
[[noreturn]] void RunSequence(std::string_view firstArgument);

// Start-up, in the order the run needs it. Before anything else, the
// process state: the standard streams, the break and the other signals.
void PrepareProcess();
// How the terminal is to be drawn on: plain where it takes no control
// sequences, without colours where NO_COLOR asks for none.
ConsoleStyle ChooseConsoleStyle();
// Run as root, the run takes the data directory owner's account before it
// opens any data file, so that every file is opened with the game user's
// rights. A directory that root owns is used as root only when no one else
// may write it; otherwise the run stops with 5 and touches nothing.
void TakeDataDirectoryUser();

// The stop for a host file that is not present: the not-found message in
// red, the system's reason on standard error, exit code 1.
[[noreturn]] void HostFileNotFound(std::string_view reason);

// True when the program's own executable carries a stamp that matches it;
// stops the run when the file cannot be read.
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
// The exit codes that a failed file operation can give on this platform.
extern const std::string_view kErrorNumberRange;
// What interrupts a run on this platform.
extern const std::string_view kBreakNames;
