// Citadel news: the scan that finds risen citadel levels, and the news, the
// promise that each rise is announced once, whole, whatever stops the run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Compares every planet with its stored level and announces each rise.
void ScanPlanets();

// The rule of news: a planet's citadel has risen when its current level is
// above 0 and above the stored one (both signed). The scan and qrdata's
// preview of the next run's news both decide by it.
bool IsRise(std::int16_t current, std::int16_t stored);

// "~2Planet ~1" + name + "~2 finished contruction on it's citidel", with the
// name's line-break and end-of-file bytes made blanks.
std::string BuildNewsText(std::string_view planetName);
// "(#" + number + ") " + news text.
std::string BuildLogLine(int planetNumber, std::string_view newsText);

// One rise found by the scan: the planet, the level its slot holds, the
// level it has risen to, and its two news texts.
struct Rise {
  int planet;
  std::int16_t stored;
  std::int16_t level;
  std::string logLine;
  std::string newsText;
};

// Announces the run's rises, in planet order: the journal written and
// flushed first; then rise by rise the numbered line appended to
// "twgame.log" and shown on the screen and the plain line appended to
// "twopeng.dat"; then one commit: both news files flushed, every new level
// written to its slot and the baseline flushed, the journal marked done.
void AnnounceRises(const std::vector<Rise>& rises);

// Finishes the news of a run that a kill or a power cut stopped before its
// commit, from its journal: each recorded rise whose slot still holds the
// old level gets the lines that its news files lack, and then its slot.
// Nothing to do when no journal is pending.
void RecoverNews();

// The stop path's undo of the news in flight: the rise being announced is
// taken back (its lines cut back, its slot left old), the rises before it
// are recorded. What the sysop is told of it (system text), or empty when
// no line of it was out.
std::string AbandonNews();
