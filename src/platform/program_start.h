// Starting a program that this process does not wait for: detached in a session of its own, so
// it outlives the caller and a terminal's hang-up, or in place of this process. An argument
// vector, never a shell; the environment is inherited. Main thread only.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace core::platform {

// Starts `program` (an absolute path, or a name looked up through PATH) with `args` (the
// arguments after the program name) in a new session, standard input from /dev/null and both
// output streams appended to `logPath` (made 0600 when new). Returns 0 and the child's id in
// `*pid`, or the errno of the failed start (ENOENT for a missing program or log folder).
int StartDetached(const std::string& program, const std::vector<std::string>& args,
                  const std::string& logPath, pid_t* pid);

// Whether the child `pid` of StartDetached has ended, reaping it; its exit status in
// `*exitStatus` (128 + the signal when a signal ended it). False while it runs.
bool ChildEnded(pid_t pid, int* exitStatus);

// Replaces this process with `program` and `args`; returns only on failure, with its errno.
int ReplaceProcess(const std::string& program, const std::vector<std::string>& args);

}  // namespace core::platform
