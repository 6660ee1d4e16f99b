// The program-wide values.
#include "program.h"

// Gives the shared state its starting values; planet 0 means none looked at yet.
std::string_view ProgramName = "vormast";
std::string DataPath;
int PlanetCounter = 0;
PlanetRecord Planet;
std::int16_t StoredLevel = 0;
std::string NewsText;
std::string LogLine;
std::uint8_t ScreenAttribute = 7;
