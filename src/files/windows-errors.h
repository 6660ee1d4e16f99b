// The Windows error codes as the program's error numbers. Plain code, free
// of system calls, so that it builds, and is tested, on every platform.
#pragma once

// The program's error number for the Windows error code `error`.
int WindowsErrorNumber(unsigned long error);
