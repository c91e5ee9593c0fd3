/*
 * Pins the embedded catalog by its size, entry count, end entries and selected messages, and
 * checks the fallback for codes it lacks. An intended catalog edit usually means updating the
 * numbers and literals here as well.
 */
#include <gtest/gtest.h>

#include <set>

#include "apperrors/apperrors.h"

namespace mq::apperrors {
namespace {

TEST(CatalogTest, EmbeddedCatalogIsExactlyTheShippedDocument) {
  EXPECT_EQ(CatalogJSON().size(), 4230u);
  const auto& entries = Catalog();
  ASSERT_EQ(entries.size(), 43u);
  std::set<Code> codes;
  for (const auto& [code, message] : entries) {
    // insert reports false for a code seen before, so a duplicate key fails here.
    EXPECT_TRUE(codes.insert(code).second) << code;
    EXPECT_FALSE(message.empty()) << code;
  }
  EXPECT_EQ(entries.front().first, "Unexpected");
  EXPECT_EQ(entries.back().first, "RecoveryExhausted");
}

TEST(CatalogTest, MessagesAreByteExact) {
  struct Case {
    std::string_view code;
    std::string_view message;
  };
  // The sidebar literal is split after \x93 because a hex escape takes in every hex digit that
  // follows; joined, the digits of 420 would become part of it.
  const Case cases[] = {
      {"Unexpected", "操作未完成，请重试；若持续出现，可在设置中导出诊断。"},
      {"ClientConfigurationInvalid",
       "客户端连接信息尚未就绪，请等待客户端启动完成；若持续出现，可重启客户端。"},
      // En dash U+2013 between the numbers.
      {"InvalidSidebarWidth",
       "侧栏宽度应为 280\xE2\x80\x93"
       "420，请重新选择后保存。"},
      // The ASCII space in "完整 ID" and between the example's words.
      {"InvalidRiotID", "请输入完整 ID，例如 玩家名#标签。"},
      {"InvalidPage", "战绩页码超出可查询范围，请选择有效页码（最多浏览 1000 条）。"},
      {"InvalidHoldKey", "按住键仅支持 ~、F8、F9、F10，请重新选择后保存。"},
      {"RecoveryExhausted", "自动重试已暂停，已有资料保留；需要时可手动重试。"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(Known(c.code)) << c.code;
    EXPECT_EQ(Message(c.code), c.message) << c.code;
  }
}

TEST(CatalogTest, UnknownCodesBecomeUnexpected) {
  EXPECT_FALSE(Known("NoSuchCode"));
  EXPECT_FALSE(Known("unexpected"));  // codes are case-sensitive
  EXPECT_EQ(Message("NoSuchCode"), Message(kUnexpected));
  // New replaces the code itself, not just the message shown for it.
  EXPECT_EQ(CodeOf(New("NoSuchCode")), "Unexpected");
  EXPECT_EQ(CodeOf(New("")), "Unexpected");
}

}  // namespace
}  // namespace mq::apperrors
