// ScriptedCjpeg: a stand-in for the JPEG encoder whose output size the test decides, by the
// quality it is asked for or by the number of the call, so that a size search can be driven
// along a known path. Each run records its quality and input path, keeps a copy of its input
// (so a test can check the dimensions it was given), and writes to standard output a byte
// stream that parses as a JPEG head (FF D8) padded to the scripted size. Tests only; one run at
// a time.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace core::testing {

struct CjpegScript {
  std::map<int, int64_t> sizeByCall;     // 1-based call number -> size (takes precedence)
  std::map<int, int64_t> sizeByQuality;  // quality -> size
  int64_t defaultSize = 1000;            // otherwise
  int failOnCall = 0;                    // this call exits 1 with "scripted failure" (0: none)
};

struct CjpegRun {
  int quality = 0;
  std::string input;      // the path it was given
  std::string inputCopy;  // a copy of that file as it was during the run ("" if unreadable)
};

class ScriptedCjpeg {
 public:
  // Writes `dir`/cjpeg-mod (plus the platform's executable suffix).
  ScriptedCjpeg(const std::string& dir, const CjpegScript& script);
  ScriptedCjpeg(const ScriptedCjpeg&) = delete;
  ScriptedCjpeg& operator=(const ScriptedCjpeg&) = delete;

  std::vector<CjpegRun> Runs() const;

 private:
  std::string recordDir_;
};

}  // namespace core::testing
