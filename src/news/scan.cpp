// The citadel scan: each planet's level against its stored level. A rise is
// news; a fall to a level above 0 is recorded silently; a level of 0 or below
// leaves the stored level alone. A rise is announced whole or not at all:
// its slot is written only once both lines are on disk, and a failure before
// that cuts the lines back, so the next run announces it again.
#include <string>

#include "files/files.h"
#include "news/news.h"
#include "program.h"

namespace {

constexpr std::size_t kMaxString = 255;

void AppendCut(std::string& to, std::string_view text) {
  if (to.size() >= kMaxString) return;
  to.append(text.substr(0, kMaxString - to.size()));
}

}  // namespace

std::string BuildNewsText(std::string_view planetName) {
  std::string name(planetName);
  // A line break would split the news line and a byte 26 would plant an
  // end-of-file mark in the host's files: both become blanks.
  for (char& byte : name)
    if (byte == 10 || byte == 13 || byte == 26) byte = ' ';
  std::string text = "~2Planet ~1";
  AppendCut(text, name);
  AppendCut(text, "~2 finished contruction on it's citidel");
  return text;
}

std::string BuildLogLine(int planetNumber, std::string_view newsText) {
  std::string line = "(#" + std::to_string(planetNumber) + ") ";
  AppendCut(line, newsText);
  return line;
}

bool IsRise(std::int16_t current, std::int16_t stored) { return current > 0 && current > stored; }

void ScanPlanets() {
  OpenPlanets();
  OpenBaseline();
  bool touched = false;
  for (PlanetCounter = 1; PlanetCounter <= kPlanetCount; ++PlanetCounter) {
    ReadPlanet(PlanetCounter, Planet);
    std::int16_t level = CitadelLevel(Planet);
    StoredLevel = ReadStoredLevel(PlanetCounter);
    if (level <= 0) continue;
    if (IsRise(level, StoredLevel)) {
      NewsText = BuildNewsText(PlanetName(Planet));
      LogLine = BuildLogLine(PlanetCounter, NewsText);
      // The host's file shows that this run reported news, once per run;
      // its records are never written, so a record that the host writes
      // meanwhile stays as the host wrote it.
      if (!touched) TouchPlanets();
      touched = true;
      AppendGameLogLine(LogLine);
      AppendOpengLine(NewsText);
      SettleNewsLines();
      StoredLevel = level;
      WriteStoredLevel(PlanetCounter, StoredLevel);
      KeepTextLines();
    }
    if (level < StoredLevel) {
      StoredLevel = level;
      WriteStoredLevel(PlanetCounter, StoredLevel);
    }
  }
  CloseBaseline();
  ClosePlanets();
}
