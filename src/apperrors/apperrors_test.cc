/*
 * Checks how errors are converted, read back and serialised, using hand-built chains and tables of
 * cases. Expected messages mostly come from Message(), so wording changes in the catalog seldom
 * matter here; the QueryBusy JSON literal is an exception. Time-dependent cases use fixed instants
 * or a fake clock, so nothing waits on real time.
 */
#include "apperrors/apperrors.h"

#include <gtest/gtest.h>

#include <chrono>

#include "base/context.h"

namespace mq::apperrors {
namespace {

using namespace std::chrono_literals;

// The reference points into the node that `err` owns, so callers keep the error in a local while
// they read it. When no application error is found, the test is marked failed and a placeholder is
// returned, which lets the remaining checks run without a null dereference.
const Error& app(const mq::Error& err) {
  const Error* e = mq::As<Error>(err);
  if (e == nullptr) ADD_FAILURE() << "no application error in: " << err.Text();
  // Static because a reference to it leaves the function.
  static const Error none(kUnexpected, 0, std::nullopt, {});
  return e ? *e : none;
}

WallTime at(int64_t unixNanos) { return WallTime(std::chrono::nanoseconds(unixNanos)); }

TEST(NormalizeTest, ConversionRulesInOrder) {
  struct Case {
    const char* name;
    mq::Error err;
    std::string_view fallback;
    std::string_view code;
    // For kOther the loop requires an empty cause; for another kind, both the cause and the
    // converted error must answer to it.
    mq::ErrorKind causeKind;  // kOther: no cause expected
  };
  // In the last row the application error stands behind a plain error and a cancellation. It wins
  // only because Normalize searches the whole chain for one before it looks at the cancellation
  // kind.
  const Case cases[] = {
      {"plain error takes the fallback", mq::NewError("boom"), kDataUnavailable, kDataUnavailable,
       mq::ErrorKind::kOther},
      {"fallback outside the catalog", mq::NewError("boom"), "Nope", kUnexpected,
       mq::ErrorKind::kOther},
      {"wrapped cancellation", mq::Wrap(mq::Canceled(), "read"), kDataUnavailable, kRequestCanceled,
       mq::ErrorKind::kCanceled},
      {"deadline", mq::Wrap(mq::DeadlineExceeded(), "read"), kDataUnavailable, kRequestTimeout,
       mq::ErrorKind::kDeadlineExceeded},
      {"network time-out becomes a deadline", mq::Wrap(mq::NetworkTimeout(), "dial"),
       kDataUnavailable, kRequestTimeout, mq::ErrorKind::kDeadlineExceeded},
      {"json syntax", mq::JsonSyntaxError("bad"), kDataUnavailable, kInvalidResponse,
       mq::ErrorKind::kOther},
      {"json type", mq::Wrap(mq::JsonTypeError("bad"), "decode"), kDataUnavailable,
       kInvalidResponse, mq::ErrorKind::kOther},
      {"an application error beats a cancellation beside it",
       mq::Join({mq::NewError("x"), mq::Canceled(), New(kQueryBusy)}), kDataUnavailable, kQueryBusy,
       mq::ErrorKind::kOther},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mq::Error got = Normalize(c.err, c.fallback);
    ASSERT_TRUE(got);
    const Error& e = app(got);
    EXPECT_EQ(e.code(), c.code);
    EXPECT_EQ(e.status(), 0);
    if (c.causeKind == mq::ErrorKind::kOther) {
      EXPECT_FALSE(e.cause());
    } else {
      EXPECT_TRUE(mq::Is(e.cause(), c.causeKind));
      EXPECT_TRUE(mq::Is(got, c.causeKind));
    }
    // The converted error's own text is dropped: only the catalog message shows.
    EXPECT_EQ(got.Text(), Message(c.code));
  }
  // Kept out of the table because the loop asserts a non-null result.
  EXPECT_FALSE(Normalize(mq::Error(), kDataUnavailable));
}

TEST(NormalizeTest, InnerApplicationErrorIsCopiedWithAllFields) {
  // Sets code, status and retry time together: HTTP supplies RateLimited and 429, then WithRetryAt
  // adds the instant. A field lost in copying would show below.
  mq::Error inner = WithRetryAt(HTTP(kServiceData, 429), at(1'700'000'000'000'000'000));
  mq::Error outer = mq::Wrap(mq::Wrap(inner, "load page"), "scout");
  mq::Error got = Normalize(outer, kUnexpected);
  EXPECT_EQ(app(got).code(), kRateLimited);
  EXPECT_EQ(app(got).status(), 429);
  EXPECT_EQ(app(got).retryAt(), at(1'700'000'000'000'000'000));
  EXPECT_EQ(got.Text(), Message(kRateLimited));

  // Converts twice. The inner call makes RequestCanceled with its cause; the outer one finds that
  // node under the wrapper and copies it, so the unknown fallback "Nope" is not used.
  mq::Error canceled = Normalize(mq::Wrap(Normalize(mq::Canceled(), kUnexpected), "x"), "Nope");
  EXPECT_EQ(CodeOf(canceled), kRequestCanceled);
  EXPECT_TRUE(mq::Is(canceled, mq::ErrorKind::kCanceled));
}

TEST(AccessorsTest, NoErrorGivesEmptyValues) {
  EXPECT_EQ(CodeOf({}), "");
  EXPECT_EQ(Status({}), 0);
  EXPECT_EQ(UserMessage({}, kDataUnavailable), "");
  EXPECT_FALSE(RetryAt({}));
  EXPECT_FALSE(WithRetryAt({}, at(0)));
  EXPECT_EQ(Marshal({}), "null");

  mq::Error plain = mq::NewError("secret detail");
  EXPECT_EQ(CodeOf(plain), kUnexpected);
  // UserMessage honours the caller's fallback, whereas CodeOf above uses Unexpected for the same
  // error.
  EXPECT_EQ(UserMessage(plain, kNoRoster), Message(kNoRoster));
  EXPECT_EQ(Status(HTTP(kServiceData, 503)), 503);
}

TEST(HttpTest, StatusTable) {
  struct Case {
    std::string_view service;
    int status;
    std::string_view code;
    // The value status() must return, which differs from the input just for statuses outside
    // 100..599.
    int stored;
  };
  // The rows sit on the edges of the rules: 599 is still ServiceBusy but 600 falls to
  // DataUnavailable with status 0, and 100 is stored while 99 is not. 504 must give RequestTimeout
  // although it lies within 500..599.
  const Case cases[] = {
      {kServiceClient, 401, kNotLoggedIn, 401},   {kServiceGuide, 401, kGuideUnavailable, 401},
      {kServiceClient, 403, kAccessDenied, 403},  {kServiceGuide, 403, kGuideUnavailable, 403},
      {kServiceData, 408, kRequestTimeout, 408},  {kServiceData, 504, kRequestTimeout, 504},
      {kServiceGuide, 504, kRequestTimeout, 504}, {kServiceData, 429, kRateLimited, 429},
      {kServiceData, 500, kServiceBusy, 500},     {kServiceData, 599, kServiceBusy, 599},
      {kServiceData, 404, kDataUnavailable, 404}, {kServiceClient, 204, kDataUnavailable, 204},
      {kServiceData, 100, kDataUnavailable, 100}, {kServiceData, 99, kDataUnavailable, 0},
      {kServiceData, 600, kDataUnavailable, 0},   {kServiceData, -1, kDataUnavailable, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.service) + " " + std::to_string(c.status));
    mq::Error e = HTTP(c.service, c.status);
    EXPECT_EQ(app(e).code(), c.code);
    EXPECT_EQ(app(e).status(), c.stored);
    EXPECT_FALSE(app(e).cause());
    EXPECT_FALSE(app(e).retryAt());
  }
}

TEST(RequestTest, EndedContextDecidesAndServiceChoosesFallback) {
  mq::Error refused = mq::NewError("connection refused");
  EXPECT_EQ(CodeOf(Request(mq::Context::Background(), refused, kServiceClient)),
            kClientUnavailable);
  EXPECT_EQ(CodeOf(Request(mq::Context::Background(), refused, kServiceData)), kNetworkUnavailable);
  // The time-out is recognised before the service's fallback applies, so this is not
  // NetworkUnavailable.
  EXPECT_EQ(CodeOf(Request(mq::Context::Background(), mq::NetworkTimeout(), kServiceGuide)),
            kRequestTimeout);

  auto canceled = mq::WithCancel(mq::Context::Background());
  canceled.cancel();
  // On its own, HTTP 500 would be copied through as ServiceBusy, so RequestCanceled proves that
  // the context's error is consulted first.
  mq::Error got = Request(canceled.ctx, HTTP(kServiceData, 500), kServiceData);
  EXPECT_EQ(CodeOf(got), kRequestCanceled);
  EXPECT_TRUE(mq::Is(got, mq::ErrorKind::kCanceled));

  // Advancing the fake clock by exactly the time-out ends the context at once; otherwise `refused`
  // would give ClientUnavailable.
  auto clock = mq::FakeClock::Create();
  auto timed = mq::WithTimeout(mq::Context::Background(clock), 1s);
  clock->Advance(1s);
  EXPECT_EQ(CodeOf(Request(timed.ctx, refused, kServiceClient)), kRequestTimeout);
}

TEST(RetryAtTest, SetsUtcInstantAndKeepsStatusAndCause) {
  // Starts from an error that has a cause, so the checks can show that WithRetryAt carries it
  // over.
  mq::Error base = Normalize(mq::DeadlineExceeded(), kUnexpected);
  mq::Error with = WithRetryAt(base, at(1'000));
  EXPECT_EQ(CodeOf(with), kRequestTimeout);
  EXPECT_TRUE(mq::Is(with, mq::ErrorKind::kDeadlineExceeded));
  EXPECT_EQ(RetryAt(with), at(1'000));
  // A plain error takes WithRetryAt's own fallback, DataUnavailable, not Unexpected.
  EXPECT_EQ(CodeOf(WithRetryAt(mq::NewError("x"), at(1))), kDataUnavailable);
  EXPECT_EQ(Status(WithRetryAt(HTTP(kServiceData, 429), at(1))), 429);
  // The original is unchanged.
  EXPECT_FALSE(RetryAt(base));
}

TEST(MarshalTest, PresentationJson) {
  // Comparing the whole string also fixes the key order, the absence of retryAt and the unescaped
  // UTF-8 message.
  EXPECT_EQ(Marshal(New(kQueryBusy)),
            R"({"code":"QueryBusy","message":"已有查询正在进行，请等待完成后再试。"})");
  EXPECT_EQ(Marshal(mq::NewError("x")),
            R"({"code":"Unexpected","message":")" + Message(kUnexpected) + R"("})");

  struct Case {
    int64_t nanos;
    const char* text;
  };
  // Fractions lose their trailing zeros: 500,000,000 ns prints as .5, while 1 ns needs all nine
  // digits. The last row is 61.12 s after the first, hence 00:01:01.12.
  const Case cases[] = {
      {1'767'225'600'000'000'000, "2026-01-01T00:00:00Z"},
      {1'767'225'600'500'000'000, "2026-01-01T00:00:00.5Z"},
      {1'767'225'600'000'000'001, "2026-01-01T00:00:00.000000001Z"},
      {1'767'225'661'120'000'000, "2026-01-01T00:01:01.12Z"},
  };
  for (const Case& c : cases) {
    nlohmann::ordered_json j =
        nlohmann::ordered_json::parse(Marshal(WithRetryAt(HTTP(kServiceData, 429), at(c.nanos))));
    // Exactly code, message and retryAt: the stored status 429 must not reach the page.
    ASSERT_EQ(j.size(), 3u);
    EXPECT_EQ(j.begin().key(), "code");
    EXPECT_EQ(j["code"], "RateLimited");
    EXPECT_EQ(j["retryAt"], c.text);
  }
}

}  // namespace
}  // namespace mq::apperrors
