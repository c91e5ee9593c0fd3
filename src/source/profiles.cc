// TencentLCU's profiles and ranks: level, icon and privacy from the client, ranked standings
// from the regional service first and the client after, and masteries from the scouting reads'
// cache. A profile never fails as a whole; the rank part says why it is missing.
#include <algorithm>
#include <map>

#include "apperrors/apperrors.h"
#include "base/base64.h"
#include "base/json_read.h"
#include "base/url.h"
#include "core/identity.h"
#include "source/tencent_lcu.h"

namespace mq::source {
namespace {

namespace ae = apperrors;

constexpr std::string_view kSummonerPath = "/lol-summoner/v2/summoners/puuid/";
constexpr std::string_view kClientRankedPath = "/lol-ranked/v1/ranked-stats/";
constexpr std::string_view kRegionalRankedPath = "/leagues-ledge/v2/rankedStats/puuid/";
// Profile gives BasicProfile this long for the summoner read and the icon read together, so a slow
// icon can use up what the summoner read left over.
constexpr Duration kBasicProfileLimit = std::chrono::milliseconds(1500);
// The most the regional attempt may take. loadRanks shortens it to half of the caller's remaining
// time when that is less.
constexpr Duration kRegionalRankMax = std::chrono::milliseconds(1200);
constexpr Duration kProfileMasteryLimit = std::chrono::milliseconds(300);

// Names are matched exactly, in upper case. NONE and UNRANKED count as known, so an unranked entry
// is kept as a rank and not dropped as unreadable.
constexpr std::string_view kTiers[] = {"IRON",        "BRONZE",     "SILVER",  "GOLD",
                                       "PLATINUM",    "EMERALD",    "DIAMOND", "MASTER",
                                       "GRANDMASTER", "CHALLENGER", "NONE",    "UNRANKED"};

bool knownTier(std::string_view tier) {
  return std::find(std::begin(kTiers), std::end(kTiers), tier) != std::end(kTiers);
}

bool keptQueue(std::string_view queue) {
  return queue == kRankQueueSolo || queue == kRankQueueFlex;
}

// One entry of a ranked-stats document.
struct RankedQueue {
  std::string queueType;
  // An absent tier stays distinct from an empty one, though decodeRankedStats skips both: the
  // first fails the optional test, the second is no known tier.
  std::optional<std::string> tier;
  // Both spellings are read because the services differ: decodeRankedStats takes the division from
  // rank for regional documents and from division for client ones. The highest and previous-season
  // fields follow the same split.
  std::string division, rank;
  // Kept at 64 bits as read; counter narrows them later and drops negative values.
  std::optional<int64_t> leaguePoints, wins, losses;
  std::string highestTier, highestRank, highestDivision;
  std::string previousSeasonHighestTier, previousSeasonHighestRank, previousSeasonHighestDivision;
  std::string previousSeasonEndTier, previousSeasonEndRank, previousSeasonEndDivision;
};

// Fills the entry field by field and stops at the first one that does not decode, so after an
// error the entry may be half filled and the callers discard it.
Status readEntry(const json::Value& v, RankedQueue& e) {
  if (Status s = json::CheckObject(v, "rankedQueue"); !s.ok()) return s;
  // A null entry stays empty. It has no tier, so decodeRankedStats skips it later without failing
  // the document.
  if (v.is_null()) return {};
  const std::pair<std::string_view, std::string*> texts[] = {
      {"queueType", &e.queueType},
      {"division", &e.division},
      {"rank", &e.rank},
      {"highestTier", &e.highestTier},
      {"highestRank", &e.highestRank},
      {"highestDivision", &e.highestDivision},
      {"previousSeasonHighestTier", &e.previousSeasonHighestTier},
      {"previousSeasonHighestRank", &e.previousSeasonHighestRank},
      {"previousSeasonHighestDivision", &e.previousSeasonHighestDivision},
      {"previousSeasonEndTier", &e.previousSeasonEndTier},
      {"previousSeasonEndRank", &e.previousSeasonEndRank},
      {"previousSeasonEndDivision", &e.previousSeasonEndDivision},
  };
  for (const auto& [key, out] : texts) {
    if (Status s = json::Read(v, key, *out); !s.ok()) return s;
  }
  if (Status s = json::Read(v, "tier", e.tier); !s.ok()) return s;
  if (Status s = json::Read(v, "leaguePoints", e.leaguePoints); !s.ok()) return s;
  if (Status s = json::Read(v, "wins", e.wins); !s.ok()) return s;
  return json::Read(v, "losses", e.losses);
}

// Turns a missing or negative number into "unknown" so that it can't pass for a real count: -1
// gives no value, while 0 stays 0.
std::optional<int> counter(const std::optional<int64_t>& v) {
  if (!v || *v < 0) return std::nullopt;
  return json::NarrowInt<int>(*v);
}

// An entry of an object keyed by queue type; false when it does not decode.
bool readKeyed(const json::Value& obj, std::vector<RankedQueue>& out) {
  if (!obj.is_object()) return false;
  for (const auto& [key, item] : obj.items()) {
    RankedQueue e;
    // Entries already appended stay in the output after a failure; decodeRankedStats then gives up
    // on the whole document, so they are not used.
    if (!readEntry(item, e).ok()) return false;
    // An entry may leave out its queue type, in which case the key names it. One that names a
    // different queue than its key is skipped, and the rest of the object is still read.
    if (e.queueType.empty()) e.queueType = key;
    if (e.queueType != key) continue;
    out.push_back(std::move(e));
  }
  return true;
}

// Keeps a tier and its division from the same entry. GOLD without a division takes "II" from an
// earlier GOLD II, but not "I" from an earlier PLATINUM I, which would make up a rank that neither
// entry holds. An empty tier takes over both parts.
void mergePair(std::string& tier, std::string& division, const std::string& earlierTier,
               const std::string& earlierDivision) {
  if (tier.empty()) {
    tier = earlierTier;
    division = earlierDivision;
  } else if (tier == earlierTier && division.empty()) {
    division = earlierDivision;
  }
}

// A time limit can show up as a context error or as an application error code, so both are tested.
// An empty error is neither a deadline nor, below, a cancellation.
bool isDeadline(const Error& err) {
  return err && (Is(err, ErrorKind::kDeadlineExceeded) || ae::CodeOf(err) == ae::kRequestTimeout);
}
bool isCancel(const Error& err) {
  return err && (Is(err, ErrorKind::kCanceled) || ae::CodeOf(err) == ae::kRequestCanceled);
}

// Reads four bytes, highest first: 00 00 01 00 gives 256. Each goes through uint8_t, since a plain
// char above 0x7F may be negative and would spoil the upper bits. The caller must have checked
// that at + 4 bytes exist.
uint32_t be32(std::string_view b, size_t at) {
  return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 |
         uint32_t(uint8_t(b[at + 2])) << 8 | uint32_t(uint8_t(b[at + 3]));
}
int be16(std::string_view b, size_t at) {
  return int(uint8_t(b[at])) << 8 | int(uint8_t(b[at + 1]));
}

}  // namespace

// Collects entries from "queues" and "queueMap", turns the usable ones into ranks and merges those
// of the same queue. A malformed document is an error, while unknown queues or tiers are just left
// out, so success with an empty list is possible.
Result<std::vector<core::Rank>> decodeRankedStats(std::string_view body, std::string_view puuid,
                                                  std::string_view source) {
  auto doc = json::Parse(body);
  if (!doc.ok() || (!doc->is_object() && !doc->is_null())) return PlainError(kErrRankedFormat);
  std::string gotPUUID;
  // These point into doc and are valid only while it lives.
  const json::Value* queues = nullptr;
  const json::Value* queueMap = nullptr;
  std::map<std::string, std::optional<int64_t>> seasons;
  if (doc->is_object()) {
    if (!json::Read(*doc, "puuid", gotPUUID).ok()) return PlainError(kErrRankedFormat);
    queues = json::Field(*doc, "queues");
    queueMap = json::Field(*doc, "queueMap");
    if (queueMap != nullptr && !queueMap->is_object()) return PlainError(kErrRankedFormat);
    const json::Value* rawSeasons = json::Field(*doc, "seasons");
    if (rawSeasons != nullptr) {
      if (!rawSeasons->is_object()) return PlainError(kErrRankedFormat);
      // One unreadable season fails the document, even if its queue would not be kept.
      for (const auto& [key, season] : rawSeasons->items()) {
        std::optional<int64_t> id;
        if (!json::CheckObject(season, "season").ok() ||
            !json::Read(season, "currentSeasonId", id).ok()) {
          return PlainError(kErrRankedFormat);
        }
        seasons[key] = id;
      }
    }
  }
  // A document that names no player is accepted, but one that names somebody else is refused, so
  // another player's ranks are not shown under this puuid.
  if (!gotPUUID.empty() && gotPUUID != puuid) return PlainError(kErrRankedIdentity);

  std::vector<RankedQueue> entries;
  if (queues != nullptr) {
    // "queues" may be a list or an object keyed by queue type. Items go to a local list first, so
    // a bad item leaves nothing in entries; readKeyed then refuses the array and the document
    // fails.
    bool asList = queues->is_array();
    if (asList) {
      std::vector<RankedQueue> list;
      for (const json::Value& item : *queues) {
        RankedQueue e;
        if (!readEntry(item, e).ok()) {
          asList = false;
          break;
        }
        list.push_back(std::move(e));
      }
      if (asList) entries = std::move(list);
    }
    if (!asList && !readKeyed(*queues, entries)) return PlainError(kErrRankedFormat);
  }
  // Appended after the entries of "queues", so in the merge below these are the current ones and
  // those of "queues" the earlier ones.
  if (queueMap != nullptr && !readKeyed(*queueMap, entries)) return PlainError(kErrRankedFormat);

  const bool regional = source == kRankSourceRegional;
  std::map<std::string, core::Rank> built;
  // Both marks stick once set. After a merge only the merged rank is left to compare with, and it
  // no longer shows every disagreement.
  std::map<std::string, bool> conflicting, countersConflict;
  for (const RankedQueue& e : entries) {
    if (!keptQueue(e.queueType) || !e.tier || !knownTier(*e.tier)) continue;
    core::Rank r;
    r.queue = e.queueType;
    r.tier = *e.tier;
    r.division = regional ? e.rank : e.division;
    r.lp = counter(e.leaguePoints);
    r.wins = counter(e.wins);
    r.losses = counter(e.losses);
    r.source = std::string(source);
    // Tier and division are set together or not at all, so an unknown tier does not leave a
    // division standing alone.
    if (knownTier(e.highestTier)) {
      r.highestTier = e.highestTier;
      r.highestDivision = regional ? e.highestRank : e.highestDivision;
    }
    if (knownTier(e.previousSeasonHighestTier)) {
      r.previousHighestTier = e.previousSeasonHighestTier;
      r.previousHighestDivision =
          regional ? e.previousSeasonHighestRank : e.previousSeasonHighestDivision;
    }
    if (knownTier(e.previousSeasonEndTier)) {
      r.previousTier = e.previousSeasonEndTier;
      r.previousDivision = regional ? e.previousSeasonEndRank : e.previousSeasonEndDivision;
    }
    if (regional) {
      auto season = seasons.find(e.queueType);
      // A season id of zero or less, or none for this queue, leaves seasonId unset. Client ranks
      // do not get one.
      if (season != seasons.end() && season->second && *season->second > 0) {
        r.seasonId = json::NarrowInt<int>(*season->second);
      }
    }
    auto earlier = built.find(r.queue);
    if (earlier != built.end()) {
      const core::Rank& old = earlier->second;
      // Compared before the merge, which clears differing counters. With wins of 10, 12 and 12 the
      // first merge clears them and the third entry would put 12 back; the mark makes sure they
      // are cleared at the end.
      if ((r.wins && old.wins && *r.wins != *old.wins) ||
          (r.losses && old.losses && *r.losses != *old.losses)) {
        countersConflict[r.queue] = true;
      }
      auto [merged, conflict] = mergeRankedQueue(r, old);
      if (conflict) conflicting[r.queue] = true;
      r = std::move(merged);
    }
    built[r.queue] = std::move(r);
  }

  std::vector<core::Rank> out;
  // The fixed order gives solo before flex whatever the document's order, and at most two ranks. A
  // queue whose entries disagree on tier or division is dropped, since neither can be preferred.
  for (std::string_view queue : {kRankQueueSolo, kRankQueueFlex}) {
    auto it = built.find(std::string(queue));
    if (it == built.end() || conflicting[it->first]) continue;
    core::Rank r = it->second;
    if (countersConflict[it->first]) {
      r.wins.reset();
      r.losses.reset();
    }
    out.push_back(std::move(r));
  }
  return out;
}

// Starts from the current rank, fills its gaps from the earlier one and clears numbers on which
// they differ. The flag is true when tier or division contradict each other; the caller must then
// not use the merged rank.
std::pair<core::Rank, bool> mergeRankedQueue(const core::Rank& current, const core::Rank& earlier) {
  core::Rank m = current;
  // Absent and 60 give 60, 50 and 60 give no value, since nothing tells which is right.
  if (!m.lp) {
    m.lp = earlier.lp;
  } else if (earlier.lp && *earlier.lp != *m.lp) {
    m.lp.reset();
  }
  bool countersDiffer = false;
  for (auto field : {&core::Rank::wins, &core::Rank::losses}) {
    std::optional<int>& mine = m.*field;
    const std::optional<int>& theirs = earlier.*field;
    if (!mine) {
      mine = theirs;
    } else if (theirs && *theirs != *mine) {
      countersDiffer = true;
    }
  }
  // Wins and losses belong together: wins of 10 and 10 with losses of 5 and 6 clear both, so that
  // no win rate mixes two states.
  if (countersDiffer) {
    m.wins.reset();
    m.losses.reset();
  }
  // Must come before the conflict test. GOLD without a division merged with GOLD II becomes GOLD
  // II here and then agrees; a division missing on either side is no conflict.
  if (m.division.empty()) m.division = earlier.division;
  mergePair(m.highestTier, m.highestDivision, earlier.highestTier, earlier.highestDivision);
  mergePair(m.previousHighestTier, m.previousHighestDivision, earlier.previousHighestTier,
            earlier.previousHighestDivision);
  mergePair(m.previousTier, m.previousDivision, earlier.previousTier, earlier.previousDivision);
  const bool conflict =
      m.tier != earlier.tier || (!earlier.division.empty() && earlier.division != m.division);
  return {std::move(m), conflict};
}

// Judges by the leading bytes alone and returns an empty string for an unknown format. Input
// shorter than a signature gives a shorter substring, which doesn't match.
std::string sniffImageType(std::string_view b) {
  auto starts = [&](std::string_view p) { return b.substr(0, p.size()) == p; };
  using namespace std::string_view_literals;
  // The sv suffix keeps the zero bytes. As a plain C string this would end at the first one,
  // giving an empty prefix that matches any input.
  if (starts("\x00\x00\x01\x00"sv)) return "image/x-icon";
  if (starts("\x00\x00\x02\x00"sv)) return "image/x-icon";
  if (starts("BM")) return "image/bmp";
  if (starts("GIF87a") || starts("GIF89a")) return "image/gif";
  // The size test comes first because substr throws when its start lies past the end. Bytes 4 to 7
  // hold the RIFF length and are skipped.
  if (b.size() >= 14 && starts("RIFF") && b.substr(8, 6) == "WEBPVP") return "image/webp";
  if (starts("\x89PNG\r\n\x1a\n"sv)) return "image/png";
  if (starts("\xFF\xD8\xFF"sv)) return "image/jpeg";
  return {};
}

// Reads width and height from the header without decoding the picture. The type must come from
// sniffImageType on the same bytes, as the signatures are not tested again here.
std::optional<std::pair<int, int>> imageSize(std::string_view b, std::string_view type) {
  if (type == "image/png") {
    // After the 8-byte signature come the chunk length (13), the name IHDR at 12, the width at 16
    // and the height at 20, so 24 bytes are enough.
    if (b.size() < 24 || be32(b, 8) != 13 || b.substr(12, 4) != "IHDR") return std::nullopt;
    const uint32_t w = be32(b, 16), h = be32(b, 20);
    if (w == 0 || h == 0 || w > 0x7fffffff || h > 0x7fffffff) return std::nullopt;
    return std::make_pair(int(w), int(h));
  }
  if (type != "image/jpeg") return std::nullopt;
  // Skips the two-byte start marker, then walks from segment to segment until a frame header gives
  // the size.
  size_t at = 2;
  while (at + 1 < b.size()) {
    if (uint8_t(b[at]) != 0xFF) return std::nullopt;
    uint8_t marker = uint8_t(b[at + 1]);
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    at += 2;
    // Restart markers and 0x01 carry no length field, so the next marker follows at once.
    if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) continue;
    if (marker == 0xD8 || marker == 0xD9) return std::nullopt;
    if (at + 2 > b.size()) return std::nullopt;
    // The length counts its own two bytes, so less than 2 is malformed. The check against the end
    // keeps the reads and the jump below inside the data.
    const int length = be16(b, at);
    if (length < 2 || at + size_t(length) > b.size()) return std::nullopt;
    // The frame header holds length (2 bytes), precision (1), height (2) and width (2), hence at
    // least 7. Height comes first in the file, but the pair is returned as width, height.
    if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {
      if (length < 7) return std::nullopt;
      const int h = be16(b, at + 3), w = be16(b, at + 5);
      if (w == 0 || h == 0) return std::nullopt;
      return std::make_pair(w, h);
    }
    at += size_t(length);
  }
  return std::nullopt;
}

