/*
 * Turns guide and panel records into JSON, reads cached guides back, and holds the rules for
 * modes, patches, queries and scopes. Writing works from the inside out: the overload for a guide
 * calls those of its query, parts, sections and tips, and keys appear in the order of the calls.
 * DecodeGuide runs the small readers over the same keys and reports the first failure. The two
 * halves share key names only as repeated literals, so a key renamed in one must be renamed in the
 * other or cached values stop being read.
 */
#include "guides/model.h"

#include <fmt/format.h>

#include "base/times.h"
#include "core/modes.h"
#include "guides/champions.h"

namespace mq::guides {
namespace {

json::Out timeOut(const std::optional<WallTime>& t) {
  return t ? json::Out(FormatRFC3339(*t)) : json::Out(nullptr);
}

void putTime(json::Out& o, std::string_view key, WallTime t) {
  json::Put(o, key, FormatRFC3339(t));
}

void putTimeOmitEmpty(json::Out& o, std::string_view key, const std::optional<WallTime>& t) {
  if (t) json::Put(o, key, timeOut(t));
}

// Lets one list writer serve plain values and records. The branch must be `if constexpr`, because
// ToJson has no overload for numbers or strings and the unused branch would not compile for them.
template <class T>
json::Out itemOut(const T& v) {
  if constexpr (std::is_arithmetic_v<T> || std::is_same_v<T, std::string>) {
    return json::Out(v);
  } else {
    return ToJson(v);
  }
}

// An unset list becomes null and a set but empty one becomes [], which lets readList and
// json::Read restore the same distinction.
template <class T>
void putNullable(json::Out& o, std::string_view key, const std::optional<std::vector<T>>& v) {
  json::PutNullableList(o, key, v, [](const T& item) { return itemOut(item); });
}

template <class T>
void putList(json::Out& o, std::string_view key, const std::vector<T>& v) {
  json::PutList(o, key, v, [](const T& item) { return itemOut(item); });
}

json::Out guideOut(const std::shared_ptr<const Guide>& g) {
  return g ? ToJson(*g) : json::Out(nullptr);
}

// Reading -------------------------------------------------------------------------------

Status readTime(const json::Value& obj, std::string_view key, std::optional<WallTime>& out) {
  // Text, absence and a wrong type are told apart here: a missing or null key leaves `text` unset
  // and `out` untouched, while a number fails the read. `out` is assigned only after the text has
  // parsed.
  std::optional<std::string> text;
  if (Status s = json::Read(obj, key, text); !s.ok()) return s;
  if (!text) return {};
  Result<WallTime> t = ParseRFC3339(*text);
  if (!t.ok()) return JsonTypeError(fmt::format("json: field \"{}\": not an RFC 3339 time", key));
  out = *t;
  return {};
}

Status readQuery(const json::Value& v, Query& q) {
  if (Status s = json::CheckObject(v, "query"); !s.ok()) return s;
  // The braces run all five reads before the loop looks at the first result, so a failure does not
  // stop later fields from being filled. The caller must drop `q` on error; the failure reported
  // is the first in this order.
  for (Status s : {json::Read(v, "mode", q.mode), json::Read(v, "champion", q.champion),
                   json::Read(v, "position", q.position), json::Read(v, "opponent", q.opponent),
                   json::Read(v, "patch", q.patch)}) {
    if (!s.ok()) return s;
  }
  return {};
}

// The part is built in a local and moved out at the end, so `out` stays unset if any of its three
// fields fails to read.
Status readPart(const json::Value& obj, std::string_view key, std::optional<GuidePart>& out) {
  return json::WithObject(obj, key, [&](const json::Value& v) -> Status {
    GuidePart p;
    if (Status s = json::Read(v, "state", p.state); !s.ok()) return s;
    if (Status s = json::Read(v, "version", p.version); !s.ok()) return s;
    if (Status s = readTime(v, "fetchedAt", p.fetchedAt); !s.ok()) return s;
    out = std::move(p);
    return {};
  });
}

Status readBuild(const json::Value& v, Build& b) {
  if (Status s = json::CheckObject(v, "build"); !s.ok()) return s;
  for (Status s : {json::Read(v, "ids", b.ids), json::Read(v, "names", b.names),
                   json::Read(v, "games", b.games), json::Read(v, "winRate", b.winRate)}) {
    if (!s.ok()) return s;
  }
  return {};
}

Status readSection(const json::Value& v, BuildSection& sec) {
  if (Status s = json::CheckObject(v, "section"); !s.ok()) return s;
  if (Status s = json::Read(v, "label", sec.label); !s.ok()) return s;
  // Options are appended in source order, and one bad option fails the whole section. A section
  // without the key keeps its empty list.
  return json::ForEach(v, "options", [&](const json::Value& item, size_t) -> Status {
    Build b;
    if (Status s = readBuild(item, b); !s.ok()) return s;
    sec.options.push_back(std::move(b));
    return {};
  });
}

Status readTip(const json::Value& v, Tip& t) {
  if (Status s = json::CheckObject(v, "tip"); !s.ok()) return s;
  if (Status s = json::Read(v, "label", t.label); !s.ok()) return s;
  return json::Read(v, "text", t.text);
}

Status readAugment(const json::Value& v, Augment& a) {
  if (Status s = json::CheckObject(v, "augment"); !s.ok()) return s;
  for (Status s : {json::Read(v, "id", a.id), json::Read(v, "name", a.name),
                   json::Read(v, "description", a.description), json::Read(v, "tier", a.tier),
                   json::Read(v, "rarity", a.rarity), json::Read(v, "performance", a.performance),
                   json::Read(v, "popularity", a.popularity), json::Read(v, "winRate", a.winRate),
                   json::Read(v, "games", a.games)}) {
    if (!s.ok()) return s;
  }
  return {};
}

// Reads the list at `key` with `readItem`; a missing or null list stays unset.
template <class T, class F>
Status readList(const json::Value& obj, std::string_view key, std::optional<std::vector<T>>& out,
                F&& readItem) {
  // ForEach alone makes no difference between a missing list and an empty one, since neither
  // yields an item. Without this check a guide written with "builds":null would come back as an
  // empty list and be written as [] the next time.
  const json::Value* v = json::Field(obj, key);
  if (v == nullptr) return {};
  std::vector<T> items;
  Status s = json::ForEach(obj, key, [&](const json::Value& item, size_t) -> Status {
    T x{};
    if (Status st = readItem(item, x); !st.ok()) return st;
    items.push_back(std::move(x));
    return {};
  });
  if (!s.ok()) return s;
  // Set only after every item has been read, so a failure midway leaves `out` unset. An empty list
  // arrives here too and is stored as set but empty.
  out = std::move(items);
  return {};
}

}  // namespace

json::Out ToJson(const Query& q) {
  json::Out o = json::Out::object();
  json::Put(o, "mode", q.mode);
  json::Put(o, "champion", q.champion);
  json::Put(o, "position", q.position);
  json::Put(o, "opponent", q.opponent);
  json::Put(o, "patch", q.patch);
  return o;
}

json::Out ToJson(const GuidePart& p) {
  json::Out o = json::Out::object();
  json::Put(o, "state", p.state);
  json::Put(o, "version", p.version);
  putTimeOmitEmpty(o, "fetchedAt", p.fetchedAt);
  return o;
}

// Both lists are plain vectors, so an empty one is written as [] and never as null. An unset
// winRate is written as null, unlike the one in an augment, which is left out.
json::Out ToJson(const Build& b) {
  json::Out o = json::Out::object();
  putList(o, "ids", b.ids);
  putList(o, "names", b.names);
  json::Put(o, "games", b.games);
  json::Put(o, "winRate", b.winRate);
  return o;
}

json::Out ToJson(const BuildSection& s) {
  json::Out o = json::Out::object();
  json::Put(o, "label", s.label);
  putList(o, "options", s.options);
  return o;
}

json::Out ToJson(const Tip& t) {
  json::Out o = json::Out::object();
  json::Put(o, "label", t.label);
  json::Put(o, "text", t.text);
  return o;
}

json::Out ToJson(const Augment& a) {
  json::Out o = json::Out::object();
  json::Put(o, "id", a.id);
  json::Put(o, "name", a.name);
  json::Put(o, "description", a.description);
  json::Put(o, "tier", a.tier);
  json::Put(o, "rarity", a.rarity);
  json::Put(o, "performance", a.performance);
  json::Put(o, "popularity", a.popularity);
  json::PutOmitEmpty(o, "winRate", a.winRate);
  json::PutOmitEmpty(o, "games", a.games);
  return o;
}

json::Out ToJson(const Guide& g) {
  json::Out o = json::Out::object();
  json::PutOmitEmpty(o, "responseId", g.responseId);
  // An absent part is skipped here, as ToJson needs a part to dereference. DecodeGuide leaves the
  // optional unset when the key is missing, so absence survives the round trip.
  if (g.augmentsStatus) json::Put(o, "augmentsStatus", ToJson(*g.augmentsStatus));
  if (g.buildsStatus) json::Put(o, "buildsStatus", ToJson(*g.buildsStatus));
  putTimeOmitEmpty(o, "augmentsFetchedAt", g.augmentsFetchedAt);
  putTimeOmitEmpty(o, "buildsFetchedAt", g.buildsFetchedAt);
  json::Put(o, "query", ToJson(g.query));
  json::Put(o, "version", g.version);
  putTime(o, "fetchedAt", g.fetchedAt);
  json::Put(o, "sourceUrl", g.sourceUrl);
  putNullable(o, "builds", g.builds);
  putNullable(o, "runes", g.runes);
  putNullable(o, "runeNames", g.runeNames);
  putNullable(o, "skills", g.skills);
  putNullable(o, "tips", g.tips);
  if (!g.augments.empty()) putList(o, "augments", g.augments);
  json::PutOmitEmpty(o, "augmentsOmitted", g.augmentsOmitted);
  json::PutOmitEmpty(o, "notice", g.notice);
  json::PutOmitEmpty(o, "referenceNote", g.referenceNote);
  return o;
}

json::Out ToJson(const State& s) {
  json::Out o = json::Out::object();
  json::Put(o, "revision", s.revision);
  json::Put(o, "scope", s.scope);
  json::Put(o, "status", s.status);
  json::Put(o, "message", s.message);
  json::Put(o, "query", ToJson(s.query));
  json::Put(o, "modeLabel", s.modeLabel);
  json::Put(o, "reference", s.reference);
  json::Put(o, "positionExplicit", s.positionExplicit);
  json::Put(o, "base", guideOut(s.base));
  json::Put(o, "matchup", guideOut(s.matchup));
  json::Put(o, "stale", s.stale);
  json::Put(o, "versionMismatch", s.versionMismatch);
  json::PutOmitEmpty(o, "sourceUrl", s.sourceUrl);
  if (!s.candidates.empty()) putList(o, "candidates", s.candidates);
  return o;
}

// Depends on the key order and on all five fields being written, even when empty or 0. Changing
// ToJson(Query) changes this text and with it the input of the cache key for the same query.
std::string QueryKeyText(const Query& q) { return json::Dump(ToJson(q)); }

Result<Guide> DecodeGuide(const json::Value& v) {
  if (!v.is_object()) return JsonTypeError("json: a guide is not an object");
  Guide g;
  std::optional<WallTime> fetchedAt;
  // The initializers run from top to bottom and all of them run, even after one has failed. They
  // write straight into `g`, which is harmless because `g` is returned only when every step
  // succeeded.
  const Status steps[] = {
      json::Read(v, "responseId", g.responseId),
      readPart(v, "augmentsStatus", g.augmentsStatus),
      readPart(v, "buildsStatus", g.buildsStatus),
      readTime(v, "augmentsFetchedAt", g.augmentsFetchedAt),
      readTime(v, "buildsFetchedAt", g.buildsFetchedAt),
      json::WithObject(v, "query", [&](const json::Value& q) { return readQuery(q, g.query); }),
      json::Read(v, "version", g.version),
      readTime(v, "fetchedAt", fetchedAt),
      json::Read(v, "sourceUrl", g.sourceUrl),
      readList(v, "builds", g.builds, readSection),
      json::Read(v, "runes", g.runes),
      json::Read(v, "runeNames", g.runeNames),
      json::Read(v, "skills", g.skills),
      readList(v, "tips", g.tips, readTip),
      json::ForEach(v, "augments",
                    [&](const json::Value& item, size_t) -> Status {
                      Augment a;
                      if (Status s = readAugment(item, a); !s.ok()) return s;
                      g.augments.push_back(std::move(a));
                      return {};
                    }),
      json::Read(v, "augmentsOmitted", g.augmentsOmitted),
      json::Read(v, "notice", g.notice),
      json::Read(v, "referenceNote", g.referenceNote),
  };
  // The first failure in the order of the steps is the one returned, whichever others occurred.
  for (const Status& s : steps) {
    if (!s.ok()) return s.error();
  }
  // The field is a plain time while readTime fills an optional, hence the detour. A guide without
  // this key keeps the default time and still decodes.
  if (fetchedAt) g.fetchedAt = *fetchedAt;
  return g;
}

// Rules ----------------------------------------------------------------------------------

ModeRule Mode(const core::Snapshot& s) {
  const core::ScoutMode* row = core::ScoutModeFor(s.queueId);
  // A known queue is not enough, as a custom game can carry its number on another map or in
  // another game mode. Such a session gets an empty mode, with the message for the user in the
  // label.
  if (row == nullptr || !row->Matches(s.mapId, s.gameMode)) {
    return {"", std::string(kMessageNoMode), false};
  }
  // Unranked queues that borrow the ranked guide are marked as a reference and lose their own
  // label. Queue 400 on map 11 gives {"ranked", "峡谷参考", true}, while queue 420, itself ranked,
  // keeps its catalog label and false.
  if (row->guide == kModeRanked && !row->ranked) {
    return {std::string(kModeRanked), std::string(kLabelReference), true};
  }
  return {row->guide, row->label, false};
}

std::string Patch(std::string_view version) {
  auto number = [](std::string_view piece, unsigned& out) {
    if (piece.empty()) return false;
    unsigned v = 0;
    for (char c : piece) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + unsigned(c - '0');
      // Checking after each digit keeps the sum at 655359 or less before it is refused, so a long
      // run of digits cannot wrap around. "65535" passes and "65536" fails on its last digit.
      if (v > 65535) return false;
    }
    out = v;
    return true;
  };
  const size_t dot = version.find('.');
  if (dot == std::string_view::npos) return "";
  const std::string_view rest = version.substr(dot + 1);
  // With no second dot, find gives npos and the whole rest is the minor number, so "15.3" works
  // like "15.3.1". Whatever follows a second dot is not checked.
  const std::string_view minor = rest.substr(0, rest.find('.'));
  unsigned a = 0, b = 0;
  if (!number(version.substr(0, dot), a) || !number(minor, b)) return "";
  // Printing the parsed numbers drops leading zeros: "015.03.1" reads as 15 and 3 and gives
  // "15.3".
  return fmt::format("{}.{}", a, b);
}

