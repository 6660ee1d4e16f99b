// What a platform's file backend provides. Calls report failure as false or
// -1 and leave the reason for OsErrorNumber and OsErrorText; the checks that
// stop the run are in the logic that calls them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "files/files.h"

enum class OpenMode {
  kReadWrite,           // existing file
  kReadOnly,            // existing file
  kAppendReadWrite,     // existing file, writes go to its end
  kAppendWriteOnly,     // existing file, never read, writes go to its end
  kCreateAppend,        // a new file only (the name must be free), reading and
                        // writing, writes go to its end
  kOpenOrCreateAppend,  // existing or new file (through a symbolic link too),
                        // never emptied, reading and writing, writes go to its end
  kCreateNew,           // a new file only, never through a link, reading and writing
};

bool OsOpen(const std::string& name, OpenMode mode, OsFile& file);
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
bool OsReplace(const std::string& from, const std::string& to);
// Removes a name that is a file or a link (never what a link leads to).
bool OsRemove(const std::string& name);
// Gives the file the present time as its modification time.
bool OsTouch(OsFile file);
// Makes the names made or renamed in the directory durable.
bool OsFlushDirectory(const std::string& directory);
bool OsOpenOwnExecutable(OsFile& file);

// The lock that keeps two runs off one data directory, held until the
// process ends: the directory itself where the system can lock a directory
// and open it, otherwise a lock file in it.
bool OsOpenDirectoryLock(const std::string& directory, OsFile& lock);
bool OsOpenLockFile(const std::string& name, OsFile& lock);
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

// True when the last failure says that the file does not exist.
bool OsLastErrorIsMissing();
// True when the last failure says that the name is taken.
bool OsLastErrorIsExists();
// The program's error number for the last failure of `operation` on `name`.
int OsErrorNumber(Operation operation, const std::string& name);
// The platform's words for the last failure.
std::string OsErrorText();
