/*
 * Limits how many requests run at once against a service and holds new ones back after it fails. A
 * request passes Acquire, which checks the back-off and takes a slot, and ends with Release; its
 * outcome goes to FailedFor or ClearFor together with a version taken earlier. That version lets
 * the gate ignore outcomes that a reset or a newer failure has overtaken. The back-off grows with
 * repeated failures and can be stretched by a Retry-After header.
 */
#include "source/service_gate.h"

#include <curl/curl.h>

#include <charconv>
#include <random>
#include <string>

#include "apperrors/apperrors.h"

namespace mq::source {
namespace {

Duration delayFor(int failures) {
  switch (failures) {
    case 1:
      return std::chrono::seconds(5);
    case 2:
      return std::chrono::seconds(15);
    case 3:
      return std::chrono::seconds(45);
    default:
      return std::chrono::seconds(60);
  }
}

// A uniform draw from 0 to `spread` inclusive, from one process-wide source.
Duration jitter(Duration spread) {
  // The generator is shared by all threads and not thread-safe itself, so each draw holds the
  // lock.
  static std::mutex mu;
  static std::mt19937_64 rng{std::random_device{}()};
  std::uniform_int_distribution<int64_t> dist(0, spread.count());
  std::lock_guard lk(mu);
  return Duration(dist(rng));
}

}  // namespace

// --- Retry-After and error classes ---

std::optional<WallTime> retryAfterTime(std::string_view value, WallTime now) {
  // Reads a count of seconds first and a date second. "120" and "+120" give now plus two minutes,
  // "7200" is cut to the one-hour cap, and "-5" or "+5x" gives nothing.
  if (value.empty()) return std::nullopt;
  std::string_view digits = value;
  if (digits.front() == '+') digits.remove_prefix(1);
  if (!digits.empty() && digits.front() != '-' && digits.front() != '+') {
    int64_t n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (end == digits.data() + digits.size()) {
      // An overflowing number is still a number of seconds: as far ahead as possible.
      if (ec == std::errc::result_out_of_range) return now + kRetryAfterCap;
      if (ec == std::errc()) {
        if (n < 0) return std::nullopt;
        const int64_t capSeconds =
            std::chrono::duration_cast<std::chrono::seconds>(kRetryAfterCap).count();
        return now + (n >= capSeconds ? kRetryAfterCap : Duration(std::chrono::seconds(n)));
      }
    }
  }
  if (value.front() == '-' || value.front() == '+') return std::nullopt;
  // curl_getdate reads the three HTTP/1.1 date forms (and a few more lenient ones).
  const std::string text(value);
  // The call needs a terminated string, hence the copy above; it returns -1 for text it cannot
  // read as a date.
  const time_t t = curl_getdate(text.c_str(), nullptr);
  if (t == static_cast<time_t>(-1)) return std::nullopt;
  const auto nowSeconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch());
  const int64_t ahead = static_cast<int64_t>(t) - nowSeconds.count();
  const int64_t capSeconds =
      std::chrono::duration_cast<std::chrono::seconds>(kRetryAfterCap).count();
  if (ahead > capSeconds) return now + kRetryAfterCap;
  const WallTime at{std::chrono::seconds(static_cast<int64_t>(t))};
  if (at <= now) return std::nullopt;
  return at;
}

// Only these three codes start or extend a back-off; other errors pass through
// ServiceCooldown::failed unchanged.
bool transientServiceError(const Error& err) {
  if (!err) return false;
  const std::string code = apperrors::CodeOf(err);
  return code == apperrors::kNotLoggedIn || code == apperrors::kRateLimited ||
         code == apperrors::kServiceBusy;
}

std::optional<core::HistoryServiceState> historyServiceState(const Error& err) {
  if (!err) return std::nullopt;
  core::HistoryServiceState state;
  state.code = apperrors::CodeOf(apperrors::Normalize(err, apperrors::kDataUnavailable));
  state.retryAt = apperrors::RetryAt(err);
  return state;
}

// --- Cooldown ---

