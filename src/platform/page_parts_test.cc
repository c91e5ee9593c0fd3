#include "platform/page_parts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace mq::platform {
namespace {

using nlohmann::json;

std::vector<std::string> paths(const std::string& text, size_t minPart) {
  std::vector<std::string> out;
  if (auto spans = FindParts(text, minPart)) {
    for (const PartSpan& s : *spans) out.push_back(s.path);
  } else {
    out.push_back("(whole)");
  }
  return out;
}

// The record as the page rebuilds it: the skeleton with every part put in its place.
json rebuild(const SplitText& split) {
  json out = json::parse(split.skeleton);
  for (const PagePart& p : split.parts) {
    json* at = &out;
    std::string rest = p.path;
    for (size_t slash; (slash = rest.find('/')) != std::string::npos; rest.erase(0, slash + 1)) {
      const std::string segment = rest.substr(0, slash);
      at = at->is_array() ? &(*at)[std::stoul(segment)] : &(*at)[segment];
    }
    EXPECT_TRUE(at->contains(rest) && (*at)[rest].is_null()) << p.path;
    (*at)[rest] = json::parse(*p.body);
  }
  return out;
}

TEST(PagePartsTest, LargeMembersOfTheRecordAndOfItsListsArePartsAndNothingElse) {
  const std::string big(40, 'x');
  struct Case {
    std::string text;
    std::vector<std::string> want;
  } cases[] = {
      // A large member, and the large members of each object in a list; small ones stay.
      {R"({"phase":"a","review":{"note":")" + big +
           R"("},"participants":[{"key":"a","history":[")" + big +
           R"("],"n":1},{"key":"b"},{"key":"c","scout":")" + big + R"("}]})",
       {"review", "participants/0/history", "participants/2/scout"}},
      // A large list with no object to cut is one part.
      {R"({"ids":[")" + big + R"(",1,2],"n":2})", {"ids"}},
      // Only one level of lists: a list inside a list's object goes whole.
      {R"( { "rows" : [ { "deep" : [ {"v":")" + big + R"("} ] } ] } )", {"rows/0/deep"}},
      // Keys that would need escaping or quoting in a path stay in the skeleton.
      {R"({"a\"b":")" + big + R"(","a/b":")" + big + R"("})", {"(whole)"}},
      // Nothing large, not an object, broken or followed by more: the record goes whole.
      {R"({"phase":"a"})", {"(whole)"}},
      {R"([")" + big + R"("])", {"(whole)"}},
      {R"({"a":")" + big + R"(")", {"(whole)"}},
      {R"({"a":[")" + big + R"("})", {"(whole)"}},
      {R"({"a":")" + big + R"("} {})", {"(whole)"}},
      {"", {"(whole)"}},
  };
  for (const Case& c : cases) EXPECT_EQ(paths(c.text, 32), c.want) << c.text;
}

TEST(PagePartsTest, TheSkeletonAndItsPartsMakeTheRecordAgain) {
  json record = {
      {"phase", "ChampSelect"},
      {"participants",
       json::array(
           {{{"key", "a"}, {"history", json::array({{{"gameId", 1}, {"text", "玩家\"甲\"\\}"}}})}},
            {{"key", "b"}, {"history", json::array()}, {"scout", {{"x", std::string(64, '{')}}}}})},
      {"review", {{"participants", json::array({{{"key", "c"}}})}, {"pad", std::string(64, ']')}}},
      {"message", ""},
  };
  PartStore store(16, nullptr);
  auto split = store.Split(record.dump());
  ASSERT_TRUE(split.has_value());
  EXPECT_THAT(split->parts, testing::SizeIs(3));
  EXPECT_EQ(rebuild(*split), record);
  EXPECT_EQ(json::parse(split->skeleton)["participants"][1]["history"], json::array());
}

