/*
 * Checks the digests against known answers, and RandomBytes by its properties because its output
 * cannot be predicted. The digest tests loop over tables of inputs and expected hex, so a new
 * vector needs only a new row.
 */
#include "base/crypto.h"

#include <gtest/gtest.h>

namespace mq {
namespace {

TEST(CryptoTest, Sha256MatchesPublishedVectors) {
  struct Case {
    std::string data;
    const char* hex;
  };
  // The lengths matter: SHA-256 works in 64-byte blocks and padding takes at least 9 bytes, so the
  // 56-byte text spills into a second block (56 + 9 = 65). The million-byte row runs through many
  // blocks.
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  // Only the first 20 characters label a failure, which keeps the million-byte input out of the
  // log.
  for (const Case& c : cases) EXPECT_EQ(Sha256Hex(c.data), c.hex) << c.data.substr(0, 20);
}

// RFC 4231 test cases 1-4, 6 and 7 (case 5 checks a truncated output).
TEST(CryptoTest, HmacSha256MatchesRfc4231) {
  std::string key4;
  // Yields the 25 bytes 0x01 to 0x19.
  for (int i = 1; i <= 25; ++i) key4.push_back(static_cast<char>(i));
  struct Case {
    const char* name;
    std::string key, data;
    const char* hex;
  };
  const Case cases[] = {
      {"1", std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"2", "Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"3", std::string(20, '\xaa'), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {"4", key4, std::string(50, '\xcd'),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {"6", std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"7", std::string(131, '\xaa'),
       "This is a test using a larger than block-size key and a larger than block-size data. "
       "The key needs to be hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const Case& c : cases) EXPECT_EQ(HmacSha256Hex(c.key, c.data), c.hex) << "case " << c.name;
  // An empty key takes the branch that substitutes a non-null pointer. Only the length is checked:
  // 32 bytes make 64 digits.
  EXPECT_EQ(HmacSha256Hex("", "").size(), 64u);
}

TEST(CryptoTest, RandomBytesHaveTheAskedLengthAndDiffer) {
  Result<std::string> a = RandomBytes(32);
  Result<std::string> b = RandomBytes(32);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->size(), 32u);
  // Two independent 32-byte draws coincide with probability 2^-256, so equality means the
  // generator is broken.
  EXPECT_NE(*a, *b);
  // Zero bytes is a valid request that yields an empty string, not an error.
  Result<std::string> none = RandomBytes(0);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace mq
