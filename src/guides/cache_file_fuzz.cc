// Feeds arbitrary bytes to the guide cache file's reader. Nothing may crash; whatever is
// accepted must answer the query asked, carry no response id, and write back out as a body the
// reader accepts again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json_write.h"
#include "guides/cache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mq::guides;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Query q{"arena", 103, "mid", 0, "15.24"};
  const mq::WallTime now = mq::WallTime{} + std::chrono::hours(500000);
  std::optional<Guide> g = DecodeCachedGuide(text, q, now, "https://site.test");
  if (!g) return 0;
  if (g->query != q || g->responseId != 0 || !g->augmentsStatus || !g->buildsStatus) std::abort();
  const std::string again = mq::json::Dump(ToJson(*g));
  if (again.size() <= kMaxCacheFileBytes &&
      !DecodeCachedGuide(again, q, now, "https://site.test")) {
    std::abort();
  }
  return 0;
}
