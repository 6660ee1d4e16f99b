// The file primitives: the presence rule, record files, text files and the
// lock. Every operation is checked at once; a failure stops the run through
// the console's I/O failure stop and never returns to the caller.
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
    case kRemove: return "cannot remove";
    case kTakeUser: return "cannot take the user and group that own";
  }
  return "cannot use";
}

bool IsTextFile(FileCode code) { return code == kGameLogFile || code == kOpengFile; }

// Cuts the file to `to` only while it is `length` long. The length is
// looked at again just before the cut, so that what another program
// appended since it was last read is kept: the window left is this one
// call, which only a lock that the other program honours could close.
bool TruncateIfUnchanged(OsFile os, std::uint64_t length, std::uint64_t to) {
  std::uint64_t now;
  bool device;
  return OsSize(os, now, device) && now == length && OsTruncate(os, to);
}

// The end-of-file mark removal: the first byte 26 among the last 128 bytes
// cuts the file there. Any failure leaves the file as it is, silently.
// Returns false when a step failed or the file changed meanwhile;
// `measured` tells whether the file's length was learned all the same.
bool RemoveEndOfFileMark(TextFile& file, bool& measured) {
  std::uint64_t length;
  bool device;
  if (!OsSize(file.os, length, device)) return false;
  file.start = length;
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
  if (!TruncateIfUnchanged(file.os, length, cut)) return false;
  file.start = cut;
  return true;
}

void LearnLength(TextFile& file) {
  std::uint64_t length;
  bool device;
  if (!OsSize(file.os, length, device)) FileFailure(file.name, file.code, kSize);
  file.start = length;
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

void Opened(TextFile& file, bool made) {
  file.open = true;
  file.made = made;
  file.end = file.start;
}

// The file being made under a temporary name, until it is renamed into place.
RecordFile* temporary = nullptr;

}  // namespace

// ---------------------------------------------------------------------------
// Stops.

void FileFailure(const std::string& name, FileCode code, Operation operation) {
  int number = OsErrorNumber(operation, name);
  FileFailureNumber(name, code, operation, number, OsErrorText());
}

void FileFailureNumber(const std::string& name, FileCode code, Operation operation, int number,
                       std::string_view reason) {
  std::string detail = std::string(Verb(operation)) + " " + name;
  if (operation == kOpen && IsTextFile(code)) detail += " for appending";
  detail += ": " + std::string(reason);
  IoFailureStop(number, {code, operation}, detail);
}

// ---------------------------------------------------------------------------
// Presence.

FileState ProbeFile(const std::string& name) {
  if (name.empty()) return {Presence::kAbsent, kOpen, 0, "the name is empty"};
  OsFile file;
  Operation failed = kOpen;
  if (OsOpen(name, OpenMode::kReadWrite, file)) {
    if (OsClose(file)) return {Presence::kPresent, kOpen, 0, {}};
    failed = kClose;
  } else if (OsLastErrorIsMissing()) {
    return {Presence::kAbsent, kOpen, 0, OsErrorText()};
  }
  return {Presence::kUnusable, failed, OsErrorNumber(failed, name), OsErrorText()};
}

void UnusableFileStop(const std::string& name, FileCode code, const FileState& state) {
  FileFailureNumber(name, code, state.operation, state.number, state.reason);
}

// ---------------------------------------------------------------------------
// Record files.

void OpenRecordFile(RecordFile& file) {
  if (!OsOpen(file.name, OpenMode::kReadWrite, file.os)) FileFailure(file.name, file.code, kOpen);
  file.open = true;
}

void CreateTemporaryRecordFile(RecordFile& file) {
  // A file, or a link, left under the name (by a killed run, or planted) is
  // never written through: the name is freed and made anew. Anything else
  // there, a directory for instance, stops the run.
  if (!OsRemove(file.name) && !OsLastErrorIsMissing()) FileFailure(file.name, file.code, kRemove);
  if (!OsOpen(file.name, OpenMode::kCreateNew, file.os)) FileFailure(file.name, file.code, kCreate);
  file.open = true;
  temporary = &file;
}

void RenameIntoPlace(RecordFile& file, const std::string& name) {
  if (!OsReplace(file.name, name)) FileFailure(file.name, file.code, kRename);
  temporary = nullptr;
  FlushDataDirectory();
}

void RemoveTemporaryFile() {
  RecordFile* file = temporary;
  temporary = nullptr;
  if (!file) return;
  // Windows cannot remove a file that is still open.
  if (file->open) OsClose(file->os);
  OsRemove(file->name);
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
    FileFailureNumber(file.name, file.code, kWrite, kErrorDiskFull, "the disk is full");
}

