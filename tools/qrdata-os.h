// What qrdata needs of its platform: the command line as UTF-8, so that a
// data directory named in any script is found, and the data files, reached
// in the data directory that OpenDataDirectory (files/files.h) opened. Only
// a regular file serves: a FIFO, a device or a directory put in a file's
// place is refused after an open that does not wait, so that nothing there
// can hold qrdata up or feed it without end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The arguments after the program's name.
std::vector<std::string> CommandLine(int argc, char** argv);

// An open data file.
using DataFile = std::intptr_t;

enum class Use {
  kRead,     // reading only
  kChange,   // reading and writing in place
  kReplace,  // writing from the start: made when missing, emptied once it is known to be a regular file
};

// Opens the file `name` of the data directory, following a link as the
// program does. False when it does not open or is not a regular file; the
// reason is LastFailure's.
bool OpenDataFile(std::string_view name, Use use, DataFile& file);
// Reads up to `length` bytes at `offset`, until done or the end of the
// file: the bytes read, or -1.
long long ReadDataFile(DataFile file, void* bytes, std::size_t length, std::uint64_t offset);
// Writes all `length` bytes at `offset`.
bool WriteDataFile(DataFile file, const void* bytes, std::size_t length, std::uint64_t offset);
bool CloseDataFile(DataFile file);

// The words for the last failure: the system's, or the refusal of a file
// that is not a regular one.
std::string LastFailure();
// True when the last failure says that the file does not exist.
bool LastFailureIsMissing();
// True when the last failure was the refusal of a file that is not a regular one.
bool LastFailureIsRefusal();
