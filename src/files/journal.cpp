// The journal "vormast.jnl": a run with news writes down, before its first
// line, every line it is about to append, so that the next run can finish
// a run that a kill or a power cut stopped half-way, each line once.
//
// Format, version 1, every number little-endian:
//
//   offset  size  field
//        0     8  magic "QRJOURNL"
//        8     2  format version: 1
//       10     1  state: 1 pending, 0 done
//       11     1  0
//       12     2  rises known delivered to twgame.log, where it is a pipe or device
//       14     2  the same for twopeng.dat
//       16     4  CRC-32 of every byte from offset 20 to the end
//       20     8  twgame.log's length when the run's lines began
//       28     8  twopeng.dat's length when the run's lines began
//       36     2  the number of rises, at most 150
//       38        the rises, each: planet (2), the level its slot held (2,
//                 signed), the level the rise records (2, signed), then the
//                 twgame.log line and the twopeng.dat line as appended, line
//                 ends included, each as its length (2) and its bytes
//
// The state and the delivered counts lie outside the check sum: they are
// the bytes a run changes in place once the journal is written. Anything
// else (a shorter or longer file, another magic or version, a count or a
// length out of range, a check sum that fails) is no journal of this
// program's, or one torn before its flush, and is ignored.
#include <zlib.h>

#include <cstring>

#include "files/files-os.h"
#include "files/files.h"

namespace {

constexpr char kMagic[8] = {'Q', 'R', 'J', 'O', 'U', 'R', 'N', 'L'};
constexpr std::uint16_t kVersion = 1;
constexpr std::size_t kStateAt = 10;
constexpr std::size_t kDeliveredAt = 12;
constexpr std::size_t kCheckAt = 16;
constexpr std::size_t kCheckedFrom = 20;
constexpr std::size_t kHeaderSize = 38;
constexpr unsigned char kPending = 1;
constexpr unsigned char kDone = 0;
// A news line: at most 255 characters and its line end.
constexpr std::size_t kMaxLine = 257;
constexpr std::size_t kMaxRise = 6 + 2 * (2 + kMaxLine);
constexpr std::size_t kMaxSize = kHeaderSize + kPlanetCount * kMaxRise;

// The journal file, open from the look at it to the end of the run.
OsFile journal = kNoFile;
std::uint64_t journalLength = 0;
// The name is held by something that is no journal file (a link, a pipe):
// it is removed before a journal is made.
bool nameInTheWay = false;

void Put16(std::string& bytes, std::uint16_t value) {
  bytes += static_cast<char>(value & 0xFF);
  bytes += static_cast<char>(value >> 8);
}

void Put64(std::string& bytes, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
}

void PutCheck(std::string& bytes) {
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data() + kCheckedFrom),
              static_cast<uInt>(bytes.size() - kCheckedFrom));
  for (int i = 0; i < 4; ++i) bytes[kCheckAt + static_cast<std::size_t>(i)] = static_cast<char>((crc >> (8 * i)) & 0xFF);
}

std::string Encode(const Journal& j) {
  std::string bytes(kMagic, sizeof kMagic);
  Put16(bytes, kVersion);
  bytes += static_cast<char>(kPending);
  bytes += '\0';
  Put16(bytes, j.logDelivered);
  Put16(bytes, j.opengDelivered);
  bytes.append(4, '\0');
  Put64(bytes, j.logStart);
  Put64(bytes, j.opengStart);
  Put16(bytes, static_cast<std::uint16_t>(j.rises.size()));
  for (const JournalRise& rise : j.rises) {
    Put16(bytes, static_cast<std::uint16_t>(rise.planet));
    Put16(bytes, static_cast<std::uint16_t>(rise.stored));
    Put16(bytes, static_cast<std::uint16_t>(rise.level));
    Put16(bytes, static_cast<std::uint16_t>(rise.logLine.size()));
    bytes += rise.logLine;
    Put16(bytes, static_cast<std::uint16_t>(rise.opengLine.size()));
    bytes += rise.opengLine;
  }
  PutCheck(bytes);
  return bytes;
}

// Reads the bytes of a journal one field at a time; any read past the end
// leaves it failed.
struct Reader {
  const unsigned char* bytes;
  std::size_t size;
  std::size_t at;
  bool failed;

  std::uint64_t Number(int width) {
    if (failed || size - at < static_cast<std::size_t>(width)) {
      failed = true;
      return 0;
    }
    std::uint64_t value = 0;
    for (int i = 0; i < width; ++i) value |= static_cast<std::uint64_t>(bytes[at + static_cast<std::size_t>(i)]) << (8 * i);
    at += static_cast<std::size_t>(width);
    return value;
  }
  std::string Text() {
    std::size_t length = static_cast<std::size_t>(Number(2));
    if (failed || length > kMaxLine || size - at < length) {
      failed = true;
      return {};
    }
    std::string text(reinterpret_cast<const char*>(bytes + at), length);
    at += length;
    return text;
  }
};

std::int16_t Signed(std::uint64_t value) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(value)); }

