// The data files: the presence rule, record files, text files with their
// end-of-file mark handling, the host's planet records, the baseline and the
// lock. Every operation is checked at once: a failure stops the run through
// the console's I/O failure stop and never returns to the caller.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "program.h"

// The platform's handle of an open file.
using OsFile = std::intptr_t;
// The handle of a file that is not open.
constexpr OsFile kNoFile = -1;

// Which file a failure concerns: the first half of the report line's code location.
enum FileCode : std::uint16_t {
  kPlanetsFile = 1,
  kBaselineFile = 2,
  kGameLogFile = 3,
  kOpengFile = 4,
  kBaselineTemporary = 5,
  kDataDirectory = 6,
};

// What failed: the second half of the code location.
enum Operation : std::uint16_t {
  kOpen = 1,
  kCreate = 2,
  kRead = 3,
  kWrite = 4,
  kClose = 5,
  kFlushToDisk = 6,
  kRename = 7,
  kSize = 8,
  kLock = 9,
  kSetTime = 10,
  kRemove = 11,
  kTakeUser = 12,
};

// The separator that ends a data path on this platform.
extern const char kPathSeparator;

// ---------------------------------------------------------------------------
// Presence: one rule for every data file.

enum class Presence {
  kPresent,   // it opens for reading and writing
  kAbsent,    // there is no such file (a link that leads nowhere included)
  kUnusable,  // it is there, or cannot be told apart from there, but does not open
};

struct FileState {
  Presence presence;
  // For an unusable file: the operation that failed (the open, or the
  // close), its error number and the system's words.
  Operation operation;
  int number;
  std::string reason;
};

// Opens the file for reading and writing and closes it again. Never stops
// the run.
FileState ProbeFile(const std::string& name);
// The error number of access denied (a read-only file, for instance).
constexpr int kErrorDenied = 5;
// Stops the run on a file that the presence rule found unusable, with the
// error number of its open.
[[noreturn]] void UnusableFileStop(const std::string& name, FileCode code, const FileState& state);

// ---------------------------------------------------------------------------
// Stops.

// Stops the run after a failed operation on a named file, with the error
// number that the platform gives for it.
[[noreturn]] void FileFailure(const std::string& name, FileCode code, Operation operation);
// Stops the run with a number and words of the caller's: one of the
// program's own numbers (kErrorBusy, kErrorShortRead, kErrorDiskFull), or an
// unusable file's.
[[noreturn]] void FileFailureNumber(const std::string& name, FileCode code, Operation operation,
                                    int number, std::string_view reason);

// ---------------------------------------------------------------------------
// Record files.

struct RecordFile {
  std::string name;
  FileCode code;
  std::uint32_t recordSize;
  OsFile os;
  bool open;
};

void OpenRecordFile(RecordFile& file);
// Makes a new file under a name that nothing else may hold: whatever file or
// link is there is removed first, and the file is created exclusively, never
// through a link. Until RenameIntoPlace, a stop closes and removes it.
void CreateTemporaryRecordFile(RecordFile& file);
// Renames the temporary file over `name` in one step and makes the rename
// durable in the data directory.
void RenameIntoPlace(RecordFile& file, const std::string& name);
// Reads records `first` to `first + count - 1` in one read; returns how many
// of them the file holds whole. A file that ends early is no failure here:
// the caller stops at the first record it needs and does not have.
std::uint32_t ReadRecords(RecordFile& file, std::uint32_t first, std::uint32_t count,
                          unsigned char* records);
void WriteRecords(RecordFile& file, std::uint32_t first, std::uint32_t count,
                  const unsigned char* records);
// The same, silently, for an undo on the way to a stop that reports the
// first failure: false when the records were not written whole.
bool TryWriteRecords(RecordFile& file, std::uint32_t first, std::uint32_t count,
                     const unsigned char* records);
// Gives the file the present time as its modification time.
void TouchRecordFile(RecordFile& file);
void FlushRecordFile(RecordFile& file);
void CloseRecordFile(RecordFile& file);
// Closes and removes a temporary file not yet renamed into place. Nothing to
// do when there is none.
void RemoveTemporaryFile();

