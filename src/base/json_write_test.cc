#include "base/json_write.h"

#include <gtest/gtest.h>

#include <limits>

namespace mq::json {
namespace {

TEST(JsonWriteTest, PresenceModesAndOrder) {
  Out o = Out::object();
  Put(o, "zeta", 1);
  Put(o, "alpha", std::optional<int>());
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
  EXPECT_EQ(Dump(o),
            R"({"zeta":1,"alpha":null,"level":0,"name":"a","items":[],"noList":null,)"
            R"("emptyList":[],"pairs":[{"v":1},{"v":2}]})");
}

TEST(JsonWriteTest, NumbersAndBrokenText) {
  Out o = Out::object();
  Put(o, "nan", std::numeric_limits<double>::quiet_NaN());
  Put(o, "inf", std::optional<double>(std::numeric_limits<double>::infinity()));
  Put(o, "tenth", 0.1);
  Put(o, "third", 1.0 / 3.0);
  Put(o, "big", int64_t{9223372036854775807});
  Put(o, "bad", std::string("a\xff" "b"));
  EXPECT_EQ(Dump(o), "{\"nan\":null,\"inf\":null,\"tenth\":0.1,\"third\":0.3333333333333333,"
                     "\"big\":9223372036854775807,\"bad\":\"a\xEF\xBF\xBD" "b\"}");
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
  Put(fresh, "name", static_cast<const char*>(nullptr));
  PutNullableList(fresh, "list", std::optional<std::vector<std::string>>());
  EXPECT_EQ(Dump(fresh), R"({"name":null,"list":null})");
}

}  // namespace
}  // namespace mq::json
