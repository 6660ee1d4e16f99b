// The Windows backends' seam for a break during a call that waits: the run's
// thread says when it is in a read or write that could wait for ever (a
// pipe that nobody reads), and the break handler cancels only such a call,
// never a call on the console, which a cancel would leave half done.
#pragma once

// Marks the start and the end of such a call.
void EnterWaitingCall();
void LeaveWaitingCall();
// True while the run's thread is in one.
bool InWaitingCall();
