// The Windows start-up's console control handler, which OsPrepareProcess
// installs. Declared here for the Windows tests: no program can send another
// the events of the console window itself (its close among them), so a test
// hands them to the handler directly.
#pragma once

#include <windows.h>

// What the run does on console control event `event`: a break (Ctrl-C,
// Ctrl-Break) is noted and TRUE returned; the console's close never returns,
// so that the run finishes with its own exit code; anything else is left to
// the next handler (FALSE).
BOOL WINAPI OsConsoleControl(DWORD event);
