#include "testing/sim_regional.h"

#include <nlohmann/json.hpp>

#include "testing/query.h"

namespace mq::testing {
namespace {

std::optional<int> QueueTag(const std::string& query) {
  size_t at = ("&" + query).find("&tag=q_");
  if (at == std::string::npos) return std::nullopt;
  try {
    return std::stoi(query.substr(at + 6));
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

SimRegional::SimRegional(PassKey, std::shared_ptr<const SimWorld> world,
                         std::function<bool(const std::string&)> tokenValid)
    : world_(std::move(world)), tokenValid_(std::move(tokenValid)) {}

std::unique_ptr<SimRegional> SimRegional::Start(
    std::shared_ptr<const SimWorld> world, std::function<bool(const std::string&)> tokenValid) {
  auto r = std::make_unique<SimRegional>(PassKey{}, std::move(world), std::move(tokenValid));
  r->server_ = TlsServer::Start();
  SimRegional* self = r.get();
  const SimWorld& w = *self->world_;
  r->server_->SetInterceptor([self](const ServerRequest& req) -> std::optional<ServerResponse> {
    std::string auth = req.Header("Authorization").value_or("");
    if (auth.rfind("Bearer ", 0) != 0 || !self->tokenValid_(auth.substr(7))) {
      return ServerResponse::Json("{\"message\":\"Unauthorized\"}", 401);
    }
    return self->faults_.Apply(req, *self->server_);
  });
  const std::string base = "/match-history-query/v1/products/lol/";
  r->server_->Route("GET", base + "*", [&w, base](const ServerRequest& req) {
    std::string rest = req.path.substr(base.size());
    if (rest.rfind("player/", 0) == 0) {
      std::string puuid = rest.substr(7, rest.find('/', 7) - 7);
      if (rest != "player/" + puuid + "/SUMMARY") return ServerResponse::Json("{}", 404);
      return ServerResponse::Json(w.SGPHistoryPage(puuid, QueryInt(req.query, "startIndex", 0),
                                                   QueryInt(req.query, "count", 20),
                                                   QueueTag(req.query)));
    }
    std::string prefix = w.platform() + "_";
    size_t slash = rest.find('/');
    if (rest.rfind(prefix, 0) != 0 || slash == std::string::npos) {
      return ServerResponse::Json("{}", 404);
    }
    int64_t id = 0;
    try {
      id = std::stoll(rest.substr(prefix.size(), slash - prefix.size()));
    } catch (...) {
    }
    std::string kind = rest.substr(slash + 1);
    std::string doc = kind == "SUMMARY"   ? w.SGPSummary(id)
                      : kind == "DETAILS" ? w.SGPDetails(id)
                                          : std::string();
    return doc.empty() ? ServerResponse::Json("{}", 404) : ServerResponse::Json(doc);
  });
  r->server_->Route("GET", "/leagues-ledge/v2/rankedStats/puuid/*", [&w](const ServerRequest& req) {
    const SimPlayer* p =
        w.Player(req.path.substr(std::string("/leagues-ledge/v2/rankedStats/puuid/").size()));
    return p ? ServerResponse::Json(w.SGPRanked(*p)) : ServerResponse::Json("{}", 404);
  });
  r->server_->Route("GET", "/gsm/v1/ledge/region/*", [](const ServerRequest&) {
    return ServerResponse::Json(R"({"group":"sim-group-1"})");
  });
  return r;
}

}  // namespace mq::testing
