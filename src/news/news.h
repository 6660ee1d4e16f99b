// Citadel news: the scan that finds risen citadel levels and the writers that
// append the news to the host's text files.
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

// Appends the line to "twgame.log" and shows it on the screen.
void AppendGameLogLine(std::string_view line);
// Appends the line to "twopeng.dat".
void AppendOpengLine(std::string_view line);
// Flushes both files of the rise to disk and closes them; until the rise's
// slot is written, a failure still cuts their lines back.
void SettleNewsLines();
