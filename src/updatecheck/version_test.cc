/*
 * Checks version parsing and precedence through the public ParseVersion and Newer, using tables of
 * literal versions.
 */
#include <gtest/gtest.h>

#include "updatecheck/updatecheck.h"

namespace mq::updatecheck {
namespace {

// The two core numbers around 18446744073709551615 pin the uint64_t limit from both sides. White
// space is accepted around a version but not inside it, as "1.2.3 -rc" shows.
TEST(VersionTest, ParsesSemanticVersions) {
  for (const char* ok : {"1.2.3", "0.0.0", "v0.3.0", " 1.2.3\n", "1.2.3-alpha.1", "1.2.3-0.a-b",
                         "1.2.3+build.01", "1.2.3-rc.1+x..y", "18446744073709551615.0.0"}) {
    EXPECT_TRUE(ParseVersion(ok).has_value()) << ok;
  }
  for (const char* bad : {"1.2", "01.2.3", "1.02.3", "1.2.3-", "1.2.3-01", "1.2.3-a..b", "V1.2.3",
                          "vv1.2.3", "1.2.3.4", "1..3", "", "1.2.x", "1.2.3-a_b",
                          "18446744073709551616.0.0", "-1.2.3", "1.2.3 -rc"}) {
    EXPECT_FALSE(ParseVersion(bad).has_value()) << bad;
  }
}

// The list must stay in strictly ascending order, because the loops derive each expected answer
// from the positions.
TEST(VersionTest, PrecedenceFollowsSemanticVersioning) {
  const char* ordered[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                           "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                           "1.0.0-rc.1",  "1.0.0",         "1.0.1",
                           "1.1.0",       "2.0.0"};
  const size_t n = std::size(ordered);
  // Compares each pair in both directions and each entry with itself, so an equal version must not
  // count as newer.
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = 0; j < n; ++j) {
      EXPECT_EQ(Newer(ordered[j], ordered[i]), j > i) << ordered[j] << " vs " << ordered[i];
    }
  }
  // Build metadata does not affect the order, an unreadable side gives false, and the twenty-digit
  // identifier, too large for uint64_t, must still rank above 9.
  struct Case {
    const char* candidate;
    const char* current;
    bool newer;
  } cases[] = {
      {"0.2.0", "0.2.0-dev", true},
      {"0.2.0-dev", "0.2.0-dev", false},
      {"v0.3.0", "0.2.0-dev", true},
      {"0.1.9", "0.2.0-dev", false},
      {"1.2.3+b", "1.2.3", false},
      {"1.2.3", "1.2.3+b", false},
      {"bogus", "0.0.1", false},
      {"1.0.0", "bogus", false},
      {"1.0.0-99999999999999999999", "1.0.0-9", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Newer(c.candidate, c.current), c.newer) << c.candidate << " vs " << c.current;
  }
}

}  // namespace
}  // namespace mq::updatecheck
