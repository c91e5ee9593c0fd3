/*
 * Checks the JSON readers mostly by comparing short outcome strings and whole parsed trees. In the
 * rule table, a document goes through Parse and through internal::ParseCleaned with the same depth
 * cap, the two results must agree, and a Reader then turns one field into "=value", "absent" or an
 * error kind. A second test writes down no expected results: it takes ParseCleaned as the
 * reference and compares trees with sameValue, which also looks at number kinds. The other tests
 * pin exact error texts, what failed or empty reads leave behind, and the bounds of ClampToInt.
 * The tests share helpers but no mutable state.
 */
#include "base/json_read.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace mq::json {
namespace {

// Call it only with a failure, since it reads s.error() at once. The two JSON kinds shrink to
// fixed words that the tables can expect; any other kind keeps its text, so that a mismatch shows
// what really happened.
std::string outcome(const Status& s) {
  if (Is(s.error(), ErrorKind::kJsonType)) return "type error";
  if (Is(s.error(), ErrorKind::kJsonSyntax)) return "syntax error";
  return "error: " + s.error().Text();
}

// Strings come back without quotes and raw values as compact JSON. Numbers use fmt's shortest form
// that reads back equal, so 1e3 shows as 1000.
template <class T>
std::string show(const T& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    return v;
  } else if constexpr (std::is_same_v<T, Value>) {
    return v.dump();
  } else if constexpr (std::is_same_v<T, bool>) {
    return v ? "true" : "false";
  } else {
    return fmt::format("{}", v);
  }
}

// Reading into an empty optional tells a missing or null field, which Read leaves untouched, from
// a real zero. The "=" before a value keeps a string such as "absent" from looking like the
// outcome of the same name.
template <class T>
std::string readAs(const Value& doc, std::string_view key) {
  std::optional<T> out;
  Status s = Read(doc, key, out);
  if (!s.ok()) return outcome(s);
  return out ? "=" + show(*out) : "absent";
}

using Reader = std::string (*)(const Value&, std::string_view);
// Each instantiation becomes a plain function pointer, so rows for different output types fit in
// one table.
const Reader kInt = readAs<int64_t>;
const Reader kUint = readAs<uint64_t>;
const Reader kInt32 = readAs<int32_t>;
const Reader kDouble = readAs<double>;
const Reader kBool = readAs<bool>;
const Reader kString = readAs<std::string>;
const Reader kRaw = readAs<Value>;

