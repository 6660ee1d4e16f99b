// qrdata on POSIX systems: the arguments and names are the system's bytes;
// each data file is opened relative to the open data directory, without
// waiting (O_NONBLOCK: a FIFO with no writer does not hold the open), and
// looked at (fstat) before a byte is read or written.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "files/files-posix.h"
#include "qrdata-os.h"

namespace {

int lastError = 0;
// What the last file was instead of a regular file; empty after a failure of the system's.
std::string refused;

bool Failed() {
  lastError = errno;
  refused.clear();
  return false;
}

const char* Kind(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISSOCK(mode)) return "a socket";
  return "something else";
}

bool Refuse(mode_t mode) {
  refused = std::string("it is ") + Kind(mode) + ", not a regular file";
  return false;
}

}  // namespace

std::vector<std::string> CommandLine(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

bool OpenDataFile(std::string_view name, Use use, DataFile& file) {
  int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  switch (use) {
    case Use::kRead: flags |= O_RDONLY; break;
    case Use::kChange: flags |= O_RDWR; break;
    case Use::kReplace: flags |= O_WRONLY | O_CREAT; break;
  }
  int fd;
  do {
    fd = openat(DataDirectoryDescriptor(), std::string(name).c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  struct stat status;
  if (fd < 0) {
    Failed();
    // What no file of data can be: a directory opened for writing, a FIFO
    // with no reader or a device with no driver behind it.
    if ((lastError == EISDIR || lastError == ENXIO) &&
        fstatat(DataDirectoryDescriptor(), std::string(name).c_str(), &status, 0) == 0 && !S_ISREG(status.st_mode))
      return Refuse(status.st_mode);
    return false;
  }
  if (fstat(fd, &status) != 0 || (use == Use::kReplace && S_ISREG(status.st_mode) && ftruncate(fd, 0) != 0)) {
    Failed();
    close(fd);
    return false;
  }
  if (!S_ISREG(status.st_mode)) {
    close(fd);
    return Refuse(status.st_mode);
  }
  file = fd;
  return true;
}

long long ReadDataFile(DataFile file, void* bytes, std::size_t length, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < length) {
    ssize_t got = pread(static_cast<int>(file), static_cast<char*>(bytes) + done, length - done,
                        static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      Failed();
      return -1;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<long long>(done);
}

bool WriteDataFile(DataFile file, const void* bytes, std::size_t length, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < length) {
    ssize_t put = pwrite(static_cast<int>(file), static_cast<const char*>(bytes) + done, length - done,
                         static_cast<off_t>(offset + done));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return Failed();
    // A write that moves nothing will not move the rest either.
    if (put == 0) {
      errno = ENOSPC;
      return Failed();
    }
    done += static_cast<std::size_t>(put);
  }
  return true;
}

bool CloseDataFile(DataFile file) { return close(static_cast<int>(file)) == 0 || Failed(); }

std::string LastFailure() { return refused.empty() ? std::strerror(lastError) : refused; }

bool LastFailureIsMissing() { return refused.empty() && lastError == ENOENT; }

bool LastFailureIsRefusal() { return !refused.empty(); }
