// The baseline "vormast.dat": one signed 16-bit little-endian slot per planet,
// slot n at byte 2n, no header. The first run makes it from the host's levels.
#include "console/console.h"
#include "files/files.h"
#include "program.h"

namespace {

RecordFile baseline{"", kBaselineFile, kSlotSize, kNoFile, false};

// Slots 0 to 150 as read, and how many of them the file held.
unsigned char slots[kSlotSize * (kPlanetCount + 1)];
int slotsRead = 0;

// The file being made: written in full under a temporary name, then renamed
// over "vormast.dat", so that a failed first run leaves no partial baseline.
RecordFile fresh{"", kBaselineTemporary, kSlotSize, kNoFile, false};

void PutSlot(unsigned char* slot, std::int16_t value) {
  std::uint16_t bits = static_cast<std::uint16_t>(value);
  slot[0] = static_cast<unsigned char>(bits & 0xFF);
  slot[1] = static_cast<unsigned char>(bits >> 8);
}

}  // namespace

void OpenBaseline() {
  baseline.name = DataPath + std::string(kBaselineFileName);
  OpenRecordFile(baseline);
  slotsRead = static_cast<int>(ReadRecords(baseline, 0, kPlanetCount + 1, slots));
}

std::int16_t ReadStoredLevel(int n) {
  if (n >= slotsRead)
    FileFailureNumber(baseline.name, kBaselineFile, kRead, kErrorShortRead,
                      "planet " + std::to_string(n) + "'s slot lies past the end of the file: the baseline "
                      "is damaged; remove it and the next run builds a new one from the host's levels");
  const unsigned char* slot = slots + kSlotSize * static_cast<std::size_t>(n);
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(slot[0] | (slot[1] << 8)));
}

void WriteStoredLevel(int n, std::int16_t value) {
  unsigned char slot[kSlotSize];
  PutSlot(slot, value);
  WriteRecords(baseline, static_cast<std::uint32_t>(n), 1, slot);
}

void RestoreStoredLevel(int n, std::int16_t value) {
  unsigned char slot[kSlotSize];
  PutSlot(slot, value);
  TryWriteRecords(baseline, static_cast<std::uint32_t>(n), 1, slot);
}

void FlushBaseline() { FlushRecordFile(baseline); }

void CloseBaseline() { CloseRecordFile(baseline); }

void CreateBaseline(const FileState& state) {
  // The baseline is made only where there is none. One that is there but
  // does not open is kept as it is, since the rename would replace it: a
  // denied one (read-only, write-only) after the first run's message, as
  // its create would fail; any other failure at once.
  std::string finalName = DataPath + std::string(kBaselineFileName);
  if (state.presence == Presence::kUnusable && state.number != kErrorDenied)
    UnusableFileStop(finalName, kBaselineFile, state);
  SetForeground(9);
  Write("Creating Quilden Report data file. ");
  if (state.presence == Presence::kUnusable) UnusableFileStop(finalName, kBaselineFile, state);
  OpenPlanets();

  fresh.name = DataPath + std::string(kBaselineTemporaryName);
  CreateTemporaryRecordFile(fresh);
  unsigned char made[kSlotSize * (kPlanetCount + 1)];
  PutSlot(made, 0);
  for (int n = 1; n <= kPlanetCount; ++n) {
    ReadPlanet(n, Planet);
    PutSlot(made + kSlotSize * static_cast<std::size_t>(n), CitadelLevel(Planet));
  }
  WriteRecords(fresh, 0, kPlanetCount + 1, made);
  FlushRecordFile(fresh);
  CloseRecordFile(fresh);
  RenameIntoPlace(fresh, finalName);
  ClosePlanets();

  WriteLine();
  WriteLine("   Finished. Will start recording the news at next run.");
}
