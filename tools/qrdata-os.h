// What qrdata needs of its platform: the command line and file names as
// UTF-8, so that a data directory named in any script is found.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// The arguments after the program's name.
std::vector<std::string> CommandLine(int argc, char** argv);
// std::fopen for a UTF-8 name.
std::FILE* OpenFile(const std::string& name, const char* mode);
