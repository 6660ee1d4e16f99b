// The data files: the open data directory, the presence rule, record files,
// text files with their end-of-file mark handling, the journal, the host's
// planet records, the baseline and the lock. Every operation is checked at
// once: a failure stops the run through the console's I/O failure stop and
// never returns to the caller, except the Try... calls of an undo on the
// way to a stop, which report the first failure and stay silent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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
  kJournalFile = 7,
  kOwnExecutable = 8,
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
  kTrust = 13,
  kReach = 14,
  kCut = 15,
};

// The separator that ends a data path on this platform.
extern const char kPathSeparator;

// A data file's path as the sysop gave it: DataPath and the file's name.
// Every message names files so; the system calls reach them through the
// open data directory.
std::string PathOf(std::string_view fileName);

// ---------------------------------------------------------------------------
// Presence: one rule for every data file, and for the data directory.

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

// Opens the data directory DataPath once, for every later file call: a
// path changed under the run then cannot lead it elsewhere. Present when it
// opened; otherwise the system's reason. Never stops the run.
FileState OpenDataDirectory();

// Opens the file for reading and writing and closes it again. Never stops
// the run.
FileState ProbeFile(std::string_view fileName);
// The error number of access denied (a read-only file, for instance).
constexpr int kErrorDenied = 5;
// Stops the run on a file that the presence rule found unusable, with the
// error number of its open.
[[noreturn]] void UnusableFileStop(std::string_view fileName, FileCode code, const FileState& state);

// ---------------------------------------------------------------------------
// Stops.

// Stops the run after a failed operation on a file (or the directory) named
// `shown`, with the error number that the platform gives for it.
[[noreturn]] void FileFailure(const std::string& shown, FileCode code, Operation operation);
// Stops the run with a number and words of the caller's: one of the
// program's own numbers (kErrorBusy, kErrorShortRead, kErrorDiskFull), or an
// unusable file's.
[[noreturn]] void FileFailureNumber(const std::string& shown, FileCode code, Operation operation,
                                    int number, std::string_view reason);

// Says once on standard error, before the run makes its first file, when
// that file will not belong to the data directory's owner (a run as another
// user than the game's).
void NoteFileMade(std::string_view fileName);

// ---------------------------------------------------------------------------
// Record files.

