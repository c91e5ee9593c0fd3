// Systems without process counters yet: the sampler is built unsupported and never samples.
// A Windows implementation (counters_windows.cc) takes this file's place there.
#if !defined(__linux__)

#include "apperrors/apperrors.h"
#include "processstats/counters.h"

namespace mq::processstats {
namespace {

class Unsupported final : public ProcessCounters {
 public:
  bool Supported() const override { return false; }
  uint32_t CurrentProcessId() const override { return 0; }
  Result<Counters> Read(uint32_t) const override { return apperrors::New(apperrors::kUnsupported); }
  Result<std::vector<uint32_t>> Descendants(uint32_t) const override {
    return apperrors::New(apperrors::kUnsupported);
  }
};

}  // namespace

const ProcessCounters& System() {
  static const Unsupported counters;
  return counters;
}

}  // namespace mq::processstats

#endif
