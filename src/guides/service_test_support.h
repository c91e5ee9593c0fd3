// Test support for the guide service: the simulated guide service (tool endpoint and public
// pages) behind the real provider, a fake clock, a private response registry and metric
// collector, and a temporary cache folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/crypto.h"
#include "base/files.h"
#include "diagnostics/request_metrics.h"
#include "diagnostics/response_latency.h"
#include "guides/opgg.h"
#include "guides/service.h"
#include "testing/certificates.h"
#include "testing/sim_guide.h"
#include "testing/sim_guide_pages.h"

namespace mq::guides {

// A fresh, empty folder under the temporary folder, removed with the object.
class TempDir {
 public:
  TempDir() {
    path_ =
        std::filesystem::temp_directory_path() / ("mq-guides-" + HexEncode(RandomBytes(8).value()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct GuideWorld {
  std::unique_ptr<testing::SimGuide> sim = testing::SimGuide::Start();
  std::unique_ptr<testing::SimGuidePages> pages = testing::SimGuidePages::Start();
  std::shared_ptr<FakeClock> clock = FakeClock::Create();
  diagnostics::ResponseRegistry responses{clock, [](std::string_view, Duration, int, bool) {}};
  diagnostics::Collector metrics;
  TempDir cacheDir;
  std::shared_ptr<OPgg> opgg;

  GuideWorld() {
    OPggOptions options;
    options.endpoint = sim->Endpoint();
    options.siteOrigin = pages->Origin();
    options.trust = TrustAnchor::PemText(testing::SharedPki().root.RootPem());
    options.clock = clock;
    Result<std::unique_ptr<OPgg>> made = OPgg::Create(options);
    EXPECT_TRUE(made.ok()) << made.error().Text();
    if (made.ok()) opgg = std::move(made).value();
  }

  ServiceOptions Options(bool disk = true) {
    ServiceOptions o;
    o.parent = Context::Background(clock);
    o.provider = std::make_shared<OPggProvider>(opgg);
    if (disk) o.dir = cacheDir.path() / "guide-cache";
    o.siteOrigin = pages->Origin();
    o.responses = &responses;
    o.metrics = &metrics;
    return o;
  }

  // "tools/call" requests the endpoint received, faulted ones included.
  size_t ToolCalls() const {
    size_t n = 0;
    for (const std::string& m : sim->Methods()) n += m == "tools/call";
    return n;
  }
};

// Waits (in real time, bounded) until the newest published state satisfies `pred`.
inline State WaitForState(Service& service, const std::function<bool(const State&)>& pred,
                          const std::string& what) {
  CancelableContext limit = WithTimeout(Context::Background(RealClock()), std::chrono::seconds(15));
  uint64_t seen = 0;
  for (;;) {
    std::optional<Latest<State>::Entry> cur = service.Changes().Get();
    if (cur) {
      if (pred(cur->value)) return cur->value;
      seen = cur->revision;
    }
    Result<Latest<State>::Entry> next = service.Changes().WaitNewer(limit.ctx, seen);
    if (!next.ok()) {
      State last = service.Snapshot();
      ADD_FAILURE() << "no state " << what << "; last status " << last.status << " message "
                    << last.message;
      return last;
    }
  }
}

inline State WaitForStatus(Service& service, std::string_view status) {
  return WaitForState(
      service, [&](const State& s) { return s.status == status; }, std::string(status));
}

}  // namespace mq::guides
