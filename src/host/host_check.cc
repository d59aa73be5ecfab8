/*
 * Splits a Host value into name and port, rejects a malformed port, then compares the lowercased
 * name with three fixed spellings. Nothing is resolved or parsed as an address, so other spellings
 * of the loopback fail.
 */
#include "host/host_check.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>

namespace core::host {
namespace {

// Digits only: a value from 1 to 65535, leading zeros allowed.
bool IsPortNumber(std::string_view digits) {
  uint32_t value = 0;
  for (char c : digits) {
    value = value * 10 + static_cast<uint32_t>(c - '0');
    // Checked at every digit, so value is at most 65535 before the next step and 655359 after it,
    // well within 32 bits.
    if (value > 65535) return false;
  }
  return value >= 1;
}

}  // namespace

bool IsLoopbackHost(std::string_view host) {
  std::string_view name = host;
  std::string_view port;
  if (!host.empty() && host[0] == '[') {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    // The brackets stay in the name, to match "[::1]" below.
    name = host.substr(0, close + 1);
    port = host.substr(close + 1);
  } else if (size_t colon = host.find(':'); colon != std::string_view::npos) {
    // Splits at the first colon: "localhost:80:80" leaves ":80:80", which fails the digit check.
    name = host.substr(0, colon);
    port = host.substr(colon);
  }
  if (!port.empty()) {
    if (port[0] != ':') return false;
    port.remove_prefix(1);
    if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return false;
    }
    // A port no listener can have (0, or above 65535) names no loopback service of ours.
    if (!port.empty() && !IsPortNumber(port)) return false;
  }
  auto lower = [](char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  };
  std::string lowered(name.size(), ' ');
  std::transform(name.begin(), name.end(), lowered.begin(), lower);
  return lowered == "127.0.0.1" || lowered == "localhost" || lowered == "[::1]";
}

}  // namespace core::host
