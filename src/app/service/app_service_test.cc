// The bound service without an engine: preferences with their validation, save and rollback,
// the configurators' seams, the page's timing reports, the diagnostics export and the calls
// the dispatch table refuses.
#include "app/service/app_service.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <limits>
#include <regex>

#include "apperrors/apperrors.h"
#include "apperrors/failures.h"
#include "core/time_format.h"
#include "guides/service.h"
#include "app/service/service_test_support.h"
#include "platform/fake/fake_overlay_window.h"

namespace mq::app {
namespace {

namespace ae = apperrors;
namespace fs = std::filesystem;

// Stands in for the source of guides and fails each fetch, so the guide service can run here
// without reaching any network.
class NoGuides final : public guides::Provider {
 public:
  Result<guides::Guide> Fetch(const Context&, const guides::Query&) override {
    return ae::New(ae::kGuideUnavailable);
  }
};

// Looks up how often the desktop service has reported a code, or 0 if it has no record yet. The
// registry is shared by the whole process and is not cleared between tests, so callers compare the
// count before and after instead of expecting a fixed number.
uint64_t desktopFailures(std::string_view code) {
  for (const ae::FailureMetric& m : ae::Failures().Snapshot()) {
    if (m.service == "desktop" && m.code == code) return m.count;
  }
  return 0;
}

// AppInfo without the figures that move on their own.
json::Value settingsPart(json::Value info) {
  for (const char* k : {"heapBytes", "taskCount", "requests"}) info.erase(k);
  return info;
}

// Sets up the service with real settings, overlay and guide service but no engine. No dispatch
// function is given to the overlay, and the tests here call from a single thread, so the published
// states are kept without a lock.
class Service : public ::testing::Test {
 protected:
  Service() {
    settings::Opened opened = settings::Store::Open(
        dir.path() / "settings.json",
        {.rename = [this](const fs::path& from, const fs::path& to) -> Status {
          // The flag is read at each save, so a test can turn failures on and off while the store
          // is open. The refused rename leaves the file already on disk as it was.
          if (failSaves) return NewError("disk full");
          return RenameFile(from, to);
        }});
    store = std::move(opened.store);
    OverlayControllerOptions oo;
    oo.state.pinned = true;
    // A width inside the accepted range that none of the companion rows uses; the export test
    // expects to find it unchanged.
    oo.state.sidebarWidth = 320;
    oo.managed = false;
    oo.emit = [this](const OverlayState& s) { emitted.push_back(s); };
    oo.create = [] { return std::make_shared<platform::fake::FakeOverlayWindow>(); };
    oo.clock = clock;
    overlay = std::make_unique<OverlayController>(std::move(oo));
    guides::ServiceOptions go;
    go.parent = Context::Background(clock);
    go.provider = std::make_shared<NoGuides>();
    go.responses = &responses;
    go.metrics = &metrics;
    guideService = std::make_unique<guides::Service>(std::move(go));
    // The engine is left out and therefore null. The keyboard statistics are passed by address, so
    // samples recorded by a test later are visible to the service.
    service = std::make_unique<AppService>(AppServiceOptions{
        .guides = guideService.get(),
        .overlay = overlay.get(),
        .settings = store.get(),
        .configDir = dir.path() / "config",
        .settingsWarning = "",
        .build = {.version = "1.2.3", .commit = "abc", .buildTime = "2026-12-01T00:00:00Z"},
        .clock = clock,
        .responses = &responses,
        .metrics = &metrics,
        .keyboard = &keyboard});
  }
  // The guide service is stopped while the response registry and the metrics it was given still
  // exist. The members then go in reverse order of declaration, the service before everything it
  // points at.
  ~Service() override { guideService->Shutdown(); }

  platform::CallReply call(std::string_view method, std::string_view args) {
    return service->Call(Context::Background(clock), method, args);
  }
  json::Value info() { return ReplyJson(call("Info", "[]")); }
  // The hold configurator of the desktop program, as far as the service sees it: it keeps the
  // choice and saves it.
  void install() {
    // The assertion requires the installation to be accepted, so this helper can be used once per
    // service.
    ASSERT_TRUE(service->InstallConfigurators(
        [this](const std::string& key) -> Error {
          // Keeps the exact text handed over, which lets the test see whether the service
          // normalised it first.
          shortcuts.push_back(key);
          store->SetShortcut(key);
          return store->Save().error();
        },
        [this](bool enabled, const std::string& key) -> Error {
          // Both hold fields change within one update, so that they are saved together, and the
          // update's error goes back to the service as the result of the call.
          return store->Update([&](settings::Config& c) {
                        c.holdEnabled = enabled;
                        c.holdKey = key;
                      })
              .error();
        }));
  }

