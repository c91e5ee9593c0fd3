#include "base/json_write.h"

namespace mq::json {

std::string Dump(const Out& o, int indent) noexcept {
  try {
    return o.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } catch (...) {
    // Only allocation failure is left once UTF-8 errors are replaced.
    return "null";
  }
}

}  // namespace mq::json
