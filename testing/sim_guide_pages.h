// SimGuidePages: the public guide pages of the simulated guide service. GET
// /zh-cn/lol/modes/<mode>/<slug>/<augments|build> answers an HTML page whose canonical link
// names the page's own address, whose title names the game version, and whose data sits in a
// flight payload pushed in several self.__next_f.push([1, text]) script blocks, as the real
// site streams it. Pages are made up from the mode and tab; a test may replace any page's
// payload or whole answer (a status, a body over the limit, a wrong canonical link, faults).
//
// Thread-safety: every member is safe from any thread; the handler runs on the server thread.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "testing/tls_server.h"

namespace mq::testing {

// A page of the site: the canonical link, the title and the payload pushed in chunks of at
// most `chunkBytes` (cut between characters), with unrelated scripts around them.
std::string FlightHtml(std::string_view canonical, std::string_view title, std::string_view payload,
                       size_t chunkBytes = 4096);
// The site's title for a page of game version `version` (a title without version when empty).
std::string PageTitle(std::string_view version);

class SimGuidePages {
 public:
  static std::unique_ptr<SimGuidePages> Start();

  // "https://127.0.0.1:<port>": the site origin the provider is given.
  std::string Origin() const { return server_->Origin(); }
  TlsServer& server() { return *server_; }

  // The version the made-up pages' titles name ("" for none); default "15.24".
  void SetVersion(std::string version);
  // Serves `payload` (flight lines) for `path` in a page with the right canonical link and a
  // title naming `version`.
  void SetPayload(std::string path, std::string payload, std::string version = "15.24");
  // Answers `path` with `response` as it stands.
  void SetResponse(std::string path, ServerResponse response);

  // The payload the site shows for a mode and tab: for "augments" the augment table (the
  // arena form for "arena"), for "build" item rows, spell rows, the skill order, a rune page
  // and partner synergies.
  static std::string MadeUpPayload(std::string_view mode, std::string_view tab);

  // Paths requested so far, in order.
  std::vector<std::string> Paths() const;

  struct PassKey {};
  explicit SimGuidePages(PassKey);

 private:
  ServerResponse handle(const ServerRequest& req);

  mutable std::mutex mu_;
  std::string version_ = "15.24";
  std::map<std::string, ServerResponse> responses_;
  std::vector<std::string> paths_;
  std::unique_ptr<TlsServer> server_;
};

}  // namespace mq::testing