  ScratchDir dir;
  // Declared before the response registry, whose initialiser already uses it.
  std::shared_ptr<FakeClock> clock = FakeClock::Create();
  diagnostics::ResponseRegistry responses{clock, [](std::string_view, Duration, int, bool) {}};
  diagnostics::Collector metrics;
  processstats::Callback keyboard;
  // Makes the store's rename step fail while it is true.
  bool failSaves = false;
  std::unique_ptr<settings::Store> store;
  // Declared before the overlay, so it is still alive when the overlay, whose callback appends to
  // it, is destroyed.
  std::vector<OverlayState> emitted;
  std::unique_ptr<OverlayController> overlay;
  std::unique_ptr<guides::Service> guideService;
  std::unique_ptr<AppService> service;
  std::vector<std::string> shortcuts;
};

// Each change is validated first (a refused one changes nothing, in memory or on disk), saved,
// applied, and answered with Info.
TEST_F(Service, PreferenceChangesValidateSaveAndApply) {
  // For an accepted call, the function turns the settings from before the call into those expected
  // after it. Fields it does not mention must stay as they were, so an unintended change fails as
  // well.
  struct Row {
    const char* method;
    const char* args;
    std::string_view code;  // empty: accepted
    std::function<void(settings::Config&)> expect;
    bool started = false;  // the configurators are installed
  };
  // The sidebar rows stand on both edges of the range: 279 and 421 are refused, 280 and 420
  // accepted. The rows run in order on one store, and those that need the configurators come last,
  // because an installation is not undone.
  const Row rows[] = {
      {"ConfigureCompanion", "[true,false,279]", ae::kInvalidSidebarWidth, nullptr},
      {"ConfigureCompanion", "[true,false,421]", ae::kInvalidSidebarWidth, nullptr},
      {"ConfigureCompanion", "[false,false,420]", "",
       [](settings::Config& c) {
         c.sidebarEnabled = false;
         c.previewEnabled = false;
         c.sidebarWidth = 420;
       }},
      {"ConfigureCompanion", "[true,true,280]", "",
       [](settings::Config& c) {
         c.sidebarEnabled = c.previewEnabled = true;
         c.sidebarWidth = 280;
       }},
      {"ConfigureAutoAccept", "[true,2]", ae::kInvalidAcceptDelay, nullptr},
      {"ConfigureAutoAccept", "[true,0]", "",
       [](settings::Config& c) {
         // A delay of 0 is a valid choice and must be kept as such, not taken for a missing value.
         c.autoAcceptEnabled = true;
         c.autoAcceptDelay = 0;
       }},
      {"ConfigureAutoAccept", "[false,5]", "",
       [](settings::Config& c) {
         c.autoAcceptEnabled = false;
         c.autoAcceptDelay = 5;
       }},
      {"ConfigurePostGame", "[true,true,7,true]", ae::kInvalidQueueDelay, nullptr},
      {"ConfigurePostGame", "[true,false,15,true]", "",
       [](settings::Config& c) {
         c.autoReturnEnabled = true;
         c.autoQueueEnabled = false;
         c.autoQueueDelay = 15;
         c.autoSkipHonor = true;
       }},
      {"ConfigureAnalysisBrief", R"([true,"Team",false])", ae::kInvalidResponse, nullptr},
      {"ConfigureAnalysisBrief", R"([true,"self",false])", "",
       [](settings::Config& c) {
         // The audience is matched exactly: "self" is accepted here, while "Team" with a capital
         // is refused in the row above.
         c.autoAnalysisBrief = true;
         c.analysisAudience = "self";
         c.analysisIncludeSelf = false;
       }},
      {"ConfigureGuides", "[false]", "", [](settings::Config& c) { c.guidesEnabled = false; }},
      // Before the application has started, after validation.
      {"ConfigureHold", R"([true,"F8"])", ae::kAppNotReady, nullptr},
      {"ConfigureHold", R"([true,"f8"])", ae::kInvalidHoldKey, nullptr},
      {"ConfigureShortcut", R"(["ctrl+shift+k"])", ae::kAppNotReady, nullptr},
      {"ConfigureShortcut", R"(["Alt+K"])", ae::kInvalidShortcut, nullptr},
      // Started: the four key names exactly, case included.
      {"ConfigureHold", R"([false,"F8"])", "",
       [](settings::Config& c) {
         c.holdEnabled = false;
         c.holdKey = "F8";
       },
       true},
      {"ConfigureHold", R"([true,"F9"])", "",
       [](settings::Config& c) {
         // This leaves the hold switched on, so the following key rows describe a change of the
         // key alone.
         c.holdEnabled = true;
         c.holdKey = "F9";
       },
       true},
      {"ConfigureHold", R"([true,"F10"])", "", [](settings::Config& c) { c.holdKey = "F10"; }, true},
      {"ConfigureHold", R"([true,"Backquote"])", "",
       [](settings::Config& c) { c.holdKey = "Backquote"; }, true},
      {"ConfigureHold", R"([true,"backquote"])", ae::kInvalidHoldKey, nullptr, true},
      {"ConfigureHold", R"([true,"f10"])", ae::kInvalidHoldKey, nullptr, true},
      {"ConfigureHold", R"([true,"F11"])", ae::kInvalidHoldKey, nullptr, true},
      {"ConfigureShortcut", R"([" ctrl+shift+k "])", "",
       [](settings::Config& c) { c.shortcut = "Ctrl+Shift+K"; }, true},
      {"ConfigureShortcut", R"(["Ctrl+Shift+1"])", ae::kInvalidShortcut, nullptr, true},
  };
  bool started = false;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.method) + row.args);
    // Installed when the first row that needs it comes up, which lets the earlier rows see the
    // service before the application has started.
    if (row.started && !started) {
      install();
      started = true;
    }
    const settings::Config before = store->Snapshot();
    // The overlay numbers its states, so an unchanged revision shows that a refused call did not
    // touch it, not even to set equal values.
    const uint64_t revision = overlay->Snapshot().revision;
    const platform::CallReply r = call(row.method, row.args);
    if (!row.code.empty()) {
      EXPECT_EQ(ReplyCode(r), row.code);
      // The whole configuration is compared, so a partly applied change would be noticed.
      EXPECT_EQ(store->Snapshot(), before);
      EXPECT_EQ(overlay->Snapshot().revision, revision);
      continue;
    }
    ASSERT_TRUE(r.ok) << r.json;
    // Starts from the settings as they were and not from defaults, since accepted rows build on
    // each other.
    settings::Config want = before;
    row.expect(want);
    EXPECT_EQ(store->Snapshot(), want);
    // A second store reads the file from disk, which separates a saved change from one held in
    // memory alone.
    EXPECT_EQ(settings::Store::Open(store->path()).store->Snapshot(), want);  // saved
    // The expected reply is built from the wanted settings and the build data given in the
    // fixture, not from the service's own answer.
    AppInfo expected;
    expected.settings = want;
    expected.build = {.version = "1.2.3", .commit = "abc", .buildTime = "2026-12-01T00:00:00Z"};
    // The expected value takes the same way through text as the reply, so both sides hold the same
    // JSON types. Memory, task and request figures are removed because they differ from call to
    // call.
    EXPECT_EQ(settingsPart(ReplyJson(r)), settingsPart(json::Value::parse(json::Dump(ToJson(expected)))));
  }
  // The page sent " ctrl+shift+k " with spaces and in lower case. A single entry also proves that
  // the refused shortcuts never reached the configurator.
  EXPECT_EQ(shortcuts, std::vector<std::string>{"Ctrl+Shift+K"});  // handed over normalised
  EXPECT_EQ(guideService->Snapshot().status, guides::kStatusDisabled);
  // The accepted companion changes reached the overlay through its update step, each with a
  // new revision; the last one published carries the width.
  ASSERT_FALSE(emitted.empty());
  EXPECT_EQ(emitted.back().sidebarWidth, 280);
  // Two companion rows were accepted, so the overlay's second revision is the last. The other
  // accepted preferences did not publish an overlay state.
  EXPECT_EQ(emitted.back().revision, 2u);
  EXPECT_EQ(overlay->Snapshot().sidebarWidth, 280);
  // A second installation is refused.
  EXPECT_FALSE(service->InstallConfigurators(nullptr, nullptr));
}

