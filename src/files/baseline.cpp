// The baseline "vormast.dat": one signed 16-bit little-endian slot per planet,
// slot n at byte 2n, no header. The first run makes it from the host's levels.
#include "console/console.h"
#include "files/files-os.h"
#include "files/files.h"
#include "run/run.h"

namespace {

RecordFile baseline{"", kBaselineFile, 2, 0};

// The file being made: written in full under a temporary name, then renamed
// over "vormast.dat", so that a failed first run leaves no partial baseline.
RecordFile fresh{"", kBaselineTemporary, 2, 0};

// A "vormast.dat" that failed the presence test may still exist, read-only
// for instance; a rename would replace it without complaint. It must at
// least be writable.
void RefuseUnwritableBaseline(const std::string& name) {
  OsFile file;
  if (!OsOpen(name, OpenMode::kWriteOnly, file)) {
    if (OsLastErrorIsMissing()) return;
    FileFailure(name, kBaselineFile, kOpen);
  }
  if (!OsClose(file)) FileFailure(name, kBaselineFile, kClose);
}

void PutSlot(RecordFile& file, int n, std::int16_t value) {
  std::uint16_t bits = static_cast<std::uint16_t>(value);
  unsigned char slot[2] = {static_cast<unsigned char>(bits & 0xFF),
                           static_cast<unsigned char>(bits >> 8)};
  WriteRecord(file, static_cast<std::uint32_t>(n), slot);
}

}  // namespace

void OpenBaseline(const std::string& dataPath) {
  baseline.name = dataPath + "vormast.dat";
  OpenRecordFile(baseline);
}

std::int16_t ReadStoredLevel(int n) {
  unsigned char slot[2];
  ReadRecord(baseline, static_cast<std::uint32_t>(n), slot);
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(slot[0] | (slot[1] << 8)));
}

void WriteStoredLevel(int n, std::int16_t value) { PutSlot(baseline, n, value); }

void CloseBaseline() { CloseRecordFile(baseline); }

void CreateBaseline() {
  SetForeground(9);
  Write("Creating Quilden Report data file. ");
  OpenPlanets(DataPath);
  std::string finalName = DataPath + "vormast.dat";
  RefuseUnwritableBaseline(finalName);

  fresh.name = DataPath + "vormast.dat.tmp";
  CreateRecordFile(fresh);
  TemporaryToRemove = fresh.name;
  PutSlot(fresh, 0, 0);
  for (int n = 1; n <= kPlanetCount; ++n) {
    ReadPlanet(n, Planet);
    PutSlot(fresh, n, CitadelLevel(Planet));
  }
  FlushRecordFile(fresh);
  CloseRecordFile(fresh);
  if (!OsReplace(fresh.name, finalName)) FileFailure(fresh.name, kBaselineTemporary, kRename);
  TemporaryToRemove.clear();
  if (!OsFlushDirectory(DataPath)) FileFailure(DataPath, kDataDirectory, kFlushToDisk);
  ClosePlanets();

  WriteLine();
  WriteLine("   Finished. Will start recording the news at next run.");
}
