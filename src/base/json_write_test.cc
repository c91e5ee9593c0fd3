/*
 * Checks the JSON helpers by comparing text. Small records are built as an Out tree, dumped and
 * matched against literal strings, which pins down member order as well as values. The last test
 * sends the same values through Put into both a tree and a Writer, so Dump's text serves as the
 * reference for the streamed one.
 */
#include "base/json_write.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace mq::json {
namespace {

TEST(JsonWriteTest, PresenceModesAndOrder) {
  Out o = Out::object();
  Put(o, "zeta", 1);
  Put(o, "alpha", std::optional<int>());
  // Emptiness of an optional is decided by presence alone, so a present 0 stays 0.
  Put(o, "level", std::optional<int64_t>(0));
  PutOmitEmpty(o, "emptyText", std::string());
  PutOmitEmpty(o, "zero", 0);
  PutOmitEmpty(o, "no", false);
  PutOmitEmpty(o, "absent", std::optional<std::string>());
  PutOmitEmpty(o, "name", std::string("a"));
  PutList(o, "items", std::vector<int>{});
  PutNullableList(o, "noList", std::optional<std::vector<int>>());
  PutNullableList(o, "emptyList", std::optional<std::vector<int>>(std::vector<int>{}));
  PutList(o, "pairs", std::vector<int>{1, 2}, [](int v) { return Out{{"v", v}}; });
  EXPECT_EQ(Dump(o), R"({"zeta":1,"alpha":null,"level":0,"name":"a","items":[],"noList":null,)"
                     R"("emptyList":[],"pairs":[{"v":1},{"v":2}]})");
}

TEST(JsonWriteTest, NumbersAndBrokenText) {
  Out o = Out::object();
  Put(o, "nan", std::numeric_limits<double>::quiet_NaN());
  Put(o, "inf", std::optional<double>(std::numeric_limits<double>::infinity()));
  Put(o, "tenth", 0.1);
  Put(o, "third", 1.0 / 3.0);
  Put(o, "big", int64_t{9223372036854775807});
  // The literal is split because a hex escape takes every hex digit after it: "\xffb" would be
  // read as one escape.
  Put(o, "bad",
      std::string("a\xff"
                  "b"));
  EXPECT_EQ(Dump(o),
            "{\"nan\":null,\"inf\":null,\"tenth\":0.1,\"third\":0.3333333333333333,"
            "\"big\":9223372036854775807,\"bad\":\"a\xEF\xBF\xBD"
            "b\"}");
}

TEST(JsonWriteTest, WritersNeverThrow) {
  // Members cannot go into arrays or scalars; such writes are left out rather than thrown.
  for (Out target : {Out::array(), Out(5), Out("text")}) {
    const Out before = target;
    EXPECT_NO_THROW({
      Put(target, "a", 1);
      Put(target, "b", "x");
      PutOmitEmpty(target, "c", 2);
      PutList(target, "d", std::vector<int>{1});
      PutNullableList(target, "e", std::optional<std::vector<int>>());
    });
    EXPECT_EQ(target, before);
  }
  Out fresh;  // null becomes an object
  // The cast selects the const char* overload; a bare nullptr would deduce the template instead.
  Put(fresh, "name", static_cast<const char*>(nullptr));
  PutNullableList(fresh, "list", std::optional<std::vector<std::string>>());
  EXPECT_EQ(Dump(fresh), R"({"name":null,"list":null})");
}

TEST(JsonWriteTest, WriterTextIsTheDumpWhateverItsReserve) {
  // The writer's room grows in stretches inside a reserve that grows by doubling: values that
  // straddle either edge, strings longer than a stretch and escapes that widen as they are
  // written must come out as Dump writes them, however much was reserved.
  std::vector<std::string> texts;
  for (size_t n = 0; n < 600; n++) {
    std::string t(n * 37 % 3001, char('a' + n % 26));
    if (n % 7 == 0) t += "\"\\\n\x01";
    if (n % 11 == 0) t += "玩家";
    texts.push_back(std::move(t));
  }
  texts.push_back(std::string(150000, 'p'));
  std::string quoted;
  for (int n = 0; n < 2000; n++) quoted.append(60, 'q').append(1, '"');
  texts.push_back(quoted);
  // The bad byte comes after 70000 good ones, so escaped() drops what it has gathered and has the
  // serializer write the whole string.
  texts.push_back(std::string(70000, 'r') + "\xff" + std::string(10, 's'));

  Out expected = Out::array();
  for (size_t n = 0; n < texts.size(); n++) {
    Out item = Out::object();
    Put(item, "k" + texts[n].substr(0, n % 40), texts[n]);
    Put(item, "v", double(n) / 7.0);
    // The cast comes before the minus sign, since negating a size_t would wrap around.
    Put(item, "i", -int64_t(n) * 1000003);
    expected.push_back(std::move(item));
  }
  const std::string want = Dump(expected);
  // Reserving exactly want.size() can still lead to growth, because room is requested for the
  // worst case: the last double, 86.0, asks for 65 bytes when only 21 bytes of text remain.
  for (size_t reserve :
       {size_t{0}, size_t{1}, size_t{3}, size_t{(64 << 10) - 3}, size_t{64 << 10},
        size_t{(64 << 10) + 5}, want.size() - 1, want.size(), want.size() + 1, size_t{4 << 20}}) {
    SCOPED_TRACE(reserve);
    Writer w(reserve);
    w.BeginArray();
    for (size_t n = 0; n < texts.size(); n++) {
      w.BeginObject();
      Put(w, "k" + texts[n].substr(0, n % 40), texts[n]);
      Put(w, "v", double(n) / 7.0);
      Put(w, "i", -int64_t(n) * 1000003);
      w.EndObject();
    }
    w.EndArray();
    // Take is callable only on an rvalue, hence the std::move.
    EXPECT_EQ(std::move(w).Take(), want);
  }
}

}  // namespace
}  // namespace mq::json
