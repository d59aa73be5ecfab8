/*
 * Walks a query string pair by pair and decodes only the value of the first pair whose name
 * matches.
 */
#include "host/url_query.h"

#include <optional>

#include "util/percent_encoding.h"

namespace core::host {

QueryValue FindQueryValue(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const size_t eq = pair.find('=');
    // Names are compared undecoded. Without '=' the whole pair is the name, so "a" gives a
    // present, empty value.
    if (pair.substr(0, eq) != name) continue;
    std::optional<std::string> value = util::PercentDecode(
        eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    // A broken escape ends the search, even if the name occurs again later.
    if (!value) return {true, false, {}};
    return {true, true, std::move(*value)};
  }
  return {};
}

}  // namespace core::host
