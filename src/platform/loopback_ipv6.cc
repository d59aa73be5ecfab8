/*
 * Walks the system's interface address list until an IPv6 entry on an interface that is up proves
 * to be ::1.
 */
#include "platform/loopback_ipv6.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace core::platform {

bool HasIPv6Loopback() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  bool found = false;
  for (const ifaddrs* i = list; i != nullptr && !found; i = i->ifa_next) {
    // An interface without an address has a null ifa_addr.
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET6) continue;
    if ((i->ifa_flags & IFF_UP) == 0) continue;
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
    // `in6` points into the list, so the answer is taken before the list is freed.
    found = IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
  }
  ::freeifaddrs(list);
  return found;
}

}  // namespace core::platform
