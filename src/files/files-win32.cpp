// File backend for Windows: handles opened with read and write sharing, so
// that the host game may hold its files open, positioned reads and writes,
// and the system's error numbers passed on unchanged where an exit code can
// carry them. Names are UTF-8 in the program, as the wide command line gave
// them, and UTF-16 in every call.
#include <windows.h>

#include <string>

#include "console/console-win32.h"
#include "console/console.h"
#include "console/text-win32.h"
#include "files/files-os.h"
#include "files/windows-errors.h"

const char kPathSeparator = '\\';

namespace {

DWORD lastError = 0;

// The data directory with its separator: the prefix of every name.
std::string directory;

bool Failed() {
  lastError = GetLastError();
  return false;
}

HANDLE Handle(OsFile file) { return reinterpret_cast<HANDLE>(file); }

constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

// What a name that is a link gives where the call does not follow links; the
// system's own number for it, which not every header names.
constexpr DWORD kStoppedOnLink = 681;  // ERROR_STOPPED_ON_SYMLINK

// A data file's full name, as the wide calls take it.
std::wstring In(std::string_view name) { return Wide(directory + std::string(name)); }

bool OpenWide(const std::wstring& name, DWORD access, DWORD disposition, DWORD flags, OsFile& file) {
  HANDLE handle = CreateFileW(name.c_str(), access, kShare, nullptr, disposition, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return Failed();
  file = reinterpret_cast<OsFile>(handle);
  return true;
}

OVERLAPPED At(std::uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

// Both offsets all ones: the system writes at the end of the file, as
// FILE_APPEND_DATA would, on a handle that may also cut the file back.
constexpr std::uint64_t kEndOfFile = ~std::uint64_t{0};

// One transfer is at most a gigabyte, well inside a DWORD.
constexpr std::size_t kMaxStep = std::size_t{1} << 30;

// Repeats a positioned read or write of at most kMaxStep bytes,
// `call(done, size, moved)`, until `length` bytes moved, the end of the file,
// or a failure. `done` counts the bytes moved, also when a call then failed.
template <typename Call>
long long Transfer(std::size_t length, std::size_t& done, Call call) {
  done = 0;
  while (done < length) {
    DWORD size = static_cast<DWORD>(length - done < kMaxStep ? length - done : kMaxStep);
    DWORD moved = 0;
    if (!call(done, size, moved)) {
      // A positioned read at or past the end reports the end as a failure.
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      // The break handler cancels the call the run waits in: given up for
      // the break stop, made again otherwise.
      if (GetLastError() == ERROR_OPERATION_ABORTED && !InterruptedForBreak(false)) continue;
      Failed();
      return -1;
    }
    if (moved == 0) break;
    done += moved;
    if (done < length && InterruptedForBreak(false)) {
      lastError = ERROR_OPERATION_ABORTED;
      return -1;
    }
  }
  return static_cast<long long>(done);
}

long long WriteFrom(OsFile file, const void* bytes, std::size_t length, std::uint64_t offset,
                    std::size_t& done) {
  return Transfer(length, done, [&](std::size_t from, DWORD size, DWORD& moved) {
    OVERLAPPED at = At(offset == kEndOfFile ? kEndOfFile : offset + from);
    EnterWaitingCall();
    bool done = WriteFile(Handle(file), static_cast<const char*>(bytes) + from, size, &moved, &at) != 0;
    LeaveWaitingCall();
    return done;
  });
}

}  // namespace

bool OsOpenDataDirectory(const std::string& path) {
  directory = path;
  return true;
}

bool OsOpen(std::string_view name, OpenMode mode, OsFile& file) {
  DWORD access = GENERIC_READ | GENERIC_WRITE;
  DWORD disposition = OPEN_EXISTING;
  DWORD flags = FILE_ATTRIBUTE_NORMAL;
  switch (mode) {
    case OpenMode::kReadWrite: break;
    // The link itself, never what it leads to: a link is told apart below.
    case OpenMode::kReadWriteNoFollow: flags |= FILE_FLAG_OPEN_REPARSE_POINT; break;
    // The append modes write through OsAppend, which always writes at the end.
    case OpenMode::kAppendReadWrite: break;
    case OpenMode::kAppendWriteOnly: access = GENERIC_WRITE; break;
    case OpenMode::kCreateAppend: disposition = CREATE_NEW; break;
    case OpenMode::kOpenOrCreateAppend: disposition = OPEN_ALWAYS; break;
    case OpenMode::kCreateNew: disposition = CREATE_NEW; break;
  }
  if (!OpenWide(In(name), access, disposition, flags, file)) return false;
  if (mode == OpenMode::kReadWriteNoFollow) {
    BY_HANDLE_FILE_INFORMATION information;
    if (GetFileInformationByHandle(Handle(file), &information) &&
        (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      CloseHandle(Handle(file));
      lastError = kStoppedOnLink;
      return false;
    }
  }
  return true;
}

bool OsClose(OsFile file) {
  if (!CloseHandle(Handle(file))) return Failed();
  return true;
}

long long OsReadAt(OsFile file, void* bytes, std::size_t length, std::uint64_t offset) {
  std::size_t done;
  return Transfer(length, done, [&](std::size_t from, DWORD size, DWORD& moved) {
    OVERLAPPED at = At(offset + from);
    EnterWaitingCall();
    bool done = ReadFile(Handle(file), static_cast<char*>(bytes) + from, size, &moved, &at) != 0;
    LeaveWaitingCall();
    return done;
  });
}

long long OsWriteAt(OsFile file, const void* bytes, std::size_t length, std::uint64_t offset) {
  std::size_t moved;
  return WriteFrom(file, bytes, length, offset, moved);
}

long long OsAppend(OsFile file, const void* bytes, std::size_t length, std::size_t& moved) {
  return WriteFrom(file, bytes, length, kEndOfFile, moved);
}

bool OsSize(OsFile file, std::uint64_t& length, bool& device) {
  SetLastError(ERROR_SUCCESS);
  DWORD type = GetFileType(Handle(file));
  if (type == FILE_TYPE_UNKNOWN && GetLastError() != ERROR_SUCCESS) return Failed();
  device = type != FILE_TYPE_DISK;
  if (device) {
    length = 0;
    return true;
  }
  LARGE_INTEGER size;
  if (!GetFileSizeEx(Handle(file), &size)) return Failed();
  length = static_cast<std::uint64_t>(size.QuadPart);
  return true;
}

bool OsTruncate(OsFile file, std::uint64_t length) {
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(length);
  if (!SetFilePointerEx(Handle(file), at, nullptr, FILE_BEGIN)) return Failed();
  if (!SetEndOfFile(Handle(file))) return Failed();
  return true;
}

bool OsFlushToDisk(OsFile file) {
  if (!FlushFileBuffers(Handle(file))) return Failed();
  return true;
}

bool OsReplace(std::string_view from, std::string_view to) {
  if (!MoveFileExW(In(from).c_str(), In(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return Failed();
  return true;
}

bool OsRemove(std::string_view name) {
  if (!DeleteFileW(In(name).c_str())) return Failed();
  return true;
}

bool OsNameTaken(std::string_view name) { return GetFileAttributesW(In(name).c_str()) != INVALID_FILE_ATTRIBUTES; }

bool OsNameIsDirectory(std::string_view name) {
  DWORD attributes = GetFileAttributesW(In(name).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool OsTouch(OsFile file) {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  if (!SetFileTime(Handle(file), nullptr, nullptr, &now)) return Failed();
  return true;
}

// NTFS records every change to a directory (a name made, a name renamed) in
// its own log, and writes that log out before a flush of a file on the
// volume returns, as MOVEFILE_WRITE_THROUGH does before the rename returns:
// a new name is on disk with the file that bears it. There is no separate
// flush of a directory to make.
bool OsFlushDirectory(OsFile) { return true; }

bool OsFlushDirectoryOf(OsFile) { return true; }

namespace {

// The program's own file, by the name the system loaded it from.
bool OwnName(std::wstring& name) {
  name.assign(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (length == 0) return Failed();
    if (length < name.size()) {
      name.resize(length);
      return true;
    }
    name.resize(name.size() * 2);
  }
}

}  // namespace

std::string OsOwnExecutableName() {
  std::wstring name;
  if (!OwnName(name)) return "vormast.exe";
  return Utf8(name);
}

bool OsOpenOwnExecutable(OsFile& file) {
  std::wstring name;
  if (!OwnName(name)) return false;
  return OpenWide(name, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, file);
}

// The lock is a byte of the lock file, made on the first run and left in
// place. The system drops the lock with the handle when the process ends,
// however it ends. A byte-range lock needs a handle with read or write
// access, either will do: a lock file that cannot be written (read-only, as
// after `attrib +r` or a copy from a CD) is opened for reading and locks all
// the same. When that fails too, the first reason is the one told.
bool OsOpenLockFile(std::string_view name, OsFile& lock) {
  std::wstring wide = In(name);
  HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, kShare | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
    handle = CreateFileW(wide.c_str(), GENERIC_READ, kShare | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) SetLastError(ERROR_ACCESS_DENIED);
  }
  if (handle == INVALID_HANDLE_VALUE) return Failed();
  lock = reinterpret_cast<OsFile>(handle);
  return true;
}

LockOutcome OsTryLock(OsFile lock) {
  OVERLAPPED at{};
  if (LockFileEx(Handle(lock), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
    return LockOutcome::kHeld;
  Failed();
  return lastError == ERROR_LOCK_VIOLATION || lastError == ERROR_IO_PENDING ? LockOutcome::kBusy
                                                                            : LockOutcome::kUnavailable;
}

std::uint64_t OsMilliseconds() { return GetTickCount64(); }

void OsPause(int milliseconds) { Sleep(static_cast<DWORD>(milliseconds)); }

// Like ENOENT: the file, or a directory on its path, does not exist.
bool OsLastErrorIsMissing() { return lastError == ERROR_FILE_NOT_FOUND || lastError == ERROR_PATH_NOT_FOUND; }

bool OsLastErrorIsExists() { return lastError == ERROR_FILE_EXISTS || lastError == ERROR_ALREADY_EXISTS; }

bool OsLastErrorIsLink() { return lastError == kStoppedOnLink; }

// A Windows run keeps the account it was started under, and files belong to
// whoever makes them: nothing to tell.
std::string OsForeignMaker() { return {}; }

int OsErrorNumber(Operation) { return WindowsErrorNumber(lastError); }

std::string OsErrorText() { return SystemMessage(lastError); }