// A save that fails puts the old values back, applies nothing and reaches the page as the
// save's own error; the overlay pin is the one change that stays.
TEST_F(Service, AFailedSaveRollsTheChangeBack) {
  const settings::Config before = store->Snapshot();
  // Taken before the loop, as other tests in the same process may already have raised this count.
  const uint64_t counted = desktopFailures(ae::kSettingsWriteFailed);
  failSaves = true;
  // All five calls carry valid values, so validation lets them through and the error can come from
  // the save alone.
  for (const auto& [method, args] : std::vector<std::pair<const char*, const char*>>{
           {"ConfigureGuides", "[false]"},
           {"ConfigurePostGame", "[true,true,20,true]"},
           {"ConfigureCompanion", "[false,false,400]"},
           {"ConfigureAutoAccept", "[true,3]"},
           {"ConfigureAnalysisBrief", R"([true,"self",false])"}}) {
    SCOPED_TRACE(method);
    EXPECT_EQ(ReplyCode(call(method, args)), ae::kSettingsWriteFailed);
    // Checked after each call, so a value left behind by one of them cannot be hidden by the next.
    EXPECT_EQ(store->Snapshot(), before);
  }
  // One count for each of the five calls: an error is neither counted twice nor lost on its way to
  // the page.
  EXPECT_EQ(desktopFailures(ae::kSettingsWriteFailed), counted + 5);
  // Guides would have been turned off by the first call if it had been applied before the save.
  EXPECT_NE(guideService->Snapshot().status, guides::kStatusDisabled);
  EXPECT_EQ(info()["guidesEnabled"], true);
  EXPECT_TRUE(emitted.empty());  // the overlay never saw the companion change

  const platform::CallReply pin = call("SetOverlayPinned", "[false]");
  EXPECT_EQ(ReplyCode(pin), ae::kSettingsWriteFailed);
  // The pin has changed in the overlay although the reply is an error, and the status call and the
  // store in memory agree with it. The page must therefore not take this error to mean that the
  // old pin is back.
  EXPECT_FALSE(overlay->Snapshot().pinned);
  EXPECT_EQ(ReplyJson(call("OverlayStatus", "[]"))["pinned"], false);
  EXPECT_FALSE(store->Snapshot().pinned);
  failSaves = false;
  // Any later save writes the whole configuration. This unrelated call therefore carries the pin
  // kept in memory to the file.
  ASSERT_TRUE(call("ConfigureGuides", "[true]").ok);
  EXPECT_FALSE(settings::Store::Open(store->path()).store->Snapshot().pinned);  // written now
}

