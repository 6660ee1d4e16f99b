// The POSIX file backend's error table, for the backend and its tests.
#pragma once

#include "files/files.h"

// The program's error number for errno `error` after `operation`;
// `directoryGone` tells a missing file from a vanished data directory.
int PosixErrorNumber(int error, Operation operation, bool directoryGone);