Error ServiceCooldown::blocked(WallTime now) const {
  // The error and the failure count outlive the deadline, so a failure after the wait still
  // escalates; only clear() forgets them.
  if (!err_ || now >= until_) return {};
  return apperrors::WithRetryAt(err_, until_);
}

Error ServiceCooldown::failed(const Error& err, std::string_view retryAfter, WallTime now) {
  if (!transientServiceError(err)) return err;
  failures_ = std::min(failures_ + 1, 4);
  const Duration delay = delayFor(failures_);
  // The jitter is a fifth of the delay but never takes it past 60 s: waits fall in 5 to 6 s, 15 to
  // 18 s, 45 to 54 s, then exactly 60 s.
  const Duration spread = std::min<Duration>(delay / 5, std::chrono::seconds(60) - delay);
  WallTime end = now + delay + (spread > Duration::zero() ? jitter(spread) : Duration::zero());
  // The header can only lengthen the wait: "2" after a first failure leaves the 5 to 6 s in place,
  // "120" replaces them.
  if (auto at = retryAfterTime(retryAfter, now); at && *at > end) end = *at;
  if (err_ && until_ > end) end = until_;  // a back-off never ends earlier than it said
  err_ = apperrors::Normalize(err, apperrors::kDataUnavailable);
  until_ = end;
  return apperrors::WithRetryAt(err_, until_);
}

void ServiceCooldown::clear() {
  failures_ = 0;
  err_ = Error();
  until_ = WallTime{};
}

std::optional<WallTime> ServiceCooldown::until() const {
  if (!err_) return std::nullopt;
  return until_;
}

// --- Gate ---

ServiceGate::ServiceGate(int limit)
    : limit_(limit > 0 ? limit : kGateSlots), slots_(limit > 0 ? limit : kGateSlots) {}

// On success the caller owns one slot and must call Release once; every error path has already
// given the slot back or never had it.
Status ServiceGate::Acquire(const Context& ctx) {
  if (ctx.Done()) return apperrors::Request(ctx, ctx.Err(), apperrors::kServiceData);
  if (Error e = Blocked(ctx.clock()->Now())) return e;
  if (Status s = slots_.Acquire(ctx); !s.ok()) {
    return apperrors::Request(ctx, s.error(), apperrors::kServiceData);
  }
  if (ctx.Done()) {
    slots_.Release();
    return apperrors::Request(ctx, ctx.Err(), apperrors::kServiceData);
  }
  // A back-off may have begun while this request waited.
  if (Error e = Blocked(ctx.clock()->Now())) {
    slots_.Release();
    return e;
  }
  return {};
}

void ServiceGate::Release() { slots_.Release(); }

Error ServiceGate::Blocked(WallTime now) const {
  std::lock_guard lk(mu_);
  return cooldown_.blocked(now);
}

ServiceVersion ServiceGate::Version() const {
  std::lock_guard lk(mu_);
  return {generation_, rejections_};
}

Error ServiceGate::FailedFor(const ServiceVersion& version, const Error& err,
                             std::string_view retryAfter, WallTime now) {
  std::lock_guard lk(mu_);
  // The request began before a Reset, so its failure must not start a back-off for the new
  // generation.
  if (version.generation != generation_) return apperrors::New(apperrors::kStaleData);
  if (transientServiceError(err)) ++rejections_;
  return cooldown_.failed(err, retryAfter, now);
}

void ServiceGate::ClearFor(const ServiceVersion& version) {
  std::lock_guard lk(mu_);
  // A success clears the back-off only if no transient failure was counted since its version was
  // taken; otherwise a slow success could erase a newer refusal.
  if (version.generation == generation_ && version.rejections == rejections_) cooldown_.clear();
}

// Slots are left alone, since requests still running will release their own.
void ServiceGate::Reset() {
  std::lock_guard lk(mu_);
  ++generation_;
  rejections_ = 0;
  cooldown_.clear();
}

int64_t ServiceGate::InUse() const { return limit_ - slots_.Available(); }

int ServiceGate::Failures() const {
  std::lock_guard lk(mu_);
  return cooldown_.failures();
}

}  // namespace mq::source
