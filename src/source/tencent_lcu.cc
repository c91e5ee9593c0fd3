/*
 * Reads identities, player names and the game phase from the client's local API and keeps a cached
 * copy of the logged-in account. A read fetches a JSON body through client_, passes it to a
 * stateless parse function and returns the value or the error as a Result. The account cache
 * follows a ticket protocol: take a ticket from selfEpoch_ under selfMu_, make the request
 * unlocked, then store only if the ticket is still current. ResetIdentity advances the epochs,
 * which is what invalidates tickets already handed out.
 */
#include "source/tencent_lcu.h"

#include <utility>

#include "apperrors/apperrors.h"
#include "base/json_read.h"
#include "base/text.h"
#include "base/url.h"
#include "core/identity.h"
#include "core/roster.h"
#include "lcu/event_stream.h"
#include "source/client_documents.h"

namespace mq::source {
namespace {

constexpr std::string_view kCurrentSummonerPath = "/lol-summoner/v1/current-summoner";
// Ends in a slash because the escaped PUUID is appended directly.
constexpr std::string_view kSummonerByPUUIDPath = "/lol-summoner/v2/summoners/puuid/";
constexpr std::string_view kPhasePath = "/lol-gameflow/v1/gameflow-phase";

// The shared account read gives up after this long even when its callers wait longer; the
// local API's own 5 s limit normally ends it first.
constexpr Duration kAccountReadLimit = std::chrono::seconds(10);

}  // namespace

// Every failure collapses to nullopt, so readAccount can report the text its own caller chose
// instead of a decoding detail.
std::optional<AccountDoc> parseAccount(std::string_view body) {
  auto doc = json::Parse(body);
  if (!doc.ok() || !json::CheckObject(*doc, "account").ok()) return std::nullopt;
  AccountDoc out;
  core::NameFields names;
  if (!core::ReadNameFields(*doc, names).ok()) return std::nullopt;
  if (!json::Read(*doc, "puuid", out.puuid).ok()) return std::nullopt;
  // A document can decode well and still name nobody, for example with the PUUID "0"; caching that
  // would make it pass for a real account.
  if (!core::IsKnownPUUID(out.puuid)) return std::nullopt;
  out.name = core::Name(names);
  return out;
}

// The body is a bare JSON string such as "Lobby" in quotes, so an object holding a phase field is
// an InvalidResponse. Phase names are not checked against a list: an unfamiliar one passes through
// unchanged.
Result<std::string> parsePhase(std::string_view body) {
  auto doc = json::Parse(body);
  std::string phase;
  Status s = doc.ok() ? json::Decode(*doc, "phase", phase) : Status(doc.error());
  if (!s.ok()) return apperrors::Normalize(s.error(), apperrors::kInvalidResponse);
  return phase;
}

Result<std::string> parseSummonerName(std::string_view body, std::string_view puuid) {
  auto doc = json::Parse(body);
  if (!doc.ok()) return doc.error();
  if (Status s = json::CheckObject(*doc, "summoner"); !s.ok()) return s.error();
  std::string gotPUUID;
  core::NameFields names;
  if (Status s = json::Read(*doc, "puuid", gotPUUID); !s.ok()) return s.error();
  if (Status s = core::ReadNameFields(*doc, names); !s.ok()) return s.error();
  // An empty string here is a success value meaning the document describes another player; Name
  // turns it into its own error.
  if (gotPUUID != puuid) return std::string();
  return core::Name(names);
}

// All or nothing: one malformed entry rejects the whole list. An empty array is valid and comes
// back as an empty vector, which FindByRiotID reports as PlayerNotFound.
Result<std::vector<AliasEntry>> parseAliasList(std::string_view body) {
  auto doc = json::Parse(body);
  if (!doc.ok() || !doc->is_array()) return apperrors::New(apperrors::kInvalidResponse);
  std::vector<AliasEntry> found;
  for (const json::Value& e : *doc) {
    AliasEntry a;
    if (!json::CheckObject(e, "alias").ok() || !json::Read(e, "puuid", a.puuid).ok() ||
        !json::Read(e, "gameName", a.gameName).ok() || !json::Read(e, "tagLine", a.tagLine).ok()) {
      return apperrors::New(apperrors::kInvalidResponse);
    }
    found.push_back(std::move(a));
  }
  return found;
}

TencentLCU::TencentLCU(lcu::Client client) : TencentLCU(std::move(client), RegionalOptions{}) {}

// regional_ is built from client_, not from the parameter, which has been moved from by then. This
// relies on client_ being declared before regional_ in the class.
TencentLCU::TencentLCU(lcu::Client client, RegionalOptions regional)
    : client_(std::move(client)),
      regional_(std::make_unique<Regional>(client_, std::move(regional))),
      accountReads_(kAccountReadLimit),
      masteryReads_(kMasteryReadLimit) {}

TencentLCU::~TencentLCU() = default;

std::string TencentLCU::Region() { return std::string(kRegionCN); }

Result<std::string> TencentLCU::Phase(const Context& ctx) {
  auto body = client_.Get(ctx, kPhasePath);
  if (!body.ok()) return body.error();
  return parsePhase(*body);
}

Result<std::string> TencentLCU::Name(const Context& ctx, std::string_view puuid) {
  {
    std::lock_guard lk(selfMu_);
    // Before the first read and after a reset selfPUUID_ is empty and would equal an empty puuid;
    // the name check keeps that from returning an empty name as a success.
    if (puuid == selfPUUID_ && !selfName_.empty()) return selfName_;
  }
  if (core::IsKnownPUUID(puuid)) {
    // Escaping keeps the PUUID a single path segment: ".." is sent as %2E%2E and cannot climb the
    // path.
    auto body = client_.Get(ctx, std::string(kSummonerByPUUIDPath) + EscapePathSegment(puuid));
    if (!body.ok()) return body.error();
    auto name = parseSummonerName(*body, puuid);
    if (!name.ok()) return name.error();
    if (!name->empty()) return std::move(*name);
  }
  return NewError(std::string(kErrNameUnavailable));
}

Result<core::Participant> TencentLCU::FindByRiotID(const Context& ctx, std::string_view riotId) {
  auto normalized = core::NormalizeRiotID(riotId);
  if (!normalized.ok()) return apperrors::New(apperrors::kInvalidRiotID);
  const std::string& id = *normalized;
  // Normalising rejects input such as "NoTag" or "a#b#c", so one '#' is certain here. " ann #cn1 "
  // becomes "ann#cn1": hash is 3, name is "ann" and tag is "cn1". Without a '#', hash + 1 would
  // wrap to 0 and the tag would be the whole text.
  const size_t hash = id.find('#');
  const std::string name = id.substr(0, hash);
  const std::string tag = id.substr(hash + 1);

  auto body = client_.LookupSummonerAlias(ctx, name, tag);
  if (!body.ok()) {
    // Normalising already maps a cancellation or a deadline in the chain to its own code.
    return apperrors::Normalize(body.error(), apperrors::kDataUnavailable);
  }

  auto found = parseAliasList(*body);
  if (!found.ok()) return found.error();
  if (found->empty()) return apperrors::New(apperrors::kPlayerNotFound);
  // Several matches give no ground for choosing one: "TWIN#7" can match both Twin#7 and twin#7.
  if (found->size() > 1) return apperrors::New(apperrors::kPlayerIdentityUnavailable);
  const AliasEntry& a = found->front();
  // The answer must match the question, ignoring case, before its PUUID is accepted as the
  // player's.
  if (!core::IsKnownPUUID(a.puuid) || !EqualFold(a.gameName, name) || !EqualFold(a.tagLine, tag)) {
    return apperrors::New(apperrors::kPlayerIdentityUnavailable);
  }
  core::Participant p = core::NewParticipant();
  p.key = a.puuid;
  p.puuid = a.puuid;
  // Uses the client's spelling, so a search for "ann#cn1" shows "Ann#CN1".
  p.displayName = a.gameName + "#" + a.tagLine;
  p.identityState = std::string(core::kIdentityKnown);
  return p;
}

// --- Identity of the logged-in account ---

Result<TencentLCU::Account> TencentLCU::readAccount(const Context& ctx, std::string_view unusable) {
  auto body = client_.Get(ctx, kCurrentSummonerPath);
  if (!body.ok()) return body.error();
  auto account = parseAccount(*body);
  if (!account) return NewError(std::string(unusable));
  return Account{std::move(account->puuid), std::move(account->name)};
}

void TencentLCU::storeAccount(const Account& account, Epoch::Ticket ticket) {
  std::lock_guard lk(selfMu_);
  // Both fields change under one lock, so a reader cannot pair one account's PUUID with another's
  // name.
  selfEpoch_.ApplyIfCurrent(ticket, [&] {
    selfPUUID_ = account.puuid;
    selfName_ = account.name;
  });
}

Result<std::string> TencentLCU::currentPUUID(const Context& ctx) {
  Epoch::Ticket ticket;
  {
    std::lock_guard lk(selfMu_);
    if (!selfPUUID_.empty()) return selfPUUID_;
    // Taken under the same lock as the cache check. Its value is also the key of the shared
    // flight, so a caller arriving after a reset starts a new read instead of joining one from the
    // earlier epoch.
    ticket = selfEpoch_.Take();
  }
  // Concurrent first reads share one request; each caller waits under its own context and
  // no lock is held meanwhile.
  return accountReads_.Do(ctx, ticket.value(),
                          [this, ticket](const Context& loadCtx) -> Result<std::string> {
                            // The load runs under loadCtx rather than ctx, because its result may
                            // serve other callers too.
                            auto account = readAccount(loadCtx, kErrSelfTeamUnknown);
                            if (!account.ok()) return account.error();
                            storeAccount(*account, ticket);
                            return account->puuid;
                          });
}

Result<std::string> TencentLCU::AccountIdentity(const Context& ctx) {
  Epoch::Ticket ticket;
  {
    std::lock_guard lk(selfMu_);
    // The ticket has to precede the request; taken afterwards, it would be current even if a reset
    // had happened in between.
    ticket = selfEpoch_.Take();
  }
  auto account = readAccount(ctx, kErrIdentityUnverified);
  // A failed read returns before the store, leaving the previously cached account in place.
  if (!account.ok()) return account.error();
  // The caller gets its answer even when a reset came meanwhile; only the cache is spared.
  storeAccount(*account, ticket);
  return account->puuid;
}

// Makes no request; an empty string means no account is cached.
std::string TencentLCU::CachedAccountIdentity() {
  std::lock_guard lk(selfMu_);
  return selfPUUID_;
}

void TencentLCU::ResetIdentity() {
  // Reads still in flight no longer store their answers.
  {
    std::lock_guard lk(metaMu_);
    meta_ = SessionMetadata{};
    // Clearing alone would not be enough: a read in flight could write the old facts back.
    // Advancing under the same lock makes its ticket stale.
    metaEpoch_.Advance();
  }
  {
    std::lock_guard lk(selfMu_);
    selfPUUID_.clear();
    selfName_.clear();
    selfEpoch_.Advance();
  }
  // Called between the locked blocks, so none of this class's mutexes is held while the regional
  // side resets.
  regional_->Reset();
  {
    std::lock_guard lk(masteryMu_);
    masteries_.clear();
    masteryEpoch_.Advance();
  }
}

// --- Event stream ---

Status TencentLCU::WatchPhase(const Context& ctx, PhaseCallback onPhase) {
  return lcu::WatchPhase(ctx, client_, onPhase);
}

Status TencentLCU::WatchSession(const Context& ctx, PhaseCallback onPhase, NotifyCallback onLobby) {
  return lcu::WatchSession(ctx, client_, onPhase, onLobby);
}

Status TencentLCU::WatchChampSelect(const Context& ctx, NotifyCallback notify) {
  return lcu::WatchChampSelect(ctx, client_, notify);
}

// --- Discovery ---

Result<std::unique_ptr<Source>> DiscoverTencent(const lcu::DiscoveryOptions& options) {
  auto client = lcu::Discover(options);
  if (!client.ok()) return client.error();
  // The one-argument constructor gives the regional service default options.
  return std::unique_ptr<Source>(std::make_unique<TencentLCU>(std::move(*client)));
}

// Counts rows, not distinct players: ten rows of which one has an empty PUUID give 9, and a
// repeated PUUID counts each time.
int knownCount(const std::vector<core::Participant>& rows) {
  int n = 0;
  for (const core::Participant& p : rows) {
    if (core::IsKnownPUUID(p.puuid)) ++n;
  }
  return n;
}

}  // namespace mq::source
