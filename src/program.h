// The program-wide values, the types they hold, and the numbers and names
// that every subsystem shares. Every subsystem may include this header; it
// includes none of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// ---------------------------------------------------------------------------
// Shared types and their sizes.

// Planets 1 to 150 have records in the host's file and slots in the baseline.
constexpr int kPlanetCount = 150;

// The host's record of one planet: 126 bytes, decoded field by field.
constexpr std::size_t kPlanetRecordSize = 126;
struct PlanetRecord {
  unsigned char bytes[kPlanetRecordSize];
};

// One stored level in the baseline: a signed 16-bit little-endian slot.
constexpr std::size_t kSlotSize = 2;

// ---------------------------------------------------------------------------
// The data files, each named once.

inline constexpr std::string_view kHostFileName = "twdata.dat";
inline constexpr std::string_view kBaselineFileName = "vormast.dat";
// The baseline while the first run makes it, before it is renamed into place.
inline constexpr std::string_view kBaselineTemporaryName = "vormast.dat.tmp";
inline constexpr std::string_view kGameLogFileName = "twgame.log";
inline constexpr std::string_view kOpengFileName = "twopeng.dat";
// The file that one run at a time locks; made by the first run, left in place.
inline constexpr std::string_view kLockFileName = "vormast.lck";
// What a run with news is about to append, until it is recorded.
inline constexpr std::string_view kJournalFileName = "vormast.jnl";

// ---------------------------------------------------------------------------
// Exit codes. Between kExitFatal and kExitBreak lie the error numbers of a
// failed file operation: the system's own, or one of the program's below.

constexpr int kExitCompleted = 0;
// The program's own messages: usage, the host file not found, a failed
// self-check.
constexpr int kExitFatal = 1;
// Another process holds the file, or the lock of the data directory.
constexpr int kErrorBusy = 32;
// A read returned less than one record: the file ends too early.
constexpr int kErrorShortRead = 100;
// A write wrote less than asked: the disk is full.
constexpr int kErrorDiskFull = 101;
// A device-level error: kErrorDevice plus the device's error code (0 to 12).
constexpr int kErrorDevice = 150;
// Any failure the system gives no number of its own for.
constexpr int kErrorUnknown = 162;
// The user asked for a break.
constexpr int kExitBreak = 255;

// ---------------------------------------------------------------------------
// Program-wide values: they live from start to exit and every subsystem may
// read them. Defined in program.cpp.

// The name that begins every diagnostic line on standard error: the
// program's own, or that of a tool built on its code.
extern std::string_view ProgramName;
// The data directory with its closing separator: prefix of every data file name.
extern std::string DataPath;
// The planet being looked at: its number, its record, its stored level.
extern int PlanetCounter;
extern PlanetRecord Planet;
extern std::int16_t StoredLevel;
// The news of the current rise: the plain text and the numbered log line.
extern std::string NewsText;
extern std::string LogLine;
// The attribute of every character written and of every cell blanked.
// Bits 0-3 foreground, bits 4-6 background, bit 7 blink.
extern std::uint8_t ScreenAttribute;
