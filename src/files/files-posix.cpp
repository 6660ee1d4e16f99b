// File backend for POSIX systems: plain file descriptors, positioned reads
// and writes, every data file reached relative to the one open data
// directory, and the errno values turned into the program's error numbers.
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "console/console.h"
#include "files/files-os.h"
#include "files/files-posix.h"

const char kPathSeparator = '/';

namespace {

int lastError = 0;

// The data directory, opened once with O_PATH: it can be looked at and
// searched, which is all that reaching the files in it needs.
int directory = -1;

bool Failed() {
  lastError = errno;
  return false;
}

int Descriptor(OsFile file) { return static_cast<int>(file); }

std::string Name(std::string_view name) { return std::string(name); }

// A call that a signal cut short is made again, unless the signal was a
// break: then it fails with EINTR, and the stop that follows is the break's.
bool Again() { return errno == EINTR && !InterruptedForBreak(false); }

// Opens `path` relative to `at` (a directory's descriptor, or AT_FDCWD),
// made again when a signal other than a break cut it short.
int OpenRetrying(int at, const char* path, int flags, mode_t mode = 0666) {
  int fd;
  do {
    fd = openat(at, path, flags, mode);
  } while (fd < 0 && Again());
  return fd;
}

int OpenAt(std::string_view name, int flags) { return OpenRetrying(directory, Name(name).c_str(), flags); }

// A pipe opened for reading and writing is its own reader: what is written
// would wait in it until the close, and vanish. It is opened again for
// writing only, without waiting, so that a pipe nobody reads fails to open.
// Writes then wait as usual (a break cuts them short).
bool OpenAppending(std::string_view name, int flags, OsFile& file) {
  int fd = OpenAt(name, flags | O_NONBLOCK);
  if (fd < 0) return Failed();
  struct stat status;
  if (fstat(fd, &status) == 0 && S_ISFIFO(status.st_mode) && (flags & O_ACCMODE) != O_WRONLY) {
    close(fd);
    fd = OpenAt(name, (flags & ~(O_ACCMODE | O_CREAT | O_EXCL)) | O_WRONLY | O_NONBLOCK);
    if (fd < 0) return Failed();
  }
  int now = fcntl(fd, F_GETFL);
  if (now < 0 || fcntl(fd, F_SETFL, now & ~O_NONBLOCK) != 0) {
    Failed();
    close(fd);
    return false;
  }
  file = fd;
  return true;
}

}  // namespace

int DataDirectoryDescriptor() { return directory; }

