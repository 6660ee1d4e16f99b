// The data files: the presence test, record files, text files with their
// end-of-file mark handling, the host's planet records and the baseline.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The platform's handle of an open file.
using OsFile = std::intptr_t;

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
};

// The separator that ends a data path on this platform.
extern const char kPathSeparator;

// True when the file can be opened for reading and writing. Never stops the run.
bool FilePresent(const std::string& name);
// The system's words for why the last presence test was false.
std::string PresenceFailure();

struct RecordFile {
  std::string name;
  FileCode code;
  std::uint32_t recordSize;
  OsFile os;
  bool open;
};

void OpenRecordFile(RecordFile& file);
void CreateRecordFile(RecordFile& file);
// Reads records `first` to `first + count - 1` in one read; returns how many
// of them the file holds whole. A file that ends early is no failure here:
// the caller stops at the first record it needs and does not have.
std::uint32_t ReadRecords(RecordFile& file, std::uint32_t first, std::uint32_t count,
                          unsigned char* records);
void WriteRecord(RecordFile& file, std::uint32_t index, const unsigned char* record);
void WriteRecords(RecordFile& file, std::uint32_t first, std::uint32_t count,
                  const unsigned char* records);
// Gives the file the present time as its modification time.
void TouchRecordFile(RecordFile& file);
void FlushRecordFile(RecordFile& file);
void CloseRecordFile(RecordFile& file);

constexpr std::size_t kTextBufferSize = 128;

// A news file that receives one line. The lines of one rise stay open
// together until the rise is settled: a failure before then cuts each of
// them back.
struct TextFile {
  std::string name;
  FileCode code;
  OsFile os;
  bool open;
  // Not a regular file (a device, a pipe): nothing to flush or cut back.
  bool special;
  // The length before this line, and with the line's bytes that reached the
  // file: a cut-back happens only while the file still ends there.
  std::uint64_t keptLength;
  std::uint64_t endLength;
  // A line shorter than the buffer, written out at the close.
  std::string pending;
};

// Opens an existing text file for appending after removing its end-of-file mark.
void OpenTextForAppend(TextFile& file);
// Opens a text file that failed the presence test, creating it (through a
// symbolic link too) when it is not there; one that exists is appended to,
// never emptied.
void CreateTextFile(TextFile& file);
// Takes the line with its line end. One that fills the buffer is written at
// once, in one write; a shorter one waits for FinishTextLine.
void WriteTextLine(TextFile& file, std::string_view line);
// Writes out a line still held: the buffer's close.
void FinishTextLine(TextFile& file);
// Flushes every text file of the rise to disk (a regular file) and closes it.
void SettleTextFiles();
// The rise is recorded: its lines stand whatever happens later.
void KeepTextLines();

// The file being made under a temporary name: a stop closes and removes it.
extern RecordFile* TemporaryToRemove;

// Stops the run after a failed operation on a named file, with the error
// number that the platform gives for it. The lines of a rise not yet
// recorded are cut back first.
[[noreturn]] void FileFailure(const std::string& name, FileCode code, Operation operation);
// Stops the run with one of the program's own numbers (32, 100, 101).
[[noreturn]] void FileFailureNumber(const std::string& name, FileCode code,
                                    Operation operation, int number,
                                    std::string_view reason);

// Keeps other runs off the data directory until this one ends. Waits up to
// 10 seconds for a run that holds it, then stops with 32; where the system
// cannot lock, the run goes on without the lock.
void LockDataDirectory(const std::string& dataPath);

// Host planet records.
constexpr int kPlanetCount = 150;
constexpr std::uint32_t kPlanetRecordSize = 126;
constexpr std::uint32_t kFirstPlanetRecord = 1551;
constexpr std::size_t kCitadelOffset = 110;
constexpr std::size_t kMaxNameLength = 125;

struct PlanetRecord {
  unsigned char bytes[kPlanetRecordSize];
};

std::string PlanetName(const PlanetRecord& record);
std::int16_t CitadelLevel(const PlanetRecord& record);

// Opens "twdata.dat" and reads the records of planets 1 to 150 in one read.
void OpenPlanets(const std::string& dataPath);
// Planet n's record as read; stops with 100 when the file ended before it.
void ReadPlanet(int n, PlanetRecord& record);
// Marks the host's file as changed, as a write of a record would, without
// writing it.
void TouchPlanets();
void ClosePlanets();

// The baseline of stored citadel levels, "vormast.dat".
// Opens it and reads its 151 slots in one read.
void OpenBaseline(const std::string& dataPath);
// Slot n as read; stops with 100 when the file ended before it.
std::int16_t ReadStoredLevel(int n);
void WriteStoredLevel(int n, std::int16_t value);
void CloseBaseline();
void CreateBaseline();
