// The POSIX backend's error table, exposed for its tests.
#pragma once

#include "files/files.h"

// The program's error number for errno `error` after `operation`;
// `directoryGone` tells a missing file from a vanished data directory.
int PosixErrorNumber(int error, Operation operation, bool directoryGone);
