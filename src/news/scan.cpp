// The citadel scan: each planet's level against its stored level. A rise is
// news; a fall to a level above 0 is recorded silently; a level of 0 or below
// leaves the stored level alone. The scan comes first, so that the run's
// news goes out as one piece.
#include <string>
#include <vector>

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

bool IsRise(std::int16_t current, std::int16_t stored) { return current > 0 && current > stored; }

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

namespace {

// What the scan found so far is recorded: the news, which records the
// run's falls with its rises, or, without news, the falls alone.
void Record(std::vector<Rise>& rises) {
  if (!rises.empty())
    AnnounceRises(rises);
  else if (BaselineChanged())
    WriteBaseline();
  rises.clear();
}

}  // namespace

void ScanPlanets() {
  OpenPlanets();
  OpenBaseline();
  std::vector<Rise> rises;
  for (PlanetCounter = 1; PlanetCounter <= kPlanetCount; ++PlanetCounter) {
    // A file that ends before this planet stops the run with 100 here: the
    // planets before it keep their news.
    if (!PlanetHeld(PlanetCounter) || !StoredLevelHeld(PlanetCounter)) Record(rises);
    ReadPlanet(PlanetCounter, Planet);
    std::int16_t level = CitadelLevel(Planet);
    StoredLevel = ReadStoredLevel(PlanetCounter);
    if (IsRise(level, StoredLevel)) {
      NewsText = BuildNewsText(PlanetName(Planet));
      LogLine = BuildLogLine(PlanetCounter, NewsText);
      rises.push_back({PlanetCounter, StoredLevel, level, LogLine, NewsText});
    } else if (level > 0 && level < StoredLevel) {
      StoredLevel = level;
      SetStoredLevel(PlanetCounter, StoredLevel);
    }
  }
  Record(rises);
  CloseBaseline();
  ClosePlanets();
}
