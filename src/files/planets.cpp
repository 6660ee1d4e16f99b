// The host's planet records in "twdata.dat": 126-byte records, planet n at
// record n + 1551. Only the name and the citadel level are read; every other
// byte is the host's and is written back as it was read.
#include "files/files.h"

namespace {

RecordFile planets{"", kPlanetsFile, kPlanetRecordSize, 0};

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

void OpenPlanets(const std::string& dataPath) {
  planets.name = dataPath + "twdata.dat";
  OpenRecordFile(planets);
}

void ReadPlanet(int n, PlanetRecord& record) {
  ReadRecord(planets, static_cast<std::uint32_t>(n) + kFirstPlanetRecord, record.bytes);
}

void WritePlanet(int n, const PlanetRecord& record) {
  WriteRecord(planets, static_cast<std::uint32_t>(n) + kFirstPlanetRecord, record.bytes);
}

void ClosePlanets() { CloseRecordFile(planets); }
