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
};

void OpenRecordFile(RecordFile& file);
void CreateRecordFile(RecordFile& file);
void ReadRecord(RecordFile& file, std::uint32_t index, unsigned char* record);
void WriteRecord(RecordFile& file, std::uint32_t index, const unsigned char* record);
void FlushRecordFile(RecordFile& file);
void CloseRecordFile(RecordFile& file);

constexpr std::size_t kTextBufferSize = 128;

struct TextFile {
  std::string name;
  FileCode code;
  OsFile os;
  // The length before this line: what a failed append cuts the file back to.
  std::uint64_t keptLength;
  unsigned char buffer[kTextBufferSize];
  std::size_t buffered;
};

// Opens an existing text file for appending after removing its end-of-file mark.
void OpenTextForAppend(TextFile& file);
// Makes a new text file; one that exists already is appended to, never emptied.
void CreateTextFile(TextFile& file);
void WriteTextLine(TextFile& file, std::string_view line);
void CloseTextFile(TextFile& file);

// A file that a stop removes: one being written under a temporary name.
extern std::string TemporaryToRemove;

// Stops the run after a failed operation on a named file, with the error
// number that the platform gives for it.
[[noreturn]] void FileFailure(const std::string& name, FileCode code, Operation operation);
// Stops the run with one of the program's own numbers (100, 101).
[[noreturn]] void FileFailureNumber(const std::string& name, FileCode code,
                                    Operation operation, int number,
                                    std::string_view reason);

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

void OpenPlanets(const std::string& dataPath);
void ReadPlanet(int n, PlanetRecord& record);
void WritePlanet(int n, const PlanetRecord& record);
void ClosePlanets();

// The baseline of stored citadel levels, "vormast.dat".
void OpenBaseline(const std::string& dataPath);
std::int16_t ReadStoredLevel(int n);
void WriteStoredLevel(int n, std::int16_t value);
void CloseBaseline();
void CreateBaseline();
