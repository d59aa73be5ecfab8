#include "util/uuid.h"

#include <uuid/uuid.h>

namespace core::util {

std::string NewUuid() {
  uuid_t id;
  // Random, not time-based: concurrent runs in one folder must never meet, and the name
  // must not reveal the host's MAC address.
  uuid_generate_random(id);
  char text[37];
  uuid_unparse_lower(id, text);
  return std::string(text, 36);
}

}  // namespace core::util
