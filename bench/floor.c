/* The floor of the benchmark: the least that a quiet run must do. It reads
 * its own executable whole in 64 KiB reads and takes its CRC-32, opens the
 * two record files, reads each planet's 126-byte record and 2-byte slot at
 * their positions, compares the two levels, and exits. Nothing is shown and
 * nothing is written.
 *   floor DATADIR
 * Built with -DONE_READ it is the one-read floor: the same self-check, then
 * one read of the 150 records and one of the 151 slots, the least any quiet
 * run can do. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <zlib.h>

enum { kPlanets = 150, kRecordSize = 126, kFirstPlanetRecord = 1551, kLevelOffset = 110 };

static int OpenIn(const char* dir, const char* name) {
  char path[4096];
  snprintf(path, sizeof path, "%s/%s", dir, name);
  int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    perror(path);
    exit(1);
  }
  return fd;
}

static int IsRise(const unsigned char* record, const unsigned char* slot) {
  short level, stored;
  memcpy(&level, record + kLevelOffset, 2);
  memcpy(&stored, slot, 2);
  return level > 0 && level > stored;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: floor DATADIR\n");
    return 2;
  }
  static unsigned char chunk[64 * 1024];
  int self = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (self < 0) return 1;
  uLong crc = crc32(0L, Z_NULL, 0);
  ssize_t got;
  while ((got = read(self, chunk, sizeof chunk)) > 0) crc = crc32(crc, chunk, (uInt)got);
  close(self);
  if (got < 0) return 1;

  int planets = OpenIn(argv[1], "twdata.dat");
  int baseline = OpenIn(argv[1], "vormast.dat");
  int rises = 0;
#ifdef ONE_READ
  static unsigned char records[kPlanets * kRecordSize], slots[(kPlanets + 1) * 2];
  if (pread(planets, records, sizeof records, (off_t)(kFirstPlanetRecord + 1) * kRecordSize) !=
          (ssize_t)sizeof records ||
      pread(baseline, slots, sizeof slots, 0) != (ssize_t)sizeof slots)
    return 1;
  for (int n = 1; n <= kPlanets; ++n) rises += IsRise(records + (n - 1) * kRecordSize, slots + n * 2);
#else
  unsigned char record[kRecordSize], slot[2];
  for (int n = 1; n <= kPlanets; ++n) {
    if (pread(planets, record, sizeof record, (off_t)(n + kFirstPlanetRecord) * kRecordSize) !=
            (ssize_t)sizeof record ||
        pread(baseline, slot, sizeof slot, (off_t)n * 2) != (ssize_t)sizeof slot)
      return 1;
    rises += IsRise(record, slot);
  }
#endif
  close(baseline);
  close(planets);
  return crc == 0 || rises > 255 ? 1 : 0;
}
