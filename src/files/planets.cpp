// The host's planet records in "twdata.dat": 126-byte records, planet n at
// record n + 1551. Only the name and the citadel level are read, all 150
// records in one read; the host's file is never written.
#include "files/files.h"
#include "program.h"

namespace {

RecordFile planets{kHostFileName, kPlanetsFile, kPlanetRecordSize, kNoFile, false};

// The records of planets 1 to 150 as read, and how many of them the file held.
unsigned char records[kPlanetCount * kPlanetRecordSize];
int recordsRead = 0;

}  // namespace

std::string PlanetName(const PlanetRecord& record) {
  // A length past the record's end takes only the bytes the record holds.
  std::size_t length = record.bytes[0];
  if (length > kMaxNameLength) length = kMaxNameLength;
  return std::string(reinterpret_cast<const char*>(record.bytes + 1), length);
}

std::int16_t CitadelLevel(const PlanetRecord& record) {
  unsigned value = record.bytes[kCitadelOffset] | (record.bytes[kCitadelOffset + 1] << 8);
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
}

void OpenPlanets() {
  if (planets.open) return;
  OpenRecordFile(planets);
  recordsRead = static_cast<int>(ReadRecords(planets, kFirstPlanetRecord + 1, kPlanetCount, records));
}

bool PlanetHeld(int n) { return n <= recordsRead; }

void ReadPlanet(int n, PlanetRecord& record) {
  if (!PlanetHeld(n)) {
    std::uint32_t index = static_cast<std::uint32_t>(n) + kFirstPlanetRecord;
    FileFailureNumber(PathOf(kHostFileName), kPlanetsFile, kRead, kErrorShortRead,
                      "planet " + std::to_string(n) + " (record " + std::to_string(index) +
                          ") lies past the end of the file");
  }
  const unsigned char* from = records + static_cast<std::size_t>(n - 1) * kPlanetRecordSize;
  std::copy(from, from + kPlanetRecordSize, record.bytes);
}

void TouchPlanets() { TouchRecordFile(planets); }

bool TryTouchPlanets() { return TryTouchRecordFile(planets); }

void ClosePlanets() { CloseRecordFile(planets); }