bool TryWriteRecords(RecordFile& file, std::uint32_t first, std::uint32_t count,
                     const unsigned char* records) {
  std::size_t length = static_cast<std::size_t>(count) * file.recordSize;
  return OsWriteAt(file.os, records, length, static_cast<std::uint64_t>(first) * file.recordSize) ==
         static_cast<long long>(length);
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

// ---------------------------------------------------------------------------
// Text files.

void OpenTextForAppend(TextFile& file) {
  file.start = 0;
  if (!OsOpen(file.name, OpenMode::kAppendReadWrite, file.os)) FileFailure(file.name, file.code, kOpen);
  PrepareAppend(file);
  Opened(file, false);
}

void CreateTextFile(TextFile& file) {
  file.start = 0;
  // A strict create first, to learn whether the name is new in the
  // directory; a name taken meanwhile, or a link, is opened as it is. What
  // is there is appended to after its mark is removed, since the next
  // append would cut this line off with the mark.
  bool made = OsOpen(file.name, OpenMode::kCreateAppend, file.os);
  if (!made && !(OsLastErrorIsExists() && OsOpen(file.name, OpenMode::kOpenOrCreateAppend, file.os)))
    FileFailure(file.name, file.code, kCreate);
  PrepareAppend(file);
  Opened(file, made);
}

void OpenDeniedText(TextFile& file) {
  file.start = 0;
  if (OsOpen(file.name, OpenMode::kAppendReadWrite, file.os)) {
    PrepareAppend(file);
  } else {
    if (OsErrorNumber(kOpen, file.name) != kErrorDenied ||
        !OsOpen(file.name, OpenMode::kAppendWriteOnly, file.os))
      FileFailure(file.name, file.code, kOpen);
    LearnLength(file);
  }
  Opened(file, false);
}

void AppendText(TextFile& file, std::string_view bytes) {
  std::size_t moved = 0;
  long long put = OsAppend(file.os, bytes.data(), bytes.size(), moved);
  file.end += moved;
  if (put < 0) FileFailure(file.name, file.code, kWrite);
  if (static_cast<std::size_t>(put) < bytes.size())
    FileFailureNumber(file.name, file.code, kWrite, kErrorDiskFull, "the disk is full");
}

void FlushTextFile(TextFile& file) {
  if (!file.special && !OsFlushToDisk(file.os)) FileFailure(file.name, file.code, kFlushToDisk);
}

void CloseTextFile(TextFile& file) {
  if (!file.open) return;
  file.open = false;
  if (!OsClose(file.os)) FileFailure(file.name, file.code, kClose);
}

bool CutBackText(TextFile& file) {
  if (file.special || file.end == file.start) return true;
  if (!file.open || !TruncateIfUnchanged(file.os, file.end, file.start)) return false;
  file.end = file.start;
  return true;
}

void FlushDataDirectory() {
  if (!OsFlushDirectory(DataPath)) FileFailure(DataPath, kDataDirectory, kFlushToDisk);
}

// ---------------------------------------------------------------------------
// The lock.

void LockDataDirectory() {
  constexpr int kWaitSeconds = 10;
  constexpr int kPollMilliseconds = 20;
  OsFile lock;
  std::string lockFile = DataPath + std::string(kLockFileName);
  if (!OsOpenDirectoryLock(DataPath, lock) && !OsOpenLockFile(lockFile, lock)) {
    NoteOnStandardError("cannot lock " + DataPath + ": " + OsErrorText() + "; going on without the lock");
    return;
  }
  std::uint64_t until = OsMilliseconds() + kWaitSeconds * 1000;
  bool told = false;
  for (;;) {
    LockOutcome outcome = OsTryLock(lock);
    // Held, the lock stays open until the process ends.
    if (outcome == LockOutcome::kHeld) return;
    if (outcome == LockOutcome::kUnavailable) break;
    if (!told && ConsoleHasTerminal())
      WriteLine(U"Waiting for another run of the program in " + SystemText(DataPath) + U" to finish.");
    told = true;
    if (OsMilliseconds() >= until) {
      OsClose(lock);
      FileFailureNumber(DataPath, kDataDirectory, kLock, kErrorBusy,
                        "another run of the program holds it (waited " + std::to_string(kWaitSeconds) +
                            " seconds)");
    }
    OsPause(kPollMilliseconds);
    ActOnBreak();
  }
  std::string reason = OsErrorText();
  OsClose(lock);
  NoteOnStandardError("cannot lock " + DataPath + ": " + reason + "; going on without the lock");
}

// ---------------------------------------------------------------------------
// The program's own executable.

bool OpenOwnExecutable(OsFile& file, std::uint64_t& length) {
  if (!OsOpenOwnExecutable(file)) return false;
  bool device;
  if (OsSize(file, length, device)) return true;
  OsClose(file);
  return false;
}

long long ReadOwnExecutable(OsFile file, void* bytes, std::size_t length, std::uint64_t offset) {
  return OsReadAt(file, bytes, length, offset);
}

void CloseOwnExecutable(OsFile file) { OsClose(file); }
