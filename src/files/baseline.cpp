// The baseline "vormast.dat": one signed 16-bit little-endian slot per planet,
// slot n at byte 2n, no header. The first run makes it from the host's levels.
// A run reads every slot once and writes them all in one write when any of
// them changed, then flushes the file: no slot is half recorded.
#include "console/console.h"
#include "files/files.h"
#include "program.h"

namespace {

RecordFile baseline{kBaselineFileName, kBaselineFile, kSlotSize, kNoFile, false};

// Slots 0 to 150 as read and since changed, and how many of them the file held.
unsigned char slots[kSlotSize * (kPlanetCount + 1)];
int slotsRead = 0;
bool changed = false;

// The file being made: written in full under a temporary name, then renamed
// over "vormast.dat", so that a failed first run leaves no partial baseline.
RecordFile fresh{kBaselineTemporaryName, kBaselineTemporary, kSlotSize, kNoFile, false};

void PutSlot(unsigned char* slot, std::int16_t value) {
  std::uint16_t bits = static_cast<std::uint16_t>(value);
  slot[0] = static_cast<unsigned char>(bits & 0xFF);
  slot[1] = static_cast<unsigned char>(bits >> 8);
}

unsigned char* Slot(int n) { return slots + kSlotSize * static_cast<std::size_t>(n); }

}  // namespace

void OpenBaseline() {
  if (baseline.open) return;
  OpenRecordFile(baseline);
  slotsRead = static_cast<int>(ReadRecords(baseline, 0, kPlanetCount + 1, slots));
}

bool StoredLevelHeld(int n) { return n < slotsRead; }

std::int16_t ReadStoredLevel(int n) {
  if (!StoredLevelHeld(n))
    FileFailureNumber(PathOf(kBaselineFileName), kBaselineFile, kRead, kErrorShortRead,
                      "planet " + std::to_string(n) + "'s slot lies past the end of the file: the baseline "
                      "is damaged; remove it and the next run builds a new one from the host's levels");
  const unsigned char* slot = Slot(n);
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(slot[0] | (slot[1] << 8)));
}

void SetStoredLevel(int n, std::int16_t value) {
  PutSlot(Slot(n), value);
  changed = true;
}

bool BaselineChanged() { return changed; }

// A slot is set only after it was read, so every slot written is one the
// file held: the write never makes the file longer.
void WriteBaseline() {
  WriteRecords(baseline, 0, static_cast<std::uint32_t>(slotsRead), slots);
  FlushRecordFile(baseline);
  changed = false;
}

bool TryWriteBaseline() {
  if (!TryWriteRecords(baseline, 0, static_cast<std::uint32_t>(slotsRead), slots) ||
      !TryFlushRecordFile(baseline))
    return false;
  changed = false;
  return true;
}

void CloseBaseline() { CloseRecordFile(baseline); }

void CreateBaseline(const FileState& state) {
  // The baseline is made only where there is none. One that is there but
  // does not open is kept as it is, since the rename would replace it: a
  // denied one (read-only, write-only) after the first run's message, as
  // its create would fail; any other failure at once.
  if (state.presence == Presence::kUnusable && state.number != kErrorDenied)
    UnusableFileStop(kBaselineFileName, kBaselineFile, state);
  SetForeground(9);
  Write("Creating Quilden Report data file. ");
  if (state.presence == Presence::kUnusable) UnusableFileStop(kBaselineFileName, kBaselineFile, state);
  OpenPlanets();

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
  RenameIntoPlace(fresh, kBaselineFileName);
  ClosePlanets();

  WriteLine();
  WriteLine("   Finished. Will start recording the news at next run.");
}