// Builds a data URL from the sniffed type, not from the ".jpg" in the request path. An empty
// string stands for every refusal, so the profile just has no picture.
std::string profileIconDataURL(std::string_view body) {
  if (body.empty() || body.size() > kProfileIconMaxBytes) return {};
  const std::string type = sniffImageType(body);
  if (type != "image/jpeg" && type != "image/png") return {};
  auto size = imageSize(body, type);
  // A small file can declare a huge picture, so the sides are limited as well as the bytes.
  if (!size || size->first < 1 || size->second < 1 || size->first > kProfileIconMaxSide ||
      size->second > kProfileIconMaxSide) {
    return {};
  }
  return "data:" + type + ";base64," + Base64Encode(body);
}

// --- TencentLCU ---

core::Profile TencentLCU::BasicProfile(const Context& ctx, std::string_view puuid) {
  core::Profile p;
  // These values stand when the client can't be read, so the caller gets a profile without details
  // instead of an error.
  p.rankState = "not-requested";
  p.privacyState = "unknown";
  auto body = client_.Get(ctx, std::string(kSummonerPath) + EscapePathSegment(puuid));
  if (body.ok()) {
    auto doc = json::Parse(*body);
    std::string got, privacy;
    std::optional<int64_t> level, icon;
    // All four fields must decode and the puuid must match before anything is taken over; one bad
    // field leaves level, privacy and icon unset together.
    if (doc.ok() && doc->is_object() && json::Read(*doc, "puuid", got).ok() &&
        json::Read(*doc, "summonerLevel", level).ok() &&
        json::Read(*doc, "privacy", privacy).ok() && json::Read(*doc, "profileIconId", icon).ok() &&
        got == puuid) {
      if (level && *level >= 0) p.level = json::NarrowInt<int>(*level);
      if (icon && *icon >= 0) p.profileIconId = json::NarrowInt<int>(*icon);
      if (privacy == "PUBLIC") p.privacyState = "public";
      if (privacy == "PRIVATE") p.privacyState = "private";
    }
  }
  if (p.profileIconId && !ctx.Done()) p.profileIconData = profileIcon(ctx, *p.profileIconId);
  return p;
}

