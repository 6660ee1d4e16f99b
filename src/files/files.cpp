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
  }
  return "cannot use";
}

// The text file that is open at the moment, for the break stop.
TextFile* openText = nullptr;

// Puts a text file back to its length before the line, ignoring failure:
// used on the way to a stop that reports the first failure.
void CutBack(TextFile& file, bool open) {
  if (open)
    OsTruncate(file.os, file.keptLength);
  else
    OsTruncateName(file.name, file.keptLength);
}

// A failed append: the file goes back to its length before the line, then
// the run stops with the append's error number.
[[noreturn]] void TextFailureNumber(TextFile& file, Operation operation, bool open, int number,
                                    const std::string& reason) {
  CutBack(file, open);
  openText = nullptr;
  BreakCleanup = nullptr;
  FileFailureNumber(file.name, file.code, operation, number, reason);
}

[[noreturn]] void TextFailure(TextFile& file, Operation operation, bool open) {
  int number = OsErrorNumber(operation, file.name);
  TextFailureNumber(file, operation, open, number, OsErrorText());
}

void FlushText(TextFile& file) {
  if (file.buffered == 0) return;
  long long put = OsAppend(file.os, file.buffer, file.buffered);
  if (put < 0) TextFailure(file, kWrite, true);
  if (static_cast<std::size_t>(put) < file.buffered)
    TextFailureNumber(file, kWrite, true, 101, "the disk is full");
  file.buffered = 0;
}

// On a break while a line is pending: write it out whole or not at all, and
// close the file. Nothing is reported; the break ends the run.
void FinishTextAtBreak() {
  if (!openText) return;
  TextFile& file = *openText;
  openText = nullptr;
  if (file.buffered > 0) {
    long long put = OsAppend(file.os, file.buffer, file.buffered);
    if (put != static_cast<long long>(file.buffered)) CutBack(file, true);
  }
  if (!OsClose(file.os)) CutBack(file, false);
}

void Opened(TextFile& file) {
  file.buffered = 0;
  openText = &file;
  BreakCleanup = FinishTextAtBreak;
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

}  // namespace

std::string TemporaryToRemove;

void FileFailure(const std::string& name, FileCode code, Operation operation) {
  int number = OsErrorNumber(operation, name);
  FileFailureNumber(name, code, operation, number, OsErrorText());
}

void FileFailureNumber(const std::string& name, FileCode code, Operation operation,
                       int number, std::string_view reason) {
  std::string detail = std::string(Verb(operation)) + " " + name + ": " + std::string(reason);
  if (!TemporaryToRemove.empty()) OsRemove(TemporaryToRemove);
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
}

void CreateRecordFile(RecordFile& file) {
  if (!OsOpen(file.name, OpenMode::kCreateTruncate, file.os))
    FileFailure(file.name, file.code, kCreate);
}

void ReadRecord(RecordFile& file, std::uint32_t index, unsigned char* record) {
  long long got = OsReadAt(file.os, record, file.recordSize,
                           static_cast<std::uint64_t>(index) * file.recordSize);
  if (got < 0) FileFailure(file.name, file.code, kRead);
  if (got < file.recordSize)
    FileFailureNumber(file.name, file.code, kRead, 100,
                      "record " + std::to_string(index) + " lies past the end of the file");
}

void WriteRecord(RecordFile& file, std::uint32_t index, const unsigned char* record) {
  long long put = OsWriteAt(file.os, record, file.recordSize,
                            static_cast<std::uint64_t>(index) * file.recordSize);
  if (put < 0) FileFailure(file.name, file.code, kWrite);
  if (put < file.recordSize) FileFailureNumber(file.name, file.code, kWrite, 101, "the disk is full");
}

void FlushRecordFile(RecordFile& file) {
  if (!OsFlushToDisk(file.os)) FileFailure(file.name, file.code, kFlushToDisk);
}

void CloseRecordFile(RecordFile& file) {
  if (!OsClose(file.os)) FileFailure(file.name, file.code, kClose);
}

void OpenTextForAppend(TextFile& file) {
  if (!OsOpen(file.name, OpenMode::kAppendReadWrite, file.os))
    FileFailure(file.name, file.code, kOpen);
  PrepareAppend(file);
  Opened(file);
}

void CreateTextFile(TextFile& file) {
  file.keptLength = 0;
  if (!OsOpen(file.name, OpenMode::kCreateNewAppend, file.os)) {
    // A file that failed the presence test may still be there: append to it
    // rather than empty the host's text, after removing its mark when it can
    // be read, since the next append would cut this line off with the mark.
    if (!OsLastErrorIsExisting()) FileFailure(file.name, file.code, kCreate);
    if (OsOpen(file.name, OpenMode::kAppendReadWrite, file.os))
      PrepareAppend(file);
    else if (OsOpen(file.name, OpenMode::kAppendWrite, file.os))
      LearnLength(file);
    else
      FileFailure(file.name, file.code, kCreate);
  }
  Opened(file);
}

void WriteTextLine(TextFile& file, std::string_view line) {
  auto put = [&file](unsigned char byte) {
    file.buffer[file.buffered++] = byte;
    if (file.buffered == kTextBufferSize) FlushText(file);
  };
  for (unsigned char byte : line) put(byte);
  put(13);
  put(10);
}

void CloseTextFile(TextFile& file) {
  FlushText(file);
  openText = nullptr;
  BreakCleanup = nullptr;
  if (!OsClose(file.os)) TextFailure(file, kClose, false);
}
