// Start-up on Windows: the break handler. The standard handles need no
// care (a closed one is no number that a file could take), consoles take
// no TERM, and a run keeps the account it was started under.
#include <windows.h>

#include "run/startup-win32.h"

#include "console/console.h"
#include "run/startup-os.h"

BOOL WINAPI OsConsoleControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      RequestBreak();
      return TRUE;
    case CTRL_CLOSE_EVENT:
      // The system ends the process a few seconds after this handler
      // returns; holding it here lets the run, which takes far less, finish
      // with its own exit code rather than be cut half-way.
      Sleep(INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}

void OsPrepareProcess() {
  // A process started with Ctrl-C ignored gets it back; then the handler.
  SetConsoleCtrlHandler(nullptr, FALSE);
  SetConsoleCtrlHandler(OsConsoleControl, TRUE);
}

bool OsTerminalTakesSequences() { return true; }

void OsTakeDataDirectoryUser() {}
