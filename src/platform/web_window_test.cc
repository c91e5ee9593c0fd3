/*
 * Runs ExternalAllowed over a table of addresses and expected answers, then once with an empty
 * host list.
 */
#include "platform/web_window.h"

#include <gtest/gtest.h>

namespace mq::platform {
namespace {

TEST(ExternalAllowedTest, OnlyHttpsToListedHosts) {
  const std::vector<std::string> hosts = {"guides.example.com", "releases.example.org"};
  struct Case {
    std::string url;
    bool want;
  };
  // guides.example.com.evil.net only starts with a listed name and fails because the whole host is
  // compared; 99999 has an accepted length but exceeds 65535.
  const Case cases[] = {
      {"https://guides.example.com/champion/1", true},
      {"HTTPS://Guides.Example.COM", true},
      {"https://releases.example.org:443/v1?x=1#n", true},
      {"http://guides.example.com/", false},
      {"https://evil.example.net/", false},
      {"https://guides.example.com.evil.net/", false},
      {"https://user:pw@guides.example.com/", false},
      {"https://evil.net\\@guides.example.com/", false},
      {"https://guides.example.com:99999/", false},
      {"https://guides.example.com:/", false},
      {"https://guides.example.com /", false},
      {"https:///path", false},
      {"javascript:alert(1)", false},
      {"marrowquill://app/", false},
      {"", false},
  };
  for (const Case& c : cases) {
    // Adds the address to a failure's message, as all rows share one check.
    SCOPED_TRACE(c.url);
    EXPECT_EQ(ExternalAllowed(c.url, hosts), c.want);
  }
  // With no hosts listed, even a well-formed address is refused.
  EXPECT_FALSE(ExternalAllowed("https://guides.example.com/", {}));
}

}  // namespace
}  // namespace mq::platform
