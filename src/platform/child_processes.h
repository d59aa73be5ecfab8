// Ending the child processes of this process from outside the threads that wait for them, so
// that a stop request (Ctrl-C at a command line) ends running tools at once; their waiting
// threads then see them end by the signal as with any failed tool. Callable from any thread.
#pragma once

namespace core::platform {

// Asks every living child of this process to end (SIGTERM on POSIX); returns how many were
// asked.
int TerminateChildProcesses();

}  // namespace core::platform
