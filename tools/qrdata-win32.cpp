// qrdata on Windows: the arguments split from the wide command line as
// vormast.exe splits its own (console/text-win32.h), and the data files
// opened through the wide calls, shared for reading and writing as the
// program opens them. Only a disk file serves: a directory, a device or a
// pipe in a file's place is refused.
#include <windows.h>

#include "console/text-win32.h"
#include "program.h"
#include "qrdata-os.h"

namespace {

DWORD lastError = 0;
// What the last file was instead of a regular file; empty after a failure of the system's.
std::string refused;

bool Failed() {
  lastError = GetLastError();
  refused.clear();
  return false;
}

bool Refuse(const char* kind) {
  refused = std::string("it is ") + kind + ", not a regular file";
  return false;
}

HANDLE Handle(DataFile file) { return reinterpret_cast<HANDLE>(file); }

OVERLAPPED At(std::uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

// Well inside a DWORD: qrdata moves a few kilobytes at a time.
constexpr std::size_t kMaxStep = std::size_t{1} << 30;

}  // namespace

std::vector<std::string> CommandLine(int, char**) { return SplitCommandLine(GetCommandLineW()); }

bool OpenDataFile(std::string_view name, Use use, DataFile& file) {
  const std::wstring path = Wide(DataPath + std::string(name));
  DWORD access = GENERIC_READ;
  DWORD disposition = OPEN_EXISTING;
  if (use == Use::kChange) access |= GENERIC_WRITE;
  if (use == Use::kReplace) {
    access = GENERIC_WRITE;
    disposition = OPEN_ALWAYS;
  }
  HANDLE handle = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    Failed();
    // A directory does not open as a file: the system says access denied.
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
      return Refuse("a directory");
    return false;
  }
  SetLastError(ERROR_SUCCESS);
  DWORD type = GetFileType(handle);
  BY_HANDLE_FILE_INFORMATION information;
  bool ok = false;
  if (type == FILE_TYPE_UNKNOWN && GetLastError() != ERROR_SUCCESS)
    Failed();
  else if (type == FILE_TYPE_PIPE)
    Refuse("a pipe");
  else if (type != FILE_TYPE_DISK)
    Refuse("a device");
  else if (!GetFileInformationByHandle(handle, &information))
    Failed();
  else if (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
    Refuse("a directory");
  else if (use == Use::kReplace && !SetEndOfFile(handle))
    Failed();
  else
    ok = true;
  if (!ok) {
    CloseHandle(handle);
    return false;
  }
  file = reinterpret_cast<DataFile>(handle);
  return true;
}

long long ReadDataFile(DataFile file, void* bytes, std::size_t length, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < length) {
    DWORD size = static_cast<DWORD>(length - done < kMaxStep ? length - done : kMaxStep);
    DWORD moved = 0;
    OVERLAPPED at = At(offset + done);
    if (!ReadFile(Handle(file), static_cast<char*>(bytes) + done, size, &moved, &at)) {
      // A positioned read at or past the end reports the end as a failure.
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      Failed();
      return -1;
    }
    if (moved == 0) break;
    done += moved;
  }
  return static_cast<long long>(done);
}

bool WriteDataFile(DataFile file, const void* bytes, std::size_t length, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < length) {
    DWORD size = static_cast<DWORD>(length - done < kMaxStep ? length - done : kMaxStep);
    DWORD moved = 0;
    OVERLAPPED at = At(offset + done);
    if (!WriteFile(Handle(file), static_cast<const char*>(bytes) + done, size, &moved, &at)) return Failed();
    if (moved == 0) {
      SetLastError(ERROR_DISK_FULL);
      return Failed();
    }
    done += moved;
  }
  return true;
}

bool CloseDataFile(DataFile file) { return CloseHandle(Handle(file)) || Failed(); }

// The system's words, without the line end and full stop it puts after
// them, and its code, as the program gives them.
std::string LastFailure() { return refused.empty() ? SystemMessage(lastError) : refused; }

bool LastFailureIsMissing() {
  return refused.empty() && (lastError == ERROR_FILE_NOT_FOUND || lastError == ERROR_PATH_NOT_FOUND);
}

bool LastFailureIsRefusal() { return !refused.empty(); }
