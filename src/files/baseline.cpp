// The baseline "vormast.dat": one signed 16-bit little-endian slot per planet,
// slot n at byte 2n, no header. The first run makes it from the host's levels.
#include "console/console.h"
#include "files/files-os.h"
#include "files/files.h"
#include "run/run.h"

namespace {

RecordFile baseline{"", kBaselineFile, 2, 0, false};

// Slots 0 to 150 as read, and how many of them the file held.
unsigned char slots[2 * (kPlanetCount + 1)];
int slotsRead = 0;

// The file being made: written in full under a temporary name, then renamed
// over "vormast.dat", so that a failed first run leaves no partial baseline.
RecordFile fresh{"", kBaselineTemporary, 2, 0, false};

// A "vormast.dat" that failed the presence test may still exist, read-only
// or write-only for instance; a rename would replace it without complaint.
// It is opened as a create would open it, for reading and writing, and a
// file that refuses that stops the run and is kept as it is.
void RefuseUnusableBaseline(const std::string& name) {
  OsFile file;
  if (!OsOpen(name, OpenMode::kReadWrite, file)) {
    if (OsLastErrorIsMissing()) return;
    FileFailure(name, kBaselineFile, kOpen);
  }
  if (!OsClose(file)) FileFailure(name, kBaselineFile, kClose);
}

void PutSlot(unsigned char* slot, std::int16_t value) {
  std::uint16_t bits = static_cast<std::uint16_t>(value);
  slot[0] = static_cast<unsigned char>(bits & 0xFF);
  slot[1] = static_cast<unsigned char>(bits >> 8);
}

}  // namespace

void OpenBaseline(const std::string& dataPath) {
  baseline.name = dataPath + "vormast.dat";
  OpenRecordFile(baseline);
  slotsRead = static_cast<int>(ReadRecords(baseline, 0, kPlanetCount + 1, slots));
}

std::int16_t ReadStoredLevel(int n) {
  if (n >= slotsRead)
    FileFailureNumber(baseline.name, kBaselineFile, kRead, 100,
                      "planet " + std::to_string(n) + "'s slot lies past the end of the file: the baseline "
                      "is damaged; remove it and the next run builds a new one from the host's levels");
  const unsigned char* slot = slots + 2 * n;
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(slot[0] | (slot[1] << 8)));
}

void WriteStoredLevel(int n, std::int16_t value) {
  unsigned char slot[2];
  PutSlot(slot, value);
  WriteRecord(baseline, static_cast<std::uint32_t>(n), slot);
}

void CloseBaseline() { CloseRecordFile(baseline); }

void CreateBaseline() {
  SetForeground(9);
  Write("Creating Quilden Report data file. ");
  OpenPlanets(DataPath);
  std::string finalName = DataPath + "vormast.dat";
  RefuseUnusableBaseline(finalName);

  fresh.name = DataPath + "vormast.dat.tmp";
  CreateRecordFile(fresh);
  TemporaryToRemove = &fresh;
  unsigned char made[2 * (kPlanetCount + 1)];
  PutSlot(made, 0);
  for (int n = 1; n <= kPlanetCount; ++n) {
    ReadPlanet(n, Planet);
    PutSlot(made + 2 * n, CitadelLevel(Planet));
  }
  WriteRecords(fresh, 0, kPlanetCount + 1, made);
  FlushRecordFile(fresh);
  CloseRecordFile(fresh);
  if (!OsReplace(fresh.name, finalName)) FileFailure(fresh.name, kBaselineTemporary, kRename);
  TemporaryToRemove = nullptr;
  if (!OsFlushDirectory(DataPath)) FileFailure(DataPath, kDataDirectory, kFlushToDisk);
  ClosePlanets();

  WriteLine();
  WriteLine("   Finished. Will start recording the news at next run.");
}
