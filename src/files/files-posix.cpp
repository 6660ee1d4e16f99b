// File backend for POSIX systems: plain file descriptors, positioned reads
// and writes, and the errno values turned into the program's error numbers.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "files/files-os.h"
#include "files/files-posix.h"

const char kPathSeparator = '/';

namespace {

int lastError = 0;

bool Failed() {
  lastError = errno;
  return false;
}

int Descriptor(OsFile file) { return static_cast<int>(file); }

// The directory part of a data file name, with its separator.
std::string DirectoryOf(const std::string& name) {
  std::string::size_type slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  return name.substr(0, slash + 1);
}

int OpenRetrying(const std::string& name, int flags) {
  int fd;
  do {
    fd = open(name.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

bool OsOpen(const std::string& name, OpenMode mode, OsFile& file) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case OpenMode::kReadWrite: flags |= O_RDWR; break;
    case OpenMode::kReadOnly: flags |= O_RDONLY; break;
    case OpenMode::kAppendReadWrite: flags |= O_RDWR | O_APPEND; break;
    case OpenMode::kAppendWriteOnly: flags |= O_WRONLY | O_APPEND; break;
    case OpenMode::kCreateAppend: flags |= O_RDWR | O_APPEND | O_CREAT | O_EXCL; break;
    // Without O_EXCL, which refuses every symbolic link: a link to a file
    // not made yet creates it, as the host's own programs would.
    case OpenMode::kOpenOrCreateAppend: flags |= O_RDWR | O_APPEND | O_CREAT; break;
    case OpenMode::kCreateNew: flags |= O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW; break;
  }
  int fd = OpenRetrying(name, flags);
  if (fd < 0) return Failed();
  file = fd;
  return true;
}

bool OsClose(OsFile file) {
  // Linux releases the descriptor even when close reports EINTR: never retry.
  if (close(Descriptor(file)) != 0) return Failed();
  return true;
}

namespace {

// Repeats a read or write until `length` bytes moved, the end of the file, or
// a failure other than an interruption.
template <typename Step>
long long Transfer(std::size_t length, Step step, std::size_t& done) {
  done = 0;
  while (done < length) {
    ssize_t moved = step(done);
    if (moved < 0) {
      if (errno == EINTR) continue;
      Failed();
      return -1;
    }
    if (moved == 0) break;
    done += static_cast<std::size_t>(moved);
  }
  return static_cast<long long>(done);
}

}  // namespace

long long OsReadAt(OsFile file, void* bytes, std::size_t length, std::uint64_t offset) {
  std::size_t moved;
  return Transfer(length, [&](std::size_t done) {
    return pread(Descriptor(file), static_cast<char*>(bytes) + done, length - done,
                 static_cast<off_t>(offset + done));
  }, moved);
}

long long OsWriteAt(OsFile file, const void* bytes, std::size_t length, std::uint64_t offset) {
  std::size_t moved;
  return Transfer(length, [&](std::size_t done) {
    return pwrite(Descriptor(file), static_cast<const char*>(bytes) + done, length - done,
                  static_cast<off_t>(offset + done));
  }, moved);
}

long long OsAppend(OsFile file, const void* bytes, std::size_t length, std::size_t& moved) {
  return Transfer(length, [&](std::size_t done) {
    return write(Descriptor(file), static_cast<const char*>(bytes) + done, length - done);
  }, moved);
}

bool OsSize(OsFile file, std::uint64_t& length, bool& device) {
  struct stat status;
  if (fstat(Descriptor(file), &status) != 0) return Failed();
  length = static_cast<std::uint64_t>(status.st_size);
  device = !S_ISREG(status.st_mode);
  return true;
}

bool OsTruncate(OsFile file, std::uint64_t length) {
  if (ftruncate(Descriptor(file), static_cast<off_t>(length)) != 0) return Failed();
  return true;
}

bool OsFlushToDisk(OsFile file) {
  if (fsync(Descriptor(file)) != 0) return Failed();
  return true;
}

bool OsReplace(const std::string& from, const std::string& to) {
  if (rename(from.c_str(), to.c_str()) != 0) return Failed();
  return true;
}

bool OsRemove(const std::string& name) {
  if (unlink(name.c_str()) != 0) return Failed();
  return true;
}

bool OsTouch(OsFile file) {
  if (futimens(Descriptor(file), nullptr) != 0) return Failed();
  return true;
}

bool OsFlushDirectory(const std::string& directory) {
  int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Failed();
  bool flushed = fsync(fd) == 0;
  if (!flushed) Failed();
  if (close(fd) != 0 && flushed) return Failed();
  return flushed;
}

bool OsOpenOwnExecutable(OsFile& file) {
  return OsOpen("/proc/self/exe", OpenMode::kReadOnly, file);
}

// flock on the directory itself: no file is added to it, and the system
// drops the lock with the descriptor when the process ends, however it ends.
bool OsOpenDirectoryLock(const std::string& directory, OsFile& lock) {
  int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Failed();
  lock = fd;
  return true;
}

// A directory that cannot be read (mode 0300, say) is locked through a file
// in it: opened for reading only, which flock needs, never through a link,
// and without waiting should a pipe be planted under its name.
bool OsOpenLockFile(const std::string& name, OsFile& lock) {
  int fd = OpenRetrying(name, O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Failed();
  lock = fd;
  return true;
}

LockOutcome OsTryLock(OsFile lock) {
  if (flock(Descriptor(lock), LOCK_EX | LOCK_NB) == 0) return LockOutcome::kHeld;
  Failed();
  return lastError == EWOULDBLOCK || lastError == EINTR ? LockOutcome::kBusy : LockOutcome::kUnavailable;
}

std::uint64_t OsMilliseconds() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000000;
}

void OsPause(int milliseconds) {
  struct timespec pause = {milliseconds / 1000, (milliseconds % 1000) * 1000L * 1000L};
  nanosleep(&pause, nullptr);
}

bool OsLastErrorIsMissing() { return lastError == ENOENT; }

bool OsLastErrorIsExists() { return lastError == EEXIST; }

int PosixErrorNumber(int error, Operation operation, bool directoryGone) {
  switch (error) {
    case ENOENT: return directoryGone ? 3 : 2;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return 3;
    case EMFILE:
    case ENFILE: return 4;
    case EACCES:
    case EPERM:
    case EISDIR: return 5;
    case ETXTBSY:
    case EBUSY: return kErrorBusy;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return kErrorDiskFull;
    // The device error codes: write-protected 0, write fault 10, read fault 11,
    // general failure 12.
    case EROFS: return kErrorDevice + 0;
    case EIO:
      if (operation == kWrite) return kErrorDevice + 10;
      if (operation == kRead) return kErrorDevice + 11;
      return kErrorUnknown;
    default: return kErrorUnknown;
  }
}

int OsErrorNumber(Operation operation, const std::string& name) {
  bool directoryGone = false;
  if (lastError == ENOENT) {
    struct stat status;
    directoryGone = stat(DirectoryOf(name).c_str(), &status) != 0;
  }
  return PosixErrorNumber(lastError, operation, directoryGone);
}

std::string OsErrorText() { return std::strerror(lastError); }
