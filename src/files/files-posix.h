// The POSIX file backend's seam: its error table, for the backend and its
// tests, and the open data directory, for the start-up's look at its owner.
#pragma once

#include "files/files.h"

// The program's error number for errno `error` after `operation`;
// `directoryGone` tells a missing file from a vanished data directory.
int PosixErrorNumber(int error, Operation operation, bool directoryGone);

// The descriptor of the data directory that OsOpenDataDirectory opened
// (O_PATH: it can be looked at and searched, not read), or -1.
int DataDirectoryDescriptor();