// Gives exactly `depth` levels of arrays. Inside an object the total is one more: {"a":nested(63)}
// is 64 deep and passes a cap of 64, while nested(64) there makes 65 and fails.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonReadTest, ReadingRules) {
  struct Case {
    std::string doc;
    std::string key;
    Reader read;
    std::string expect;
    int maxDepth = kDefaultMaxDepth;
  };
  // In the lookup rows, byte order decides by the first differing letter: gameID comes before
  // gameid because 'I' is 0x49 and 'i' is 0x69. An exact key holding null still ends the search,
  // so GAMEID:3 beside it is not used.
  const Case cases[] = {
      // Keys: exact first, else ASCII case-insensitive; unknown keys ignored.
      {R"({"gameId":5})", "gameId", kInt, "=5"},
      {R"({"GAMEID":5,"other":1})", "gameId", kInt, "=5"},
      {R"({"gameid":1,"gameId":2})", "gameId", kInt, "=2"},
      {R"({"gameId":1,"gameid":2})", "gameId", kInt, "=1"},
      {R"({"other":1})", "gameId", kInt, "absent"},
      {R"({"gameId":null})", "gameId", kInt, "absent"},
      {R"({"gameId":null,"GAMEID":3})", "gameId", kInt, "absent"},
      // Several case-insensitive matches: the first in byte order wins, upper case first.
      {R"({"gameid":1,"GameId":2,"GAMEID":3})", "gameId", kInt, "=3"},
      {R"({"gameid":1,"gameID":2,"zz":0})", "GameId", kInt, "=2"},
      {R"({"a":1,"fB":2,"Fb":3,"g":4})", "fb", kInt, "=3"},
      {R"({"_x":1,"_X":2})", "_y", kInt, "absent"},
      {R"({"_x":1,"_Y":2})", "_y", kInt, "=2"},
      {R"({"":1})", "", kInt, "=1"},
      {R"([1,2])", "gameId", kInt, "absent"},
      // Wrong types.
      {R"({"gameId":"5"})", "gameId", kInt, "type error"},
      {R"({"name":5})", "name", kString, "type error"},
      {R"({"win":1})", "win", kBool, "type error"},
      {R"({"score":"1"})", "score", kDouble, "type error"},
      // Integers: exact, no fractions or exponents, range of the field's type.
      {R"({"n":1.5})", "n", kInt, "type error"},
      {R"({"n":1e3})", "n", kInt, "type error"},
      {R"({"n":1.0})", "n", kInt, "type error"},
      {R"({"n":-0})", "n", kInt, "=0"},
      {R"({"n":9223372036854775807})", "n", kInt, "=9223372036854775807"},
      {R"({"n":-9223372036854775808})", "n", kInt, "=-9223372036854775808"},
      {R"({"n":9223372036854775808})", "n", kInt, "type error"},
      {R"({"n":9223372036854775808})", "n", kUint, "=9223372036854775808"},
      {R"({"n":18446744073709551615})", "n", kUint, "=18446744073709551615"},
      {R"({"n":18446744073709551616})", "n", kUint, "type error"},
      {R"({"n":-1})", "n", kUint, "type error"},
      {R"({"n":2147483647})", "n", kInt32, "=2147483647"},
      {R"({"n":2147483648})", "n", kInt32, "type error"},
      // Doubles take any number; one beyond double range fails the document.
      {R"({"x":1e3})", "x", kDouble, "=1000"},
      {R"({"x":7})", "x", kDouble, "=7"},
      {R"({"x":18446744073709551615})", "x", kDouble, "=1.8446744073709552e+19"},
      {R"({"x":1e400})", "x", kDouble, "type error"},
      {R"({"win":true})", "win", kBool, "=true"},
      // Raw sub-values are kept.
      {R"({"Meta":{"b":[1,{"c":null}]}})", "meta", kRaw, R"(={"b":[1,{"c":null}]})"},
      // Broken text becomes U+FFFD, byte by byte as a lenient decoder reads it.
      {"{\"s\":\"a\xff"
       "b\"}",
       "s", kString, "=a\uFFFDb"},
      {"{\"s\":\"\xe2\x82"
       "b\"}",
       "s", kString, "=\uFFFD\uFFFDb"},
      {"{\"s\":\"\xc0\xaf\"}", "s", kString, "=\uFFFD\uFFFD"},
      {"{\"s\":\"\xed\xa0\x80\"}", "s", kString, "=\uFFFD\uFFFD\uFFFD"},
      {"{\"s\":\"\xf4\x90\x80\x80\"}", "s", kString, "=\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"{\"s\":\"\xe4\xb8\xad\xf0\x9f\x98\x80\"}", "s", kString, "=\u4e2d\U0001F600"},
      {R"({"s":"\ud800"})", "s", kString, "=\uFFFD"},
      {R"({"s":"x\udc00y"})", "s", kString, "=x\uFFFDy"},
      {R"({"s":"\ud800\u0041"})", "s", kString, "=\uFFFDA"},
      {R"({"s":"\ud800\ud800\udc00"})", "s", kString, "=\uFFFD\U00010000"},
      {R"({"s":"\ud83d\ude00"})", "s", kString, "=\U0001F600"},
      {R"({"s":"\\ud800"})", "s", kString, "=\\ud800"},  // an escaped backslash, no escape
      {"{\"s\":\"q\\\"\xff\"}", "s", kString, "=q\"\uFFFD"},
      {"{\"k\xff\":1}", "k\uFFFD", kInt, "=1"},
      // Syntax and nesting.
      {R"({"n":1)", "n", kInt, "syntax error"},
      {"{\"n\":1}\xff", "n", kInt, "syntax error"},
      {"{\"n\":\"a\x01\"}", "n", kString, "syntax error"},
      {"{\"a\":" + nested(63) + "}", "a", kRaw, "=" + nested(63), 64},
      {"{\"a\":" + nested(64) + "}", "a", kRaw, "syntax error", 64},
      {nested(512), "a", kRaw, "absent"},
      // Brackets inside strings are no nesting; escaped quotes do not end a string.
      {"{\"a\":\"" + std::string(600, '[') + "\\\"" + std::string(600, '{') + "\"}", "a", kString,
       "=" + std::string(600, '[') + "\"" + std::string(600, '{'), 64},
      {"{\"a\":" + nested(64) + ",\"s\":\"\xff\"}", "s", kString, "syntax error", 64},
      {"{\"s\":\"\xff\",\"a\":" + nested(63) + "}", "s", kString, "=\uFFFD", 64},
      {nested(513), "a", kRaw, "syntax error"},
      {nested(200000), "a", kRaw, "syntax error"},
      {std::string(200000, '{'), "a", kRaw, "syntax error"},
  };
  for (const Case& c : cases) {
    // Some documents are hundreds of thousands of bytes long, so the trace shows only the start.
    SCOPED_TRACE(c.doc.substr(0, 80));
    auto doc = Parse(c.doc, ParseOptions{c.maxDepth});
    // Text read in place and text taken through the cleaning copy end the same way.
    auto cleaned = internal::ParseCleaned(c.doc, ParseOptions{c.maxDepth});
    // This has to stop the test on a mismatch, because the lines below take the value or the error
    // of both results according to doc.ok() alone.
    ASSERT_EQ(doc.ok(), cleaned.ok());
    if (doc.ok()) {
      EXPECT_EQ(*doc, *cleaned);
    } else {
      EXPECT_EQ(doc.error().Text(), cleaned.error().Text());
    }
    if (!doc.ok()) {
      // `expect` serves both stages. A document that fails to parse is judged here and its reader
      // never runs, which is how 1e400 gives "type error" before any field is read.
      EXPECT_EQ(outcome(doc.error()), c.expect);
      continue;
    }
    EXPECT_EQ(c.read(*doc, c.key), c.expect);
  }
}

