// The application error: the one error type whose code and catalog message reach the user.
//
// `apperrors::Error` is an mq::ErrorNode, so it travels inside any mq::Error chain and
// `mq::As<apperrors::Error>(err)` finds it. Its only visible content is a code of the
// embedded catalog and the catalog's Simplified Chinese message for that code; the HTTP
// status, the retry time and the cause (only ever the standard cancellation or deadline
// error) are kept for callers and tests. Lower layers build these errors where they know the
// cause; the layer that answers the user converts everything else with `Normalize`.
//
// Thread-safety: Error nodes are immutable once made; every function here is safe to call
// from any thread. The catalog is built once, before first use, and never changes.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"

namespace mq::apperrors {

// A key of the catalog.
using Code = std::string;
// The part of the system that failed, for the failure counter.
using Service = std::string;

inline constexpr std::string_view kServiceClient = "client";
inline constexpr std::string_view kServiceData = "data";
inline constexpr std::string_view kServiceGuide = "guide";
inline constexpr std::string_view kServiceDesktop = "desktop";

// The codes of the catalog, in its own order.
inline constexpr std::string_view kUnexpected = "Unexpected";
inline constexpr std::string_view kClientNotRunning = "ClientNotRunning";
inline constexpr std::string_view kClientUnavailable = "ClientUnavailable";
inline constexpr std::string_view kClientPermissionDenied = "ClientPermissionDenied";
inline constexpr std::string_view kClientConfigurationInvalid = "ClientConfigurationInvalid";
inline constexpr std::string_view kNotLoggedIn = "NotLoggedIn";
inline constexpr std::string_view kAccessDenied = "AccessDenied";
inline constexpr std::string_view kServiceBusy = "ServiceBusy";
inline constexpr std::string_view kRateLimited = "RateLimited";
inline constexpr std::string_view kRequestTimeout = "RequestTimeout";
inline constexpr std::string_view kRequestCanceled = "RequestCanceled";
inline constexpr std::string_view kNetworkUnavailable = "NetworkUnavailable";
inline constexpr std::string_view kDataUnavailable = "DataUnavailable";
inline constexpr std::string_view kInvalidResponse = "InvalidResponse";
inline constexpr std::string_view kUnsupported = "Unsupported";
inline constexpr std::string_view kStaleData = "StaleData";
inline constexpr std::string_view kPlayerIdentityUnavailable = "PlayerIdentityUnavailable";
inline constexpr std::string_view kPlayerNotFound = "PlayerNotFound";
inline constexpr std::string_view kInvalidRiotID = "InvalidRiotID";
inline constexpr std::string_view kQueryBusy = "QueryBusy";
inline constexpr std::string_view kNoRoster = "NoRoster";
inline constexpr std::string_view kInvalidPage = "InvalidPage";
inline constexpr std::string_view kHistoryPageInvalid = "HistoryPageInvalid";
inline constexpr std::string_view kHistoryRepeated = "HistoryRepeated";
inline constexpr std::string_view kInvalidMatch = "InvalidMatch";
inline constexpr std::string_view kInvalidQueue = "InvalidQueue";
inline constexpr std::string_view kInvalidPosition = "InvalidPosition";
inline constexpr std::string_view kInvalidCandidates = "InvalidCandidates";
inline constexpr std::string_view kGuideUnavailable = "GuideUnavailable";
inline constexpr std::string_view kSettingsReadFailed = "SettingsReadFailed";
inline constexpr std::string_view kSettingsWriteFailed = "SettingsWriteFailed";
inline constexpr std::string_view kInvalidSidebarWidth = "InvalidSidebarWidth";
inline constexpr std::string_view kInvalidHoldKey = "InvalidHoldKey";
inline constexpr std::string_view kInvalidShortcut = "InvalidShortcut";
inline constexpr std::string_view kShortcutUnavailable = "ShortcutUnavailable";
inline constexpr std::string_view kHoldUnavailable = "HoldUnavailable";
inline constexpr std::string_view kOverlayUnavailable = "OverlayUnavailable";
inline constexpr std::string_view kAppNotReady = "AppNotReady";
inline constexpr std::string_view kDiagnosticWriteFailed = "DiagnosticWriteFailed";
inline constexpr std::string_view kInvalidAcceptDelay = "InvalidAcceptDelay";
inline constexpr std::string_view kInvalidQueueDelay = "InvalidQueueDelay";
inline constexpr std::string_view kMatchNotReady = "MatchNotReady";
inline constexpr std::string_view kRecoveryExhausted = "RecoveryExhausted";

// The application error node. Build it through New, HTTP, Normalize and the other functions
// below; the constructor enforces the invariants (a catalog code, a status of 100..599 or 0).
class Error final : public mq::ErrorNode {
 public:
  Error(std::string_view code, int status, std::optional<WallTime> retryAt, mq::Error cause);

  // The catalog message of the code; never the cause's text, never the code.
  std::string Message() const override;

  const Code& code() const { return code_; }
  int status() const { return status_; }
  const std::optional<WallTime>& retryAt() const { return retryAt_; }

  // The presentation that crosses to the page: code, message and, when set, retryAt.
  nlohmann::ordered_json Presentation() const;
  std::string MarshalJSON() const;

 private:
  Code code_;
  int status_;
  std::optional<WallTime> retryAt_;
};

// The catalog: true when `code` is one of its keys.
bool Known(std::string_view code);
// The catalog message of `code`, else the message of "Unexpected".
const std::string& Message(std::string_view code);
// Every (code, message) pair in the catalog's own order.
const std::vector<std::pair<Code, std::string>>& Catalog();
// The embedded catalog document exactly as shipped.
std::string_view CatalogJSON();

// An error with `code` (or "Unexpected" when the catalog lacks it); no status, retry or cause.
mq::Error New(std::string_view code);

// Converts any error into an application error (null for no error): the first application
// error in the chain is copied; else cancellation gives "RequestCanceled", a deadline or a
// network time-out "RequestTimeout", a JSON syntax or type error "InvalidResponse", and
// anything else the fallback code ("Unexpected" when the catalog lacks it).
mq::Error Normalize(const mq::Error& err, std::string_view fallback);

// The code of Normalize(err, "Unexpected"); "" for no error.
Code CodeOf(const mq::Error& err);
// The status of Normalize(err, "Unexpected"); 0 for no error.
int Status(const mq::Error& err);
// The catalog message of Normalize(err, fallback); "" for no error.
std::string UserMessage(const mq::Error& err, std::string_view fallback);
// The retry time of Normalize(err, "Unexpected"), if any.
std::optional<WallTime> RetryAt(const mq::Error& err);
// Normalize(err, "DataUnavailable") with its retry time set to `at`; null for no error.
mq::Error WithRetryAt(const mq::Error& err, WallTime at);

// The boundary to the page: a set error is replaced by Normalize(err, "Unexpected") and
// counted in Failures() under "desktop".
void Present(mq::Error& err);
// JSON of Normalize(err, "Unexpected"), or the literal null for no error.
std::string Marshal(const mq::Error& err);

// Converts a failed outgoing request. When `ctx` has already ended its own error decides.
// The fallback is "ClientUnavailable" for the service "client", else "NetworkUnavailable".
mq::Error Request(const mq::Context& ctx, const mq::Error& err, std::string_view service);

// Converts an HTTP status the caller treats as a failure; the status is kept when it lies
// in 100..599.
mq::Error HTTP(std::string_view service, int status);

}  // namespace mq::apperrors
