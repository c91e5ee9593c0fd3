// Feeds arbitrary bytes to the tool-result decoding: as a compact text, as a whole result and
// as the text item of a result. Nothing may crash, and whatever decodes must write out as
// valid JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json_write.h"
#include "guides/compact.h"
#include "guides/tool_result.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mq::guides;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Query q{"ranked", 103, "mid", 0, ""};
  const mq::WallTime now{};

  if (auto v = DecodeCompact(text); v.ok()) {
    try {
      (void)v->dump();  // strict: throws on invalid UTF-8
    } catch (...) {
      std::abort();
    }
  }
  if (auto g = NormalizeToolResult(q, text, now); g.ok()) {
    if (g->builds->empty() && g->runes->empty() && g->tips->empty()) std::abort();
    (void)mq::json::Dump(ToJson(*g));
  }
  mq::json::Out item = {{"type", "text"}, {"text", std::string(text)}};
  mq::json::Out result = {{"content", mq::json::Out::array({item})}};
  if (auto g = NormalizeToolResult(q, mq::json::Dump(result), now); g.ok()) {
    for (const auto& section : *g->builds) {
      if (section.options.empty() || section.options.size() > kMaxBuildOptions) std::abort();
    }
  }
  return 0;
}
