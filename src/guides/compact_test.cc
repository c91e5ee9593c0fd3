/*
 * Pins the compact decoder from outside, through the dumped JSON of what it returns and the error
 * text it fails with. One table drives accepted and refused texts through the same loop. A second
 * test builds inputs by formula and sets the largest accepted one next to one that is a single
 * level, item or byte larger, so a bound that moves by one in either direction fails.
 */
#include "guides/compact.h"

#include <gtest/gtest.h>

#include <string>

namespace mq::guides {
namespace {

// Each case: compact text and the JSON it decodes to, or "" when the decode must fail with
// the malformed-structure text.
struct Case {
  const char* name;
  std::string text;
  // Compared byte for byte with dump(). Numbers decode to floating point, so 1 is expected as 1.0,
  // and object keys come out in ascending byte order rather than schema order.
  const char* want;
};

TEST(CompactTest, DecodesTheFormatAndRefusesMalformedText) {
  const Case cases[] = {
      {"schema calls in a list", "class Opt: ids, play\n[Opt([1, 2], 120), Opt([], -3)]",
       R"([{"ids":[1.0,2.0],"play":120.0},{"ids":[],"play":-3.0}])"},
      {"no schema line: the whole text is the body",
       "[1, \"a\", null, None, true, True, false, False]",
       R"([1.0,"a",null,null,true,true,false,false])"},
      {"nested schemas, CRLF lines and odd spacing",
       "class Root:data\r\nclass Data :  core_items , skills\r\nRoot(Data([1.5e2], \"QWE\"))\r\n",
       R"({"data":{"core_items":[150.0],"skills":"QWE"}})"},
      {"lines before the last schema line are ignored", "noise ((\nclass A: x\nA(1)",
       R"({"x":1.0})"},
      {"a later schema of the same name replaces the earlier", "class A: x\nclass A: y, z\nA(1, 2)",
       R"({"y":1.0,"z":2.0})"},
      {"trailing comma in a list", "[1, 2,]", "[1.0,2.0]"},
      {"empty list", "[]", "[]"},
      {"negation of a negation", "- -3", "3.0"},
      {"number forms", "[0, 7.25, .5, 5., 1E3, 2e-2]", "[0.0,7.25,0.5,5.0,1000.0,0.02]"},
      {"escapes", R"("\a\b\f\n\r\t\v\\\"\101\x42\u4e2d\U0001F600")",
       "\"\\u0007\\b\\f\\n\\r\\t\\u000b\\\\\\\"AB中😀\""},
      {"a byte escape that breaks UTF-8 reads as U+FFFD", R"("\xff")", "\"\xEF\xBF\xBD\""},
      {"unicode identifiers name schemas", "class 攻略_1: 值\n攻略_1(\"中\")", R"({"值":"中"})"},
      {"broken UTF-8 in a field name reads as U+FFFD", "class A: a\xa2" "b\nA(1)",
       "{\"a\xEF\xBF\xBD" "b\":1.0}"},
      {"a schema with the same field twice keeps the last", "class A: x, x\nA(1, 2)",
       R"({"x":2.0})"},
      // Failures.
      {"one value too few for the schema", "class A: x, y\nA(1)", ""},
      {"one value too many for the schema", "class A: x, y\nA(1, 2, 3)", ""},
      {"trailing comma in a schema call", "class A: x\nA(1,)", ""},
      {"two list values without a comma", "[1 2]", ""},
      {"unknown identifier", "nil", ""},
      {"schema without a parenthesis", "class A: x\nA 1", ""},
      {"schema line without a colon", "class A x\nA(1)", ""},
      {"negated text", "-\"a\"", ""},
      {"text over a line end", "\"a\nb\"", ""},
      {"unterminated text", "\"abc", ""},
      {"bad escape", R"("\q")", ""},
      {"single-quote escape", R"("\'")", ""},
      {"octal escape above a byte", R"("\400")", ""},
      {"short hex escape", R"("\x4")", ""},
      {"surrogate escape", R"("\ud800")", ""},
      {"escape past the last code point", R"("\U00110000")", ""},
      {"exponent without digits", "1e", ""},
      {"number out of range", "1e999", ""},
      {"hexadecimal number", "0x10", ""},
      {"single-quoted literal", "'a'", ""},
      {"back-quoted literal", "`a`", ""},
      {"comment", "// x\n1", ""},
      {"extra value after the body", "1 2", ""},
      {"empty body", "", ""},
      {"only a schema line", "class A: x\n", ""},
      {"unclosed list", "[1, 2", ""},
      {"stray bracket", "]", ""},
      {"invalid UTF-8 outside a text", "[\xff]", ""},
  };
  for (const Case& c : cases) {
    Result<Loose> v = DecodeCompact(c.text);
    if (*c.want == '\0') {
      // ASSERT, since the next line reads error(), which has nothing to give after a successful
      // decode. It also ends the whole table at the first such case.
      ASSERT_FALSE(v.ok()) << c.name << ": " << v->dump();
      EXPECT_EQ(v.error().Text(), kErrCompactMalformed) << c.name;
    } else {
      ASSERT_TRUE(v.ok()) << c.name << ": " << v.error().Text();
      EXPECT_EQ(v->dump(), c.want) << c.name;
    }
  }
}

TEST(CompactTest, Limits) {
  // Depth: 64 nested lists inside the top-level value decode, one more does not.
  auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  // The outermost list sits at depth 0, so 65 lists put the innermost at depth 64, the last one
  // allowed, and 66 put it at 65.
  EXPECT_TRUE(DecodeCompact(nested(65)).ok());
  EXPECT_EQ(DecodeCompact(nested(66)).error().Text(), kErrCompactMalformed);
  // The operand of "-" is a node one level down too.
  EXPECT_TRUE(DecodeCompact(nested(63).insert(63, "-1")).ok());
  // With 64 lists around it the minus sign is at depth 64 and its operand at 65. The accepted case
  // above has 63 lists, which puts them at 63 and 64.
  EXPECT_FALSE(DecodeCompact(nested(64).insert(64, "-1")).ok());

  // Values: the list itself plus 99,999 items is 100,000 nodes; one more item fails.
  auto items = [](int n) {
    std::string s = "[";
    // Leaves a comma after the last item, which lists allow, so n = 2 gives [0,0,] and counts as 3
    // values.
    for (int i = 0; i < n; ++i) s += "0,";
    return s + "]";
  };
  EXPECT_TRUE(DecodeCompact(items(99999)).ok());
  EXPECT_EQ(DecodeCompact(items(100000)).error().Text(), kErrCompactMalformed);

  // One digit padded with blanks to exactly the limit, so that the byte added later changes
  // nothing but the size.
  std::string big(kMaxCompactInput, ' ');
  big[0] = '1';
  EXPECT_TRUE(DecodeCompact(big).ok());
  big.push_back(' ');
  EXPECT_EQ(DecodeCompact(big).error().Text(), kErrCompactTooLarge);
}

}  // namespace
}  // namespace mq::guides
