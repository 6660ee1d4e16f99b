// The Windows error codes as the program's error numbers: the codes an exit
// code can carry pass unchanged, disk full is 101, and the device errors are
// 150 plus their device error code.
#include "files/windows-errors.h"
#include "program.h"

namespace {

// The system's codes, by their names in its headers.
constexpr unsigned long kWriteProtect = 19;     // ERROR_WRITE_PROTECT
constexpr unsigned long kGeneralFailure = 31;   // ERROR_GEN_FAILURE
constexpr unsigned long kHandleDiskFull = 39;   // ERROR_HANDLE_DISK_FULL
constexpr unsigned long kDiskFull = 112;        // ERROR_DISK_FULL

}  // namespace

int WindowsErrorNumber(unsigned long error) {
  if (error == kDiskFull || error == kHandleDiskFull) return kErrorDiskFull;
  // Write-protected (19) to general failure (31): the device error codes 0 to 12.
  if (error >= kWriteProtect && error <= kGeneralFailure) return kErrorDevice + static_cast<int>(error - kWriteProtect);
  // An exit code is one byte; 0 would tell a script that all went well, and
  // 1 and 255 are the program's own messages and a break.
  if (error == 0 || error > 255 || error == kExitFatal || error == kExitBreak) return kErrorUnknown;
  return static_cast<int>(error);
}