// Values equal in kind as well as in value: nlohmann's == takes 1 and 1.0 for the same.
::testing::AssertionResult sameValue(const Value& a, const Value& b) {
  // The != covers the whole tree, while type() covers only this node. [1] and [1.0] therefore pass
  // here as equal arrays, and the difference appears one level down as 1 against 1.0.
  if (a.type() != b.type() || a != b) {
    return ::testing::AssertionFailure() << a.dump() << " vs " << b.dump();
  }
  // The trees are already known to be equal by value, so sizes and keys match and b[i] and b.at(k)
  // exist.
  if (a.is_array()) {
    for (size_t i = 0; i < a.size(); ++i) {
      if (auto r = sameValue(a[i], b[i]); !r) return r;
    }
  } else if (a.is_object()) {
    for (const auto& [k, v] : a.items()) {
      if (auto r = sameValue(v, b.at(k)); !r) return r;
    }
  }
  return ::testing::AssertionSuccess();
}

// Parse reads well-formed text by a fast path of its own and leaves everything else to
// nlohmann's parser; every outcome, value kinds included, must be the plain parser's.
TEST(JsonReadTest, SameOutcomeAsThePlainParser) {
  auto check = [](const std::string& doc, int depth = kDefaultMaxDepth) {
    SCOPED_TRACE(doc.substr(0, 60));
    auto got = Parse(doc, ParseOptions{depth});
    auto want = internal::ParseCleaned(doc, ParseOptions{depth});
    // A failed assertion leaves only this lambda, so the documents after it are still checked.
    ASSERT_EQ(got.ok(), want.ok());
    if (got.ok()) {
      EXPECT_TRUE(sameValue(*got, *want));
    } else {
      EXPECT_EQ(got.error().Text(), want.error().Text());
    }
  };
  // Valid and invalid texts are mixed on purpose, as the reference parser decides which is which.
  // The long integers sit on both sides of the 64-bit limits, where the stored kind changes:
  // 18446744073709551615 stays an unsigned integer, and one more becomes a double.
  const std::vector<std::string> docs = {
      "0", "-0", "7", "-7", "01", "-", "1.", ".5", "1.5e", "1e+", "2E-3", "-0.0", "1.0",
      "18446744073709551615", "18446744073709551616", "-9223372036854775808",
      "-9223372036854775809", "1e308", "1e309", "-1e400", "1e-400", "4.9e-324",
      "123456789012345678901234567890", "0.1e1", "[1,]", "[,1]", "[]", " [ 1 , 2 ] ", "{}",
      R"({"a":1,"a":2})", R"({"b":1,"a":{"c":[true,false,null]}})", R"({"a" 1})", R"({"a":1,})",
      R"({1:2})", "tru", "nul", "falsey", "true false", "\xEF\xBB\xBF{\"a\":1}", "", "   ",
      R"("\u0000\b\f\n\r\t\/\\\"")", R"("\u00e9\u4E2D\ud83d\ude00")", R"("\x")", R"("\u12")",
      R"("\ud800\u0041")", R"("\ud800")", "\"a\tb\"", "\"\xe4\xb8\xad\"", "\"\xff\"",
      "{\"a\":1}\x00", "[1]\n\r\t ", "[1 2]", "{\"a\":[1,{\"b\":2}]}x",
  };
  for (const std::string& doc : docs) check(doc);
  // Each pair holds the deepest accepted nesting and the first rejected one, for the caller's cap
  // of 64 and for the default of 512.
  check(std::string(64, '[') + std::string(64, ']'), 64);
  check(std::string(65, '[') + std::string(65, ']'), 64);
  check(std::string(512, '[') + std::string(512, ']'));
  check(std::string(513, '[') + std::string(513, ']'));

  // Every one-byte change of a small document, taken from a set of bytes that matter to the
  // grammar.
  const std::string base =
      R"({"id":-12,"u":34,"f":-1.5e3,"s":"x\"\u00e9y","l":[true,null,{"k":false}],"e":{}})";
  // One replacement can keep the text valid but change its meaning: in "u":34, '-' over the 3
  // gives the signed -4, while '.' over the 4 gives "3.", which is no JSON number.
  const std::string bytes = "{}[]:,\"\\-+.eE0123456789 \tnutrfalse\x01\xff";
  for (size_t i = 0; i < base.size(); ++i) {
    for (char b : bytes) {
      std::string doc = base;
      doc[i] = b;
      check(doc);
    }
    // The prefixes run from the empty text to everything but the closing brace, so each one is cut
    // short and the error texts must match.
    check(base.substr(0, i));
  }
}

