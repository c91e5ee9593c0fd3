// The stage roster read: which source operation reads the roster of each stage, and the
// session facts it returns. Keeping the engine's one current session across reads and copying
// it into the snapshot are engine operations (engine_internal.h, metadata.cc).
//
// Thread-safety: ReadStageRoster reads the client and is called with no lock held.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "core/session.h"
#include "source/source.h"

namespace mq::engine {

struct StageRoster {
  int64_t gameId = 0;
  std::vector<core::Participant> rows;
  source::SessionMetadata metadata;
  Error err;
};

StageRoster ReadStageRoster(const Context& ctx, source::Source& client, std::string_view stage,
                            const source::SessionMetadata& previous);

}  // namespace mq::engine
