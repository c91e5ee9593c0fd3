#include "engine/history_store.h"

namespace mq::engine {

OpenedHistoryStore OpenHistoryStore(const std::filesystem::path&) { return {}; }

}  // namespace mq::engine
