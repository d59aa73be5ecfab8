/*
 * Generates a shell script that plays the encoder, and reads back its log. The constructor turns
 * the script's maps into a table of sizes that awk searches on each run; every run appends its
 * quality and last argument to the calls file, which Runs parses line by line. The position of a
 * line in that file is the call number, tying it to its input copy.
 */
#include "testing/scripted_cjpeg.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/exe_suffix.h"

namespace core::testing {
namespace {

void WriteOrDie(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
  if (!f.flush()) {
    std::fprintf(stderr, "scripted cjpeg: cannot write %s\n", path.c_str());
    std::abort();  // without its stand-in the test would test nothing
  }
}

}  // namespace

ScriptedCjpeg::ScriptedCjpeg(const std::string& dir, const CjpegScript& script)
    : recordDir_(dir + "/.cjpeg-mod.script") {
  std::filesystem::create_directories(recordDir_);
  std::ostringstream sizes;
  for (auto [call, size] : script.sizeByCall) sizes << "n " << call << " " << size << "\n";
  for (auto [q, size] : script.sizeByQuality) sizes << "q " << q << " " << size << "\n";
  sizes << "d 0 " << script.defaultSize << "\n";
  WriteOrDie(recordDir_ + "/sizes", sizes.str());
  // The file must exist before the first run, which counts its lines and adds one to get call
  // number 1.
  WriteOrDie(recordDir_ + "/calls", "");

  // The call is logged before the failure check, so a scripted failure also counts as a run. With
  // quality 80 mapped to 5000 and no entry for the call, awk prints 5000: two head bytes, then
  // 4998 zeros.
  std::ostringstream sh;
  sh << "#!/bin/sh\n"
     << "rec='" << recordDir_ << "'\n"
     << "n=$(( $(wc -l < \"$rec/calls\") + 1 ))\n"
     << "q=''; prev=''; last=''\n"
     << "for a in \"$@\"; do [ \"$prev\" = -quality ] && q=$a; prev=$a; last=$a; done\n"
     << "cp \"$last\" \"$rec/input$n\" 2>/dev/null\n"
     << "printf '%s %s\\n' \"$q\" \"$last\" >> \"$rec/calls\"\n"
     << "if [ \"$n\" = " << script.failOnCall << " ]; then\n"
     << "  echo 'scripted failure' >&2; exit 1\n"
     << "fi\n"
     << "size=$(awk -v n=\"$n\" -v q=\"$q\" "
        "'$1==\"n\" && $2==n {c=$3} $1==\"q\" && $2==q {k=$3} $1==\"d\" {d=$3} "
        "END {print (c != \"\" ? c : (k != \"\" ? k : d))}' \"$rec/sizes\")\n"
     << "printf '\\377\\330'\n"
     << "head -c $((size - 2)) /dev/zero\n";
  const std::string path = dir + "/cjpeg-mod" + platform::kExeSuffix;
  WriteOrDie(path, sh.str());
  ::chmod(path.c_str(), 0755);
}

std::vector<CjpegRun> ScriptedCjpeg::Runs() const {
  std::vector<CjpegRun> runs;
  std::ifstream calls(recordDir_ + "/calls");
  std::string line;
  while (std::getline(calls, line)) {
    CjpegRun run;
    size_t space = line.find(' ');
    // A run without -quality logs an empty field, which reads as 0.
    run.quality = std::atoi(line.substr(0, space).c_str());
    run.input = space == std::string::npos ? "" : line.substr(space + 1);
    std::string copy = recordDir_ + "/input" + std::to_string(runs.size() + 1);
    if (std::filesystem::exists(copy)) run.inputCopy = copy;
    runs.push_back(run);
  }
  return runs;
}

}  // namespace core::testing
