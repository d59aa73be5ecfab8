/*
 * Checks the Host rule against a table of values, from plain loopback names to lookalike domains,
 * other addresses and broken ports.
 */
#include "host/host_check.h"

#include <gtest/gtest.h>

namespace core::host {
namespace {

TEST(HostCheckTest, AcceptsOnlyLoopbackNamesWithAnyPort) {
  struct Case {
    const char* host;
    bool allowed;
  };
  const Case cases[] = {
      {"127.0.0.1", true},
      {"127.0.0.1:8080", true},
      {"localhost", true},
      {"localhost:1", true},
      {"LocalHost:8080", true},
      {"[::1]", true},
      {"[::1]:8080", true},
      {"localhost:", true},  // an empty port is still the default port
      {"evil.com", false},
      {"evil.com:8080", false},
      {"localhost.evil.com", false},
      {"127.0.0.1.nip.io", false},
      {"127.0.0.2", false},
      {"127.1", false},
      {"0.0.0.0", false},
      {"[::2]:80", false},
      {"[::1", false},
      {"[::1]x", false},
      {"localhost:80:80", false},
      {"localhost:8o", false},
      {"localhost:65535", true},
      {"localhost:00080", true},
      {"localhost:0", false},
      {"127.0.0.1:65536", false},
      {"[::1]:99999999999999999999", false},
      {"127.0.0.1:8080@evil.com", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsLoopbackHost(c.host), c.allowed) << c.host;
}

}  // namespace
}  // namespace core::host
