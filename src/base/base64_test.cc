/*
 * Checks Base64Encode and Base64Decode against fixed pairs in both directions, then against texts
 * the decoder must refuse.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

namespace mq {
namespace {

TEST(Base64Test, EncodesAndDecodesWithEachPaddingLength) {
  struct Case {
    std::string_view bytes, text;
  };
  const Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"riot:pa55", "cmlvdDpwYTU1"},
      {"\xfb\xff", "+/8="},  // the two non-alphanumeric letters of the standard alphabet
      {std::string_view("\0\0\0", 3), "AAAA"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Base64Encode(c.bytes), c.text);
    Result<std::string> back = Base64Decode(c.text);
    ASSERT_TRUE(back.ok()) << c.text << ": " << back.error().Text();
    EXPECT_EQ(*back, c.bytes) << c.text;
  }
}

TEST(Base64Test, DecodeRejectsMalformedText) {
  // "Zg==Zg==" has a legal length but padding in the middle. In "Z===" only the last two signs
  // count as padding, so the "=" at index 1 fails the alphabet check.
  for (std::string_view bad : {"Zg", "Zg=", "Zm9", "Z===", "====", "Zg==Zg==", "Zm9v\n", "Zm 9",
                               "Zm-_", "Zm9v=", "Zg=a"}) {
    EXPECT_FALSE(Base64Decode(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace mq