std::string TencentLCU::profileIcon(const Context& ctx, int id) {
  if (id < 0) return {};
  auto body =
      client_.Get(ctx, "/lol-game-data/assets/v1/profile-icons/" + std::to_string(id) + ".jpg");
  if (!body.ok()) return {};
  return profileIconDataURL(*body);
}

// Runs the basic, rank and mastery parts in turn, each with what time is left. The short limits
// apply to child contexts, so a slow part ends without ending the caller's context.
core::Profile TencentLCU::Profile(const Context& ctx, std::string_view puuid) {
  core::Profile p = [&] {
    CancelableContext basic = WithTimeout(ctx, kBasicProfileLimit);
    core::Profile out = BasicProfile(basic.ctx, puuid);
    basic.cancel();
    return out;
  }();
  // Tests the caller's context, not the basic limit: when only the latter ran out, the ranks are
  // still read.
  if (ctx.Done()) {
    p.rankState = "failed";
    p.rankMessage = std::string(kRankMsgProfileTimeout);
    return p;
  }
  loadRanks(ctx, puuid, p);
  if (ctx.Done()) return p;
  CancelableContext mastery = WithTimeout(ctx, kProfileMasteryLimit);
  auto read = championMasteries(mastery.ctx, puuid);
  mastery.cancel();
  // A failed mastery read leaves the fields unset and does not change the rank state.
  if (read.ok()) {
    p.masteries = std::move(read->items);
    p.masteryFetchedAt = read->at;
  }
  return p;
}

