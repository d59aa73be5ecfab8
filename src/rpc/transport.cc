/*
 * Finds a header by scanning the list in order with a case-blind name comparison.
 */
#include "rpc/transport.h"

#include <algorithm>
#include <cctype>

namespace core::rpc {

bool SameHeaderName(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    // tolower is undefined for negative char values, hence the casts.
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

const std::string* FindHeader(const Headers& headers, std::string_view name) {
  auto it = std::find_if(headers.begin(), headers.end(),
                         [name](const Header& h) { return SameHeaderName(h.name, name); });
  // Points into `headers`, so it dangles once that list changes or dies.
  return it == headers.end() ? nullptr : &it->value;
}

}  // namespace core::rpc
