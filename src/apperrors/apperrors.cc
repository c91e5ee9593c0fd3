/*
 * Turns arbitrary error chains into application errors that expose just a catalog code and
 * message, with an optional status, retry time and cause. Normalize does the classification, and
 * the accessors, WithRetryAt, Present, Marshal and Request all go through it, so changing its
 * order of tests changes their results too. Nodes are rebuilt rather than modified, which leaves
 * an error held elsewhere with its old values.
 */
#include "apperrors/apperrors.h"

#include "apperrors/failures.h"
#include "base/times.h"

namespace mq::apperrors {
namespace {

std::string_view knownOrUnexpected(std::string_view code) {
  return Known(code) ? code : kUnexpected;
}

mq::Error copyOf(const Error& e) {
  return mq::MakeError<Error>(e.code(), e.status(), e.retryAt(), e.cause());
}

}  // namespace

// Out-of-range input is corrected, not rejected: status 404 is kept, while 99 and 600 are stored
// as 0.
Error::Error(std::string_view code, int status, std::optional<WallTime> retryAt, mq::Error cause)
    : mq::ErrorNode(mq::ErrorKind::kOther, std::move(cause)),
      code_(knownOrUnexpected(code)),
      status_(status >= 100 && status <= 599 ? status : 0),
      retryAt_(retryAt) {}

std::string Error::Message() const { return apperrors::Message(code_); }

nlohmann::ordered_json Error::Presentation() const {
  nlohmann::ordered_json j;
  j["code"] = code_;
  j["message"] = apperrors::Message(code_);
  if (retryAt_) j["retryAt"] = mq::FormatRFC3339(*retryAt_);
  return j;
}

std::string Error::MarshalJSON() const { return Presentation().dump(); }

mq::Error New(std::string_view code) {
  return mq::MakeError<Error>(code, 0, std::nullopt, mq::Error());
}

mq::Error Normalize(const mq::Error& err, std::string_view fallback) {
  if (!err) return {};
  // Tested first, so an error that is already classified keeps its code whatever its cause or the
  // fallback: RequestTimeout passed with fallback DataUnavailable stays RequestTimeout.
  if (const Error* found = mq::As<Error>(err)) return copyOf(*found);
  if (mq::Is(err, mq::ErrorKind::kCanceled)) {
    // A fresh Canceled() cause keeps mq::Is working on the result while the text of the original
    // chain is dropped.
    return mq::MakeError<Error>(kRequestCanceled, 0, std::nullopt, mq::Canceled());
  }
  if (mq::Is(err, mq::ErrorKind::kDeadlineExceeded) ||
      mq::Is(err, mq::ErrorKind::kNetworkTimeout)) {
    return mq::MakeError<Error>(kRequestTimeout, 0, std::nullopt, mq::DeadlineExceeded());
  }
  if (mq::Is(err, mq::ErrorKind::kJsonSyntax) || mq::Is(err, mq::ErrorKind::kJsonType)) {
    return New(kInvalidResponse);
  }
  return New(fallback);
}

Code CodeOf(const mq::Error& err) {
  if (!err) return {};
  return mq::As<Error>(Normalize(err, kUnexpected))->code();
}

int Status(const mq::Error& err) {
  if (!err) return 0;
  return mq::As<Error>(Normalize(err, kUnexpected))->status();
}

std::string UserMessage(const mq::Error& err, std::string_view fallback) {
  if (!err) return {};
  return Normalize(err, fallback).Text();
}

std::optional<WallTime> RetryAt(const mq::Error& err) {
  if (!err) return std::nullopt;
  return mq::As<Error>(Normalize(err, kUnexpected))->retryAt();
}

mq::Error WithRetryAt(const mq::Error& err, WallTime at) {
  if (!err) return {};
  // Must stay in scope until the return, because `e` points into the node it holds.
  mq::Error normalized = Normalize(err, kDataUnavailable);
  const Error* e = mq::As<Error>(normalized);
  return mq::MakeError<Error>(e->code(), e->status(), at, e->cause());
}

void Present(mq::Error& err) {
  if (!err) return;
  // Replaced before recording, so the caller's error and the counter agree on the code; Record's
  // own Normalize then merely copies it.
  err = Normalize(err, kUnexpected);
  Failures().Record(kServiceDesktop, err);
}

std::string Marshal(const mq::Error& err) {
  if (!err) return "null";
  return mq::As<Error>(Normalize(err, kUnexpected))->MarshalJSON();
}

mq::Error Request(const mq::Context& ctx, const mq::Error& err, std::string_view service) {
  std::string_view fallback = service == kServiceClient ? kClientUnavailable : kNetworkUnavailable;
  // An ended context overrides even an application error: HTTP 500 under a canceled context gives
  // RequestCanceled, not ServiceBusy.
  if (mq::Error ended = ctx.Err()) return Normalize(ended, fallback);
  return Normalize(err, fallback);
}

mq::Error HTTP(std::string_view service, int status) {
  // Stays in force for a status that matches no branch, such as 404. The 504 test must precede the
  // 500..599 range, or a gateway time-out would become ServiceBusy.
  std::string_view code = kDataUnavailable;
  if (status == 401) {
    code = service == kServiceGuide ? kGuideUnavailable : kNotLoggedIn;
  } else if (status == 403) {
    code = service == kServiceGuide ? kGuideUnavailable : kAccessDenied;
  } else if (status == 408 || status == 504) {
    code = kRequestTimeout;
  } else if (status == 429) {
    code = kRateLimited;
  } else if (status >= 500 && status <= 599) {
    code = kServiceBusy;
  }
  return mq::MakeError<Error>(code, status, std::nullopt, mq::Error());
}

}  // namespace mq::apperrors
