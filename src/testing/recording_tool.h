// Stand-ins for external tools, for tests that must see the exact argument vector a tool gets
// or drive it into a given outcome (an exit status, a warning on standard error).
//
// A RecordingTool is a small shell script placed in a folder under a tool's name. Each run
// records its arguments and working folder, and answers with the reply it was given: bytes on
// standard output and standard error, optionally bytes written to a file its arguments name,
// and an exit status. A FakeToolFolder is a temporary tool folder with a runner over it. Tests
// only; runs may come from several threads at once.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "imaging/execute.h"
#include "testing/temp_dir.h"

namespace core::testing {

// The file a tool writes, as the real tools do with their output argument.
struct ToolFileWrite {
  std::string bytes;
  // The file's path is the argument right after the one equal to `after` ("-o"); or, when
  // `after` is empty, the rest of the argument that starts with `prefix` ("--output="); or,
  // when both are empty, the last argument (a tool that rewrites its input in place).
  std::string after;
  std::string prefix;
};

struct ToolReply {
  std::string out;  // written to standard output
  std::string err;  // written to standard error, after standard output
  int exitStatus = 0;
  std::optional<ToolFileWrite> file;  // written before anything else
};

struct ToolCall {
  std::vector<std::string> args;  // the arguments after the program name
  std::string cwd;                // the working folder it ran in
};

class RecordingTool {
 public:
  // Writes the executable `dir`/`name` (plus the platform's executable suffix) answering every
  // run with `reply`; its records live in a hidden folder beside it.
  RecordingTool(const std::string& dir, const std::string& name, const ToolReply& reply = {});
  RecordingTool(const RecordingTool&) = delete;
  RecordingTool& operator=(const RecordingTool&) = delete;

  // Answers later runs with `reply`.
  void SetReply(const ToolReply& reply);
  // Every run so far, in the order they started.
  std::vector<ToolCall> Calls() const;
  // The arguments of every run so far, in order.
  std::vector<std::vector<std::string>> Args() const;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string recordDir_;
};

// A temporary tool folder, removed with the object.
class FakeToolFolder {
 public:
  FakeToolFolder() = default;
  FakeToolFolder(const FakeToolFolder&) = delete;
  FakeToolFolder& operator=(const FakeToolFolder&) = delete;

  const std::string& path() const { return dir_.path(); }
  // A tool runner over this folder, cancelled with `cancel` when one is given.
  imaging::ToolRunner runner(const util::CancelToken* cancel = nullptr) const {
    return imaging::ToolRunner(path(), cancel);
  }
  // Places a recording tool `name` in the folder; the folder owns it.
  RecordingTool& Add(const std::string& name, const ToolReply& reply = {});

 private:
  TempDir dir_;
  std::vector<std::unique_ptr<RecordingTool>> tools_;
};

}  // namespace core::testing