// ---------------------------------------------------------------------------
// Text files, which receive whole lines at their end.

constexpr std::size_t kTextBufferSize = 128;

struct TextFile {
  std::string name;
  FileCode code;
  OsFile os;
  bool open;
  // Not a regular file (a device, a pipe): nothing to flush or cut back.
  bool special;
  // Made by this open, so that its name is new in the data directory.
  bool made;
  // Where this open's lines begin (after the end-of-file mark removal), and
  // where the bytes that reached the file end.
  std::uint64_t start;
  std::uint64_t end;
};

// Opens a present file for appending, after removing its end-of-file mark.
void OpenTextForAppend(TextFile& file);
// Opens an absent file for appending, creating it (through a symbolic link
// too); a file that has appeared meanwhile is appended to, never emptied.
void CreateTextFile(TextFile& file);
// Opens a file that the presence test was denied: for appending after its
// mark is removed when it opens for reading and writing after all (the
// denial passed), else for writing only at its end, never emptied; the mark
// of a file that may not be read cannot be looked for.
void OpenDeniedText(TextFile& file);
// Appends the bytes in one write. A failure stops the run; `end` counts the
// bytes that reached the file, also then.
void AppendText(TextFile& file, std::string_view bytes);
// Flushes a regular file to disk.
void FlushTextFile(TextFile& file);
void CloseTextFile(TextFile& file);
// Cuts an open file back to `start` when it still ends exactly at `end`:
// bytes that another program appended after this open's are never cut.
// Silent: false when the file keeps bytes of this open.
bool CutBackText(TextFile& file);
// Makes the name of a file made in the data directory durable there.
void FlushDataDirectory();

// ---------------------------------------------------------------------------
// The lock.

// Keeps other runs off the data directory until this one ends: the lock is
// the directory itself or, where that cannot be opened, the lock file in it.
// Waits up to 10 seconds for a run that holds it, then stops with 32; a
// break during the wait stops at once. Where nothing can be locked, the run
// goes on without the lock and says so on standard error.
void LockDataDirectory();

// ---------------------------------------------------------------------------
// The program's own executable, read silently for the self-check.

bool OpenOwnExecutable(OsFile& file, std::uint64_t& length);
// Reads up to `length` bytes at `offset`; the bytes read, or -1.
long long ReadOwnExecutable(OsFile file, void* bytes, std::size_t length, std::uint64_t offset);
void CloseOwnExecutable(OsFile file);

// ---------------------------------------------------------------------------
// Host planet records: planet n is record n + kFirstPlanetRecord.

constexpr std::uint32_t kFirstPlanetRecord = 1551;
constexpr std::size_t kCitadelOffset = 110;
constexpr std::size_t kMaxNameLength = 125;

std::string PlanetName(const PlanetRecord& record);
std::int16_t CitadelLevel(const PlanetRecord& record);

// Opens "twdata.dat" and reads the records of planets 1 to 150 in one read.
void OpenPlanets();
// Planet n's record as read; stops with 100 when the file ended before it.
void ReadPlanet(int n, PlanetRecord& record);
// Marks the host's file as changed, as a write of a record would, without
// writing it.
void TouchPlanets();
void ClosePlanets();

// ---------------------------------------------------------------------------
// The baseline of stored citadel levels, "vormast.dat".

// Opens it and reads its 151 slots in one read.
void OpenBaseline();
// Slot n as read; stops with 100 when the file ended before it.
std::int16_t ReadStoredLevel(int n);
void WriteStoredLevel(int n, std::int16_t value);
// Writes slot n back to the level it held, silently: the undo of a rise
// taken back after its slot was written.
void RestoreStoredLevel(int n, std::int16_t value);
// Flushes the slots written so far to disk.
void FlushBaseline();
void CloseBaseline();
// The first run: the baseline made from the host's current levels. `state`
// is what the presence rule said of "vormast.dat".
void CreateBaseline(const FileState& state);
