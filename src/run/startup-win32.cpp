// Start-up on Windows: the break handler. The standard handles need no
// care (a closed one is no number that a file could take), consoles take
// no TERM, and a run keeps the account it was started under.
#include <windows.h>

#include "run/startup-win32.h"

#include "console/console-win32.h"
#include "console/console.h"
#include "run/startup-os.h"

namespace {

// The run's own thread, whose blocked calls a break cuts short.
HANDLE mainThread = nullptr;

// How often a noted break cuts short the call the run waits in.
constexpr DWORD kBreakTickMilliseconds = 250;

}  // namespace

BOOL WINAPI OsConsoleControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      RequestBreak();
      // A run acts on the break at its next output. One that waits in a
      // call that would never return (a write into a pipe that nobody
      // reads) has that call cancelled, at a steady pace, until the run has
      // ended. This handler runs in a thread of its own, which the end of
      // the process ends.
      if (!mainThread) return TRUE;
      for (;;) {
        Sleep(kBreakTickMilliseconds);
        BreakTick();
        if (InWaitingCall()) CancelSynchronousIo(mainThread);
      }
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
  DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &mainThread, 0, FALSE,
                  DUPLICATE_SAME_ACCESS);
  // A process started with Ctrl-C ignored gets it back; then the handler.
  SetConsoleCtrlHandler(nullptr, FALSE);
  SetConsoleCtrlHandler(OsConsoleControl, TRUE);
}

bool OsTerminalTakesSequences() { return true; }

void OsTakeDataDirectoryUser() {}
