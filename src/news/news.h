// Citadel news: the scan that finds risen citadel levels, and the rise, the
// promise that each of them is announced whole or not at all.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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

// A rise of planet PlanetCounter, in this order: BeginRise; the numbered
// line appended to "twgame.log" and shown on the screen; the plain line
// appended to "twopeng.dat"; CommitRise, which makes both lines durable and
// only then records the new level. Until the commit is through, a stop
// abandons the rise: its lines are cut back and its slot stays old, so the
// next run announces it once.
void BeginRise();
void AppendGameLogLine(std::string_view line);
void AppendOpengLine(std::string_view line);
void CommitRise(std::int16_t level);
// The stop path's undo of a rise in flight; what the sysop is told of it
// (system text), or empty when no line of it was out.
std::string AbandonRise();
