// The manifest's checks and the address rules, without the network.
#include <gtest/gtest.h>

#include "updatecheck/updatecheck.h"

namespace mq::updatecheck {
namespace {

// The manifest host and the release-page host differ on purpose of the rules: a redirect is held
// to the first, a release page to the second.
const ReleaseSite kSite{"https://raw.release.test/mq/mq/main/release.json", "release.test",
                        "/mq/mq/releases/"};

// Inserts its arguments without escaping. The extra text lands after the closing quote of the url
// value, so it must bring its own leading comma, as in ,"notes":"x".
std::string manifest(const std::string& version, const std::string& url,
                     const std::string& extra = "") {
  return R"({"schemaVersion":1,"version":")" + version + R"(","url":")" + url + "\"" + extra + "}";
}

// Runs whole bodies through ParseManifest. Most rows change one thing in an acceptable manifest,
// so that a wrong result points to one check.
TEST(ManifestTest, ChecksTheDocumentStrictly) {
  const std::string page = "https://release.test/mq/mq/releases/tag/v1.0.0";
  const std::string good = manifest("1.0.0", page);
  // Literal sizes: a limit computed from the constant would follow that constant anywhere.
  const std::string padded = good + std::string(32768 - good.size(), ' ');
  // The padding is white space, which is acceptable after the object; only the size check can
  // therefore refuse this body, and the 32768-byte one must pass.
  const std::string over = good + std::string(32769 - good.size(), ' ');
  struct Case {
    const char* name;
    std::string body;
    const char* error;  // null: accepted
  } cases[] = {
      {"plain", good, nullptr},
      {"with publishedAt", manifest("1.0.0", page, R"(,"publishedAt":"whenever")"), nullptr},
      {"keys in another case", R"({"SchemaVersion":1,"VERSION":"1.0.0","Url":")" + page + "\"}",
       nullptr},
      {"exactly the limit", padded, nullptr},
      {"one byte over the limit", over, "invalid manifest size"},
      {"extra key", manifest("1.0.0", page, R"(,"notes":"x")"), "invalid manifest: unknown key"},
      {"second object", good + "{}", "multiple manifest values"},
      {"trailing text", good + " x", "multiple manifest values"},
      {"trailing white space", good + " \r\n\t", nullptr},
      {"schema 2", R"({"schemaVersion":2,"version":"1.0.0","url":")" + page + "\"}",
       "invalid manifest"},
      {"no schema", R"({"version":"1.0.0","url":")" + page + "\"}", "invalid manifest"},
      {"schema as text", R"({"schemaVersion":"1","version":"1.0.0","url":")" + page + "\"}",
       "invalid manifest"},
      {"bad version", manifest("1.0", page), "invalid manifest"},
      {"version as number", R"({"schemaVersion":1,"version":1,"url":")" + page + "\"}",
       "invalid manifest"},
      {"array", "[]", "invalid manifest"},
      {"null", "null", "invalid manifest"},
      {"broken", R"({"schemaVersion":1,)", "invalid manifest"},
      {"empty", "", "invalid manifest"},
      {"string with braces", manifest("1.0.0", page, R"(,"publishedAt":"}{\"")"), nullptr},
      {"foreign release page", manifest("1.0.0", "https://evil.test/mq/mq/releases/tag/v1"),
       "invalid release url"},
      {"deep", R"({"publishedAt":)" + std::string(100, '[') + std::string(100, ']') + "}",
       "invalid manifest"},
  };
  // An accepted row must carry version "1.0.0" and the shared page address, because the loop
  // compares both. A new row with another version needs its own expectation.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Manifest> m = ParseManifest(c.body, kSite);
    if (c.error == nullptr) {
      // ASSERT leaves the test at once, so the value is not read from a failed result.
      ASSERT_TRUE(m.ok()) << m.error().Text();
      EXPECT_EQ(m->version, "1.0.0");
      EXPECT_EQ(m->url, page);
    } else {
      ASSERT_FALSE(m.ok());
      // Compares only the start, since wrapped errors may append detail. The short "invalid
      // manifest" thus also matches "invalid manifest: unknown key", and such a row does not prove
      // which check refused the body.
      EXPECT_TRUE(m.error().Text().starts_with(c.error)) << m.error().Text();
    }
  }
}

