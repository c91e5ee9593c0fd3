/*
 * Answers manifest requests from state that tests change while the server runs, and answers
 * release pages with one fixed HTML document. The manifest address and the hop addresses both end
 * in answer(), which picks a redirect, an injected response or the manifest text, in that order.
 * The setters and answer() share mu_, so a change holds from the next request on.
 */
#include "testing/sim_release.h"

#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

namespace mq::testing {

namespace {
constexpr const char* kHopPath = "/marrowquill/marrowquill/main/hop/";
constexpr const char* kHopRoute = "/marrowquill/marrowquill/main/hop/*";
constexpr const char* kReleasesRoute = "/marrowquill/marrowquill/releases/*";
}  // namespace

std::unique_ptr<SimRelease> SimRelease::Start() { return std::make_unique<SimRelease>(PassKey{}); }

SimRelease::SimRelease(PassKey) : manifest_(ManifestFor("0.1.0")), server_(TlsServer::Start()) {
  server_->Route("GET", kManifestPath, [this](const ServerRequest& r) { return answer(r.path); });
  server_->Route("GET", kHopRoute,
                 [this](const ServerRequest& r) { return answer(r.path); });
  server_->Route("GET", kReleasesRoute, [](const ServerRequest&) {
    return ServerResponse::Text(200, "<!doctype html><title>release</title>",
                                "text/html; charset=utf-8");
  });
}

std::string SimRelease::ReleasePage(const std::string& version) {
  std::string page = "https://127.0.0.1";
  page.append(kReleasesPath).append("tag/v").append(version);
  return page;
}

std::string SimRelease::ManifestFor(const std::string& version) {
  nlohmann::ordered_json m;
  m["schemaVersion"] = 1;
  m["version"] = version;
  m["url"] = ReleasePage(version);
  m["publishedAt"] = "2026-01-01T00:00:00Z";
  return m.dump();
}

void SimRelease::SetManifest(std::string body) {
  std::lock_guard lock(mu_);
  manifest_ = std::move(body);
}

void SimRelease::SetManifestResponse(std::optional<ServerResponse> response) {
  std::lock_guard lock(mu_);
  response_ = std::move(response);
}

void SimRelease::SetRedirects(int hops) {
  std::lock_guard lock(mu_);
  hops_ = hops;
}

ServerResponse SimRelease::answer(const std::string& path) {
  std::lock_guard lock(mu_);
  int hop = 0;  // the number of redirects already taken to reach `path`
  // The manifest address counts as hop 0. With hops_ at 2 it redirects to hop/1, that one to
  // hop/2, and there 2 < 2 fails, so the content is served.
  if (path.starts_with(kHopPath)) hop = std::atoi(path.c_str() + std::strlen(kHopPath));
  if (hop < hops_) {
    return ServerResponse::Redirect(302, Origin() + kHopPath + std::to_string(hop + 1));
  }
  // Checked after the redirects, so an injected response appears at the end of the chain. It is
  // copied out and stays in force until it is set to nullopt.
  if (response_) return *response_;
  return ServerResponse::Json(manifest_);
}

}  // namespace mq::testing
