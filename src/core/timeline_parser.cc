/*
 * Builds a MatchTimeline from a timeline document, checking it against the MatchDetail of the same
 * match. Text is bounded and parsed first; a value that is already decoded enters one step later,
 * and both end in one walk over the frames. Each player and event is decoded into optional raw
 * fields, then tested by the content rules, then copied to the result. Type errors travel up as
 * false and end the walk at once, while the first content failure is stored and returned only
 * after the last frame. Events of all frames share one list, which is put in time order at the
 * end.
 */
#include "core/timeline_parser.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json_read.h"
#include "core/timeline_internal.h"

namespace mq::core {
namespace {

using mq::json::Field;
using mq::json::Value;

// Static empties, so that code holding a pointer to a value can point here when the document has
// null or nothing, and loop over no elements.
const Value kEmptyObject = Value::object();
const Value kEmptyArray = Value::array();

// Events of other types are dropped without failing the document, but their fields are still
// type-checked.
constexpr std::string_view kKeptEventTypes[] = {
    "CHAMPION_KILL", "ELITE_MONSTER_KILL", "BUILDING_KILL",  "ITEM_PURCHASED",
    "ITEM_SOLD",     "ITEM_UNDO",          "ITEM_DESTROYED", "SKILL_LEVEL_UP",
};
// An unlisted monster or building word does not drop its event; the word is just not copied.
constexpr std::string_view kMonsterWords[] = {"DRAGON",      "BARON_NASHOR", "RIFTHERALD",
                                              "RIFT_HERALD", "HORDE",        "ATAKHAN"};
constexpr std::string_view kBuildingWords[] = {"TOWER_BUILDING", "INHIBITOR_BUILDING",
                                               "NEXUS_BUILDING"};

// Type checks only: a wrong type means the document does not decode, whatever the field.
bool readInt(const Value* v, std::optional<std::int64_t>& out) {
  out.reset();
  return v == nullptr || mq::json::Decode(*v, "integer", out).ok();
}

bool readString(const Value* v, std::string& out) {
  out.clear();
  return v == nullptr || mq::json::Decode(*v, "text", out).ok();
}

template <size_t N>
bool oneOf(std::string_view word, const std::string_view (&list)[N]) {
  return std::find(std::begin(list), std::end(list), word) != std::end(list);
}

int clampToInt(std::int64_t v) { return json::NarrowInt<int>(v); }

// A negative number counts as unknown rather than as an error; zero is a real value and stays.
std::optional<int> nonNegative(const std::optional<std::int64_t>& v) {
  if (!v || *v < 0) return std::nullopt;
  return clampToInt(*v);
}

bool inTimeWindow(std::int64_t ms) { return ms >= 0 && ms <= kTimelineMaxTimeMs; }

// A decimal participant key such as "3" or "03"; nothing else (no spaces, no fraction).
std::optional<std::int64_t> parseParticipantKey(std::string_view key) {
  size_t i = 0;
  bool negative = false;
  // One leading sign is accepted, so "-3" parses to -3 and is turned away later by accepted().
  if (i < key.size() && (key[i] == '+' || key[i] == '-')) negative = key[i++] == '-';
  if (i == key.size()) return std::nullopt;
  std::int64_t v = 0;
  for (; i < key.size(); ++i) {
    char c = key[i];
    if (c < '0' || c > '9') return std::nullopt;
    // Tested before multiplying, because signed overflow is undefined. With 922337203685477580
    // read so far, a next digit 7 gives exactly the int64 maximum and passes, while 8 is refused.
    if (v > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10) return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return negative ? -v : v;
}

// Coordinates stay 64-bit and optional until keptPosition has checked their range, so narrowing
// cannot change them.
struct RawPosition {
  std::optional<std::int64_t> x, y;
};

// The decoded fields of a participant frame entry and of an event. Decoding checks JSON types
// for every element, also where the content rules later skip the element.
struct RawPlayer {
  std::optional<std::int64_t> participantId, totalGold, minionsKilled, jungleMinionsKilled, level;
  std::optional<RawPosition> position;
};

struct RawEvent {
  std::optional<std::int64_t> timestamp, participantId, killerId, victimId, teamId, killerTeamId,
      itemId, beforeId, afterId, skillSlot;
  std::string type, monsterType, buildingType;
  std::optional<RawPosition> position;
};

// Objects in lists and maps may be null, which reads as an element with every field absent.
const Value* asObject(const Value& v) {
  if (v.is_null()) return &kEmptyObject;
  return v.is_object() ? &v : nullptr;
}

// False means a type error only. An absent or null position succeeds and leaves the result empty.
bool decodePosition(const Value& parent, std::optional<RawPosition>& out) {
  out.reset();
  const Value* v = Field(parent, "position");
  if (!v || v->is_null()) return true;
  if (!v->is_object()) return false;
  RawPosition p;
  if (!readInt(Field(*v, "x"), p.x) || !readInt(Field(*v, "y"), p.y)) return false;
  out = p;
  return true;
}

// The chain stops at the first type error and may leave the struct half filled, so callers must
// drop it on false.
bool decodePlayer(const Value& v, RawPlayer& p) {
  const Value* o = asObject(v);
  if (!o) return false;
  return readInt(Field(*o, "participantId"), p.participantId) &&
         readInt(Field(*o, "totalGold"), p.totalGold) &&
         readInt(Field(*o, "minionsKilled"), p.minionsKilled) &&
         readInt(Field(*o, "jungleMinionsKilled"), p.jungleMinionsKilled) &&
         readInt(Field(*o, "level"), p.level) && decodePosition(*o, p.position);
}

bool decodeEvent(const Value& v, RawEvent& e) {
  const Value* o = asObject(v);
  if (!o) return false;
  return readInt(Field(*o, "timestamp"), e.timestamp) && readString(Field(*o, "type"), e.type) &&
         readInt(Field(*o, "participantId"), e.participantId) &&
         readInt(Field(*o, "killerId"), e.killerId) && readInt(Field(*o, "victimId"), e.victimId) &&
         readInt(Field(*o, "teamId"), e.teamId) &&
         readInt(Field(*o, "killerTeamId"), e.killerTeamId) &&
         readInt(Field(*o, "itemId"), e.itemId) && readInt(Field(*o, "beforeId"), e.beforeId) &&
         readInt(Field(*o, "afterId"), e.afterId) && readInt(Field(*o, "skillSlot"), e.skillSlot) &&
         readString(Field(*o, "monsterType"), e.monsterType) &&
         readString(Field(*o, "buildingType"), e.buildingType) && decodePosition(*o, e.position);
}

// A position is kept whole or not at all: one missing or out-of-range coordinate drops both,
// without failing the player or event. The limits themselves are in range.
std::optional<TimelinePosition> keptPosition(const std::optional<RawPosition>& p) {
  if (!p || !p->x || !p->y) return std::nullopt;
  auto inRange = [](std::int64_t c) {
    return c >= kTimelineMinCoordinate && c <= kTimelineMaxCoordinate;
  };
  if (!inRange(*p->x) || !inRange(*p->y)) return std::nullopt;
  TimelinePosition out;
  out.x = static_cast<int>(*p->x);
  out.y = static_cast<int>(*p->y);
  return out;
}

// One pass over the decoded document. A JSON type error anywhere means the document does not
// decode, which outranks every content rule, so after the first content failure the walk goes
// on checking types only and keeps nothing more.
class TimelineWalk {
 public:
  explicit TimelineWalk(const MatchDetail& detail) : detail_(detail) {
    accepted_.reserve(detail.players.size());
    for (const MatchPlayer& p : detail.players) accepted_.push_back(p.participantId);
    // accepted() uses a binary search, which needs this order.
    std::sort(accepted_.begin(), accepted_.end());
  }

  Result<MatchTimeline> run(const Value& doc) {
    // ParseMatchTimeline tests this too, but parseTimelineValue can be called directly.
    if (detail_.gameId <= 0 || detail_.players.empty()) return fail(kTimelineDocumentInvalid);
    const Value* top = asObject(doc);
    if (!top) return fail(kTimelineDocumentInvalid);
    std::optional<std::int64_t> gameId;
    if (!readInt(Field(*top, "gameId"), gameId)) return fail(kTimelineDocumentInvalid);
    const Value* frames = Field(*top, "frames");
    if (!frames || !frames->is_array() || frames->empty() || frames->size() > kTimelineMaxFrames)
      return fail(kTimelineDocumentInvalid);
    // A missing or zero game id is tolerated, and the result takes its id from the match detail.
    // Any other id must agree with it.
    if (gameId.value_or(0) != 0 && *gameId != detail_.gameId) return fail(kTimelineDocumentInvalid);

    out_.gameId = detail_.gameId;
    out_.partial = detail_.partial;
    out_.fetchedAt = std::chrono::system_clock::now();
    out_.frames.reserve(frames->size());

    // Starts below zero so that a first frame at time 0 passes the strictly-greater test.
    std::int64_t previous = -1;
    for (const Value& frame : *frames) {
      if (!walkFrame(frame, previous)) return fail(kTimelineDocumentInvalid);
    }
    if (content_) return content_;
    // Event times are not compared with those of their frame, so the joined list may be out of
    // order. The stable sort keeps document order among events of the same millisecond.
    std::stable_sort(
        out_.events.begin(), out_.events.end(),
        [](const TimelineEvent& a, const TimelineEvent& b) { return a.timestamp < b.timestamp; });
    // Moves the result out, so a walk object serves one run only.
    return std::move(out_);
  }

 private:
  static Error fail(std::string_view text) { return NewError(std::string(text)); }

  bool keeping() const { return !content_; }
  void reject(std::string_view text) {
    // Only the first content failure is kept, so later ones cannot replace its message.
    if (!content_) content_ = fail(text);
  }
  bool accepted(std::int64_t id) const {
    // The upper bound comes before the cast: 4294967299 would otherwise narrow to 3 and pass as
    // that participant.
    return id > 0 && id <= std::numeric_limits<int>::max() &&
           std::binary_search(accepted_.begin(), accepted_.end(), static_cast<int>(id));
  }

  // Returns false on a JSON type error; content failures go to reject().
  bool walkFrame(const Value& value, std::int64_t& previous) {
    const Value* frame = asObject(value);
    if (!frame) return false;
    std::optional<std::int64_t> timestamp;
    if (!readInt(Field(*frame, "timestamp"), timestamp)) return false;
    const Value* players = Field(*frame, "participantFrames");
    if (!players || players->is_null()) players = &kEmptyObject;
    if (!players->is_object()) return false;
    const Value* events = Field(*frame, "events");
    if (!events || events->is_null()) events = &kEmptyArray;
    if (!events->is_array()) return false;

    // The missing-timestamp test must come first, since the later ones read the value. Equal frame
    // times fail as well as decreasing ones.
    if (keeping() && (!timestamp || !inTimeWindow(*timestamp) || *timestamp <= previous ||
                      players->size() > kTimelineMaxFramePlayers)) {
      reject(kTimelineFrameInvalid);
    }
    // Still keeping at this point proves that the timestamp is present and valid.
    if (keeping()) previous = *timestamp;

    TimelineFrame out;
    if (keeping()) {
      out.timestamp = *timestamp;
      out.players.reserve(players->size());
    }
    for (auto it = players->begin(); it != players->end(); ++it) {
      RawPlayer raw;
      if (!decodePlayer(it.value(), raw)) return false;
      if (!keeping()) continue;
      std::optional<std::int64_t> id = parseParticipantKey(it.key());
      // The map key decides the id. The entry's own participantId may be missing or 0, but under
      // key "3" a 4 fails.
      if (!id || !accepted(*id) ||
          (raw.participantId.value_or(0) != 0 && *raw.participantId != *id)) {
        reject(kTimelineParticipantInvalid);
        continue;
      }
      // "3" and "03" are different JSON keys for the same participant, so the map alone does not
      // rule out repeats.
      bool repeated = std::any_of(out.players.begin(), out.players.end(),
                                  [&](const TimelinePlayer& p) { return p.participantId == *id; });
      if (repeated) {
        reject(kTimelineParticipantInvalid);
        continue;
      }
      TimelinePlayer player;
      player.participantId = static_cast<int>(*id);
      player.gold = nonNegative(raw.totalGold);
      player.level = nonNegative(raw.level);
      // The sum needs both counts; if one is missing or negative, cs stays unset instead of
      // showing a partial total.
      if (raw.minionsKilled && raw.jungleMinionsKilled && *raw.minionsKilled >= 0 &&
          *raw.jungleMinionsKilled >= 0) {
        // Both are at most INT64_MAX, so the sum is computed without overflow by clamping first.
        player.cs = clampToInt(
            std::min<std::int64_t>(*raw.minionsKilled, std::numeric_limits<int>::max()) +
            std::min<std::int64_t>(*raw.jungleMinionsKilled, std::numeric_limits<int>::max()));
      }
      player.position = keptPosition(raw.position);
      if (!player.gold) out_.partial = true;
      out.players.push_back(std::move(player));
    }
    if (keeping()) {
      // A frame listing 9 of 10 players is kept, but marks the whole timeline as partial, as does
      // a player without gold.
      if (out.players.size() != detail_.players.size()) out_.partial = true;
      // Keys are ordered as text, where "10" comes before "2", so the players are sorted by number
      // here.
      std::sort(out.players.begin(), out.players.end(),
                [](const TimelinePlayer& a, const TimelinePlayer& b) {
                  return a.participantId < b.participantId;
                });
      out_.frames.push_back(std::move(out));
    }

    for (const Value& value : *events) {
      RawEvent raw;
      if (!decodeEvent(value, raw)) return false;
      if (!keeping()) continue;
      // Counts the events kept over all frames. The test precedes the type filter, so once the
      // list is full a further event of any type fails the timeline.
      if (out_.events.size() >= kTimelineMaxEvents) {
        reject(kTimelineTooManyEvents);
        continue;
      }
      // Filtering before the value checks means an event of an unlisted type cannot fail the
      // document through its ids or time.
      if (!oneOf(raw.type, kKeptEventTypes)) continue;
      // Absent or 0 means that no participant is named; a negative or unknown id fails the event.
      auto idOk = [&](const std::optional<std::int64_t>& id) {
        return id.value_or(0) == 0 || accepted(*id);
      };
      std::int64_t team = raw.teamId.value_or(0);
      if (!raw.timestamp || !inTimeWindow(*raw.timestamp) || !idOk(raw.participantId) ||
          !idOk(raw.killerId) || !idOk(raw.victimId) || (team != 0 && team != 100 && team != 200)) {
        reject(kTimelineEventInvalid);
        continue;
      }
      std::int64_t killerTeam = raw.killerTeamId.value_or(0);
      // teamId wins when set. With teamId absent, killerTeamId 200 gives team 200, while 300 is
      // ignored and leaves 0.
      if (team == 0 && (killerTeam == 100 || killerTeam == 200)) team = killerTeam;
      auto positiveOrZero = [](const std::optional<std::int64_t>& v) {
        // A result of 1 or more from value_or proves the value is present, so reading it is valid.
        return v.value_or(0) < 1 ? 0 : clampToInt(*v);
      };
      TimelineEvent event;
      event.timestamp = *raw.timestamp;
      event.type = std::move(raw.type);
      // These casts lose nothing, because idOk let through only 0 or ids that fit an int.
      event.participantId = static_cast<int>(raw.participantId.value_or(0));
      event.killerId = static_cast<int>(raw.killerId.value_or(0));
      event.victimId = static_cast<int>(raw.victimId.value_or(0));
      event.teamId = static_cast<int>(team);
      event.itemId = positiveOrZero(raw.itemId);
      event.beforeId = positiveOrZero(raw.beforeId);
      event.afterId = positiveOrZero(raw.afterId);
      event.skillSlot = clampToInt(raw.skillSlot.value_or(0));
      if (oneOf(raw.monsterType, kMonsterWords)) event.monster = std::move(raw.monsterType);
      if (oneOf(raw.buildingType, kBuildingWords)) event.building = std::move(raw.buildingType);
      event.position = keptPosition(raw.position);
      out_.events.push_back(std::move(event));
    }
    return true;
  }

  // Held by reference, so the detail must outlive the walk.
  const MatchDetail& detail_;
  std::vector<int> accepted_;
  MatchTimeline out_;
  // Doubles as the mode switch: while it is empty the walk keeps data, and once set it only checks
  // types.
  Error content_;
};

}  // namespace

namespace internal {
Result<MatchTimeline> parseTimelineValue(const nlohmann::json& document,
                                         const MatchDetail& detail) {
  return TimelineWalk(detail).run(document);
}
}  // namespace internal

Result<MatchTimeline> ParseMatchTimeline(std::string_view document, const MatchDetail& detail) {
  // The size is tested before parsing, so an oversized text is never decoded.
  if (document.size() > kTimelineMaxBytes || detail.gameId <= 0 || detail.players.empty())
    return NewError(std::string(kTimelineDocumentInvalid));
  Result<Value> doc = mq::json::Parse(document);
  // The parser's own error is replaced, so callers get the same message for broken JSON as for a
  // wrong structure.
  if (!doc.ok()) return NewError(std::string(kTimelineDocumentInvalid));
  return internal::parseTimelineValue(*doc, detail);
}

}  // namespace mq::core
