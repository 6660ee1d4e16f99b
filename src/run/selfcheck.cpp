// The integrity self-check: the executable's CRC-32 must match the stamp
// that the build appended to it. A file that cannot be opened or read stops
// the run with the system's error number (files.h): only bytes that were
// read and do not match make a damaged program.
#include <zlib.h>

#include "files/files.h"
#include "run/run.h"
#include "run/stamp.h"

bool SelfCheckPasses() {
  OsFile file;
  std::uint64_t length;
  OpenOwnExecutable(file, length);
  bool passed = false;
  if (length > kStampSize) {
    std::uint64_t body = length - kStampSize;
    // The file is read once, 16 KiB at a time: each page of the buffer costs
    // a page fault at its first use, and a larger buffer costs more in those
    // faults than it saves in calls (bench/README.md).
    static unsigned char chunk[16 * 1024];
    uLong crc = crc32(0L, Z_NULL, 0);
    std::uint64_t done = 0;
    unsigned char stamp[kStampSize];
    while (done < length) {
      std::size_t want = length - done < sizeof chunk ? length - done : sizeof chunk;
      std::size_t got = ReadOwnExecutable(file, chunk, want, done);
      if (got == 0) break;
      std::uint64_t end = done + got;
      if (done < body) crc = crc32(crc, chunk, static_cast<uInt>((end < body ? end : body) - done));
      // The stamp may straddle two chunks.
      for (std::uint64_t at = done > body ? done : body; at < end; ++at)
        stamp[at - body] = chunk[at - done];
      done = end;
    }
    passed = done == length && StampMatches(stamp, body, static_cast<std::uint32_t>(crc));
  }
  CloseOwnExecutable(file);
  return passed;
}
