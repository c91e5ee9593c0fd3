// The guide records that cross to the page and into the guide cache files, the vocabulary of
// guide modes, positions, part states and statuses, and the pure rules that turn a session
// snapshot into a guide query.
//
// JSON is a format here: keys in the order of the fields below; fields noted "left out when
// empty" are absent when zero, empty or unset; every other field is always written, a list
// that holds no list as null (an empty list as []) and an absent record as null. Times are
// written in RFC 3339 UTC with only the fraction digits needed; any RFC 3339 time is read.
// Lists inside build sections and builds are never absent and are written as [].
//
// Thread-safety: plain values and pure functions. A Guide is never changed once it has been
// handed to the guide service (changes make a new copy), so published states share guides
// through shared_ptr<const Guide>.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/json_read.h"
#include "base/json_write.h"
#include "base/result.h"
#include "core/session.h"

namespace mq::guides {

// Guide modes.
inline constexpr std::string_view kModeRanked = "ranked";
inline constexpr std::string_view kModeFlex = "flex";
inline constexpr std::string_view kModeAram = "aram";
inline constexpr std::string_view kModeAramMayhem = "aram-mayhem";
inline constexpr std::string_view kModeArena = "arena";
inline constexpr std::string_view kModeUrf = "urf";
inline constexpr std::string_view kModeNexusBlitz = "nexus-blitz";

// Part states of the two-page modes.
inline constexpr std::string_view kPartLoading = "loading";
inline constexpr std::string_view kPartPending = "pending";
inline constexpr std::string_view kPartReady = "ready";
inline constexpr std::string_view kPartFailed = "failed";
inline constexpr std::string_view kPartRetained = "retained";

// Status words of State.
inline constexpr std::string_view kStatusDisabled = "disabled";
inline constexpr std::string_view kStatusIdle = "idle";
inline constexpr std::string_view kStatusUnsupported = "unsupported";
inline constexpr std::string_view kStatusPosition = "position";
inline constexpr std::string_view kStatusLoading = "loading";
inline constexpr std::string_view kStatusReady = "ready";
inline constexpr std::string_view kStatusPartial = "partial";
inline constexpr std::string_view kStatusFailed = "failed";

// Messages of the statuses.
inline constexpr std::string_view kMessageDisabled = "英雄攻略已关闭";
inline constexpr std::string_view kMessageStarting = "选择英雄后准备攻略";
inline constexpr std::string_view kMessageNoChampion = "确认英雄后准备攻略";
inline constexpr std::string_view kMessageNoMode = "当前模式暂无已核验攻略";
inline constexpr std::string_view kMessageUnknownChampion = "这个英雄的攻略映射尚未更新";
inline constexpr std::string_view kMessagePosition = "请选择本局位置，准备对应攻略";
inline constexpr std::string_view kMessageLoading = "正在准备 OP.GG 攻略";
inline constexpr std::string_view kLabelReference = "峡谷参考";

// What a guide is for. Equal when all five fields are equal.
struct Query {
  std::string mode;      // a guide mode, or empty
  int champion = 0;      // 0 when none
  std::string position;  // "top", "jungle", "mid", "adc", "support" or empty
  int opponent = 0;      // lane opponent of a matchup guide; 0 for none
  std::string patch;     // "15.24" (rule Patch) or empty

  bool operator==(const Query&) const = default;
};

struct GuidePart {
  std::string state;  // kPart...
  std::string version;
  std::optional<WallTime> fetchedAt;  // left out when empty

  bool operator==(const GuidePart&) const = default;
};

struct Build {
  std::vector<int64_t> ids;  // item or spell ids
  std::vector<std::string> names;
  int64_t games = 0;
  std::optional<double> winRate;  // percent; null when the source gives none

  bool operator==(const Build&) const = default;
};

struct BuildSection {
  std::string label;
  std::vector<Build> options;

  bool operator==(const BuildSection&) const = default;
};

struct Tip {
  std::string label;
  std::string text;

  bool operator==(const Tip&) const = default;
};

struct Augment {
  int64_t id = 0;
  std::string name;
  std::string description;
  int64_t tier = 0;
  int64_t rarity = 0;
  std::optional<double> performance;  // null when unknown
  std::optional<double> popularity;   // null when unknown
  std::optional<double> winRate;      // left out when unknown
  int64_t games = 0;                  // left out when 0

  bool operator==(const Augment&) const = default;
};

struct Guide {
  uint64_t responseId = 0;                  // left out when 0
  std::optional<GuidePart> augmentsStatus;  // left out when absent
  std::optional<GuidePart> buildsStatus;    // left out when absent
  std::optional<WallTime> augmentsFetchedAt;
  std::optional<WallTime> buildsFetchedAt;
  Query query;
  std::string version;
  WallTime fetchedAt{};
  std::string sourceUrl;
  std::optional<std::vector<BuildSection>> builds;
  std::optional<std::vector<int64_t>> runes;
  std::optional<std::vector<std::string>> runeNames;
  std::optional<std::vector<std::string>> skills;
  std::optional<std::vector<Tip>> tips;
  std::vector<Augment> augments;  // left out when empty
  int64_t augmentsOmitted = 0;    // left out when 0
  std::string notice;             // left out when empty
  std::string referenceNote;      // left out when empty

  bool operator==(const Guide&) const = default;
};

// The guide panel state the guide service publishes.
struct State {
  uint64_t revision = 0;
  std::string scope;
  std::string status;
  std::string message;
  Query query;
  std::string modeLabel;
  bool reference = false;
  bool positionExplicit = false;
  std::shared_ptr<const Guide> base;     // null when none
  std::shared_ptr<const Guide> matchup;  // null when none
  bool stale = false;
  bool versionMismatch = false;
  std::string sourceUrl;            // left out when empty
  std::vector<int64_t> candidates;  // left out when empty
};

json::Out ToJson(const Query& q);
json::Out ToJson(const GuidePart& p);
json::Out ToJson(const Build& b);
json::Out ToJson(const BuildSection& s);
json::Out ToJson(const Tip& t);
json::Out ToJson(const Augment& a);
json::Out ToJson(const Guide& g);
json::Out ToJson(const State& s);

// The compact JSON text of a query: the input of the guide cache key.
std::string QueryKeyText(const Query& q);

// Reads a guide (a guide cache file's body) by the document rules of the JSON layer: keys
// exact or case-insensitive, unknown keys ignored, missing or null left unset, a wrong type
// or a time that is not RFC 3339 an error.
Result<Guide> DecodeGuide(const json::Value& v);

// The result of the mode rule.
struct ModeRule {
  std::string mode;  // empty when the session's queue has no guide mode
  std::string label;
  bool reference = false;

  bool operator==(const ModeRule&) const = default;
};

// The guide mode of the snapshot's queue from the game-mode catalog.
ModeRule Mode(const core::Snapshot& s);
// The game version's major and minor number ("15.24.734.12" -> "15.24"), or empty.
std::string Patch(std::string_view version);
// Exactly one of the five lanes (case-sensitive).
bool ValidPosition(std::string_view position);
// The modes without lanes, where the position is always "mid".
bool NoLane(std::string_view mode);
// One of the seven guide modes.
bool KnownMode(std::string_view mode);
// A query the providers may send: known champion, opponent 0 or known and only in "ranked",
// a valid position and a guide mode.
bool ValidQuery(const Query& q);
// "<connectionId>:<selfKey>:<gameId>".
std::string Scope(const core::Snapshot& s);

}  // namespace mq::guides
