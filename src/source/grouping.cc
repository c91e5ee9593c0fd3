// TencentLCU's current-game grouping read: the logged-in player's running game from the regional
// service, with the premade groups it names. Each call fetches the origin and a league token
// afresh and keeps them in an HTTP client of its own, so nothing of it is cached or shared; the
// identity epoch is tested before the request is sent and once more after it came back.
#include "apperrors/apperrors.h"
#include "base/json_read.h"
#include "base/url.h"
#include "core/identity.h"
#include "core/roster.h"
#include "source/tencent_lcu.h"

namespace mq::source {
namespace {

namespace ae = apperrors;


}  // namespace

Result<std::string> parseGroupingToken(std::string_view body) {
  auto doc = json::Parse(body);
  if (!doc.ok() || !doc->is_string()) return PlainError(kErrGroupingToken);
  std::string token = doc->get<std::string>();
  if (token.empty() || token.size() > kSGPMaxToken ||
      token.find_first_of("\r\n") != std::string::npos) {
    return PlainError(kErrGroupingToken);
  }
  return token;
}

Result<std::vector<core::Participant>> parseCurrentGrouping(std::string_view raw,
                                                            std::string_view self, int64_t gameId) {
  auto doc = json::Parse(raw);
  const json::Value* game = nullptr;
  if (doc.ok() && doc->is_object()) game = json::Field(*doc, "game");
  // A null game is as good as a missing one.
  if (game == nullptr) return PlainError(kErrGroupingMissing);
  if (!game->is_object()) return PlainError(kErrGroupingShape);
  json::Value copy = *game;
  const json::Value* id = json::Field(copy, "id");
  copy["gameId"] = id != nullptr ? *id : json::Value();
  const json::Value wrapped = {{"gameData", std::move(copy)}};
  core::RosterParse parsed = core::ParseGameflowRosterForPlayer(wrapped.dump(), self);
  if (!parsed.ok() || parsed.gameId != gameId) return PlainError(kErrGroupingOtherGame);
  core::AssignPremades(parsed.participants, core::kGroupSourceRegional);
  return std::move(parsed.participants);
}

Result<std::vector<core::Participant>> TencentLCU::Grouping(const Context& ctx, int64_t gameId) {
  const std::string self = CachedAccountIdentity();
  if (!core::IsKnownPUUID(self) || gameId <= 0) return PlainError(kErrGroupingUnconfirmed);
  auto http = regional_->newHttpClient();
  if (!http.ok()) return http.error();

  ServiceGate& gate = regional_->gates().group;
  if (Error e = gate.Blocked(ctx.clock()->Now())) return e;
  const uint64_t noted = regional_->epoch();
  auto stale = [&]() -> Status {
    if (regional_->epoch() != noted) return ae::New(ae::kStaleData);
    return {};
  };

  auto origin = regional_->fetchSGPOrigin(ctx);
  if (!origin.ok()) return origin.error();
  const auto& [base, platform] = *origin;
  auto tokenBody = client_.Get(ctx, kLeagueTokenPath);
  if (!tokenBody.ok()) return tokenBody.error();
  auto token = parseGroupingToken(*tokenBody);
  if (!token.ok()) return token.error();

  const std::string path =
      "/gsm/v1/ledge/region/" + EscapePathSegment(platform) + "/puuid/" + EscapePathSegment(self);
  AuthorizedAnswer answer =
      getAuthorizedChecked(ctx, **http, base, path, *token, kSGPCategoryGroup, gate, stale);
  if (answer.err) return answer.err;
  if (Status s = stale(); !s.ok()) return s.error();
  return parseCurrentGrouping(answer.body, self, gameId);
}

}  // namespace mq::source
