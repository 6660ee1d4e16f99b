// Start-up on POSIX systems: the standard streams, the signals, the
// terminal's type from TERM, and the change to the data directory's owner.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "console/console.h"
#include "files/files-posix.h"
#include "files/files.h"
#include "program.h"
#include "run/run.h"
#include "run/startup-os.h"

namespace {

void NoteBreak(int) { RequestBreak(); }

// A closed standard stream would be the lowest free descriptor, which the
// next open takes: the lock, or a data file, would then receive the echo.
// Each closed one, from 0 up, is opened on /dev/null, which takes its number.
void OpenClosedStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    int null = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (null != fd) {
      static const char message[] = "vormast: cannot open /dev/null for a closed standard stream\n";
      if (write(STDERR_FILENO, message, sizeof message - 1) < 0) _exit(kExitFatal);
      _exit(kExitFatal);
    }
  }
}

void HandleSignals() {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  action.sa_handler = NoteBreak;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  action.sa_handler = SIG_IGN;
  // A hang-up must not cut the run half-way; a file-size limit must show as
  // a failed write rather than kill the process.
  sigaction(SIGHUP, &action, nullptr);
  sigaction(SIGPIPE, &action, nullptr);
  sigaction(SIGXFSZ, &action, nullptr);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, SIGINT);
  sigaddset(&unblock, SIGTERM);
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
}

[[noreturn]] void CannotTakeUser() {
  int error = errno;
  FileFailureNumber(DataPath, kDataDirectory, kTakeUser, PosixErrorNumber(error, kTakeUser, false),
                    std::strerror(error));
}

}  // namespace

void OsPrepareProcess() {
  OpenClosedStreams();
  HandleSignals();
}

bool OsTerminalTakesSequences() {
  const char* type = std::getenv("TERM");
  return type && *type && std::strcmp(type, "dumb") != 0;
}

void OsTakeDataDirectoryUser() {
  if (geteuid() != 0) return;
  // A data directory that cannot be looked at holds no host file that could
  // be opened either; it is never used as root.
  struct stat directory;
  if (stat(DataPath.c_str(), &directory) != 0)
    HostFileNotFound("cannot open " + DataPath + std::string(kHostFileName) + " for reading and writing: " +
                     std::strerror(errno));
  if (directory.st_uid == 0) return;
  // Groups first, while the rights to change them last: the supplementary
  // groups become the directory's group alone, then the group, then the user.
  gid_t group = directory.st_gid;
  if (setgroups(1, &group) != 0 || setgid(group) != 0 || setuid(directory.st_uid) != 0) CannotTakeUser();
  // Root's rights must be gone for good.
  if (setuid(0) == 0) {
    errno = EPERM;
    CannotTakeUser();
  }
}
