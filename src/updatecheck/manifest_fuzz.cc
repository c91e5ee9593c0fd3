// Any body either is refused or gives a manifest that passes every rule again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "updatecheck/updatecheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mq::updatecheck;
  static const ReleaseSite site{"https://raw.release.test/mq/mq/main/release.json", "release.test",
                                "/mq/mq/releases/"};
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  mq::Result<Manifest> m = ParseManifest(body, site);
  if (m.ok()) {
    if (m->schemaVersion != 1 || !ParseVersion(m->version)) __builtin_trap();
    if (!ValidateReleaseUrl(m->url, site).ok()) __builtin_trap();
    (void)Newer(m->version, "0.2.0-dev");
  }
  // The version reader and the release-page rule on the raw bytes as well.
  (void)ParseVersion(body);
  (void)ValidateReleaseUrl(body, site);
  return 0;
}
