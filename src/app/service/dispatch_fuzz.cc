// Whatever a page sends (any method name, any argument bytes) gets a reply: a result, or an
// error presentation with a catalog code. The components are real but reach no network: the
// engine finds no client, the guide provider fails at once, the export folder cannot exist.
#include <stdlib.h>

#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "app/service/app_service.h"
#include "apperrors/apperrors.h"
#include "base/json_read.h"
#include "engine/engine.h"
#include "guides/service.h"

namespace {

using namespace mq;

class NoGuides final : public guides::Provider {
 public:
  Result<guides::Guide> Fetch(const Context&, const guides::Query&) override {
    return apperrors::New(apperrors::kGuideUnavailable);
  }
};

struct Harness {
  std::filesystem::path dir;
  std::unique_ptr<settings::Store> store;
  std::unique_ptr<engine::Engine> engine;
  std::unique_ptr<guides::Service> guides;
  std::unique_ptr<app::OverlayController> overlay;
  std::unique_ptr<app::AppService> service;
  std::vector<std::string> methods = app::AppService::Methods();

  Harness() {
    namespace fs = std::filesystem;
    const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string tmpl = (base / "mq-dispatch-fuzz-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) __builtin_trap();
    dir = tmpl;
    std::ofstream(dir / "blocker") << "x";
    store = settings::Store::Open(dir / "settings.json").store;
    engine = std::make_unique<engine::Engine>(
        []() -> Result<std::shared_ptr<source::Source>> {
          return apperrors::New(apperrors::kClientNotRunning);
        },
        nullptr);
    guides::ServiceOptions go;
    go.provider = std::make_shared<NoGuides>();
    guides = std::make_unique<guides::Service>(std::move(go));
    app::OverlayControllerOptions oo;
    oo.managed = false;
    oo.currentSnapshot = [this] { return engine->Snapshot(); };
    overlay = std::make_unique<app::OverlayController>(std::move(oo));
    service = std::make_unique<app::AppService>(app::AppServiceOptions{
        .engine = engine.get(),
        .guides = guides.get(),
        .overlay = overlay.get(),
        .settings = store.get(),
        .configDir = dir / "blocker" / "config"});
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Kept for the whole run (its components have tasks of their own); only its folder goes.
  static Harness* h = [] {
    auto* made = new Harness();
    static std::filesystem::path dir = made->dir;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    });
    return made;
  }();
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first byte picks a known method (so that argument decoding is reached) or, from 0xf0
  // on, takes the bytes up to the first NUL as the name.
  std::string method;
  std::string_view args = input.substr(1);
  const uint8_t pick = data[0];
  if (pick < 0xf0) {
    method = h->methods[pick % h->methods.size()];
  } else {
    const size_t end = args.find('\0');
    method = std::string(args.substr(0, end));
    args = end == std::string_view::npos ? std::string_view() : args.substr(end + 1);
  }
  const platform::CallReply reply = h->service->Call(Context::Background(), method, args);
  if (!reply.ok) {
    // Every failure is a presentation with a catalog code.
    Result<json::Value> v = json::Parse(reply.json);
    if (!v.ok() || !v->is_object() || !v->contains("code") || !(*v)["code"].is_string() ||
        !apperrors::Known((*v)["code"].get<std::string>())) {
      __builtin_trap();
    }
  } else if (!reply.json.empty() && !json::Parse(reply.json).ok()) {
    __builtin_trap();
  }
  return 0;
}