bool ValidPosition(std::string_view p) {
  return p == "top" || p == "jungle" || p == "mid" || p == "adc" || p == "support";
}

bool NoLane(std::string_view mode) {
  return mode == kModeAram || mode == kModeAramMayhem || mode == kModeArena || mode == kModeUrf ||
         mode == kModeNexusBlitz;
}

// Builds on NoLane, so a mode added there counts as known here as well.
bool KnownMode(std::string_view mode) {
  return mode == kModeRanked || mode == kModeFlex || NoLane(mode);
}

bool ValidQuery(const Query& q) {
  if (!KnownChampion(q.champion)) return false;
  // Opponent 0 means none and skips both tests. Any other value, negative ones included, must be
  // in the champion table.
  if (q.opponent != 0 && (!KnownChampion(q.opponent) || q.mode != kModeRanked)) return false;
  // A position is required in modes without lanes too, so "aram" with an empty position is
  // refused. The patch is not examined and may be empty.
  return ValidPosition(q.position) && KnownMode(q.mode);
}

// The selfKey may itself contain colons, as in "3:puuid:abc:0", so the result suits comparison as
// a whole but not splitting into its parts.
std::string Scope(const core::Snapshot& s) {
  return fmt::format("{}:{}:{}", s.connectionId, s.selfKey, s.gameId);
}

}  // namespace mq::guides