core::Profile TencentLCU::Ranks(const Context& ctx, std::string_view puuid) {
  core::Profile p;
  p.rankState = "not-requested";
  p.privacyState = "unknown";
  if (!core::IsKnownPUUID(puuid)) {
    p.rankState = "unavailable";
    p.rankMessage = std::string(kRankMsgNoIdentity);
    return p;
  }
  loadRanks(ctx, puuid, p);
  return p;
}

// Asks the regional service first and the client only for what is still missing, then sets ranks,
// state and message together.
void TencentLCU::loadRanks(const Context& ctx, std::string_view puuid, core::Profile& profile) {
  Duration window = kRegionalRankMax;
  if (std::optional<Duration> left = ctx.Remaining()) {
    // Leaves at least half of the time for the client: 4000 ms left give 1200, 2000 give 1000, an
    // overrun gives 0. Without a deadline the full 1200 ms apply.
    window = std::clamp(*left / 2, Duration::zero(), kRegionalRankMax);
  }
  Result<std::vector<core::Rank>> regional = [&] {
    CancelableContext attempt = WithTimeout(ctx, window);
    auto got = sgpRanks(attempt.ctx, puuid);
    attempt.cancel();
    return got;
  }();
  std::vector<core::Rank> merged;
  if (regional.ok()) {
    merged = normalizeRankedCounters(puuid, std::move(*regional));
    // Two ranks are both kept queues, as the decoder gives each once, so the client is not asked.
    if (merged.size() == 2) {
      profile.ranks = std::move(merged);
      profile.rankState = "ready";
      profile.rankMessage.clear();
      return;
    }
  }
  auto local = lcuRanks(ctx, puuid);
  if (local.ok()) {
    for (core::Rank& r : normalizeRankedCounters(puuid, std::move(*local))) {
      // The regional rank wins for its queue; the client only adds a queue that is missing.
      const bool present = std::any_of(merged.begin(), merged.end(),
                                       [&](const core::Rank& m) { return m.queue == r.queue; });
      if (!present) merged.push_back(std::move(r));
    }
  }
  profile.ranks = std::move(merged);
  if (!profile.ranks.empty()) {
    profile.rankState = "ready";
    profile.rankMessage.clear();
    return;
  }
  profile.rankState = "unavailable";
  profile.rankMessage = std::string(kRankMsgUnverified);
  const Error ended = ctx.Err();
  if (local.ok()) {
    // The client answered without usable ranks. If the regional read failed and the time ran out
    // too, it is unknown whether ranks exist, so the state is "failed" and not "unavailable".
    if (!regional.ok() && ended) {
      profile.rankState = "failed";
      profile.rankMessage = std::string(kRankMsgTimeout);
    }
    return;
  }
  profile.rankState = "failed";
  profile.rankMessage = std::string(kRankMsgFailed);
  if (isDeadline(local.error()) || isDeadline(ended)) {
    profile.rankMessage = std::string(kRankMsgTimeout);
  }
  // Tested after the deadline, so a cancellation decides the message when both apply.
  if (isCancel(local.error()) || isCancel(ended)) {
    profile.rankMessage = std::string(kRankMsgCanceled);
  }
}

