/*
 * Checks the page parser, the bounded walk, element tuples and the conversion of HTML to text on
 * small made-up inputs. Parser tests build a head with the canonical link plus script chunks and
 * compare record ids, version or error text. Most walk tests fill a FlightPage by hand, then look
 * at the visits made and whether the page turned invalid. The visit budget and the invalid flag
 * live in the page and carry over from walk to walk, so a test that needs a fresh start makes a
 * new page.
 */
#include "guides/flight.h"

#include <gtest/gtest.h>

#include "testing/sim_guide_pages.h"

namespace mq::guides {
namespace {

using Json = nlohmann::json;

const std::string kUrl = "https://site.test/zh-cn/lol/modes/urf/ahri/build";

// Takes the list as raw script text, so a case can push shapes that chunk() cannot produce, such
// as a first element of 1.0 or a third element.
std::string push(const std::string& list) {
  return "<script>self.__next_f.push(" + list + ")</script>";
}
std::string chunk(const std::string& text) { return push("[1," + Json(text).dump() + "]"); }
std::string head(const std::string& canonical = kUrl) {
  return "<html><head><link rel=\"canonical\" href=\"" + canonical + "\"/></head><body>";
}

TEST(ParseFlightTest, Pages) {
  struct Case {
    const char* name;
    std::string html;
    std::string_view err;  // empty: the page parses
    std::vector<std::string> order = {};
    std::string version = "";
  };
  // Expected ids follow from the line rules: 123456789 has nine digits, 0x1f and z hold a
  // character that is not hexadecimal, and " 6" starts with a blank, so those lines are skipped,
  // while ff:7 counts without a line end. A value that is not JSON, such as T5,hello, drops only
  // its own line.
  const std::vector<Case> cases = {
      {"a line split over two chunks, module and text lines skipped",
       head() + chunk("0:{\"a\":") + chunk("1}\n1f:I[\"x\",[]]\n2:T5,hello\n3:null\n"),
       "",
       {"0", "3"},
       ""},
      {"only [1, text] chunks count",
       head() + push("[0,\"5:1\\n\"]") + push("[1,\"6:1\\n\",\"x\"]") + push("[1.0,\"7:1\\n\"]") +
           push("[1e0,\"7:1\\n\"]") + push("[1,[\"8:1\"]]") + push("[ 1 , \"9:1\\n\"]"),
       "",
       {"9"},
       ""},
      {"script tag with attributes; a look-alike tag is not a script",
       head() + "<script nonce=\"n1\">\n self.__next_f.push([1,\"a:1\\n\"]) \n</script>" +
           "<scripts>self.__next_f.push([1,\"b:2\\n\"])</script>",
       "",
       {"a"},
       ""},
      {"record ids: up to 8 hex digits of either case",
       head() + chunk("123456789:1\nABCDEF01:2\n0x1f:3\n:4\nz:5\n 6:6\nff:7"),
       "",
       {"ABCDEF01", "ff"},
       ""},
      {"version from the first title",
       head() + "<title>阿狸 - 模式15.24版本 - 出装</title><title>模式14.1版本</title>" +
           chunk("0:1\n"),
       "",
       {"0"},
       "15.24"},
      {"title without a version",
       head() + "<title>模式攻略</title>" + chunk("0:1\n"),
       "",
       {"0"},
       ""},
      {"canonical link with a trailing slash", head(kUrl + "/") + chunk("0:1\n"), kErrPageIdentity},
      {"canonical link with query text", head(kUrl + "?x=1") + chunk("0:1\n"), kErrPageIdentity},
      {"canonical link of another page",
       head("https://site.test/zh-cn/lol/modes/urf/zed/build") + chunk("0:1\n"), kErrPageIdentity},
      {"no canonical link", "<html>" + chunk("0:1\n"), kErrPageIdentity},
      {"one id twice", head() + chunk("1f:{\"a\":1}\n2:1\n1f:[1]\n"), kErrRecordRepeated},
      {"only lines that are not JSON", head() + chunk("1:I[x]\n2:T3,abc\nplain text\n"),
       kErrPageStructure},
      {"no payload at all", head() + "<p>nothing</p>", kErrPageStructure},
      {"over 3 MiB", head() + chunk("0:1\n") + std::string(kMaxPageBytes, ' '), kErrPageTooLarge},
  };
  for (const Case& c : cases) {
    Result<FlightPage> page = ParseFlight(c.html, kUrl);
    if (!c.err.empty()) {
      ASSERT_FALSE(page.ok()) << c.name;
      EXPECT_EQ(page.error().Text(), c.err) << c.name;
      continue;
    }
    ASSERT_TRUE(page.ok()) << c.name << ": " << page.error().Text();
    EXPECT_EQ(page->order, c.order) << c.name;
    EXPECT_EQ(page->version, c.version) << c.name;
    // Parsing walks nothing, so no bound can have been hit yet.
    EXPECT_FALSE(page->invalid) << c.name;
  }
}

TEST(ParseFlightTest, BrokenBytesReadAsReplacementCharacters) {
  // The literal is split after \xff because a following b would be read as one more hexadecimal
  // digit of the escape. The stray byte is replaced before the script pattern runs, so the chunk
  // is still found.
  const std::string html = head() +
                           "<script>self.__next_f.push([1,\"0:\\\"a\xff"
                           "b\\\"\\n\"])</script>";
  Result<FlightPage> page = ParseFlight(html, kUrl);
  ASSERT_TRUE(page.ok()) << page.error().Text();
  EXPECT_EQ(page->records.at("0"), Json("a\xEF\xBF\xBD"
                                        "b"));
}

TEST(ParseFlightTest, SimulatedPagesRoundTrip) {
  const std::string payload = testing::SimGuidePages::MadeUpPayload("urf", "build");
  // Small chunks cut lines and multi-byte characters' neighbours apart.
  const std::string html = testing::FlightHtml(kUrl, testing::PageTitle("15.24"), payload, 7);
  Result<FlightPage> page = ParseFlight(html, kUrl);
  ASSERT_TRUE(page.ok()) << page.error().Text();
  EXPECT_EQ(page->version, "15.24");
  EXPECT_EQ(page->order, (std::vector<std::string>{"0", "3", "4", "5", "6"}));
}

// Fills order and records together, as WalkRecords needs, without the checks of ParseFlight. Ids
// must be distinct: emplace would ignore a repeated one while order would list it twice.
FlightPage pageWith(std::vector<std::pair<std::string, Json>> records) {
  FlightPage page;
  for (auto& [id, v] : records) {
    page.order.push_back(id);
    page.records.emplace(id, std::move(v));
  }
  return page;
}

// The page is taken by reference because a walk spends its budget and may mark it invalid; later
// calls on the same page see both.
std::vector<std::string> visits(FlightPage& page, const Json& v, bool refs) {
  std::vector<std::string> out;
  page.Walk(v, refs, [&](const Loose& n) { out.push_back(n.dump()); });
  return out;
}

TEST(WalkTest, OrderAndReferences) {
  FlightPage page = pageWith({{"5", Json::array({"$5", "x"})}, {"a", Json{{"k", 1}}}});
  EXPECT_EQ(visits(page, Json{{"b", 1}, {"a", {2, 3}}}, false),
            (std::vector<std::string>{R"({"a":[2,3],"b":1})", "[2,3]", "2", "3", "1"}));
  // Record 5 is entered once; its own reference to 5 is not followed again.
  EXPECT_EQ(visits(page, "$L5", true),
            (std::vector<std::string>{R"("$L5")", R"(["$5","x"])", R"("$5")", R"("x")"}));
  // Off: texts are only texts. Missing records and other forms are ignored.
  EXPECT_EQ(visits(page, "$L5", false).size(), 1u);
  // Eight visits: the list, its five texts, and record a with its value 1, entered through $La.
  // There is no record 7, and the capital A, the trailing blank and the second dollar sign do not
  // fit the reference pattern.
  EXPECT_EQ(visits(page, Json::array({"$7", "$La", "$A", "$a ", "$$a"}), true).size(), 8u);
  EXPECT_FALSE(page.invalid);
}

Json nested(int levels) {
  Json v = 0;
  for (int i = 0; i < levels; ++i) v = Json::array({v});
  return v;
}

TEST(WalkTest, DepthAndNodeLimitsMarkThePageInvalid) {
  {
    FlightPage page;
    EXPECT_EQ(visits(page, nested(64), false).size(), 65u);  // the 0 at depth 64 is visited
    EXPECT_FALSE(page.invalid);
    EXPECT_EQ(visits(page, nested(65), false).size(), 65u);  // the 0 at depth 65 is not
    EXPECT_TRUE(page.invalid);
  }
  {
    // Depth through references counts as well: the record starts one level below the text.
    const Json start = Json::array({Json::array({Json::array({"$L1"})})});
    // Three lists put the text at depth 3 and the record at 4, so 60 more lists bring the 0 to
    // depth 64: 3 + 1 + 60 + 1 = 65 visits.
    FlightPage fits = pageWith({{"1", nested(60)}});
    EXPECT_EQ(visits(fits, start, true).size(), 65u);
    EXPECT_FALSE(fits.invalid);
    FlightPage deep = pageWith({{"1", nested(61)}});
    visits(deep, start, true);
    EXPECT_TRUE(deep.invalid);
  }
  {
    FlightPage page;
    Json list = Json::array();
    for (size_t i = 0; i + 1 < kWalkMaxNodes; ++i) list.push_back(i);
    EXPECT_EQ(visits(page, list, false).size(), kWalkMaxNodes);
    EXPECT_FALSE(page.invalid);
    list.push_back(0);
    // The node count starts afresh with each walk, so only the added item is over the limit. It is
    // refused before the visitor sees it, which leaves the number of visits unchanged.
    EXPECT_EQ(visits(page, list, false).size(), kWalkMaxNodes);
    EXPECT_TRUE(page.invalid);
  }
}

TEST(WalkTest, PageBudgetBoundsEveryWalkTogether) {
  // Each row refers to one large record: every walk of a row is cheap to start and costly
  // to finish, so only the page's total budget bounds the work.
  Json big = Json::array();
  for (int i = 0; i < 50000; ++i) big.push_back(i);
  FlightPage page = pageWith({{"b", big}});
  size_t total = 0;
  // A full row costs 50,002 visits: the text, the list and its 50,000 items. Against a budget of
  // 2,000,000, 39 rows finish, the 40th stops after 49,922 visits, and the rest are refused at
  // their first step.
  for (int row = 0; row < 100; ++row) {
    page.Walk("$Lb", true, [&](const Loose&) { ++total; });
  }
  EXPECT_TRUE(page.invalid);
  EXPECT_LE(total, kPageVisitBudget);
  EXPECT_EQ(page.budgetLeft(), 0u);
}

TEST(WalkTest, EndedContextStopsTheWalk) {
  CancelableContext c = WithCancel(Context::Background());
  FlightPage page;
  page.ctx = c.ctx;
  c.cancel();
  Json list = Json::array();
  for (int i = 0; i < 50000; ++i) list.push_back(i);
  size_t n = 0;
  page.Walk(list, false, [&](const Loose&) { ++n; });
  EXPECT_TRUE(page.invalid);
  // The context is first looked at on the 1,024th step, before that step's visit, so 1,023 values
  // are seen.
  EXPECT_LT(n, kContextCheckEvery);
}

TEST(ElementTest, Tuples) {
  const Json row = Json::parse(R"(["$","tr","core_items_1",{"a":1}])");
  const Element e = ElementOf(row);  // props points into `row`
  EXPECT_EQ(e.type, "tr");
  EXPECT_EQ(e.key, "core_items_1");
  ASSERT_NE(e.props, nullptr);
  EXPECT_EQ(e.props->dump(), R"({"a":1})");
  // The parsed tuple is a temporary, gone after this statement. Type and key are copies and stay
  // usable; props is a pointer into the tuple, so here it may only be compared with null.
  const Element noKey = ElementOf(Json::parse(R"(["$","$L9",null,"x"])"));
  EXPECT_EQ(noKey.type, "$L9");
  EXPECT_EQ(noKey.key, "");
  EXPECT_EQ(noKey.props, nullptr);
  for (const char* other :
       {R"(["$","tr","k"])", R"(["#","tr","k",{}])", R"(["$","tr","k",{},1])", R"({"0":"$"})"}) {
    const Element e2 = ElementOf(Json::parse(other));
    EXPECT_EQ(e2.type, "") << other;
    EXPECT_EQ(e2.props, nullptr) << other;
  }
}

TEST(PlainTest, Fragments) {
  // Tags are removed before references are decoded, so brackets written as &lt; and &gt; survive
  // as text. For &notit; the full name is unknown, so prefixes are tried from five letters down
  // until "not" is found, and "it;" stays as text.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a<br>b<BR/>c<Br />d", "a\nb\nc\nd"},
      {"  <p class=\"x\">造成 <b>20</b> 点伤害</p>\n", "造成 20 点伤害"},
      {"A &amp; B", "A & B"},
      {"&lt;script&gt;alert(1)&lt;/script&gt;", "<script>alert(1)</script>"},
      {"&#20013;&#x6587;&#X41;", "中文A"},
      {"&#128;&#0;&#xD800;&#x110000;", "€\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"&notit; &amp &ampx &copy2 &nosuch; & &#; &#x;", "¬it; & &x ©2 &nosuch; & &#; &#x;"},
      {"&NotEqualTilde; &fjlig;", "≂̸ fj"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(Plain(in), want) << in;
}

}  // namespace
}  // namespace mq::guides
