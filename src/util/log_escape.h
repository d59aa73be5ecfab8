// Text that comes from clients or disks (paths, names, tool output, request targets) written
// into a log or output line so that it stays on that one line and cannot drive the terminal:
// C0 controls, DEL, C1 controls, the bidirectional controls (U+202A-U+202E, U+2066-U+2069),
// the line and paragraph separators (U+2028, U+2029) and bytes that are not UTF-8 as "\xNN"
// (one per byte, so the escaped text names the original bytes exactly), a line break as "\n", a tab
// as "\t", and a backslash as "\\". Everything else passes unchanged, so ordinary text stays
// byte-identical. Pure functions; callable from any thread.
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <type_traits>

namespace core::util {

std::string EscapeLogText(std::string_view text);

// A text argument of a line, formatted escaped; the format's own text is never escaped.
// Holds a view: use it within the formatting call.
struct LogText {
  std::string_view text;
};

// The form a format argument of a log or output line takes: text-like values become LogText,
// everything else (numbers, booleans) passes as it is.
template <typename T>
decltype(auto) LogArg(const T& value) {
  if constexpr (std::is_same_v<T, char>) {
    return LogText{std::string_view(&value, 1)};
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return LogText{std::string_view(value)};
  } else {
    return (value);
  }
}

}  // namespace core::util

template <>
struct fmt::formatter<core::util::LogText> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(const core::util::LogText& t, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(core::util::EscapeLogText(t.text), ctx);
  }
};
