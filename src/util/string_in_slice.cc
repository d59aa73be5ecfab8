/*
 * Searches a list from front to back for an equal text; the braced-list form forwards to the
 * string_view one.
 */
#include "util/string_in_slice.h"

#include <algorithm>

namespace core::util {

bool StringInSlice(std::string_view a, std::span<const std::string> list) {
  return std::any_of(list.begin(), list.end(), [a](const std::string& s) { return s == a; });
}

bool StringInSlice(std::string_view a, std::span<const std::string_view> list) {
  return std::find(list.begin(), list.end(), a) != list.end();
}

bool StringInSlice(std::string_view a, std::initializer_list<std::string_view> list) {
  // The span only points into the list's array, which outlives this call.
  return StringInSlice(a, std::span<const std::string_view>(list.begin(), list.size()));
}

}  // namespace core::util