// True when the bytes are a journal of this program's, whole: `j` and
// `state` then hold what it says.
bool Decode(const unsigned char* bytes, std::size_t size, Journal& j, unsigned char& state) {
  if (size < kHeaderSize || std::memcmp(bytes, kMagic, sizeof kMagic) != 0) return false;
  Reader in{bytes, size, sizeof kMagic, false};
  if (in.Number(2) != kVersion) return false;
  state = static_cast<unsigned char>(in.Number(1));
  in.Number(1);
  j.logDelivered = static_cast<std::uint16_t>(in.Number(2));
  j.opengDelivered = static_cast<std::uint16_t>(in.Number(2));
  std::uint32_t check = static_cast<std::uint32_t>(in.Number(4));
  j.logStart = in.Number(8);
  j.opengStart = in.Number(8);
  std::size_t count = static_cast<std::size_t>(in.Number(2));
  if (count > static_cast<std::size_t>(kPlanetCount)) return false;
  j.rises.clear();
  for (std::size_t i = 0; i < count && !in.failed; ++i) {
    JournalRise rise;
    rise.planet = static_cast<int>(in.Number(2));
    rise.stored = Signed(in.Number(2));
    rise.level = Signed(in.Number(2));
    rise.logLine = in.Text();
    rise.opengLine = in.Text();
    if (rise.planet < 1 || rise.planet > kPlanetCount) return false;
    j.rises.push_back(rise);
  }
  if (in.failed || in.at != size) return false;
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, bytes + kCheckedFrom, static_cast<uInt>(size - kCheckedFrom));
  return static_cast<std::uint32_t>(crc) == check;
}

[[noreturn]] void JournalFailure(Operation operation) { FileFailure(PathOf(kJournalFileName), kJournalFile, operation); }

// Opens the journal file when a regular file holds its name; false, and
// nothing open, when nothing does (a link, which is never followed, a
// directory, a pipe or device: none of them is a journal).
bool OpenJournal() {
  if (journal != kNoFile) return true;
  OsFile file;
  if (!OsOpen(kJournalFileName, OpenMode::kReadWriteNoFollow, file)) {
    if (OsLastErrorIsMissing()) return false;
    nameInTheWay = true;
    if (OsLastErrorIsLink() || OsNameIsDirectory(kJournalFileName)) return false;
    JournalFailure(kOpen);
  }
  std::uint64_t length;
  bool device;
  if (!OsSize(file, length, device)) {
    OsClose(file);
    JournalFailure(kSize);
  }
  if (device) {
    OsClose(file);
    nameInTheWay = true;
    return false;
  }
  journal = file;
  journalLength = length;
  return true;
}

void WriteState(unsigned char state) {
  if (OsWriteAt(journal, &state, 1, kStateAt) != 1) JournalFailure(kWrite);
}

}  // namespace

bool ReadPendingJournal(Journal& j) {
  if (!OpenJournal() || journalLength > kMaxSize) return false;
  static unsigned char bytes[kMaxSize];
  long long got = OsReadAt(journal, bytes, static_cast<std::size_t>(journalLength), 0);
  if (got < 0) JournalFailure(kRead);
  unsigned char state = kDone;
  return Decode(bytes, static_cast<std::size_t>(got), j, state) && state == kPending;
}

void WriteJournal(const Journal& j, bool newNames) {
  const std::string bytes = Encode(j);
  bool made = false;
  if (journal == kNoFile) {
    if (nameInTheWay && !OsRemove(kJournalFileName) && !OsLastErrorIsMissing()) JournalFailure(kRemove);
    NoteFileMade(kJournalFileName);
    if (!OsOpen(kJournalFileName, OpenMode::kCreateNew, journal)) {
      journal = kNoFile;
      JournalFailure(kCreate);
    }
    made = true;
    journalLength = 0;
  }
  long long put = OsWriteAt(journal, bytes.data(), bytes.size(), 0);
  if (put < 0) JournalFailure(kWrite);
  if (static_cast<std::size_t>(put) < bytes.size())
    FileFailureNumber(PathOf(kJournalFileName), kJournalFile, kWrite, kErrorDiskFull, "the disk is full");
  if (journalLength > bytes.size() && !OsTruncate(journal, bytes.size())) JournalFailure(kWrite);
  journalLength = bytes.size();
  if (!OsFlushToDisk(journal)) JournalFailure(kFlushToDisk);
  if (made || newNames) FlushDataDirectory(journal);
}

void MarkJournalDone() { WriteState(kDone); }

bool TryMarkJournalDone() {
  const unsigned char done = kDone;
  return journal != kNoFile && OsWriteAt(journal, &done, 1, kStateAt) == 1;
}

bool TryRecordDelivered(std::uint16_t logDelivered, std::uint16_t opengDelivered) {
  std::string counts;
  Put16(counts, logDelivered);
  Put16(counts, opengDelivered);
  return journal != kNoFile && OsWriteAt(journal, counts.data(), counts.size(), kDeliveredAt) == 4 &&
         OsFlushToDisk(journal);
}

void DismissJournal() {
  Journal leftover;
  if (!ReadPendingJournal(leftover)) return;
  WriteState(kDone);
  if (!OsFlushToDisk(journal)) JournalFailure(kFlushToDisk);
}
