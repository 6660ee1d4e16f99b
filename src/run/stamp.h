// The integrity stamp that the build appends to the executable: the magic,
// then the length of the file before the stamp and the CRC-32 of those bytes,
// both as 32-bit little-endian numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

constexpr char kStampMagic[8] = {'Q', 'R', 'S', 'T', 'A', 'M', 'P', '1'};
constexpr std::size_t kStampSize = 16;

inline std::uint32_t StampNumber(const unsigned char* bytes) {
  return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

// True when `stamp` is a stamp for a body of `bodyLength` bytes with CRC `crc`.
inline bool StampMatches(const unsigned char* stamp, std::uint64_t bodyLength, std::uint32_t crc) {
  return std::memcmp(stamp, kStampMagic, sizeof kStampMagic) == 0 &&
         StampNumber(stamp + 8) == bodyLength && StampNumber(stamp + 12) == crc;
}