// Calls the table refuses never reach a component; each is presented and counted.
TEST_F(Service, RefusedCallsArePresentedAndChangeNothing) {
  const settings::Config before = store->Snapshot();
  struct Row {
    const char* method;
    const char* args;
    std::string_view code;
  };
  // The two odd widths look harmless when converted carelessly: 300.5 would be cut to 300, and
  // 4294967616 is 2^32 + 320, which wraps to 320 in 32 bits. Both results would be valid widths,
  // so the refusal has to happen while decoding the argument.
  const Row rows[] = {
      {"NoSuchMethod", "[]", ae::kUnexpected},
      {"", "[]", ae::kUnexpected},
      {"configureGuides", "[false]", ae::kUnexpected},  // names are exact
      {"ConfigureGuides", R"(["false"])", ae::kInvalidResponse},
      {"ConfigureGuides", "[]", ae::kInvalidResponse},
      {"ConfigureGuides", "[false,true]", ae::kInvalidResponse},
      {"ConfigureGuides", "{}", ae::kInvalidResponse},
      {"ConfigureGuides", "[false", ae::kInvalidResponse},
      {"ConfigureGuides", "", ae::kInvalidResponse},
      {"ConfigureCompanion", "[true,false,300.5]", ae::kInvalidResponse},
      {"ConfigureCompanion", "[true,false,4294967616]", ae::kInvalidResponse},
      {"ConfigureAutoAccept", R"([true,{"a":1}])", ae::kInvalidResponse},
      {"AcknowledgeResponse", "[-1,5]", ae::kInvalidResponse},
      {"GuideCandidates", R"(["s",1,[1,"x"]])", ae::kInvalidResponse},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.method) + " " + row.args);
    // Several rows share a code, so the baseline is read again for each.
    const uint64_t counted = desktopFailures(row.code);
    const platform::CallReply r = call(row.method, row.args);
    EXPECT_EQ(ReplyCode(r), row.code);
    const json::Value v = ReplyJson(r);
    EXPECT_EQ(v["message"], ae::Message(row.code));
    // These errors give the page no time for another attempt, so the field must be absent and not
    // merely empty.
    EXPECT_FALSE(v.contains("retryAt"));
    EXPECT_EQ(desktopFailures(row.code), counted + 1);
  }
  EXPECT_EQ(store->Snapshot(), before);
  // No overlay state was published, so the badly formed companion calls were stopped before the
  // overlay saw them.
  EXPECT_TRUE(emitted.empty());
  EXPECT_NE(guideService->Snapshot().status, guides::kStatusDisabled);
}

