/*
 * Checks a release manifest against the running version and keeps the result as a State. The
 * constructor prepares one HTTP client whose redirect hook stays with the manifest host; Check
 * marks the state as checking, runs Fetch and stores the outcome. Fetch passes its errors up, and
 * Check reduces each to "unavailable". The lock covers only the state, so Snapshot answers during
 * a request.
 */
#include <mutex>

#include "updatecheck/internal.h"
#include "updatecheck/updatecheck.h"

namespace mq::updatecheck {
namespace {

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

Checker::Checker(CheckerOptions options)
    : options_([&] {
        if (options.source.empty()) options.source = options.site.manifestUrl;
        return std::move(options);
      }()),
      clock_(options_.clock ? options_.clock : RealClock()),
      client_(NewError("update check: no client")) {
  if (auto p = internal::SplitUrl(options_.site.manifestUrl)) manifestHost_ = p->host;
  state_.currentVersion = options_.current;

  HttpClientOptions http;
  http.trust = options_.trust;
  http.timeout = kRequestTimeout;
  // The hook decides every redirect, the third included, so a refusal reads the same way.
  http.redirects = RedirectPolicy::Hook(
      [host = manifestHost_](const RedirectStep& step) {
        // A refused redirect comes back as a plain 3xx response, which Fetch turns into its own
        // error.
        return SafeRedirect(host, step.nextUrl, step.hop) ? RedirectAction::kFollow
                                                          : RedirectAction::kReturnResponse;
      },
      kMaxRedirects + 1);
  // One byte above the limit lets Fetch tell a body of exactly the limit from a longer one.
  http.bodyCap = kMaxManifestBytes + 1;
  client_ = HttpClient::Create(std::move(http));
}

Checker::~Checker() = default;

State Checker::Snapshot() const {
  std::shared_lock lock(mu_);
  return state_;
}

State Checker::Check(const Context& ctx) {
  {
    std::unique_lock lock(mu_);
    // An overlapping call gets the "checking" state at once and starts no second request.
    if (checking_) return state_;
    checking_ = true;
    state_ = State{std::string(kChecking), options_.current, "", "", std::nullopt};
  }
  // The time is read before the fetch, so checkedAt is when the check began.
  State outcome{std::string(kUnavailable), options_.current, "", "", clock_->Now()};
  if (Result<Manifest> m = Fetch(ctx); m.ok()) {
    outcome.latestVersion = m->version;
    outcome.url = m->url;
    outcome.status = Newer(m->version, options_.current) ? kAvailable : kCurrent;
  }
  std::unique_lock lock(mu_);
  state_ = outcome;
  checking_ = false;
  return outcome;
}

Result<Manifest> Checker::Fetch(const Context& ctx) {
  // Runs before any request, so a refused source causes no traffic.
  if (Status s = ValidateSource(options_.source, options_.site); !s.ok()) return s.error();
  if (!client_.ok()) return client_.error();
  CancelableContext limited = WithTimeout(ctx, kRequestTimeout);
  HttpRequest req;
  req.url = options_.source;
  req.headers.Set("Accept", "application/json");
  req.headers.Set("User-Agent", "MarrowQuill-UpdateCheck/1");
  Result<HttpResponse> res = (*client_)->Do(limited.ctx, req);
  limited.cancel();
  if (!res.ok()) return res.error();
  if (isRedirect(res->status)) return NewError("update redirect refused");
  if (res->status != 200) return NewError("manifest status " + std::to_string(res->status));
  if (res->truncated || res->body.size() > kMaxManifestBytes) {
    return NewError("invalid manifest size");
  }
  return ParseManifest(res->body, options_.site);
}

}  // namespace mq::updatecheck
