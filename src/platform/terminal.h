// Whether a standard stream goes to a terminal, and how wide it is. Callable from any thread.
#pragma once

namespace core::platform {

// Whether descriptor `fd` (2 for standard error) is a terminal.
bool IsTerminal(int fd);

// The width in columns of the terminal on `fd`; 0 when it is not a terminal or cannot tell.
int TerminalColumns(int fd);

}  // namespace core::platform