TEST_F(Service, WithoutAGuideServiceGuideCallsAnswerIdle) {
  // Engine, overlay and guides are all left null here, while settings, clock and responses are
  // those of the fixture.
  AppService bare({.settings = store.get(), .clock = clock, .responses = &responses});
  for (const auto& [method, args] : std::vector<std::pair<const char*, const char*>>{
           {"GuideStatus", "[]"}, {"SelectGuide", R"(["mid",0,false])"},
           {"GuideCandidates", R"(["x",1,[]])"}}) {
    SCOPED_TRACE(method);
    const platform::CallReply r = bare.Call(Context::Background(clock), method, args);
    ASSERT_TRUE(r.ok) << r.json;
    guides::State idle;
    idle.status = "idle";
    // The raw text is compared, so the reply must equal the serialised idle state byte for byte,
    // even for calls that would otherwise select a guide.
    EXPECT_EQ(r.json, json::Dump(ToJson(idle)));
  }
  // No engine either: the player reads fail as without a client.
  EXPECT_EQ(ReplyCode(bare.Call(Context::Background(clock), "Lookup", R"(["a#b"])")),
            ae::kClientNotRunning);
}

// Only the eight categories within 0..180000 ms are recorded, at the page's time; an
// acknowledgement needs a valid time too.
TEST_F(Service, PageTimingReportsOutsideTheirRulesAreDropped) {
  const std::string category = diagnostics::Category("/ui/room-render");
  struct Row {
    std::string category;
    double ms;
    bool recorded;
  };
  // JSON has no notation for these two values, so the rows are passed to the method directly and
  // not through the table.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Both ends of the range count as valid: 0 and 180000 are recorded, 180000.5 and -1 are not.
  // Category names are compared with case, so "Room-render" is dropped.
  const Row rows[] = {
      {"room-render", 180000, true},  {"room-render", 0, true},
      {"room-render", 180000.5, false}, {"room-render", -1, false},
      {"room-render", nan, false},    {"room-render", inf, false},
      {"Room-render", 10, false},     {"other", 10, false},
  };
  // Running expectations. After the first row they are 1 call and 180000 ms, after the second 2
  // calls and still 180000 ms, and the six rows that are dropped must leave them there.
  uint64_t calls = 0;
  int64_t total = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.category + " " + std::to_string(row.ms));
    service->RecordUIResponse(row.category, row.ms);
    if (row.recorded) {
      ++calls;
      total += static_cast<int64_t>(row.ms);
    }
    auto snap = metrics.Snapshot();
    // Indexing a map creates a missing entry, so its presence is tested first and absence is read
    // as zero.
    EXPECT_EQ(snap.contains(category) ? snap[category].calls : 0, calls);
    EXPECT_EQ(snap.contains(category) ? snap[category].totalMs : 0, total);
  }
  // Through the table as the page sends it; every category of the list is kept apart.
  ASSERT_TRUE(call("RecordUIResponse", R"(["player-history-ready",1234.9])").ok);
  // Times are cut to whole milliseconds and not rounded: 1234.9 becomes 1234.
  EXPECT_EQ(metrics.Snapshot()[diagnostics::Category("/ui/player-history-ready")].maxMs, 1234);

  // The span is taken through beginning, ready and published first, so that the time in the report
  // is the one thing that decides whether it is acknowledged.
  const uint64_t span = responses.Begin("history");
  responses.Ready(span);
  responses.Published(span);
  // The call itself succeeds although the time is out of range: the report is dropped without an
  // error for the page.
  EXPECT_TRUE(call("AcknowledgeResponse", "[" + std::to_string(span) + ",180000.5]").ok);
  EXPECT_EQ(responses.Counts().acknowledged, 0u);
  EXPECT_TRUE(call("AcknowledgeResponse", "[" + std::to_string(span) + ",12.5]").ok);
  // The dropped report did not use up the span, so a valid one for the same id still counts.
  EXPECT_EQ(responses.Counts().acknowledged, 1u);
}

