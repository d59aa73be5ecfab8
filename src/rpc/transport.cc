#include "rpc/transport.h"

#include <algorithm>
#include <cctype>

namespace core::rpc {

const std::string* FindHeader(const Headers& headers, std::string_view name) {
  auto sameName = [name](const Header& h) {
    return std::equal(h.name.begin(), h.name.end(), name.begin(), name.end(), [](char a, char b) {
      return std::tolower(static_cast<unsigned char>(a)) ==
             std::tolower(static_cast<unsigned char>(b));
    });
  };
  auto it = std::find_if(headers.begin(), headers.end(), sameName);
  return it == headers.end() ? nullptr : &it->value;
}

}  // namespace core::rpc