// Checks the gate before opening a session, so a blocked rank service costs no request to the
// client either. The session is one with the league token.
Result<std::vector<core::Rank>> TencentLCU::sgpRanks(const Context& ctx, std::string_view puuid) {
  ServiceGate& gate = regional_->gates().rank;
  if (Error e = gate.Blocked(ctx.clock()->Now())) return e;
  auto session = regional_->sgpSession(ctx, true, gate);
  if (!session.ok()) return session.error();
  auto body = regional_->getSGPAuthorized(
      ctx, *session, std::string(kRegionalRankedPath) + EscapePathSegment(puuid), kSGPCategoryRank,
      gate);
  if (!body.ok()) return body.error();
  return decodeRankedStats(*body, puuid, kRankSourceRegional);
}

Result<std::vector<core::Rank>> TencentLCU::lcuRanks(const Context& ctx, std::string_view puuid) {
  auto body = client_.Get(ctx, std::string(kClientRankedPath) + EscapePathSegment(puuid));
  if (!body.ok()) return body.error();
  return decodeRankedStats(*body, puuid, kRankSourceClient);
}

std::vector<core::Rank> TencentLCU::normalizeRankedCounters(std::string_view puuid,
                                                            std::vector<core::Rank> ranks) {
  // The logged-in player's own counters are kept as they are. The empty test stops an empty puuid
  // from matching an account that is not known yet.
  if (!puuid.empty() && puuid == CachedAccountIdentity()) return ranks;
  for (core::Rank& r : ranks) {
    // For other players, wins beside exactly zero losses are taken as losses not reported: 35 and
    // 0 become 35 and unknown, while 0 and 0 stay.
    if (r.wins && *r.wins > 0 && r.losses && *r.losses == 0) r.losses.reset();
  }
  return ranks;
}

}  // namespace mq::source
