#include "core/sgp_parser.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/identity.h"
#include "core/timeline_internal.h"

namespace mq::core {
namespace {

using json::Field;
using json::Value;

Error plain(std::string_view text) { return NewError(std::string(text)); }

std::string matchIdOf(std::string_view platform, std::int64_t gameId) {
  std::string id(platform);
  id += '_';
  id += std::to_string(gameId);
  return id;
}

// The record metadata every regional document carries.
struct Metadata {
  std::string product;
  std::string infoType;
  std::string matchId;
};

// False when the record is not an object or its metadata does not decode.
bool decodeMetadata(const Value& record, Metadata& meta) {
  if (!record.is_object()) return false;
  Status s = json::WithObject(record, "metadata", [&](const Value& m) -> Status {
    if (Status r = json::Read(m, "product", meta.product); !r.ok()) return r;
    if (Status r = json::Read(m, "info_type", meta.infoType); !r.ok()) return r;
    return json::Read(m, "match_id", meta.matchId);
  });
  return s.ok();
}

bool metadataIs(const Metadata& meta, std::string_view infoType, std::string_view matchId) {
  return meta.product == "lol" && meta.infoType == infoType && meta.matchId == matchId;
}

// The embedded game or timeline object, or null when it is missing or not an object.
const Value* embedded(const Value& record) {
  const Value* v = Field(record, "json");
  return v != nullptr && v->is_object() ? v : nullptr;
}

}  // namespace

Result<MatchTimeline> ParseSGPTimeline(std::string_view record, std::string_view targetPuuid,
                                       std::string_view platform, const MatchDetail& detail) {
  if (!IsKnownPUUID(targetPuuid)) return plain(kSGPTimelineTargetMissing);

  Result<Value> parsed = json::Parse(record);
  Metadata meta;
  if (!parsed.ok() || !decodeMetadata(*parsed, meta) ||
      !metadataIs(meta, "details", matchIdOf(platform, detail.gameId))) {
    return plain(kSGPTimelineRecordUnverified);
  }

  const Value* timeline = embedded(*parsed);
  if (timeline == nullptr) return plain(kSGPTimelineGameMismatch);
  std::int64_t gameId = 0;
  const Value* listed = Field(*timeline, "participants");
  if (!json::Read(*timeline, "gameId", gameId).ok() || gameId != detail.gameId ||
      (listed != nullptr && (!listed->is_array() || listed->size() > kSGPMaxParticipants))) {
    return plain(kSGPTimelineGameMismatch);
  }

  struct Listed {
    std::int64_t participantId = 0;
    std::string puuid;
  };
  std::vector<Listed> participants;
  if (listed != nullptr) {
    participants.reserve(listed->size());
    for (const Value& item : *listed) {
      Listed p;
      if (!json::CheckObject(item, "participant").ok() ||
          !json::Read(item, "participantId", p.participantId).ok() ||
          !json::Read(item, "puuid", p.puuid).ok()) {
        return plain(kSGPTimelineGameMismatch);
      }
      participants.push_back(std::move(p));
    }
  }

  std::vector<std::int64_t> seen;
  int carriers = 0;  // listed participants with the target's PUUID
  int verified = 0;  // of those, the ones the detail marks as its target
  for (const Listed& p : participants) {
    if (p.participantId < 1 || std::find(seen.begin(), seen.end(), p.participantId) != seen.end())
      return plain(kSGPTimelineParticipantsInvalid);
    seen.push_back(p.participantId);
    if (p.puuid != targetPuuid) continue;
    ++carriers;
    verified += static_cast<int>(
        std::count_if(detail.players.begin(), detail.players.end(), [&](const MatchPlayer& m) {
          return m.target && m.participantId == p.participantId;
        }));
  }
  // Two listed participants with the target's PUUID mean the list cannot be trusted, even when
  // only one of them is the detail's target.
  if (carriers != 1 || verified != 1) return plain(kSGPTimelineTargetUnverified);

  return internal::parseTimelineValue(*timeline, detail);
}

}  // namespace mq::core
