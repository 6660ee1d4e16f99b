// What a platform provides for the start-up: the process state, the
// terminal's kind, and the change of user.
#pragma once

// The standard streams that are closed opened on the null device, so that
// no file the run opens can take their place; the break handler installed
// (it calls RequestBreak) and the signals that must not end a run ignored.
void OsPrepareProcess();

// False when the terminal is known to take no control sequences.
bool OsTerminalTakesSequences();

// Run as root, in the open data directory: refuses one that root owns and
// others may write; takes the account that owns any other (its groups, the
// group, then the user, each checked) and makes sure that account can
// reach the directory. Stops the run on any failure.
void OsTakeDataDirectoryUser();
