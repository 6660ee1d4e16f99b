// The file primitives: the open data directory, the presence rule, record
// files, text files and the lock. Every operation is checked at once; a
// failure stops the run through the console's I/O failure stop and never
// returns to the caller.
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
    case kTrust: return "will not run as root in";
    case kReach: return "cannot reach";
    case kCut: return "cannot cut back";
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

// The end-of-file mark removal: the first byte 26 among the last bytes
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
  std::uint64_t from = length >= kMarkWindow ? length - kMarkWindow : 0;
  unsigned char tail[kMarkWindow];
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
  if (!OsSize(file.os, length, device)) FileFailure(PathOf(file.fileName), file.code, kSize);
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

void Opened(TextFile& file, bool made, bool throughLink) {
  file.open = true;
  file.made = made && !throughLink;
  file.madeThroughLink = made && throughLink;
  file.end = file.start;
}

// The file being made under a temporary name, until it is renamed into place.
RecordFile* temporary = nullptr;

// The lock file, held open until the process ends: a file of the data
// directory for the flush that cannot open the directory itself.
OsFile lockFile = kNoFile;

// Whether the files this run makes belong to another user than the data
// directory's owner has been told, or found not to be so.
bool madeFilesLookedAt = false;

}  // namespace

std::string PathOf(std::string_view fileName) { return DataPath + std::string(fileName); }

// ---------------------------------------------------------------------------
// Stops.

void FileFailure(const std::string& shown, FileCode code, Operation operation) {
  int number = OsErrorNumber(operation);
  FileFailureNumber(shown, code, operation, number, OsErrorText());
}

void FileFailureNumber(const std::string& shown, FileCode code, Operation operation, int number,
                       std::string_view reason) {
  std::string detail = std::string(Verb(operation)) + " " + shown;
  if (operation == kOpen && IsTextFile(code)) detail += " for appending";
  detail += ": " + std::string(reason);
  IoFailureStop(number, {code, operation}, detail);
}

void NoteFileMade(std::string_view fileName) {
  if (madeFilesLookedAt) return;
  madeFilesLookedAt = true;
  std::string maker = OsForeignMaker();
  if (!maker.empty())
    NoteOnStandardError(PathOf(fileName) + " and any other file this run makes will belong to " + maker);
}

// ---------------------------------------------------------------------------
// Presence.

FileState OpenDataDirectory() {
  if (OsOpenDataDirectory(DataPath)) return {Presence::kPresent, kOpen, 0, {}};
  Presence presence = OsLastErrorIsMissing() ? Presence::kAbsent : Presence::kUnusable;
  return {presence, kOpen, OsErrorNumber(kOpen), OsErrorText()};
}

FileState ProbeFile(std::string_view fileName) {
  if (fileName.empty()) return {Presence::kAbsent, kOpen, 0, "the name is empty"};
  OsFile file;
  Operation failed = kOpen;
  if (OsOpen(fileName, OpenMode::kReadWrite, file)) {
    if (OsClose(file)) return {Presence::kPresent, kOpen, 0, {}};
    failed = kClose;
  } else if (OsLastErrorIsMissing()) {
    return {Presence::kAbsent, kOpen, 0, OsErrorText()};
  }
  return {Presence::kUnusable, failed, OsErrorNumber(failed), OsErrorText()};
}

void UnusableFileStop(std::string_view fileName, FileCode code, const FileState& state) {
  FileFailureNumber(PathOf(fileName), code, state.operation, state.number, state.reason);
}

// ---------------------------------------------------------------------------
// Record files.

void OpenRecordFile(RecordFile& file) {
  if (!OsOpen(file.fileName, OpenMode::kReadWrite, file.os)) FileFailure(PathOf(file.fileName), file.code, kOpen);
  file.open = true;
}

void CreateTemporaryRecordFile(RecordFile& file) {
  // A file, or a link, left under the name (by a killed run, or planted) is
  // never written through: the name is freed and made anew. Anything else
  // there, a directory for instance, stops the run.
  if (!OsRemove(file.fileName) && !OsLastErrorIsMissing()) FileFailure(PathOf(file.fileName), file.code, kRemove);
  NoteFileMade(file.fileName);
  if (!OsOpen(file.fileName, OpenMode::kCreateNew, file.os)) FileFailure(PathOf(file.fileName), file.code, kCreate);
  file.open = true;
  temporary = &file;
}

void RenameIntoPlace(RecordFile& file, std::string_view fileName) {
  if (!OsReplace(file.fileName, fileName)) FileFailure(PathOf(file.fileName), file.code, kRename);
  temporary = nullptr;
  FlushDataDirectory();
}

