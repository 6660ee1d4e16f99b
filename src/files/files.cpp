// The file primitives: presence test, record files and text files. Every
// operation is checked at once; a failure stops the run through the console's
// I/O failure stop and never returns to the caller.
#include <algorithm>

#include "console/console.h"
#include "files/files-os.h"
#include "files/files.h"

namespace {

const char* Verb(Operation operation) {
  switch (operation) {
    case kOpen: return "cannot open";
    case kCreate: return "cannot create";
    case kRead: return "cannot read";
    case kWrite: return "cannot write";
    case kClose: return "cannot close";
    case kFlushToDisk: return "cannot flush to disk";
    case kRename: return "cannot rename into place";
    case kSize: return "cannot find the length of";
    case kLock: return "cannot lock";
    case kSetTime: return "cannot set the modification time of";
  }
  return "cannot use";
}

bool IsTextFile(FileCode code) { return code == kGameLogFile || code == kOpengFile; }

// The news files of the rise being announced, open or closed, whose lines a
// failure or a break before the rise is recorded cuts back.
constexpr int kRiseFiles = 2;
TextFile* riseFiles[kRiseFiles];
int riseCount = 0;

// Puts a text file back to its length before the line, when its end is
// still where this run's bytes ended: bytes that another program appended
// after them are never cut. Failures are ignored: this is on the way to a
// stop that reports the first failure.
void CutBack(TextFile& file) {
  if (file.special || file.endLength == file.keptLength) return;
  OsFile os = file.os;
  if (!file.open && !OsOpen(file.name, OpenMode::kWriteOnly, os)) return;
  std::uint64_t length;
  bool device;
  if (OsSize(os, length, device) && length == file.endLength) OsTruncate(os, file.keptLength);
  if (!file.open) OsClose(os);
}

void CutBackRise() {
  int count = riseCount;
  riseCount = 0;
  BreakCleanup = nullptr;
  for (int i = 0; i < count; ++i) CutBack(*riseFiles[i]);
}

// The end-of-file mark removal: the first byte 26 among the last 128 bytes
// cuts the file there. Any failure leaves the file as it is, silently.
// Returns false when a step failed; `measured` tells whether the file's
// length was learned all the same.
bool RemoveEndOfFileMark(TextFile& file, bool& measured) {
  std::uint64_t length;
  bool device;
  if (!OsSize(file.os, length, device)) return false;
  file.keptLength = length;
  file.special = device;
  measured = true;
  if (device) return true;
  std::uint64_t from = length >= kTextBufferSize ? length - kTextBufferSize : 0;
  unsigned char tail[kTextBufferSize];
  long long got = OsReadAt(file.os, tail, static_cast<std::size_t>(length - from), from);
  if (got < 0) return false;
  const unsigned char* mark = std::find(tail, tail + got, 26);
  if (mark == tail + got) return true;
  std::uint64_t cut = from + static_cast<std::uint64_t>(mark - tail);
  if (!OsTruncate(file.os, cut)) return false;
  file.keptLength = cut;
  return true;
}

void LearnLength(TextFile& file) {
  std::uint64_t length;
  bool device;
  if (!OsSize(file.os, length, device)) FileFailure(file.name, file.code, kSize);
  file.keptLength = length;
  file.special = device;
}

// Removes the mark before a line is appended. A removal that fails is tried
// once more: a mark left by a passing failure would be found by the next
// append, which would cut this line off with it. A lasting failure fails
// those later removals too, so the line stays.
void PrepareAppend(TextFile& file) {
  bool measured = false;
  if (RemoveEndOfFileMark(file, measured) || RemoveEndOfFileMark(file, measured)) return;
  if (!measured) LearnLength(file);
}

// The file is open for this rise's line: a failure from here on cuts it back.
void Opened(TextFile& file) {
  file.open = true;
  file.endLength = file.keptLength;
  file.pending.clear();
  if (riseCount < kRiseFiles) riseFiles[riseCount++] = &file;
  BreakCleanup = CutBackRise;
}

void Put(TextFile& file, std::string_view bytes) {
  std::size_t moved = 0;
  long long put = OsAppend(file.os, bytes.data(), bytes.size(), moved);
  file.endLength += moved;
  if (put < 0) FileFailure(file.name, file.code, kWrite);
  if (static_cast<std::size_t>(put) < bytes.size())
    FileFailureNumber(file.name, file.code, kWrite, 101, "the disk is full");
}

}  // namespace

RecordFile* TemporaryToRemove = nullptr;

void FileFailure(const std::string& name, FileCode code, Operation operation) {
  int number = OsErrorNumber(operation, name);
  FileFailureNumber(name, code, operation, number, OsErrorText());
}

void FileFailureNumber(const std::string& name, FileCode code, Operation operation,
                       int number, std::string_view reason) {
  std::string detail = std::string(Verb(operation)) + " " + name;
  if (operation == kOpen && IsTextFile(code)) detail += " for appending";
  detail += ": " + std::string(reason);
  CutBackRise();
  if (RecordFile* temporary = TemporaryToRemove) {
    TemporaryToRemove = nullptr;
    // Windows cannot remove a file that is still open.
    if (temporary->open) OsClose(temporary->os);
    temporary->open = false;
    OsRemove(temporary->name);
  }
  IoFailureStop(number, {code, operation}, detail);
}

