/*
 * Creates snapshots and player rows, gives roster rows their identity, and writes a snapshot as
 * JSON text. IdentifyRosterMember sets the key by which AppendRosterRow turns away repeats, so a
 * row has to be identified before it is appended. For output, ToJsonText first estimates the size
 * from the loaded rows, then streams the snapshot into one buffer. The members() lists fix the
 * order of the fields and which empty ones are left out.
 */
#include "core/session.h"

#include <algorithm>

#include "core/internal_json.h"
#include "core/time_format.h"

namespace mq::core {

using internal::PutRecord;
using internal::PutRecordOmitEmpty;
using internal::PutRecords;
using internal::PutRecordsOmitEmpty;
using internal::PutShared;
using json::Put;
using json::PutOmitEmpty;

// The match is exact, so a default ReadyCheck with two empty strings is not pending, and neither
// is one the player has answered.
bool Pending(const ReadyCheck& check) {
  return check.state == "InProgress" && check.playerResponse == "None";
}

Snapshot NewSnapshot(WallTime now) {
  Snapshot s;
  s.updatedAt = now;
  return s;
}

Participant NewParticipant() { return Participant{}; }

Participant IdentifyRosterMember(std::string_view puuid, const NameFields& names,
                                 std::string_view team, std::optional<int64_t> cellId,
                                 int64_t slot) {
  Participant p = NewParticipant();
  // The key is built from the raw PUUID together with the team, cell and slot, so a member without
  // a usable PUUID can still get a key from its seat.
  p.key = PlayerKey(puuid, team, cellId, slot);
  p.puuid = std::string(puuid);
  p.team = std::string(team);
  if (IsKnownPUUID(puuid)) {
    p.identityState = std::string(kIdentityKnown);
    p.displayName = Name(names);
    // A known player without a name stays "known"; only the shown text becomes a placeholder.
    if (p.displayName.empty()) p.displayName = std::string(kNameUnavailable);
  } else {
    p.identityState = std::string(kIdentityUnavailableState);
    // Any names passed in are ignored here, and the placeholder differs from the one for a known
    // player without a name.
    p.displayName = std::string(kIdentityUnavailable);
  }
  return p;
}

bool AppendRosterRow(std::vector<Participant>& rows, Participant row) {
  // The check must finish before the move below, because it reads row.key. On a repeat the new row
  // is dropped and the existing one isn't updated from it.
  const bool used =
      std::any_of(rows.begin(), rows.end(), [&](const Participant& r) { return r.key == row.key; });
  if (used) return false;
  rows.push_back(std::move(row));
  return true;
}

namespace {

// Fields are listed by hand, so a new Participant field stays out of the JSON until it is added
// here. groupToken is absent because the raw token must not be published.
template <class O>
void members(O& o, const Participant& p) {
  PutOmitEmpty(o, "responseId", p.responseId);
  PutOmitEmpty(o, "premadeLabel", p.premadeLabel);
  PutOmitEmpty(o, "premadeGroup", p.premadeGroup);
  PutOmitEmpty(o, "premadeSize", p.premadeSize);
  PutOmitEmpty(o, "groupSource", p.groupSource);
  PutOmitEmpty(o, "position", p.position);
  Put(o, "connectionId", p.connectionId);
  Put(o, "key", p.key);
  PutOmitEmpty(o, "puuid", p.puuid);
  Put(o, "displayName", p.displayName);
  Put(o, "team", p.team);
  PutOmitEmpty(o, "championId", p.championId);
  PutOmitEmpty(o, "championState", p.championState);
  Put(o, "identityState", p.identityState);
  Put(o, "privacyState", p.privacyState);
  Put(o, "historyState", p.historyState);
  PutRecordsOmitEmpty(o, "history", p.history);
  // Written even when the history itself is empty and left out.
  PutRecord(o, "historyMeta", p.historyMeta);
  Put(o, "cached", p.cached);
  Put(o, "stale", p.stale);
  PutRecord(o, "stats", p.stats);
  PutOmitEmpty(o, "error", p.error);
  PutShared(o, "profile", p.profile);
  PutShared(o, "scout", p.scout);
  PutShared(o, "teamRating", p.teamRating);
}

template <class O>
void members(O& o, const AnalysisBriefState& s) {
  Put(o, "enabled", s.enabled);
  Put(o, "audience", s.audience);
  Put(o, "includeSelf", s.includeSelf);
  Put(o, "status", s.status);
  PutTime(o, "updatedAt", s.updatedAt);
}

template <class O>
void members(O& o, const MatchReview& r) {
  PutOmitEmpty(o, "modelVersion", r.modelVersion);
  Put(o, "connectionId", r.connectionId);
  Put(o, "gameId", r.gameId);
  Put(o, "region", r.region);
  Put(o, "selfKey", r.selfKey);
  Put(o, "queueId", r.queueId);
  Put(o, "scoutQueue", r.scoutQueue);
  PutTime(o, "capturedAt", r.capturedAt);
  Put(o, "state", r.state);
  // These are full rows with their own history, separate from the snapshot's, so textEstimate
  // counts them as well.
  PutRecords(o, "participants", r.participants);
  PutRecordOmitEmpty(o, "result", r.result);
}

template <class O>
void members(O& o, const Snapshot& s) {
  PutShared(o, "analysisBrief", s.analysisBrief);
  Put(o, "groupCoverage", s.groupCoverage);
  Put(o, "groupStatus", s.groupStatus);
  PutOmitEmpty(o, "gameMode", s.gameMode);
  PutOmitEmpty(o, "mapId", s.mapId);
  PutOmitEmpty(o, "gameVersion", s.gameVersion);
  Put(o, "connectionId", s.connectionId);
  Put(o, "selfKey", s.selfKey);
  Put(o, "knownCount", s.knownCount);
  Put(o, "readyCount", s.readyCount);
  // Appears even when empty, unlike message further down.
  Put(o, "rosterError", s.rosterError);
  Put(o, "generation", s.generation);
  Put(o, "phase", s.phase);
  Put(o, "stage", s.stage);
  Put(o, "connected", s.connected);
  Put(o, "region", s.region);
  Put(o, "gameId", s.gameId);
  Put(o, "queueId", s.queueId);
  Put(o, "scoutQueue", s.scoutQueue);
  Put(o, "actualScoutQueue", s.actualScoutQueue);
  Put(o, "frozen", s.frozen);
  PutTime(o, "updatedAt", s.updatedAt);
  PutRecords(o, "participants", s.participants);
  PutOmitEmpty(o, "message", s.message);
  PutShared(o, "review", s.review);
}

}  // namespace

MQ_CORE_JSON_RECORD(Participant)
MQ_CORE_JSON_RECORD(AnalysisBriefState)
MQ_CORE_JSON_RECORD(MatchReview)
MQ_CORE_JSON_RECORD(Snapshot)

namespace {

// A little more than the text usually takes, so the string is allocated once. Reserving too
// little only costs a reallocation; the figures are measured sizes of loaded records.
size_t textEstimate(const Participant& p) {
  // Ten matches with no profile or report give 1024 + 10 * 1536 = 16384 bytes.
  size_t n = 1024 + p.history.size() * 1536;
  // Icon data is counted at its real length because it is text of no fixed size.
  if (p.profile) n += 1024 + p.profile->profileIconData.size() + p.profile->fields.size() * 64;
  if (p.scout) n += 2048 + p.scout->champions.size() * 512 + p.scout->queues.size() * 2048;
  return n;
}

size_t textEstimate(const Snapshot& s) {
  // Covers the snapshot's own fields. Ten bare rows and no review then give 1024 + 10 * 1024 =
  // 11264.
  size_t reserve = 1024;
  for (const Participant& p : s.participants) reserve += textEstimate(p);
  if (s.review) {
    for (const Participant& p : s.review->participants) reserve += textEstimate(p);
    if (s.review->result) reserve += s.review->result->players.size() * 2048;
  }
  return reserve;
}

}  // namespace

// Starts from an empty string, so each call allocates anew; the overload below can reuse a buffer.
std::string ToJsonText(const Snapshot& s) {
  std::string text;
  ToJsonText(s, text);
  return text;
}

void ToJsonText(const Snapshot& s, std::string& text) {
  // The writer takes over the caller's buffer, so text holds nothing dependable until Take() hands
  // it back below. If writing throws, the caller loses the old content.
  json::Writer w(std::move(text), textEstimate(s));
  WriteJson(w, s);
  text = std::move(w).Take();
}

}  // namespace mq::core