void RemoveTemporaryFile() {
  RecordFile* file = temporary;
  temporary = nullptr;
  if (!file) return;
  // Windows cannot remove a file that is still open.
  if (file->open) OsClose(file->os);
  OsRemove(file->fileName);
}

std::uint32_t ReadRecords(RecordFile& file, std::uint32_t first, std::uint32_t count,
                          unsigned char* records) {
  long long got = OsReadAt(file.os, records, static_cast<std::size_t>(count) * file.recordSize,
                           static_cast<std::uint64_t>(first) * file.recordSize);
  if (got < 0) FileFailure(PathOf(file.fileName), file.code, kRead);
  return static_cast<std::uint32_t>(static_cast<unsigned long long>(got) / file.recordSize);
}

void WriteRecords(RecordFile& file, std::uint32_t first, std::uint32_t count,
                  const unsigned char* records) {
  std::size_t length = static_cast<std::size_t>(count) * file.recordSize;
  long long put = OsWriteAt(file.os, records, length, static_cast<std::uint64_t>(first) * file.recordSize);
  if (put < 0) FileFailure(PathOf(file.fileName), file.code, kWrite);
  if (static_cast<std::size_t>(put) < length)
    FileFailureNumber(PathOf(file.fileName), file.code, kWrite, kErrorDiskFull, "the disk is full");
}

bool TryWriteRecords(RecordFile& file, std::uint32_t first, std::uint32_t count,
                     const unsigned char* records) {
  std::size_t length = static_cast<std::size_t>(count) * file.recordSize;
  return OsWriteAt(file.os, records, length, static_cast<std::uint64_t>(first) * file.recordSize) ==
         static_cast<long long>(length);
}

void TouchRecordFile(RecordFile& file) {
  if (!OsTouch(file.os)) FileFailure(PathOf(file.fileName), file.code, kSetTime);
}

bool TryTouchRecordFile(RecordFile& file) { return file.open && OsTouch(file.os); }

void FlushRecordFile(RecordFile& file) {
  if (!OsFlushToDisk(file.os)) FileFailure(PathOf(file.fileName), file.code, kFlushToDisk);
}

bool TryFlushRecordFile(RecordFile& file) { return file.open && OsFlushToDisk(file.os); }

void CloseRecordFile(RecordFile& file) {
  file.open = false;
  if (!OsClose(file.os)) FileFailure(PathOf(file.fileName), file.code, kClose);
}

// ---------------------------------------------------------------------------
// Text files.

void OpenTextForAppend(TextFile& file) {
  file.start = 0;
  if (!OsOpen(file.fileName, OpenMode::kAppendReadWrite, file.os))
    FileFailure(PathOf(file.fileName), file.code, kOpen);
  PrepareAppend(file);
  Opened(file, false, false);
}

void CreateTextFile(TextFile& file) {
  file.start = 0;
  // A strict create first, to learn whether the name is new in the
  // directory. A name taken meanwhile is opened as it is; a link that leads
  // nowhere yet creates its target, whose name is then new where the link
  // leads. What is there is appended to after its mark is removed, since
  // the next append would cut this line off with the mark.
  NoteFileMade(file.fileName);
  bool made = OsOpen(file.fileName, OpenMode::kCreateAppend, file.os);
  bool throughLink = false;
  if (!made) {
    bool opened = OsLastErrorIsExists() && OsOpen(file.fileName, OpenMode::kAppendReadWrite, file.os);
    if (!opened && OsLastErrorIsMissing()) {
      opened = OsOpen(file.fileName, OpenMode::kOpenOrCreateAppend, file.os);
      made = throughLink = opened;
    }
    if (!opened) FileFailure(PathOf(file.fileName), file.code, kCreate);
  }
  PrepareAppend(file);
  Opened(file, made, throughLink);
}

void OpenDeniedText(TextFile& file) {
  file.start = 0;
  if (OsOpen(file.fileName, OpenMode::kAppendReadWrite, file.os)) {
    PrepareAppend(file);
  } else {
    if (OsErrorNumber(kOpen) != kErrorDenied || !OsOpen(file.fileName, OpenMode::kAppendWriteOnly, file.os))
      FileFailure(PathOf(file.fileName), file.code, kOpen);
    LearnLength(file);
  }
  Opened(file, false, false);
}

