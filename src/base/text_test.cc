/*
 * Pins down the text helpers with tables of byte strings, mostly written as hex escapes so that
 * the exact UTF-8 is visible. Most tests run one loop over a local Case table and print the case
 * name on failure; single expectations after the loop cover what does not fit the table. Broken
 * input gets as much attention as valid text, because each helper has its own rule for invalid
 * bytes: replaced, kept, or matched only with themselves.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <set>

namespace mq {
namespace {

TEST(TextTest, ValidUtf8RejectsMalformedSequences) {
  struct Case {
    const char* name;
    std::string_view text;
    bool valid;
  };
  // The embedded NUL case passes its length of 3, since a string_view made from a plain literal
  // would stop at the NUL and test just "a".
  const Case cases[] = {
      {"ascii", "plain", true},
      {"multi-byte", "\xE2\x82\xAC \xF0\x9F\x98\x80 \xE5\x90\x8D", true},
      {"literal replacement char", "\xEF\xBF\xBD", true},
      {"embedded NUL", std::string_view("a\0b", 3), true},
      {"overlong NUL", "\xC0\x80", false},
      {"overlong slash", "\xE0\x80\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"past U+10FFFF", "\xF4\x90\x80\x80", false},
      {"truncated at end", "ok\xE2\x82", false},
      {"lone continuation", "\x80", false},
      {"invalid lead", "\xFF", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ValidUtf8(c.text), c.valid) << c.name;
}

TEST(TextTest, DecodingReplacesEachInvalidByte) {
  EXPECT_EQ(DecodeUtf8("a\xE2\x82\xAC\xF0\x9F\x98\x80"), U"a\u20AC\U0001F600");
  // A truncated sequence is two invalid bytes, as a Go decoder reads it.
  EXPECT_EQ(DecodeUtf8("a\xE2\x82"), U"a\uFFFD\uFFFD");
  // The literals are split before "b" because a hex escape swallows every hex digit that follows,
  // and "b" is one. ED A0 80 would encode a surrogate, so none of its three bytes is valid and
  // three replacement characters come out.
  EXPECT_EQ(ToValidUtf8("a\xFF"
                        "b\xED\xA0\x80"),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(ToValidUtf8("\xE5\x90\x8D"), "\xE5\x90\x8D");

  // Decoding can start in the middle of a string: position 1 is the lead byte of a four-byte
  // sequence, so size is 4 and the next call would start at 5.
  DecodedRune r = DecodeRune("x\xF0\x9F\x98\x80", 1);
  EXPECT_EQ(r.rune, U'\U0001F600');
  EXPECT_EQ(r.size, 4u);
  EXPECT_TRUE(r.valid);
  // EF BF is the start of U+FFFD itself with its last byte cut off, which must count as invalid
  // and not as a literal replacement character.
  EXPECT_FALSE(DecodeRune("\xEF\xBF", 0).valid);
  EXPECT_EQ(DecodeRune("abc", 3).size, 0u);

  std::string out;
  // The surrogate and the value just past the Unicode range each append EF BF BD, so the output
  // stays valid UTF-8. U+00E9 then follows as C3 A9.
  AppendUtf8(out, 0xD800);
  AppendUtf8(out, 0x110000);
  AppendUtf8(out, U'\u00E9');
  EXPECT_EQ(out, "\xEF\xBF\xBD\xEF\xBF\xBD\xC3\xA9");
}

TEST(TextTest, EqualFoldUsesSimpleUnicodeFolding) {
  struct Case {
    const char* name;
    std::string_view a, b;
    bool equal;
  };
  const Case cases[] = {
      {"ascii", "PUUID-abc", "puuid-ABC", true},
      {"kelvin sign vs k", "\xE2\x84\xAA", "k", true},
      {"kelvin sign vs K",
       "\xE2\x84\xAA"
       "elvin",
       "KELVIN", true},
      {"latin-1 umlauts", "\xC3\x84\xC3\x96\xC3\x9C", "\xC3\xA4\xC3\xB6\xC3\xBC", true},
      {"cyrillic", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82",
       "\xD0\x9F\xD0\xA0\xD0\x98\xD0\x92\xD0\x95\xD0\xA2", true},
      {"greek final sigma", "\xCF\x82", "\xCE\xA3", true},
      {"long s", "\xC5\xBF", "S", true},
      {"sharp s is not ss (no full folding)",
       "Stra\xC3\x9F"
       "e",
       "STRASSE", false},
      {"dotted capital I is not i", "\xC4\xB0", "i", false},
      {"CJK unchanged", "\xE5\x90\x8D", "\xE5\x90\x8D", true},
      {"different letters", "abc", "abd", false},
      {"prefix", "abc", "abcd", false},
      {"same invalid byte", "a\xFF", "A\xFF", true},
      {"different invalid bytes", "\xFF", "\xFE", false},
      {"invalid byte vs replacement char", "\xFF", "\xEF\xBF\xBD", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EqualFold(c.a, c.b), c.equal) << c.name;
    // Folding equality has to be symmetric, so each pair is also tried in reverse.
    EXPECT_EQ(EqualFold(c.b, c.a), c.equal) << c.name << " (swapped)";
    // On valid text EqualFold must agree with comparing two folded copies. Pairs with invalid
    // bytes are checked through EqualFold alone.
    if (ValidUtf8(c.a) && ValidUtf8(c.b)) {
      EXPECT_EQ(FoldCase(c.a) == FoldCase(c.b), c.equal) << c.name << " (FoldCase)";
    }
  }
  // The result can be shorter than the input: the three-byte KELVIN SIGN becomes the one-byte "k",
  // while FF passes through unchanged.
  EXPECT_EQ(FoldCase("K\xE2\x84\xAA\xC3\x84x\xFF"), "kk\xC3\xA4x\xFF");
}

TEST(TextTest, TrimSpaceRemovesUnicodeSpaceZeroWidthSpaceAndBom) {
  struct Case {
    const char* name;
    std::string_view in, out;
  };
  const Case cases[] = {
      {"ascii", " \t name\r\n", "name"},
      {"zero width space and BOM",
       "\xE2\x80\x8B"
       "abc"
       "\xEF\xBB\xBF",
       "abc"},
      {"BOM first", "\xEF\xBB\xBF\xE2\x80\x8B name", "name"},
      {"no-break space",
       "\xC2\xA0"
       "abc"
       "\xC2\xA0",
       "abc"},
      {"ideographic space and NEL",
       "\xE3\x80\x80"
       "x"
       "\xC2\x85",
       "x"},
      {"inner spaces kept",
       "\xE2\x80\x8B"
       "a \xE2\x80\x8B b"
       "\xC2\xA0",
       "a \xE2\x80\x8B b"},
      {"only trimmable", " \xE2\x80\x8B\xEF\xBB\xBF\xC2\xA0", ""},
      {"empty", "", ""},
      {"bidi marks are not space",
       "\xE2\x80\x8E"
       "a",
       "\xE2\x80\x8E"
       "a"},
      {"invalid bytes are not trimmed", " \xFF ", "\xFF"},
  };
  for (const Case& c : cases) EXPECT_EQ(TrimSpace(c.in), c.out) << c.name;

  // The white-space-only trim keeps the zero width space and the byte order mark.
  EXPECT_EQ(TrimWhiteSpace(" \u00A0a b\u3000"), "a b");
  // The zero width space shields nothing but itself: both outer spaces go and the trim stops at it
  // from either side.
  EXPECT_EQ(TrimWhiteSpace(" \u200B "), "\u200B");
  EXPECT_EQ(TrimWhiteSpace("\uFEFFx\t"), "\uFEFFx");
  EXPECT_EQ(TrimWhiteSpace(" \xFF "), "\xFF");
}

TEST(TextTest, BidiMarksAreExactlyTheFormattingMarks) {
  std::set<char32_t> expected = {0x061C, 0x200E, 0x200F};
  for (char32_t c = 0x202A; c <= 0x202E; ++c) expected.insert(c);
  for (char32_t c = 0x2066; c <= 0x2069; ++c) expected.insert(c);
  std::set<char32_t> found;
  // Walks the whole code point range, surrogates included, so one mark too many fails as surely as
  // one missing.
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (IsBidiMark(c)) found.insert(c);
  }
  EXPECT_EQ(found, expected);

  // Removes U+202E, U+2069, U+061C and U+200F, one from each group of marks, and turns the
  // trailing FF into U+FFFD.
  EXPECT_EQ(RemoveBidiMarks("\xE2\x80\xAE"
                            "Name\xE2\x81\xA9#\xD8\x9C"
                            "EUW\xE2\x80\x8F\xFF"),
            "Name#EUW\xEF\xBF\xBD");
  // A mark between the pieces of a broken sequence must not join them into a new mark.
  const std::string joined = RemoveBidiMarks("\xE2\x80\xE2\x80\x8E\x8E");
  // The input is E2 80, then the whole mark E2 80 8E, then 8E. If the broken bytes were kept,
  // cutting out the middle would leave E2 80 8E, a new mark; with each of them replaced, three
  // U+FFFD remain.
  EXPECT_EQ(joined.find("\xE2\x80\x8E"), std::string::npos);
  EXPECT_EQ(RemoveBidiMarks(joined), joined);
  EXPECT_TRUE(ValidUtf8(joined));
}

TEST(TextTest, IsSpaceFollowsWhiteSpaceProperty) {
  for (char32_t c : {U' ', U'\t', U'\n', U'\v', U'\f', U'\r', U'\u0085', U'\u00A0', U'\u2028',
                     U'\u3000', U'\u2009'}) {
    EXPECT_TRUE(IsSpace(c)) << static_cast<uint32_t>(c);
  }
  // Near misses: the zero width space and the byte order mark are trimmed by TrimSpace yet are not
  // white space by this test.
  for (char32_t c : {U'a', U'\u200B', U'\uFEFF', U'\u200E', U'\0'}) {
    EXPECT_FALSE(IsSpace(c)) << static_cast<uint32_t>(c);
  }
}

}  // namespace
}  // namespace mq
