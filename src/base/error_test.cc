/*
 * Exercises the error tree and the Result type built on it. The tests nest wraps, joins and a
 * custom node, then search from the root by kind, by sentinel identity and by C++ type. The death
 * tests cover misuse that must end the process.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include "base/result.h"

namespace mq {
namespace {

// Its kind is the neutral kOther, so only a search by C++ type can single it out.
class CodedError : public ErrorNode {
 public:
  CodedError(int code, Error cause) : ErrorNode(ErrorKind::kOther, std::move(cause)), code_(code) {}
  std::string Message() const override { return "coded " + std::to_string(code_); }
  int code() const { return code_; }

 private:
  int code_;
};

// The static keeps one node for all calls. A fresh error on each call would never match, since Is
// compares node addresses.
const Error& ErrNotFound() {
  static const Error e = NewError("not found");
  return e;
}

TEST(ErrorTest, IsFindsKindsAndSentinelsThroughWrapsAndCompounds) {
  Error wrapped = Wrap(Wrap(NetworkTimeout(), "read body"), "load page");
  EXPECT_TRUE(Is(wrapped, ErrorKind::kNetworkTimeout));
  EXPECT_FALSE(Is(wrapped, ErrorKind::kCanceled));
  // Both wrappers are kOther, but the time-out beneath them gives the tree a specific kind.
  EXPECT_FALSE(Is(wrapped, ErrorKind::kOther));
  EXPECT_EQ(wrapped.Text(), "load page: read body: network time-out");

  Error sentinel = Wrap(ErrNotFound(), "lookup");
  EXPECT_TRUE(Is(sentinel, ErrNotFound()));
  // Same text, different node: identity, not text, decides.
  EXPECT_FALSE(Is(NewError("not found"), ErrNotFound()));

  // Join drops the null third entry, so two members and two lines of text remain.
  Error joined = Join({NewError("first"), Wrap(Canceled(), "second"), Error()});
  EXPECT_TRUE(Is(joined, ErrorKind::kCanceled));
  EXPECT_FALSE(Is(joined, ErrorKind::kOther));
  EXPECT_EQ(joined.Text(), "first\nsecond: context canceled");

  EXPECT_TRUE(Is(NewError("plain"), ErrorKind::kOther));
  EXPECT_FALSE(Is(Error(), ErrorKind::kOther));
  EXPECT_TRUE(Join({}).IsNull());
}

TEST(ErrorTest, AsFindsCustomNodeAnywhereInTheTree) {
  // The message of this node leaves out its cause, yet the deadline is still found below because
  // the search follows cause() and not the text.
  Error coded = MakeError<CodedError>(42, DeadlineExceeded());
  Error tree = Join({NewError("other"), Wrap(coded, "outer")});
  const CodedError* found = As<CodedError>(tree);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->code(), 42);
  EXPECT_TRUE(Is(tree, ErrorKind::kDeadlineExceeded));
  EXPECT_EQ(As<CodedError>(NewError("x")), nullptr);
  EXPECT_EQ(As<CodedError>(Error()), nullptr);
}

TEST(ResultTest, ValueAndErrorAccess) {
  Result<int> ok = 5;
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, 5);
  // Asking a successful result for its error is allowed and gives the null error.
  EXPECT_TRUE(ok.error().IsNull());

  Result<std::string> bad = NewError("broken");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Text(), "broken");
  EXPECT_EQ(bad.value_or("fallback"), "fallback");

  Status s;
  EXPECT_TRUE(s.ok());
  Status failed = JsonTypeError("want string");
  EXPECT_TRUE(Is(failed.error(), ErrorKind::kJsonType));
}

TEST(ResultDeathTest, ValueOnErrorTerminatesWithMessage) {
  Result<int> bad = NewError("boom");
  EXPECT_DEATH({ (void)bad.value(); }, "boom");
  // A null error would leave the result with neither a value nor a failure to report.
  EXPECT_DEATH({ Result<int> r{Error()}; }, "null error");
}

}  // namespace
}  // namespace mq