void AppendText(TextFile& file, std::string_view bytes) {
  std::size_t moved = 0;
  long long put = OsAppend(file.os, bytes.data(), bytes.size(), moved);
  file.end += moved;
  if (put < 0) FileFailure(PathOf(file.fileName), file.code, kWrite);
  if (static_cast<std::size_t>(put) < bytes.size())
    FileFailureNumber(PathOf(file.fileName), file.code, kWrite, kErrorDiskFull, "the disk is full");
}

std::size_t ReadText(TextFile& file, std::uint64_t offset, char* bytes, std::size_t length) {
  long long got = OsReadAt(file.os, bytes, length, offset);
  if (got < 0) FileFailure(PathOf(file.fileName), file.code, kRead);
  return static_cast<std::size_t>(got);
}

void FlushTextFile(TextFile& file) {
  if (!file.special && !OsFlushToDisk(file.os)) FileFailure(PathOf(file.fileName), file.code, kFlushToDisk);
}

bool TryFlushTextFile(TextFile& file) { return file.special || (file.open && OsFlushToDisk(file.os)); }

void CloseTextFile(TextFile& file) {
  if (!file.open) return;
  file.open = false;
  if (!OsClose(file.os)) FileFailure(PathOf(file.fileName), file.code, kClose);
}

bool CutBackText(TextFile& file, std::uint64_t to) {
  if (file.end == to) return true;
  if (file.special || !file.open || !TruncateIfUnchanged(file.os, file.end, to)) return false;
  file.end = to;
  return true;
}

bool CutText(TextFile& file, std::uint64_t to) {
  std::uint64_t now;
  bool device;
  if (!OsSize(file.os, now, device)) FileFailure(PathOf(file.fileName), file.code, kSize);
  if (now != file.end) return false;
  if (!OsTruncate(file.os, to)) FileFailure(PathOf(file.fileName), file.code, kCut);
  file.end = to;
  return true;
}

void FlushDataDirectory(OsFile inIt) {
  if (!OsFlushDirectory(inIt != kNoFile ? inIt : lockFile)) FileFailure(DataPath, kDataDirectory, kFlushToDisk);
}

void FlushNameOf(TextFile& file) {
  if (!OsFlushDirectoryOf(file.os)) FileFailure(PathOf(file.fileName), file.code, kFlushToDisk);
}

// ---------------------------------------------------------------------------
// The lock.

void LockDataDirectory() {
  constexpr int kWaitSeconds = 10;
  constexpr int kPollMilliseconds = 20;
  const std::string shown = PathOf(kLockFileName);
  if (!madeFilesLookedAt && !OsForeignMaker().empty() && !OsNameTaken(kLockFileName))
    NoteFileMade(kLockFileName);
  OsFile lock;
  if (!OsOpenLockFile(kLockFileName, lock)) {
    NoteOnStandardError("cannot lock " + shown + ": " + OsErrorText() + "; going on without the lock");
    return;
  }
  // Held or not, the file stays open until the process ends.
  lockFile = lock;
  std::uint64_t until = OsMilliseconds() + kWaitSeconds * 1000;
  bool told = false;
  for (;;) {
    LockOutcome outcome = OsTryLock(lock);
    if (outcome == LockOutcome::kHeld) return;
    if (outcome == LockOutcome::kUnavailable) break;
    if (!told && ConsoleHasTerminal())
      WriteLine(U"Waiting for another run of the program, which holds " + SystemText(shown) + U", to finish.");
    told = true;
    if (OsMilliseconds() >= until)
      FileFailureNumber(shown, kDataDirectory, kLock, kErrorBusy,
                        "another run of the program holds it (waited " + std::to_string(kWaitSeconds) +
                            " seconds)");
    OsPause(kPollMilliseconds);
    ActOnBreak();
  }
  NoteOnStandardError("cannot lock " + shown + ": " + OsErrorText() + "; going on without the lock");
}

// ---------------------------------------------------------------------------
// The program's own executable.

void OpenOwnExecutable(OsFile& file, std::uint64_t& length) {
  bool device;
  if (!OsOpenOwnExecutable(file)) FileFailure(OsOwnExecutableName(), kOwnExecutable, kOpen);
  if (!OsSize(file, length, device)) FileFailure(OsOwnExecutableName(), kOwnExecutable, kSize);
}

std::size_t ReadOwnExecutable(OsFile file, void* bytes, std::size_t length, std::uint64_t offset) {
  long long got = OsReadAt(file, bytes, length, offset);
  if (got < 0) FileFailure(OsOwnExecutableName(), kOwnExecutable, kRead);
  return static_cast<std::size_t>(got);
}

void CloseOwnExecutable(OsFile file) { OsClose(file); }
