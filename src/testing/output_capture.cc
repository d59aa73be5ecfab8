/*
 * Collects the program's output through the log module's test sink into one mutex-guarded string.
 * The queries work on a copy of that string, so splitting and searching run without the lock and
 * output can go on arriving meanwhile.
 */
#include "testing/output_capture.h"

#include <string_view>

#include "util/log.h"
#include "util/mutex.h"

namespace core::testing {

struct OutputCapture::State {
  util::Mutex mu;
  std::string text GUARDED_BY(mu);
};

OutputCapture::OutputCapture() : state_(std::make_shared<State>()) {
  // The sink captures the shared state, not `this`, so a copy of the sink that outlives the
  // capture still has a valid mutex and string.
  util::SetOutputSinkForTesting([state = state_](std::string_view chunk) {
    util::MutexLock lock(&state->mu);
    state->text.append(chunk);
  });
}

OutputCapture::~OutputCapture() { util::SetOutputSinkForTesting({}); }

std::string OutputCapture::Text() const {
  util::MutexLock lock(&state_->mu);
  return state_->text;
}

// Splits at newlines and keeps empty lines: "a\n\nb\n" gives "a", "", "b". A final newline adds no
// line, while unfinished text at the end counts as one.
std::vector<std::string> OutputCapture::Lines() const {
  const std::string text = Text();
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> OutputCapture::LinesStartingWith(const std::string& prefix) const {
  std::vector<std::string> found;
  for (auto& line : Lines()) {
    // Searching backwards from position 0 tests the start of the line only.
    if (line.rfind(prefix, 0) == 0) found.push_back(line);
  }
  return found;
}

std::vector<std::string> OutputCapture::LinesContaining(const std::string& text) const {
  std::vector<std::string> found;
  for (auto& line : Lines()) {
    if (line.find(text) != std::string::npos) found.push_back(line);
  }
  return found;
}

void OutputCapture::Clear() {
  util::MutexLock lock(&state_->mu);
  state_->text.clear();
}

}  // namespace core::testing
