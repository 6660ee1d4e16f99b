// qrdata on POSIX systems: the arguments and names are the system's bytes.
#include "qrdata-os.h"

std::vector<std::string> CommandLine(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

std::FILE* OpenFile(const std::string& name, const char* mode) { return std::fopen(name.c_str(), mode); }