// Covers each part of the address in turn: scheme, host, port, user information, query, fragment,
// path prefix and segments. Host and scheme may differ in case. "/mq/mq/releases" fails because
// the configured path ends in a slash, and "%zz" because it is no valid escape.
TEST(ManifestTest, ReleasePageMustBeHttpsUnderTheReleasesPath) {
  struct Case {
    const char* url;
    bool ok;
  } cases[] = {
      {"https://release.test/mq/mq/releases/tag/v1.0.0", true},
      {"https://RELEASE.test/mq/mq/releases/tag/v1.0.0", true},
      {"HTTPS://release.test/mq/mq/releases/", true},
      {"https://release.test/mq/mq/releases/tag/v1.0.0-rc.1%2Bx", true},
      {"http://release.test/mq/mq/releases/tag/v1", false},
      {"https://evil.test/mq/mq/releases/tag/v1", false},
      {"https://release.test.evil.test/mq/mq/releases/tag/v1", false},
      {"https://release.test:443/mq/mq/releases/tag/v1", false},
      {"https://user@release.test/mq/mq/releases/tag/v1", false},
      {"https://evil.test@release.test/mq/mq/releases/tag/v1", false},
      {"https://release.test/mq/mq/releases/tag/v1?x=1", false},
      {"https://release.test/mq/mq/releases/tag/v1?", false},
      {"https://release.test/mq/mq/releases/tag/v1#top", false},
      {"https://release.test/mq/mq/releases", false},
      {"https://release.test/mq/other/releases/tag/v1", false},
      {"https://release.test/mq/mq/releases/../../other/x", false},
      {"https://release.test/mq/mq/releases/./tag", false},
      {"https://release.test/mq/mq/releases/%2e%2e/%2E%2E/x", false},
      {"https://release.test/mq/mq/releases/.%2E/x", false},
      {"https://release.test/mq/mq/releases/%2e", false},
      {"https://release.test/mq/mq/releases/..", false},
      {"https://release.test/mq/mq/releases/tag\\..\\..\\x", false},
      {"https://release.test/mq/mq/releases/tag/%5C..", false},
      {"https://release.test/mq/mq/releases/tag/%zz", false},
      {"https://release.test/mq/mq/releases/tag/v 1", false},
      {"https://release.test/mq/mq/releases/tag/\x01", false},
      {"https:/release.test/mq/mq/releases/tag/v1", false},
      {"//release.test/mq/mq/releases/tag/v1", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ValidateReleaseUrl(c.url, kSite).ok(), c.ok) << c.url;
  }
  // An address that would pass with kSite must fail when the settings are empty, so a build
  // without settings accepts no release page.
  EXPECT_FALSE(ValidateReleaseUrl("https://release.test/mq/mq/releases/x", ReleaseSite{}).ok());
}

// The source is compared as a whole string, while a redirect is compared by its parts. An
// upper-case host is therefore refused as a source but accepted in a redirect.
TEST(ManifestTest, SourceAndRedirectRules) {
  EXPECT_TRUE(ValidateSource(kSite.manifestUrl, kSite).ok());
  EXPECT_FALSE(ValidateSource(kSite.manifestUrl + "?x", kSite).ok());
  EXPECT_FALSE(ValidateSource("https://RAW.release.test/mq/mq/main/release.json", kSite).ok());
  // Both sides are empty and equal here, so only the explicit test for an empty setting can refuse
  // the pair.
  EXPECT_FALSE(ValidateSource("", ReleaseSite{}).ok());

  const std::string host = "raw.release.test";
  EXPECT_TRUE(SafeRedirect(host, "https://raw.release.test/a", 1));
  // The second hop is the last one allowed; the changed port and letter case must not matter.
  EXPECT_TRUE(SafeRedirect(host, "https://RAW.release.test:8443/b", 2));
  // Host and scheme are right, so the hop number alone causes the refusal.
  EXPECT_FALSE(SafeRedirect(host, "https://raw.release.test/c", 3));
  EXPECT_FALSE(SafeRedirect(host, "http://raw.release.test/a", 1));
  EXPECT_FALSE(SafeRedirect(host, "https://release.test/a", 1));
  // Catches a comparison by prefix: the wanted host is only the beginning of this one.
  EXPECT_FALSE(SafeRedirect(host, "https://raw.release.test.evil.test/a", 1));
  // Here the wanted name stands before the "@", so it is user information and the real host is
  // "evil.test".
  EXPECT_FALSE(SafeRedirect(host, "https://raw.release.test@evil.test/a", 1));
}

// Compares the dumped text exactly, so key order and omitted keys are checked as well as values.
TEST(StateTest, JsonLeavesOutEmptyFieldsAndWritesTheZeroTime) {
  State idle{"idle", "0.2.0-dev", "", "", std::nullopt};
  EXPECT_EQ(ToJson(idle).dump(),
            R"({"status":"idle","currentVersion":"0.2.0-dev","checkedAt":"0001-01-01T00:00:00Z"})");
  State available{"available", "0.2.0-dev", "0.3.0", "https://r/x",
                  WallTime(std::chrono::seconds(1767225600))};
  EXPECT_EQ(ToJson(available).dump(),
            R"({"status":"available","currentVersion":"0.2.0-dev","latestVersion":"0.3.0",)"
            R"("url":"https://r/x","checkedAt":"2026-01-01T00:00:00Z"})");
}

}  // namespace
}  // namespace mq::updatecheck