TEST(JsonReadTest, ErrorsNameTheFieldButNotTheContent) {
  auto doc = Parse(R"({"participants":[{"championId":1},{"championId":"secret-1"}]})");
  ASSERT_TRUE(doc.ok());
  Status s = ForEach(*doc, "participants", [](const Value& item, size_t) -> Status {
    // Without this check a non-object item would pass unnoticed: Field finds nothing in it, and
    // Read then reports success with id still 0.
    if (Status c = CheckObject(item, "participant"); !c.ok()) return c;
    int64_t id = 0;
    return Read(item, "championId", id);
  });
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(Is(s.error(), ErrorKind::kJsonType));
  // The text has two layers: ForEach adds the item name with its zero-based index, and the type
  // error inside names the field and the kind found, not the string itself.
  EXPECT_EQ(s.error().Text(),
            "participants[1]: json: field \"championId\": want integer, got string");

  // The closing brace is missing, so parsing fails only after the token's value has gone by.
  auto broken = Parse(R"({"token":"secret-2")");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().Text().find("secret"), std::string::npos) << broken.error().Text();
}

TEST(JsonReadTest, ContainersAndUntouchedFields) {
  auto doc = Parse(R"({"ids":[1,null,3],"names":{"b":"x","a":null},"sub":{"v":2},)"
                   R"("bad":[1,"2"],"notList":{},"items":[null,{"v":4},7]})");
  ASSERT_TRUE(doc.ok());

  std::vector<int64_t> ids;
  EXPECT_TRUE(Read(*doc, "ids", ids).ok());
  EXPECT_EQ(ids, (std::vector<int64_t>{1, 0, 3}));  // a null item is zero
  // A null member keeps its key and gets an empty string, because Decode leaves the fresh element
  // untouched and the map still takes it.
  std::map<std::string, std::string> names;
  EXPECT_TRUE(Read(*doc, "names", names).ok());
  EXPECT_EQ(names, (std::map<std::string, std::string>{{"a", ""}, {"b", "x"}}));
  // The 9 would expose a partial write. Item 0 decodes to 1 before "2" fails, but Decode collects
  // items in a local vector and moves it out only after the last one succeeds.
  std::vector<int64_t> bad = {9};
  EXPECT_EQ(Read(*doc, "bad", bad).error().Text(),
            "json: field \"bad[1]\": want integer, got string");
  EXPECT_EQ(bad, std::vector<int64_t>{9});  // a failed read leaves the field as it was
  EXPECT_TRUE(Is(Read(*doc, "notList", ids).error(), ErrorKind::kJsonType));

  // A start value other than zero tells "left alone" from "reset to zero".
  int64_t kept = 7;
  EXPECT_TRUE(Read(*doc, "missing", kept).ok());
  EXPECT_EQ(kept, 7);

  int64_t v = 0;
  EXPECT_TRUE(WithObject(*doc, "sub", [&](const Value& o) { return Read(o, "v", v); }).ok());
  EXPECT_EQ(v, 2);
  // The callback always succeeds, so the error can only come from WithObject's own check of the
  // array.
  EXPECT_TRUE(Is(WithObject(*doc, "ids", [](const Value&) { return Status(); }).error(),
                 ErrorKind::kJsonType));

  // Items: null reads as an empty record, a non-object fails with its index.
  std::vector<int64_t> seen;
  Status s = ForEach(*doc, "items", [&](const Value& item, size_t) -> Status {
    if (Status c = CheckObject(item, "item"); !c.ok()) return c;
    // The -1 marks a record without "v". Null passes CheckObject and Read leaves x alone, giving
    // -1; the item 7 fails before push_back, so `seen` ends with two entries.
    int64_t x = -1;
    Status r = Read(item, "v", x);
    seen.push_back(x);
    return r;
  });
  EXPECT_EQ(seen, (std::vector<int64_t>{-1, 4}));
  EXPECT_EQ(s.error().Text(), "items[2]: json: field \"item\": want object, got number 7");
}

