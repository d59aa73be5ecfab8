/*
 * Builds a shell script that poses as a command line tool, then reads back what its runs recorded.
 * Script and class share only the record folder: SetReply stores the reply bytes there, each run
 * leaves its arguments and working folder in a numbered folder under calls, and Calls parses those
 * folders afresh at every query. The constructor must create the folder tree before SetReply
 * writes into it.
 */
#include "testing/recording_tool.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/exe_suffix.h"
#include "testing/file_text.h"

namespace core::testing {
namespace {

namespace fs = std::filesystem;

// The shell expands nothing between single quotes, so only a quote itself needs care: it closes
// the string, adds an escaped quote and opens the string again. So it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& s) {
  std::string quoted = "'";
  for (char c : s) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

void WriteFileOrDie(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Output is buffered, so a write error may show only at the flush; a failed open is caught here
  // too.
  if (!f.flush()) {
    std::fprintf(stderr, "recording tool: cannot write %s\n", path.c_str());
    std::abort();  // a test without its stand-in would test nothing
  }
}

}  // namespace

RecordingTool::RecordingTool(const std::string& dir, const std::string& name,
                             const ToolReply& reply)
    : path_(dir + "/" + name + platform::kExeSuffix), recordDir_(dir + "/." + name + ".record") {
  fs::create_directories(recordDir_ + "/calls");
  SetReply(reply);
}

void RecordingTool::SetReply(const ToolReply& reply) {
  const std::string rec = ShellQuote(recordDir_);
  WriteFileOrDie(recordDir_ + "/out", reply.out);
  WriteFileOrDie(recordDir_ + "/err", reply.err);

  std::ostringstream script;
  script << "#!/bin/sh\n"
         << "rec=" << rec << "\n"
         << "[ -d \"$rec/calls\" ] || exit 125\n"
         // mkdir is atomic, so concurrent runs each get a call folder of their own.
         << "i=0\n"
         << "while ! mkdir \"$rec/calls/$i\" 2>/dev/null; do\n"
         << "  i=$((i+1)); [ $i -lt 100000 ] || exit 125\n"
         << "done\n"
         << "pwd > \"$rec/calls/$i/cwd\"\n"
         << "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$rec/calls/$i/args\"\n";
  // This step comes after the arguments are recorded, so a run that exits 124 because it cannot
  // write the file still appears in Calls.
  if (reply.file) {
    WriteFileOrDie(recordDir_ + "/file", reply.file->bytes);
    script << "file=''; prev=''\n"
           << "for a in \"$@\"; do\n";
    // The loop keeps the last match: with `after` set to -o, the arguments -o a -o b leave file=b.
    if (!reply.file->after.empty()) {
      script << "  [ \"$prev\" = " << ShellQuote(reply.file->after) << " ] && file=$a\n";
    } else if (!reply.file->prefix.empty()) {
      script << "  case \"$a\" in " << ShellQuote(reply.file->prefix) << "*) file=${a#"
             << ShellQuote(reply.file->prefix) << "};; esac\n";
    } else {
      script << "  file=$a\n";
    }
    script << "  prev=$a\n"
           << "done\n"
           << "cat \"$rec/file\" > \"$file\" || exit 124\n";
  }
  script << "cat \"$rec/out\"\n"
         << "cat \"$rec/err\" >&2\n"
         << "exit " << reply.exitStatus << "\n";

  // A new file renamed into place: a run that already started keeps reading the old script.
  const std::string tmp = path_ + ".new";
  WriteFileOrDie(tmp, script.str());
  ::chmod(tmp.c_str(), 0755);
  fs::rename(tmp, path_);
}

std::vector<ToolCall> RecordingTool::Calls() const {
  std::vector<ToolCall> calls;
  for (int i = 0;; ++i) {
    const std::string call = recordDir_ + "/calls/" + std::to_string(i);
    // Each run claims the lowest free number, so the first missing folder ends the list.
    if (!fs::exists(call)) break;
    ToolCall c;
    const std::string args = testing::ReadFileText(call + "/args");
    // Every argument ends in a NUL byte, so empty ones and line breaks survive: a\0\0b\0 yields
    // "a", "" and "b".
    for (size_t start = 0, end; (end = args.find('\0', start)) != std::string::npos;
         start = end + 1) {
      c.args.push_back(args.substr(start, end - start));
    }
    c.cwd = testing::ReadFileText(call + "/cwd");
    if (!c.cwd.empty() && c.cwd.back() == '\n') c.cwd.pop_back();
    calls.push_back(std::move(c));
  }
  return calls;
}

std::vector<std::vector<std::string>> RecordingTool::Args() const {
  std::vector<std::vector<std::string>> args;
  for (ToolCall& c : Calls()) args.push_back(std::move(c.args));
  return args;
}

RecordingTool& FakeToolFolder::Add(const std::string& name, const ToolReply& reply) {
  // Holding each tool by pointer keeps the returned reference valid when the vector grows.
  tools_.push_back(std::make_unique<RecordingTool>(dir_.path(), name, reply));
  return *tools_.back();
}

}  // namespace core::testing