// Lists the file names in a folder. With the error code overload a folder that is missing or
// unreadable gives an empty list instead of an exception, and sorting removes the arbitrary order
// of directory entries.
std::vector<std::string> exportsIn(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(Service, EveryExportIsANewOwnerOnlyFile) {
  const platform::CallReply first = call("ExportDiagnostics", "[]");
  // Nothing moves the fake clock between the two exports, so their names have to differ even when
  // both are made at the same instant.
  const platform::CallReply second = call("ExportDiagnostics", "[]");
  ASSERT_TRUE(first.ok && second.ok) << first.json << second.json;
  const fs::path a = ReplyJson(first).get<std::string>();
  const fs::path b = ReplyJson(second).get<std::string>();
  const fs::path folder = dir.path() / "config" / "diagnostics";
  EXPECT_TRUE(a.is_absolute());
  EXPECT_EQ(a.parent_path(), folder);
  EXPECT_EQ(b.parent_path(), folder);
  EXPECT_NE(a, b);
  // Two files and no more: nothing temporary is left beside the finished exports.
  EXPECT_EQ(exportsIn(folder).size(), 2u);
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  // All nine permission bits are compared, so the folder must give its owner full access and
  // nobody else any.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (const fs::path& p : {a, b}) {
    EXPECT_TRUE(std::regex_match(p.filename().string(), std::regex(R"(marrowquill-[0-9]+\.json)")));
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    // The mask covers the group and other bits, so any access beyond the owner fails, while the
    // owner's own bits are not examined here.
    EXPECT_EQ(st.st_mode & 077, 0u);
  }

  const std::string text = ReadFileLimited(a, 1 << 20).value();
  ASSERT_FALSE(text.empty());
  // The text ends with the closing brace, without a line break after it.
  EXPECT_NE(text.back(), '\n');
  // The 14 characters are the brace, the line break, two spaces, the eight of the quoted key, the
  // colon and a space.
  EXPECT_EQ(text.substr(0, 14), "{\n  \"errors\": ");  // two-space indentation
  // The ordered variant keeps keys as they stand in the file. The library's default type sorts
  // them, which would make the order checks below meaningless.
  const nlohmann::ordered_json doc = nlohmann::ordered_json::parse(text);
  std::vector<std::string> keys;
  for (const auto& [k, v] : doc.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"errors", "created", "info", "companion", "performance"}));
  EXPECT_TRUE(doc["errors"].is_array());
  // The creation time comes from the injected clock, so it can be compared exactly.
  EXPECT_EQ(doc["created"], core::FormatTime(clock->Now()));
  EXPECT_EQ(doc["info"]["version"], "1.2.3");
  EXPECT_GE(doc["info"]["taskCount"].get<int>(), 1);
  EXPECT_EQ(doc["companion"]["overlay"]["sidebarWidth"], 320);
  const auto& perf = doc["performance"];
  keys.clear();
  for (const auto& [k, v] : perf.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"snapshotPublications", "responses",
                                            "champSelectRatings", "champSelectFirstData",
                                            "keyboardCallback", "inGameResources", "scope"}));
  // No keyboard callback yet, no engine and no sampler: zero records.
  EXPECT_TRUE(perf["keyboardCallback"]["maxUs"].is_null());
  EXPECT_TRUE(perf["keyboardCallback"]["meanUs"].is_null());
  EXPECT_EQ(perf["snapshotPublications"]["sent"], 0);
  EXPECT_EQ(perf["inGameResources"]["supported"], false);
  EXPECT_EQ(perf["scope"], kReportScope);
  // Recorded on the fixture's object after the service was built, which shows that the service
  // reads the live statistics. With one sample of 40 microseconds the maximum is 40.
  keyboard.Record(std::chrono::microseconds(40));
  EXPECT_EQ(service->Performance().keyboardCallback.maxUs, 40.0);
}