struct RecordFile {
  std::string_view fileName;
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
// Renames the closed temporary file over `fileName` in one step and makes
// the rename durable in the data directory.
void RenameIntoPlace(RecordFile& file, std::string_view fileName);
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
bool TryTouchRecordFile(RecordFile& file);
void FlushRecordFile(RecordFile& file);
bool TryFlushRecordFile(RecordFile& file);
void CloseRecordFile(RecordFile& file);
// Closes and removes a temporary file not yet renamed into place. Nothing to
// do when there is none.
void RemoveTemporaryFile();

// ---------------------------------------------------------------------------
// Text files, which receive whole lines at their end.

// The end-of-file mark is looked for among a text file's last bytes only.
constexpr std::size_t kMarkWindow = 128;

struct TextFile {
  std::string_view fileName;
  FileCode code;
  OsFile os;
  bool open;
  // Not a regular file (a device, a pipe): nothing to flush or cut back.
  bool special;
  // Made by this open: its name is new in the data directory, or, made
  // through a link, in the directory that the link leads to.
  bool made;
  bool madeThroughLink;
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
// Reads up to `length` bytes at `offset`; the bytes read.
std::size_t ReadText(TextFile& file, std::uint64_t offset, char* bytes, std::size_t length);
// Flushes a regular file to disk.
void FlushTextFile(TextFile& file);
bool TryFlushTextFile(TextFile& file);
void CloseTextFile(TextFile& file);
// Cuts an open regular file back to `to` when it still ends exactly at
// `end`: bytes that another program appended after this open's are never
// cut. Silent: false when the file keeps bytes after `to`.
bool CutBackText(TextFile& file, std::uint64_t to);
// The same, checked: false when the file no longer ends at `end` (another
// program wrote after it); a failure to look or to cut stops the run.
bool CutText(TextFile& file, std::uint64_t to);
// Makes the names of the files made in the data directory durable there.
// `inIt`, a file of the directory's own, or else the lock file, serves for
// a directory that cannot be opened for reading (mode 0300): the whole file
// system is flushed through it instead.
void FlushDataDirectory(OsFile inIt = kNoFile);
// Makes the name of a file made through a link durable where it is.
void FlushNameOf(TextFile& file);

// ---------------------------------------------------------------------------
// The journal "vormast.jnl": what a run with news is about to append, kept
// until the news is recorded, so that a run stopped half-way by a kill or a
// power cut is completed by the next one, each line once.

struct JournalRise {
  int planet;
  std::int16_t stored;  // the level the slot held before the rise
  std::int16_t level;   // the level the rise records
  // The two lines exactly as appended, line ends included.
  std::string logLine;
  std::string opengLine;
};

struct Journal {
  // The news files' lengths when the run's lines began.
  std::uint64_t logStart;
  std::uint64_t opengStart;
  std::vector<JournalRise> rises;
  // How many of the rises are known delivered to each news file where that
  // file is a pipe or device, which keeps no record to search.
  std::uint16_t logDelivered;
  std::uint16_t opengDelivered;
};

// The journal when one is pending and its check holds; false when there is
// none (no file, a file done, not a regular file, foreign or torn bytes).
bool ReadPendingJournal(Journal& journal);
// Writes the journal as pending and flushes it to disk; then, when its
// file was made or `newNames` says that the run made other files there,
// flushes the data directory, so that every new name is durable before the
// first line.
void WriteJournal(const Journal& journal, bool newNames);
// Marks the journal done: one byte, not flushed. A journal left pending by
// a power cut after the news was recorded finds nothing left to do.
void MarkJournalDone();
bool TryMarkJournalDone();
// Records, for the next run, how many rises reached each news file that is
// a pipe or device, and flushes the journal; silent.
bool TryRecordDelivered(std::uint16_t logDelivered, std::uint16_t opengDelivered);
// The first run: a journal left from an earlier baseline speaks of slots
// that are no more, so it is marked done, and flushed.
void DismissJournal();

// ---------------------------------------------------------------------------
// The lock.

// Keeps other runs off the data directory until this one ends: a lock on
// the lock file in it, which only the game's user may open. Waits up to 10
// seconds for a run that holds it, then stops with 32; a break during the
// wait stops at once. Where nothing can be locked, the run goes on without
// the lock and says so on standard error.
void LockDataDirectory();

// ---------------------------------------------------------------------------
// The program's own executable, read for the self-check. A failure to open
// or read it stops the run with its error number: an intact program that
// cannot read its own file is no damaged one.

void OpenOwnExecutable(OsFile& file, std::uint64_t& length);
// Reads up to `length` bytes at `offset`; the bytes read.
std::size_t ReadOwnExecutable(OsFile file, void* bytes, std::size_t length, std::uint64_t offset);
void CloseOwnExecutable(OsFile file);

// ---------------------------------------------------------------------------
// Host planet records: planet n is record n + kFirstPlanetRecord.

constexpr std::uint32_t kFirstPlanetRecord = 1551;
constexpr std::size_t kCitadelOffset = 110;
constexpr std::size_t kMaxNameLength = 125;

std::string PlanetName(const PlanetRecord& record);
std::int16_t CitadelLevel(const PlanetRecord& record);

// Opens "twdata.dat" and reads the records of planets 1 to 150 in one read;
// once a run.
void OpenPlanets();
// Planet n's record as read; stops with 100 when the file ended before it.
void ReadPlanet(int n, PlanetRecord& record);
// True when the file held planet n's record.
bool PlanetHeld(int n);
// Marks the host's file as changed, as a write of a record would, without
// writing it.
void TouchPlanets();
bool TryTouchPlanets();
void ClosePlanets();

// ---------------------------------------------------------------------------
// The baseline of stored citadel levels, "vormast.dat". Its slots are read
// once and kept; a change is written with all of them, in one write.

// Opens it and reads its 151 slots in one read; once a run.
void OpenBaseline();
// Slot n as read or set; stops with 100 when the file ended before it.
std::int16_t ReadStoredLevel(int n);
// True when the file held slot n.
bool StoredLevelHeld(int n);
// Changes slot n in memory.
void SetStoredLevel(int n, std::int16_t value);
// True when a slot was changed since the last write.
bool BaselineChanged();
// Writes every slot in one write, then flushes the file to disk.
void WriteBaseline();
bool TryWriteBaseline();
void CloseBaseline();
// The first run: the baseline made from the host's current levels. `state`
// is what the presence rule said of "vormast.dat".
void CreateBaseline(const FileState& state);
