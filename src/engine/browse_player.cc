// Whether a shown player may still be browsed: the staleness rule every browse read starts with.
#include "apperrors/apperrors.h"
#include "core/identity.h"
#include "engine/engine_internal.h"

namespace mq::engine {

namespace ae = apperrors;

Result<Browsed> EngineCore::browsePlayer(const std::string& key, uint64_t connectionId) const {
  std::shared_lock lk(mu);
  if (!client) return source::ErrNotConnected();
  if (connectionId != clientVersion) return ae::New(ae::kStaleData);
  if (std::optional<core::Participant> entry = players.Player(key);
      entry && entry->connectionId == connectionId) {
    return Browsed{client, std::move(*entry)};
  }
  for (const core::Participant& row : snapshot.participants) {
    if (row.key == key && row.connectionId == connectionId && core::IsKnownPUUID(row.puuid)) {
      return Browsed{client, row};
    }
  }
  return ae::New(ae::kStaleData);
}

}  // namespace mq::engine
