// OutputCapture: collects every line the process writes through the logger and the plain
// diagnostic path while it lives, instead of sending them to standard output. One at a time;
// tests only.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace core::testing {

class OutputCapture {
 public:
  OutputCapture();
  ~OutputCapture();
  OutputCapture(const OutputCapture&) = delete;
  OutputCapture& operator=(const OutputCapture&) = delete;

  // Everything written so far, line breaks included.
  std::string Text() const;
  // The lines so far, without their line breaks (log lines keep their colour codes).
  std::vector<std::string> Lines() const;
  // The lines that start with `prefix`.
  std::vector<std::string> LinesStartingWith(const std::string& prefix) const;
  // The lines that contain `text`.
  std::vector<std::string> LinesContaining(const std::string& text) const;
  void Clear();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace core::testing
