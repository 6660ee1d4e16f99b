// Start-up on POSIX systems: the standard streams, the signals, the
// terminal's type from TERM, and, run as root, the change to the account
// that owns the data directory.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "console/console.h"
#include "files/files-posix.h"
#include "files/files.h"
#include "program.h"
#include "run/run.h"
#include "run/startup-os.h"

namespace {

// How often a noted break cuts short the call the run waits in.
constexpr long kBreakTickMicroseconds = 250 * 1000;

// A break, or SIGTERM: noted, and from now on every blocked call is cut
// short at a steady pace, so that the break is acted on however long a call
// would wait (a write into a pipe that nobody reads).
void NoteBreak(int) {
  RequestBreak();
  struct itimerval pace = {{0, kBreakTickMicroseconds}, {0, kBreakTickMicroseconds}};
  setitimer(ITIMER_REAL, &pace, nullptr);
}

void NoteTick(int) { BreakTick(); }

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

// The handlers interrupt the call they arrive in (no SA_RESTART): a call
// that waits is cut short, and the run acts on the break.
void HandleSignals() {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  action.sa_handler = NoteBreak;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  action.sa_handler = NoteTick;
  sigaction(SIGALRM, &action, nullptr);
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
  sigaddset(&unblock, SIGALRM);
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
}

[[noreturn]] void CannotTakeUser() {
  int error = errno;
  FileFailureNumber(DataPath, kDataDirectory, kTakeUser, PosixErrorNumber(error, kTakeUser, false),
                    std::strerror(error));
}

// Refuses to go on as root: the directory's files could be anybody's.
[[noreturn]] void Refuse(const std::string& why) {
  FileFailureNumber(DataPath, kDataDirectory, kTrust, kErrorDenied,
                    why + "; run the program as the game's user, or give the directory to that user (chown USER " +
                        DataPath + ")");
}

std::string GroupWords(gid_t gid) {
  struct group* entry = getgrgid(gid);
  return entry ? "group " + std::string(entry->gr_name) : "group " + std::to_string(gid);
}

std::string UserWords(const struct passwd* account, uid_t uid) {
  std::string number = "uid " + std::to_string(uid);
  return account ? "user " + std::string(account->pw_name) + " (" + number + ")" : number;
}

// True when the process's groups, as initgroups set them, hold `gid`.
bool InGroups(gid_t gid) {
  int count = getgroups(0, nullptr);
  if (count < 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count) + 1);
  count = getgroups(count, groups.data());
  for (int i = 0; i < count; ++i)
    if (groups[static_cast<std::size_t>(i)] == gid) return true;
  return false;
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
  // The owner and mode of the directory that every later call goes
  // through, not of whatever the path names by then.
  struct stat directory;
  if (fstat(DataDirectoryDescriptor(), &directory) != 0) CannotTakeUser();
  // Others who may write the directory could plant links to root's files
  // in it, or swap its files while root uses them: as careful root tools
  // do, the run will not use such a directory as root. One that only root
  // may write is root's.
  if (directory.st_uid == 0) {
    if (directory.st_mode & S_IWOTH) Refuse("root owns it, and every user may write it");
    if ((directory.st_mode & S_IWGRP) && directory.st_gid != 0)
      Refuse("root owns it, and " + GroupWords(directory.st_gid) + " may write it");
    return;
  }
  // Otherwise the run becomes the owner's account, as a login would make
  // it: its own groups, and the directory's group as the process's group
  // only when the account belongs to it, so that files made there are the
  // game's. The groups go first, while the right to change them remains;
  // the user goes last, taking that right with it.
  struct passwd* account = getpwuid(directory.st_uid);
  gid_t group = directory.st_gid;
  if (account) {
    if (initgroups(account->pw_name, account->pw_gid) != 0) CannotTakeUser();
    if (!InGroups(group)) group = account->pw_gid;
  } else {
    // An owner the system has no account for gets the directory's group
    // alone, which must not be root's.
    if (group == 0)
      Refuse("its owner, uid " + std::to_string(directory.st_uid) + ", has no account, and its group is root's");
    if (setgroups(1, &group) != 0) CannotTakeUser();
  }
  std::string user = UserWords(account, directory.st_uid);
  if (setgid(group) != 0 || setuid(directory.st_uid) != 0) CannotTakeUser();
  // Root's rights must be gone for good.
  if (setuid(0) == 0) {
    errno = EPERM;
    CannotTakeUser();
  }
  // The directory was opened with root's rights; the run goes on only where
  // its new user could reach it too.
  if (access(DataPath.c_str(), X_OK) != 0) {
    int error = errno;
    FileFailureNumber(DataPath, kDataDirectory, kReach, PosixErrorNumber(error, kOpen, false),
                      "the run became its owner, " + user + ", who may not: " + std::strerror(error));
  }
}
