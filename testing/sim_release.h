// SimRelease: the simulated release host. It serves the update manifest at a raw-file address
// (ManifestUrl) and release pages under the project's releases path, over HTTPS on 127.0.0.1
// with the shared test root. Tests set the manifest body, or any answer at the manifest
// address, and can put a chain of redirects in front of it.
//
// Thread-safety: every member is safe from any thread.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "testing/tls_server.h"

namespace mq::testing {

class SimRelease {
 public:
  static constexpr const char* kManifestPath = "/marrowquill/marrowquill/main/release.json";
  static constexpr const char* kReleasesPath = "/marrowquill/marrowquill/releases/";

  static std::unique_ptr<SimRelease> Start();

  std::string Host() const { return "127.0.0.1"; }
  std::string Origin() const { return server_->Origin(); }
  std::string ManifestUrl() const { return Origin() + kManifestPath; }
  // A release page address on this host (no port: the page host is named by itself).
  static std::string ReleasePage(const std::string& version);
  // A manifest document for `version` whose release page is on this host.
  static std::string ManifestFor(const std::string& version);

  // The body served at the manifest address with status 200 (ManifestFor("0.1.0") at start).
  void SetManifest(std::string body);
  // Any answer at the manifest address instead of the body (faults, statuses, redirects).
  void SetManifestResponse(std::optional<ServerResponse> response);
  // The manifest address first redirects `hops` times (302) on this host before the body.
  void SetRedirects(int hops);

  TlsServer& server() { return *server_; }

  struct PassKey {};
  explicit SimRelease(PassKey);

 private:
  ServerResponse answer(const std::string& path);

  mutable std::mutex mu_;
  std::string manifest_;
  std::optional<ServerResponse> response_;
  int hops_ = 0;
  // Last: it is started after the state its routes read and stopped before that state goes,
  // so a request still being served at the end never reads a member already destroyed.
  std::unique_ptr<TlsServer> server_;
};

}  // namespace mq::testing
