#include "platform/process_start_time.h"

#include <unistd.h>

#include <charconv>
#include <fstream>
#include <iterator>
#include <string>

namespace core::platform {

std::optional<uint64_t> ProcessStartTime(int pid) {
  if (pid <= 0) return std::nullopt;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  if (!in) return std::nullopt;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name in parentheses may hold spaces and ")": the fields after it start after
  // the last ")". There, the state is the first field and the start time the twentieth.
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  size_t at = close + 1;
  for (int field = 0; field < 20; ++field) {
    at = text.find_first_not_of(' ', at);
    if (at == std::string::npos) return std::nullopt;
    if (field == 0 && (text[at] == 'Z' || text[at] == 'X')) return std::nullopt;
    if (field < 19) at = text.find(' ', at);
    if (at == std::string::npos) return std::nullopt;
  }
  uint64_t start = 0;
  auto [end, ec] = std::from_chars(text.data() + at, text.data() + text.size(), start);
  if (ec != std::errc()) return std::nullopt;
  return start;
}

int CurrentProcessId() { return static_cast<int>(::getpid()); }

}  // namespace core::platform