TEST(JsonReadTest, ClampToIntNeverOverflows) {
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    double in;
    int64_t i64;
    int32_t i32;
    uint64_t u64;
  };
  // INT64_MAX has no exact double and rounds up to 2^63, so ClampToInt must compare with >=: the
  // input 9223372036854775808.0 equals that bound and may not be cast to int64. The same input
  // fits uint64 unchanged. 2147483647.5 is cut to 2147483647 for int64 but reaches int32's upper
  // bound, and -1.5 becomes -1 when signed and 0 when unsigned.
  const Case cases[] = {
      {kNan, 0, 0, 0},
      {kInf, INT64_MAX, INT32_MAX, UINT64_MAX},
      {-kInf, INT64_MIN, INT32_MIN, 0},
      {9.3e18, INT64_MAX, INT32_MAX, 9300000000000000000ULL},
      {9223372036854775808.0, INT64_MAX, INT32_MAX, 9223372036854775808ULL},
      {1.9e19, INT64_MAX, INT32_MAX, UINT64_MAX},
      {-9.3e18, INT64_MIN, INT32_MIN, 0},
      {-1.5, -1, -1, 0},
      {2147483647.5, 2147483647, INT32_MAX, 2147483647},
      {42.9, 42, 42, 42},
  };
  for (const Case& c : cases) {
    // The rows have no names, so the input is printed to identify a failing one.
    EXPECT_EQ(ClampToInt<int64_t>(c.in), c.i64) << c.in;
    EXPECT_EQ(ClampToInt<int32_t>(c.in), c.i32) << c.in;
    EXPECT_EQ(ClampToInt<uint64_t>(c.in), c.u64) << c.in;
  }
}

}  // namespace
}  // namespace mq::json
