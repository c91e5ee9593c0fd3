// Feeds arbitrary bytes to the page parser: as a whole page (behind the right canonical link)
// and as the payload text of one pushed chunk. Nothing may crash; whatever parses must hold
// only records with valid ids and JSON-writable values, and walks over it must stay within
// the page's bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "guides/flight.h"

namespace {

constexpr std::string_view kUrl = "https://site.test/zh-cn/lol/modes/urf/ahri/build";

void check(mq::Result<mq::guides::FlightPage> page) {
  if (!page.ok()) return;
  if (page->order.empty() || page->order.size() != page->records.size()) std::abort();
  for (const std::string& id : page->order) {
    if (id.empty() || id.size() > 8) std::abort();
    try {
      (void)page->records.at(id).dump();  // strict: throws on invalid UTF-8
    } catch (...) {
      std::abort();
    }
  }
  size_t visits = 0;
  page->WalkRecords(true, [&](const mq::guides::Loose&) { ++visits; });
  if (visits > mq::guides::kPageVisitBudget) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string head = "<link rel=\"canonical\" href=\"" + std::string(kUrl) + "\">";
  check(mq::guides::ParseFlight(head + std::string(text), kUrl));
  const std::string chunk = nlohmann::json(std::string(text))
                                .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  check(mq::guides::ParseFlight(head + "<script>self.__next_f.push([1," + chunk + "])</script>",
                                kUrl));
  return 0;
}