bool OsOpenDataDirectory(const std::string& path) {
  int fd = OpenRetrying(AT_FDCWD, path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Failed();
  directory = fd;
  return true;
}

bool OsOpen(std::string_view name, OpenMode mode, OsFile& file) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case OpenMode::kReadWrite: flags |= O_RDWR; break;
    case OpenMode::kReadWriteNoFollow: flags |= O_RDWR | O_NOFOLLOW | O_NONBLOCK; break;
    case OpenMode::kAppendReadWrite: return OpenAppending(name, flags | O_RDWR | O_APPEND, file);
    case OpenMode::kAppendWriteOnly: return OpenAppending(name, flags | O_WRONLY | O_APPEND, file);
    case OpenMode::kCreateAppend:
      return OpenAppending(name, flags | O_RDWR | O_APPEND | O_CREAT | O_EXCL, file);
    // Without O_EXCL, which refuses every symbolic link: a link to a file
    // not made yet creates it, as the host's own programs would.
    case OpenMode::kOpenOrCreateAppend: return OpenAppending(name, flags | O_RDWR | O_APPEND | O_CREAT, file);
    case OpenMode::kCreateNew: flags |= O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW; break;
  }
  int fd = OpenAt(name, flags);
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
// a failure other than an interruption. A break ends it early, as a failure
// with EINTR: the next step could wait for ever (a pipe that nobody reads).
template <typename Step>
long long Transfer(std::size_t length, Step step, std::size_t& done) {
  done = 0;
  while (done < length) {
    ssize_t moved = step(done);
    if (moved < 0) {
      if (Again()) continue;
      Failed();
      return -1;
    }
    if (moved == 0) break;
    done += static_cast<std::size_t>(moved);
    if (done < length && InterruptedForBreak(false)) {
      lastError = EINTR;
      return -1;
    }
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

bool OsReplace(std::string_view from, std::string_view to) {
  if (renameat(directory, Name(from).c_str(), directory, Name(to).c_str()) != 0) return Failed();
  return true;
}

bool OsRemove(std::string_view name) {
  if (unlinkat(directory, Name(name).c_str(), 0) != 0) return Failed();
  return true;
}

bool OsNameTaken(std::string_view name) {
  struct stat status;
  return fstatat(directory, Name(name).c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

bool OsNameIsDirectory(std::string_view name) {
  struct stat status;
  return fstatat(directory, Name(name).c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode);
}

bool OsTouch(OsFile file) {
  if (futimens(Descriptor(file), nullptr) != 0) return Failed();
  return true;
}

namespace {

// Flushes the directory open as `fd` (for reading, which fsync needs), then
// closes it; the first failure is the one kept.
bool FlushOpenDirectory(int fd) {
  bool flushed = fsync(fd) == 0;
  if (!flushed) Failed();
  if (close(fd) != 0 && flushed) return Failed();
  return flushed;
}

// A directory that may be searched but not read (mode 0300) cannot be
// opened for its flush: the whole file system that holds `inIt`, one of its
// files, is flushed instead, which takes the directory's entries with it.
bool FlushFileSystemOf(OsFile inIt) {
  if (inIt == kNoFile) return false;
  if (syncfs(Descriptor(inIt)) != 0) return Failed();
  return true;
}

}  // namespace

bool OsFlushDirectory(OsFile inIt) {
  int fd = openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) return FlushOpenDirectory(fd);
  Failed();
  return lastError == EACCES && FlushFileSystemOf(inIt);
}

bool OsFlushDirectoryOf(OsFile file) {
  // The name the file now has, from the system's own record of the open
  // file: a link and its target may lie in different directories.
  char path[PATH_MAX];
  std::string link = "/proc/self/fd/" + std::to_string(Descriptor(file));
  ssize_t length = readlink(link.c_str(), path, sizeof path - 1);
  if (length > 0 && path[0] == '/') {
    std::string name(path, static_cast<std::size_t>(length));
    std::string parent = name.substr(0, name.rfind('/') + 1);
    int fd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) return FlushOpenDirectory(fd);
  }
  return FlushFileSystemOf(file);
}

bool OsOpenOwnExecutable(OsFile& file) {
  int fd = OpenRetrying(AT_FDCWD, "/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Failed();
  file = fd;
  return true;
}

std::string OsOwnExecutableName() {
  char path[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string("/proc/self/exe");
}

// The lock file: opened for reading only, which is all flock needs, so that
// a leftover that the game user may read but not write still serves; never
// through a link, and without waiting should a pipe be planted under its
// name. Made new, it is the game user's alone (0600): no other account can
// open it to hold the lock.
bool OsOpenLockFile(std::string_view name, OsFile& lock) {
  int fd =
      OpenRetrying(directory, Name(name).c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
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

namespace {

std::string UserWords(uid_t uid) {
  struct passwd* account = getpwuid(uid);
  std::string number = "uid " + std::to_string(uid);
  return account ? std::string(account->pw_name) + " (" + number + ")" : number;
}

}  // namespace

std::string OsForeignMaker() {
  struct stat status;
  uid_t me = geteuid();
  if (me == 0 || fstat(directory, &status) != 0 || status.st_uid == me) return {};
  return "user " + UserWords(me) + ", while the data directory belongs to " + UserWords(status.st_uid);
}

bool OsLastErrorIsMissing() { return lastError == ENOENT; }

bool OsLastErrorIsExists() { return lastError == EEXIST; }

bool OsLastErrorIsLink() { return lastError == ELOOP; }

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

int OsErrorNumber(Operation operation) {
  // A missing file in a directory that is itself gone (no link to it is
  // left) is a path not found.
  bool directoryGone = false;
  if (lastError == ENOENT) {
    struct stat status;
    directoryGone = directory >= 0 && fstat(directory, &status) == 0 && status.st_nlink == 0;
  }
  return PosixErrorNumber(lastError, operation, directoryGone);
}

std::string OsErrorText() { return std::strerror(lastError); }