TEST(PagePartsTest, AnUnchangedPartKeepsItsIdAndTextAndIsNotPackedAgain) {
  int packs = 0;
  PartStore store(8, [&](const std::string& text) {
    packs++;
    return std::make_shared<const std::string>("packed:" + text);
  });
  const auto record = [](const std::string& a, const std::string& b) {
    return R"({"participants":[{"key":"a","history":")" + a + R"("},{"key":"b","history":")" + b +
           R"("}]})";
  };
  auto first = store.Split(record("aaaaaaaaaa", "bbbbbbbbbb"));
  auto second = store.Split(record("aaaaaaaaaa", "cccccccccc"));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(packs, 3);
  EXPECT_EQ(second->parts[0].id, first->parts[0].id);
  EXPECT_EQ(second->parts[0].body, first->parts[0].body);  // the one text, shared
  EXPECT_EQ(*second->parts[0].packed, "packed:\"aaaaaaaaaa\"");
  EXPECT_NE(second->parts[1].id, first->parts[1].id);
  // Two players with the same part share it within a record too.
  auto same = store.Split(record("dddddddddd", "dddddddddd"));
  ASSERT_TRUE(same);
  EXPECT_EQ(same->parts[0].id, same->parts[1].id);
  EXPECT_EQ(packs, 4);
  EXPECT_EQ(PartId("abc"), PartId("abc"));
  EXPECT_NE(PartId("abc"), PartId("abd"));
}

// What a page reads of a split: the skeleton and each part's place, id and text.
std::string shown(const std::optional<SplitText>& split) {
  if (!split) return "(whole)";
  std::string out = split->skeleton;
  for (const PagePart& p : split->parts) out += "\n" + p.path + " " + p.id + " " + *p.body;
  return out;
}

TEST(PagePartsTest, ARecordSplitAfterAnotherIsSplitAsIfAlone) {
  // A part's text that stood at the same place in the record before is taken without reading
  // it through; whatever changed around it, the split must be the one a new store makes.
  const std::string big(40, 'x');
  const std::string list = R"([")" + big + R"(",1])";
  const std::string digits(40, '7');
  const auto rows = [&](const std::string& a, const std::string& b) {
    return R"({"n":1,"participants":[{"key":"a","history":)" + a + R"(},{"key":"b","history":)" +
           b + "}]}";
  };
  struct Case {
    const char* name;
    std::string before;
    std::string record;
  } cases[] = {
      {"the same record", rows(list, list), rows(list, list)},
      {"one part changed", rows(list, list), rows(list, R"([")" + big + R"(",2])")},
      {"the players swapped", rows(list, R"({"v":")" + big + R"("})"),
       rows(R"({"v":")" + big + R"("})", list)},
      {"a player gone", rows(list, R"(")" + big + R"(")"),
       R"({"n":1,"participants":[{"key":"b","history":")" + big + R"("}]})"},
      // A number ends only at what follows it: the same digits may go on.
      {"a long number grown", R"({"n":)" + digits + "}", R"({"n":)" + digits + "1}"},
      {"a long number the same", R"({"n":)" + digits + "}", R"({"n":)" + digits + "}"},
      {"a string part grown", R"({"s":")" + big + R"("})", R"({"s":")" + big + R"(\"x"})"},
      // A list without parts of its own is one part; with them, its objects' members are.
      {"a list that gained a part", R"({"rows":[{"k":1},{"k":2}],"pad":")" + big + R"("})",
       R"({"rows":[{"k":1},{"k":")" + big + R"("}],"pad":")" + big + R"("})"},
      {"a list that lost its part", R"({"rows":[{"k":1},{"k":")" + big + R"("}]})",
       R"({"rows":[{"k":1},{"k":2}],"pad":")" + big + R"("})"},
      // The same parts, then a record that cannot be split, then one that can.
      {"broken after the same parts", rows(list, list), rows(list, list) + "x"},
      {"a key twice", R"({"a":")" + big + R"(","a":)" + list + "}",
       R"({"a":)" + list + R"(,"a":")" + big + R"("})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PartStore seen(32, nullptr);
    seen.Split(c.before);
    const std::optional<SplitText> after = seen.Split(c.record);
    PartStore fresh(32, nullptr);
    EXPECT_EQ(shown(after), shown(fresh.Split(c.record)));
    // And once more: the store still holds the record before the broken one.
    EXPECT_EQ(shown(seen.Split(c.before)), shown(PartStore(32, nullptr).Split(c.before)));
  }
}

}  // namespace
}  // namespace mq::platform
