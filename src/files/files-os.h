// What a platform's file backend provides. Calls report failure as false or
// -1 and leave the reason for OsErrorNumber and OsErrorText; the checks that
// stop the run are in the logic that calls them.
//
// Every name below is a data file's own name in the data directory, which
// OsOpenDataDirectory opened once: on POSIX systems each call reaches the
// file relative to that open directory, so a path changed under the run
// cannot lead it anywhere else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "files/files.h"

// Opens the data directory for the calls below; it stays open until the
// process ends. Needs no read permission on the directory itself.
bool OsOpenDataDirectory(const std::string& path);

enum class OpenMode {
  kReadWrite,           // existing file
  kReadWriteNoFollow,   // existing file, never through a link, without waiting for a pipe
  kAppendReadWrite,     // existing file, writes go to its end
  kAppendWriteOnly,     // existing file, never read, writes go to its end
  kCreateAppend,        // a new file only (the name must be free), reading and
                        // writing, writes go to its end
  kOpenOrCreateAppend,  // existing or new file (through a symbolic link too),
                        // never emptied, reading and writing, writes go to its end
  kCreateNew,           // a new file only, never through a link, reading and writing
};

// The append modes open a pipe for writing only and without waiting: a pipe
// that nobody reads fails to open rather than swallow the line.
bool OsOpen(std::string_view name, OpenMode mode, OsFile& file);
bool OsClose(OsFile file);

// Read or write at a byte offset until done, end of file or failure.
// Return the bytes moved, or -1 on failure.
long long OsReadAt(OsFile file, void* bytes, std::size_t length, std::uint64_t offset);
long long OsWriteAt(OsFile file, const void* bytes, std::size_t length, std::uint64_t offset);
// Write at the end of a file opened in an append mode. `moved` tells how
// many bytes reached the file, also when the write then failed.
long long OsAppend(OsFile file, const void* bytes, std::size_t length, std::size_t& moved);

// The file's length, and whether it is something other than a regular file
// (a device, a pipe), which has no length to speak of and no disk to flush to.
bool OsSize(OsFile file, std::uint64_t& length, bool& device);
bool OsTruncate(OsFile file, std::uint64_t length);
bool OsFlushToDisk(OsFile file);
// Replaces `to` with `from` in one step.
bool OsReplace(std::string_view from, std::string_view to);
// Removes a name that is a file or a link (never what a link leads to).
bool OsRemove(std::string_view name);
// True when a name in the data directory is taken, by anything.
bool OsNameTaken(std::string_view name);
// True when the name is a directory's. Leaves the last failure as it was.
bool OsNameIsDirectory(std::string_view name);
// Gives the file the present time as its modification time.
bool OsTouch(OsFile file);
// Makes the names made or renamed in the data directory durable. Where the
// directory cannot be opened for reading, the file system that holds
// `inIt`, a file of the directory, is flushed instead.
bool OsFlushDirectory(OsFile inIt);
// Makes the name of `file`, made through a link, durable in the directory
// that holds it.
bool OsFlushDirectoryOf(OsFile file);

// The program's own executable, for reading.
bool OsOpenOwnExecutable(OsFile& file);
// Where the program's own executable is, for messages.
std::string OsOwnExecutableName();

// The lock that keeps two runs off one data directory, held until the
// process ends: the lock file `name` in it, created when missing.
bool OsOpenLockFile(std::string_view name, OsFile& lock);
enum class LockOutcome {
  kHeld,         // taken
  kBusy,         // another process holds it
  kUnavailable,  // the system cannot lock there; the run goes on without it
};
// One try, which does not wait.
LockOutcome OsTryLock(OsFile lock);

// A clock that only goes forward, in milliseconds, and a pause, which a
// break may cut short.
std::uint64_t OsMilliseconds();
void OsPause(int milliseconds);

// Empty when the files a run makes belong to the data directory's owner (or
// to root, or the platform has no owners); else who will own them, and who
// owns the directory, in words.
std::string OsForeignMaker();

// True when the last failure says that the file does not exist.
bool OsLastErrorIsMissing();
// True when the last failure says that the name is taken.
bool OsLastErrorIsExists();
// True when the last failure says that the name is a link, which the call
// would not follow.
bool OsLastErrorIsLink();
// The program's error number for the last failure of `operation`.
int OsErrorNumber(Operation operation);
// The platform's words for the last failure.
std::string OsErrorText();
