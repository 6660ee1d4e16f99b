// The POSIX console backend's colour sequences, for the backend and its tests.
#pragma once

#include <cstdint>
#include <string>

// The SGR sequence that shows `attribute`: "\x1b[0;FG;BGm", with ";5" before
// the "m" when it blinks. PC colour numbers are mapped to the ANSI order.
std::string AttributeSequence(std::uint8_t attribute);