namespace {

std::string presenceFailure;

}  // namespace

bool FilePresent(const std::string& name) {
  presenceFailure = "the name is empty";
  if (name.empty()) return false;
  OsFile file;
  if (OsOpen(name, OpenMode::kReadWrite, file) && OsClose(file)) return true;
  presenceFailure = OsErrorText();
  return false;
}

std::string PresenceFailure() { return presenceFailure; }

void OpenRecordFile(RecordFile& file) {
  if (!OsOpen(file.name, OpenMode::kReadWrite, file.os)) FileFailure(file.name, file.code, kOpen);
  file.open = true;
}

void CreateRecordFile(RecordFile& file) {
  if (!OsOpen(file.name, OpenMode::kCreateTruncate, file.os))
    FileFailure(file.name, file.code, kCreate);
  file.open = true;
}

std::uint32_t ReadRecords(RecordFile& file, std::uint32_t first, std::uint32_t count,
                          unsigned char* records) {
  long long got = OsReadAt(file.os, records, static_cast<std::size_t>(count) * file.recordSize,
                           static_cast<std::uint64_t>(first) * file.recordSize);
  if (got < 0) FileFailure(file.name, file.code, kRead);
  return static_cast<std::uint32_t>(static_cast<unsigned long long>(got) / file.recordSize);
}

void WriteRecords(RecordFile& file, std::uint32_t first, std::uint32_t count,
                  const unsigned char* records) {
  std::size_t length = static_cast<std::size_t>(count) * file.recordSize;
  long long put = OsWriteAt(file.os, records, length, static_cast<std::uint64_t>(first) * file.recordSize);
  if (put < 0) FileFailure(file.name, file.code, kWrite);
  if (static_cast<std::size_t>(put) < length)
    FileFailureNumber(file.name, file.code, kWrite, 101, "the disk is full");
}

void WriteRecord(RecordFile& file, std::uint32_t index, const unsigned char* record) {
  WriteRecords(file, index, 1, record);
}

void TouchRecordFile(RecordFile& file) {
  if (!OsTouch(file.os)) FileFailure(file.name, file.code, kSetTime);
}

void FlushRecordFile(RecordFile& file) {
  if (!OsFlushToDisk(file.os)) FileFailure(file.name, file.code, kFlushToDisk);
}

void CloseRecordFile(RecordFile& file) {
  file.open = false;
  if (!OsClose(file.os)) FileFailure(file.name, file.code, kClose);
}

void OpenTextForAppend(TextFile& file) {
  file.open = false;
  file.endLength = file.keptLength = 0;
  if (!OsOpen(file.name, OpenMode::kAppendReadWrite, file.os))
    FileFailure(file.name, file.code, kOpen);
  PrepareAppend(file);
  Opened(file);
}

void CreateTextFile(TextFile& file) {
  file.open = false;
  file.endLength = file.keptLength = 0;
  // A file that failed the presence test may still be there: it is appended
  // to, after its mark is removed when it can be read, since the next append
  // would cut this line off with the mark. One the program may only write
  // keeps its mark.
  if (OsOpen(file.name, OpenMode::kOpenOrCreateAppend, file.os)) {
    PrepareAppend(file);
  } else if (OsLastErrorIsDenied() && OsOpen(file.name, OpenMode::kOpenOrCreateAppendWrite, file.os)) {
    LearnLength(file);
  } else {
    FileFailure(file.name, file.code, OsExists(file.name) ? kOpen : kCreate);
  }
  Opened(file);
}

void WriteTextLine(TextFile& file, std::string_view line) {
  std::string whole(line);
  whole += "\r\n";
  // One write of the whole line, so that no other writer's bytes can land
  // inside it; one that would fill the buffer goes out before the echo.
  if (whole.size() >= kTextBufferSize)
    Put(file, whole);
  else
    file.pending = whole;
}

void FinishTextLine(TextFile& file) {
  if (file.pending.empty()) return;
  std::string line;
  line.swap(file.pending);
  Put(file, line);
}

void SettleTextFiles() {
  for (int i = 0; i < riseCount; ++i) {
    TextFile& file = *riseFiles[i];
    if (!file.special && !OsFlushToDisk(file.os)) FileFailure(file.name, file.code, kFlushToDisk);
  }
  for (int i = 0; i < riseCount; ++i) {
    TextFile& file = *riseFiles[i];
    if (!file.open) continue;
    file.open = false;
    if (!OsClose(file.os)) FileFailure(file.name, file.code, kClose);
  }
}

void KeepTextLines() {
  riseCount = 0;
  BreakCleanup = nullptr;
}

void LockDataDirectory(const std::string& dataPath) {
  if (OsLockDirectory(dataPath, 10) == LockOutcome::kBusy)
    FileFailureNumber(dataPath, kDataDirectory, kLock, 32,
                      "another run of the program holds it (waited 10 seconds)");
}
