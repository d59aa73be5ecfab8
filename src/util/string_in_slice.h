// Whether a text is one of a list, compared byte for byte and with case. No state.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace core::util {

// True when some element of `list` equals `a`; stops at the first equal one. An empty list
// gives false.
bool StringInSlice(std::string_view a, std::span<const std::string> list);
bool StringInSlice(std::string_view a, std::span<const std::string_view> list);
bool StringInSlice(std::string_view a, std::initializer_list<std::string_view> list);

}  // namespace core::util