// A folder that cannot be made or used fails with "DiagnosticWriteFailed" and leaves nothing.
TEST_F(Service, AnExportThatCannotBeWrittenFailsAndLeavesNothing) {
  // An ordinary file in the place of a parent folder, so the directories below it cannot be
  // created.
  const fs::path blocker = dir.path() / "file";
  std::ofstream(blocker) << "x";
  const fs::path filled = dir.path() / "filled";
  fs::create_directories(filled);
  std::ofstream(filled / "diagnostics") << "x";  // a file where the folder belongs
  const fs::path linked = dir.path() / "linked";
  fs::create_directories(linked / "elsewhere");
  // The link points at a real, writable folder, so a plain write through it would succeed. The
  // export must refuse it all the same and not follow the link out of the configuration folder.
  fs::create_directory_symlink(linked / "elsewhere", linked / "diagnostics");
  for (const fs::path& configDir : {blocker / "config", filled, linked}) {
    SCOPED_TRACE(configDir.string());
    // A service of its own for each folder, with just the parts an export needs here; engine,
    // overlay and guides are absent.
    AppService bare({.settings = store.get(), .configDir = configDir, .clock = clock});
    const uint64_t counted = desktopFailures(ae::kDiagnosticWriteFailed);
    const platform::CallReply r = bare.Call(Context::Background(clock), "ExportDiagnostics", "[]");
    EXPECT_EQ(ReplyCode(r), ae::kDiagnosticWriteFailed);
    EXPECT_EQ(ReplyJson(r)["message"], ae::Message(ae::kDiagnosticWriteFailed));
    EXPECT_EQ(desktopFailures(ae::kDiagnosticWriteFailed), counted + 1);
  }
  // The link's target is still empty, so no file, not even a partial one, was written through it.
  EXPECT_TRUE(exportsIn(linked / "elsewhere").empty());
  // The file that occupied the folder's place keeps its content: the failed export neither
  // replaced nor cut it.
  EXPECT_EQ(ReadFileLimited(filled / "diagnostics", 10).value(), "x");
}

// The table binds exactly the page contract's methods, the five the page does not call
// included.
TEST(ServiceTable, BindsThePageContract) {
  // Written out by hand and not derived from the table, so that adding, removing or renaming a
  // method fails here until the contract is changed as well.
  std::vector<std::string> contract = {
      "Snapshot", "RefreshReview", "SetScoutQueue", "RefreshRoster", "CurrentPlayer", "Lookup",
      "RefreshLookup", "LookupPlayer", "RefreshPlayer", "PrioritizePlayer", "WaitForQueryIdle",
      "RefreshHistory", "RetryHistory", "RefreshData", "LoadProfile", "EnsureProfile",
      "LoadRanks", "HistoryPage", "HistoryPageForQueue", "VerifyHistoryQueue", "MatchDetail",
      "MatchTimeline", "GuideStatus", "GuideCandidates", "SelectGuide", "ToggleOverlay",
      "OverlayStatus", "AuxiliaryReady", "OverlayDrawn", "SetSidebarCollapsed", "HideOverlay",
      "SetOverlayPinned", "AutoAcceptStatus", "SkipAutoAccept", "PostGameStatus",
      "CancelPostGame", "PreviewAnalysisBrief", "Info", "ConfigureGuides", "ConfigureCompanion",
      "ConfigureHold", "ConfigureShortcut", "ConfigureAutoAccept", "ConfigurePostGame",
      "ConfigureAnalysisBrief", "ExportDiagnostics", "RecordUIResponse", "AcknowledgeResponse"};
  // The list above is grouped by subject. The comparison is by position, so the table must return
  // its names sorted and without duplicates.
  std::sort(contract.begin(), contract.end());
  EXPECT_EQ(AppService::Methods(), contract);
}

}  // namespace
}  // namespace mq::app
