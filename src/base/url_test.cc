/*
 * Tests the URL helpers with tables of raw and encoded text. The path tests separate the function
 * that escapes any input from the one that may refuse it, including path steps hidden behind
 * percent escapes. The rest covers malformed escapes in both decoders and the order, escaping and
 * splitting of query parameters.
 */
#include "base/url.h"

#include <gtest/gtest.h>

namespace mq {
namespace {

TEST(UrlTest, EscapePathSegmentKeepsOneSegment) {
  struct Case {
    std::string_view raw, escaped;
  };
  const Case cases[] = {
      {"..", "%2E%2E"},
      {".", "%2E"},
      {"...", "..."},  // not a path step
      {"a/b", "a%2Fb"},
      {"%2e%2e", "%252e%252e"},
      {"\xE5\x90\x8D\xE5\xAD\x97", "%E5%90%8D%E5%AD%97"},
      {"a b+c?d#e&f=g;h", "a%20b%2Bc%3Fd%23e%26f%3Dg%3Bh"},
      {"a\\b", "a%5Cb"},
      {"0af3c7e2-91d4-5b6e-a3f1-Xyz_~.", "0af3c7e2-91d4-5b6e-a3f1-Xyz_~."},
      {"", ""},
  };
  for (const Case& c : cases) {
    std::string escaped = EscapePathSegment(c.raw);
    EXPECT_EQ(escaped, c.escaped) << c.raw;
    // Decoding once must undo escaping once. The "%2e%2e" row depends on this: it is written
    // "%252e%252e" and comes back as the text "%2e%2e", not as "..".
    Result<std::string> back = UnescapePathSegment(escaped);
    ASSERT_TRUE(back.ok()) << c.raw;
    EXPECT_EQ(*back, c.raw);
  }
}

TEST(UrlTest, PathSegmentRefusesPathStepsRawOrEscaped) {
  struct Case {
    std::string_view raw;
    const char* escaped;  // null: refused
  };
  // "%2E." mixes an escaped and a plain dot and is still "..". "%41" is accepted, but its percent
  // sign is escaped again because the text is taken literally.
  const Case cases[] = {
      {"", nullptr},
      {".", nullptr},
      {"..", nullptr},
      {"a/b", nullptr},
      {"/", nullptr},
      {"%2e%2e", nullptr},
      {"%2E.", nullptr},
      {"%2e", nullptr},
      {"a%2Fb", nullptr},
      {"%2f", nullptr},
      {"abc-123", "abc-123"},
      {"...", "..."},
      {"\xE5\x90\x8D", "%E5%90%8D"},
      {"100%", "100%25"},  // not an escape at all: used as text
      {"%41", "%2541"},
  };
  for (const Case& c : cases) {
    Result<std::string> got = PathSegment(c.raw);
    if (c.escaped == nullptr) {
      EXPECT_FALSE(got.ok()) << c.raw;
    } else {
      ASSERT_TRUE(got.ok()) << c.raw;
      EXPECT_EQ(*got, c.escaped);
    }
  }
}

TEST(UrlTest, UnescapeRejectsMalformedEscapes) {
  // Lower-case hex digits are accepted although the encoder writes upper case, and "+" stays as it
  // is in a path.
  EXPECT_EQ(UnescapePathSegment("a%2Fb%c3%a9+").value(), "a/b\xC3\xA9+");
  // Covers an escape cut off at each length and a bad digit in either place; both decoders must
  // refuse all of them.
  for (std::string_view bad : {"%", "%4", "a%zz", "%g0", "ab%"}) {
    EXPECT_FALSE(UnescapePathSegment(bad).ok()) << bad;
    EXPECT_FALSE(QueryUnescape(bad).ok()) << bad;
  }
  EXPECT_EQ(QueryUnescape("a+b%2B").value(), "a b+");
}

TEST(UrlTest, QueryEncodingSortsKeysAndEscapes) {
  EXPECT_EQ(EncodeQuery({{"startIndex", "40"}, {"count", "20"}}), "count=20&startIndex=40");
  EXPECT_EQ(EncodeQuery({{"tag", "q_2400"}, {"startIndex", "20"}, {"count", "20"}}),
            "count=20&startIndex=20&tag=q_2400");
  // The values of "a" stay in the order given, y before x, which a sort by value or an unstable
  // one could change.
  EXPECT_EQ(EncodeQuery({{"b", "2"}, {"a", "y"}, {"a", "x"}}), "a=y&a=x&b=2");
  EXPECT_EQ(EncodeQuery({{"k y", "a b&c=d/\xC3\xA9"}}), "k+y=a+b%26c%3Dd%2F%C3%A9");
  EXPECT_EQ(EncodeQuery({}), "");

  // One string holds a doubled "&", an escape in a value, a key without "=", and a "+" next to an
  // escaped "&" that must not split its pair.
  Result<QueryParams> parsed = ParseQuery("count=20&&tag=q%5F1&flag&k+y=a+b%26c");
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(*parsed,
            (QueryParams{{"count", "20"}, {"tag", "q_1"}, {"flag", ""}, {"k y", "a b&c"}}));
  EXPECT_FALSE(ParseQuery("a=1&b=%zz").ok());
}

}  // namespace
}  // namespace mq
