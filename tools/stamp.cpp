// vormast-stamp FILE: appends the integrity stamp (length and CRC-32 of the
// file) that the program checks at start. A file stamped before is stamped
// anew, so running it twice leaves one stamp.
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "run/stamp.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vormast-stamp FILE\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::perror(argv[1]);
    return 1;
  }
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  if (bytes.size() > kStampSize) {
    std::size_t body = bytes.size() - kStampSize;
    const unsigned char* stamp = bytes.data() + body;
    if (StampMatches(stamp, body, static_cast<std::uint32_t>(crc32(0L, bytes.data(), static_cast<uInt>(body)))))
      bytes.resize(body);
  }
  std::uint32_t length = static_cast<std::uint32_t>(bytes.size());
  std::uint32_t crc = static_cast<std::uint32_t>(crc32(0L, bytes.data(), static_cast<uInt>(bytes.size())));
  bytes.insert(bytes.end(), kStampMagic, kStampMagic + sizeof kStampMagic);
  for (std::uint32_t value : {length, crc})
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<unsigned char>(value >> shift));
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
