/*
 * Checks the watchers and the startup functions against fakes. The loops run on real tasks with a
 * FakeClock, so a test first waits until the loop has parked its timer, then advances the clock,
 * then polls in real time for the result; advancing too early could miss the timer. Companion
 * passes run directly on the test's thread against a real OverlayController with a fake window.
 * The last tests follow build values into the update checker, the service's reply and the exported
 * file.
 */
#include "app/desktop/watchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "app/desktop/startup.h"
#include "app/service/service_test_support.h"
#include "base/files.h"
#include "base/task_group.h"
#include "platform/fake/fake_overlay_window.h"
#include "platform/fake/fake_platform.h"

namespace mq::app {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The game id is fixed, so snapshots made by separate calls belong to the same game. The test of a
// preview shown once per game depends on that.
core::Snapshot Snap(std::string_view phase, bool connected = true) {
  core::Snapshot s;
  s.connected = connected;
  s.phase = std::string(phase);
  s.gameId = 42;
  s.participants.resize(2);
  return s;
}

// Events as the windows would get them, from any thread.
struct Events {
  std::mutex mu;
  std::vector<std::string> names;
  // The returned function holds a pointer to this object, so Events must outlive each task that
  // emits through it.
  EmitFunc Func() {
    return [this](const std::string& name, const std::string&) {
      std::lock_guard lk(mu);
      names.push_back(name);
    };
  }
  // Returns a copy made under the lock, so the caller can compare it while tasks go on adding
  // names.
  std::vector<std::string> Names() {
    std::lock_guard lk(mu);
    return names;
  }
};

// Polls in real time, up to 2000 sleeps of at least 1 ms, because the work happens on other
// threads that the fake clock does not schedule. A condition that is already true costs no sleep.
bool Eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(1ms);
  }
  // One more look after the last sleep, so a result that arrived during it still counts.
  return done();
}

TEST(SnapshotObserverTest, SwitchesSamplerGuidesAndGateThenEmitsAndWakes) {
  struct Case {
    std::string phase;
    bool connected;
    bool sampler;
    bool gate;
  } cases[] = {
      {"InProgress", true, true, true},
      {"GameStart", true, false, true},
      {"ChampSelect", true, false, false},
      {"InProgress", false, false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.phase + (k.connected ? " connected" : " gone"));
    // No lock is needed here: ObserveSnapshot calls its functions on this thread, and their order
    // is exactly what is being tested.
    std::vector<std::string> order;
    SnapshotObserver o;
    o.setResourcesActive = [&](bool on) { order.push_back(on ? "sampler on" : "sampler off"); };
    o.observeGuides = [&](const core::Snapshot&) { order.push_back("guides"); };
    o.allowHold = [&](bool on) { order.push_back(on ? "gate open" : "gate closed"); };
    o.emit = [&](const std::string& name, const std::string& json) {
      order.push_back(name);
      // Looks for the phase inside the payload, which shows that the event carries this snapshot
      // and not merely the right name.
      EXPECT_NE(json.find("\"phase\":\"" + k.phase + "\""), std::string::npos);
    };
    o.wake = [&] { order.push_back("wake"); };
    ObserveSnapshot(o, Snap(k.phase, k.connected));
    EXPECT_THAT(order, ElementsAre(k.sampler ? "sampler on" : "sampler off", "guides",
                                   k.gate ? "gate open" : "gate closed", kEventSnapshot, "wake"));
  }
}

TEST(SnapshotObserverTest, WritesTheTextIntoTheKeptBufferWhateverItHeld) {
  // 3 << 20 is 3,145,728 characters, far longer than the snapshot's text. Anything left over from
  // them would make the comparison below fail.
  std::string kept(3 << 20, 'x');  // a larger text before
  std::vector<std::string> emitted;
  SnapshotObserver o;
  o.emit = [&](const std::string&, const std::string& json) { emitted.push_back(json); };
  o.text = &kept;
  const core::Snapshot s = Snap("ChampSelect");
  ObserveSnapshot(o, s);
  // The second text goes through the same buffer, now holding the first one, so appending instead
  // of replacing would show up in emitted[1].
  ObserveSnapshot(o, Snap("InProgress"));
  ASSERT_EQ(emitted.size(), 2u);
  EXPECT_EQ(emitted[0], core::ToJsonText(s));
  EXPECT_EQ(emitted[1], core::ToJsonText(Snap("InProgress")));
}

TEST(ForwardersTest, EmitInPublicationOrderAndNothingAfterCancel) {
  auto clock = FakeClock::Create();
  CancelableContext root = WithCancel(Context::Background(clock));
  Latest<postgame::State> post;
  Latest<readycheck::State> ready;
  DropOldestQueue<core::Participant> players(64);
  Latest<guides::State> guideStates;
  diagnostics::ResponseRegistry responses(clock, nullptr);
  Events events;
  {
    // The group lives in an inner scope because its tasks use the queues, the registry and
    // `events` by reference; it has to be gone before they are.
    TaskGroup tasks(root.ctx);
    tasks.Go([&](const Context& ctx) { ForwardAutomation(ctx, post, ready, events.Func()); });
    tasks.Go([&](const Context& ctx) { ForwardPlayers(ctx, players, events.Func()); });
    tasks.Go(
        [&](const Context& ctx) { ForwardGuides(ctx, guideStates, responses, events.Func()); });

    core::Participant a, b;
    a.puuid = "a";
    b.puuid = "b";
    players.Push(a);
    players.Push(b);
    // Three tasks emit into one list. Waiting for the count before feeding the next source is what
    // makes the overall order predictable; between sources the forwarders promise none.
    ASSERT_TRUE(Eventually([&] { return events.Names().size() == 2; }));
    post.Put(postgame::State{});
    ASSERT_TRUE(Eventually([&] { return events.Names().size() == 3; }));
    ready.Put(readycheck::State{});
    ASSERT_TRUE(Eventually([&] { return events.Names().size() == 4; }));

    // A guide state's spans count as published once the page is told.
    const uint64_t span = responses.Begin("guide");
    // The span is begun and ready but not yet published. That last step is left to ForwardGuides.
    responses.Ready(span);
    auto base = std::make_shared<guides::Guide>();
    base->responseId = span;
    guides::State g;
    g.base = base;
    guideStates.Put(g);
    // ForwardGuides publishes the span before it emits, so once the fifth event is visible the
    // acknowledgement cannot come too early.
    ASSERT_TRUE(Eventually([&] { return events.Names().size() == 5; }));
    // Only a published span can be acknowledged.
    responses.Acknowledge(span, 1ms);
    EXPECT_EQ(responses.Counts().acknowledged, 1u);
    guideStates.Put(guides::State{});  // no guides: no span touched
    ASSERT_TRUE(Eventually([&] { return events.Names().size() == 6; }));

    // Cancelling and then waiting for the tasks comes before the next values are put in. Otherwise
    // a forwarder could still be running, and an extra event would be a matter of timing.
    root.cancel();
    tasks.Wait();
    players.Push(a);
    post.Put(postgame::State{});
    guideStates.Put(guides::State{});
  }
  // Six names for nine values put in: the three added after the cancel are missing.
  EXPECT_THAT(events.Names(), ElementsAre(kEventPlayerUpdated, kEventPlayerUpdated, kEventPostGame,
                                          kEventAutoAccept, kEventGuide, kEventGuide));
}

// The companion watcher on the fake clock, with a pass that counts and returns `next`.
struct Watcher {
  // The members below are shared with the running task, which is why the counters are atomic while
  // the signals and the clock are used from both threads directly.
  std::shared_ptr<FakeClock> clock = FakeClock::Create();
  CancelableContext root = WithCancel(Context::Background(clock));
  Signal changes;
  Signal wake;
  std::atomic<int> passes{0};
  // Read by the pass each time it runs, so a test can change the next wait while the watcher is
  // already parked on the previous one.
  std::atomic<int64_t> nextMs{8000};
  std::unique_ptr<TaskGroup> tasks = std::make_unique<TaskGroup>(root.ctx);

  void Start() {
    // The task captures `this`, so a Watcher must stay where it was created once Start has been
    // called.
    tasks->Go([this](const Context& ctx) {
      WatchCompanion(
          ctx, changes, wake, [] { return Snap("None"); },
          [this](const core::Snapshot&) {
            passes++;
            return Duration(std::chrono::milliseconds(nextMs.load()));
          });
    });
  }
  // Waits until the watcher parked its timer `after` from now.
  bool Parked(Duration after) { return clock->WaitForTimerAt(clock->Monotonic() + after); }
  // Cancelling first lets WatchCompanion leave its wait. The group is then dropped explicitly,
  // while the signals and counters its task uses still exist.
  ~Watcher() {
    root.cancel();
    tasks.reset();
  }
};

TEST(CompanionWatcherTest, BurstOfClientChangesWithin35msMakesOnePass) {
  Watcher w;
  w.Start();
  // Waits for the zero timer armed on entry; only then does advancing by 0 ms reliably release the
  // first pass.
  ASSERT_TRUE(w.clock->WaitForTimerBy(w.clock->Monotonic()));
  w.clock->Advance(0ms);  // the first pass runs at once
  ASSERT_TRUE(Eventually([&] { return w.passes == 1; }));
  ASSERT_TRUE(w.Parked(8s));

  w.changes.Notify();
  // The watcher has left its 8 s wait and sleeps for the settling time instead, which shows that
  // the first change alone starts it.
  ASSERT_TRUE(w.Parked(35ms));  // settling
  // These arrive inside the settling time and must be absorbed by the pass that is already due.
  for (int i = 0; i < 4; ++i) w.changes.Notify();
  w.clock->Advance(20ms);
  EXPECT_EQ(w.passes, 1);
  // 20 ms and 15 ms add up to the full 35 ms counted from the first change; the later changes did
  // not restart the delay.
  w.clock->Advance(15ms);
  ASSERT_TRUE(Eventually([&] { return w.passes == 2; }));
  ASSERT_TRUE(w.Parked(8s));
  // The next pass is the timer's: no pass was left over from the burst.
  w.clock->Advance(8s);
  // Accepts three or more so that a surplus pass does not end the wait in a failure here. The
  // exact count is checked once the watcher has parked again.
  ASSERT_TRUE(Eventually([&] { return w.passes >= 3; }));
  ASSERT_TRUE(w.Parked(8s));
  EXPECT_EQ(w.passes, 3);
}

TEST(CompanionWatcherTest, WakeSignalPassesAtOnceAndTimerFollowsTheReturnedWait) {
  Watcher w;
  w.nextMs = 2000;
  w.Start();
  ASSERT_TRUE(w.clock->WaitForTimerBy(w.clock->Monotonic()));
  w.clock->Advance(0ms);
  ASSERT_TRUE(Eventually([&] { return w.passes == 1; }));
  ASSERT_TRUE(w.Parked(2s));
  // One millisecond short of the 2 s that the pass returned, so the timer must not have fired.
  w.clock->Advance(1999ms);
  EXPECT_EQ(w.passes, 1);
  // Set before the clock moves, because the second pass reads it as soon as the timer fires.
  // Setting it afterwards would race with that pass.
  w.nextMs = 8000;
  w.clock->Advance(1ms);
  ASSERT_TRUE(Eventually([&] { return w.passes == 2; }));
  ASSERT_TRUE(w.Parked(8s));
  w.wake.Notify();
  // The clock has not moved since the notification, so this pass can come neither from the 8 s
  // timer nor after a settling delay.
  ASSERT_TRUE(Eventually([&] { return w.passes == 3; }));
}

TEST(CompanionWatcherTest, CancelDuringSettlingMakesNoPass) {
  Watcher w;
  w.Start();
  ASSERT_TRUE(w.clock->WaitForTimerBy(w.clock->Monotonic()));
  w.clock->Advance(0ms);
  ASSERT_TRUE(Eventually([&] { return w.passes == 1; }));
  ASSERT_TRUE(w.Parked(8s));
  w.changes.Notify();
  ASSERT_TRUE(w.Parked(35ms));
  // The watcher is inside its settling sleep here. The sleep fails and the loop ends before it
  // reads a snapshot or calls the pass.
  w.root.cancel();
  w.tasks->Wait();
  // Well beyond the 35 ms, so a pass that was merely postponed would be counted.
  w.clock->Advance(1s);
  EXPECT_EQ(w.passes, 1);
}

TEST(HoldWatcherTest, OnePassPerWakeAndNoneAfterCancel) {
  CancelableContext root = WithCancel(Context::Background(FakeClock::Create()));
  Signal wake;
  std::atomic<int> passes{0};
  TaskGroup tasks(root.ctx);
  tasks.Go([&](const Context& ctx) { WatchHold(ctx, wake, [&] { passes++; }); });
  wake.Notify();
  // The first pass has to be seen before the cancel, otherwise the watcher might end without
  // having handled the wake-up.
  ASSERT_TRUE(Eventually([&] { return passes == 1; }));
  root.cancel();
  // After this no watcher is left to take the signal, so the last notification cannot be counted
  // late.
  tasks.Wait();
  wake.Notify();
  EXPECT_EQ(passes, 1);
}

// One companion pass against the real controller with a fake window.
struct Pass {
  // The clock is shared by the controller and Run, so advancing it moves the preview's end and the
  // pass's `now` together.
  std::shared_ptr<FakeClock> clock = FakeClock::Create();
  std::shared_ptr<platform::fake::FakeOverlayWindow> window;
  std::unique_ptr<OverlayController> controller;
  std::vector<platform::WindowId> watched;
  int reads = 0;
  bool foreground = true;
  platform::WindowId hint = 0;
  CompanionDesktop desktop;

  explicit Pass(bool sidebar = true, bool preview = true) {
    OverlayControllerOptions o;
    o.state.sidebarEnabled = sidebar;
    o.state.previewEnabled = preview;
    o.state.sidebarWidth = 320;
    // Dispatched work runs inline, so a pass has taken full effect by the time Run returns.
    o.dispatch = [](const std::function<void()>& fn) { fn(); };
    o.gameForeground = [this] { return foreground; };
    o.clock = clock;
    // Called by the controller when it wants a window; the fake is also kept in `window`, as a
    // second owner.
    o.create = [this]() -> std::shared_ptr<platform::OverlayWindow> {
      window = std::make_shared<platform::fake::FakeOverlayWindow>();
      return window;
    };
    controller = std::make_unique<OverlayController>(std::move(o));
    controller->FrontendReady();
    // Reports a client with handle 7 whatever hint it is given and counts the calls. The pass
    // hands that 7 on to `watch`.
    desktop.read = [this](platform::WindowId, platform::WindowId) {
      reads++;
      return platform::ClientFrame{.Handle = 7,
                                   .Client = {100, 50, 1280, 720},
                                   .Work = {0, 0, 1920, 1040},
                                   .Scale = 1,
                                   .Active = true};
    };
    desktop.watch = [this](platform::WindowId w) { watched.push_back(w); };
    desktop.gameForeground = [this] { return foreground; };
  }
  Duration Run(const core::Snapshot& s, const Context& ctx = Context::Background()) {
    // `ownWindow` is left unset in `desktop`, so the pass uses 0 for the overlay's own handle.
    return ReconcileCompanion(ctx, *controller, desktop, hint, s, clock->Now());
  }
};

TEST(CompanionPassTest, WaitsFollowTheClientBeforeAGameAndThePreviewInOne) {
  struct Case {
    std::string name;
    bool sidebar;
    bool preview;
    core::Snapshot snapshot;
    Duration wait;
    int reads;
    platform::WindowId watched;
  } cases[] = {
      {"champ select with the sidebar", true, true, Snap("ChampSelect"), 2s, 1, 7},
      {"lobby with the sidebar off", false, true, Snap("Lobby"), 8s, 0, 0},
      {"client gone", true, true, Snap("ChampSelect", false), 8s, 0, 0},
      {"game start, preview possible", true, true, Snap("GameStart"), 2s, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // A new controller for each case, since a preview started in one would change the waits of the
    // next.
    Pass p(k.sidebar, k.preview);
    EXPECT_EQ(p.Run(k.snapshot), k.wait);
    EXPECT_EQ(p.reads, k.reads);
    // Exactly one call per pass is expected: 7 while following the client, and an explicit 0 in
    // the other cases, which ends any earlier watch.
    EXPECT_THAT(p.watched, ElementsAre(k.watched));
  }
}

TEST(CompanionPassTest, RunningPreviewShortensTheWaitToItsEnd) {
  Pass p;
  // This pass starts the preview at the clock's current time; the later figures all count from
  // here.
  p.Run(Snap("GameStart"));
  ASSERT_EQ(p.controller->Mode(), kModePreview);
  p.clock->Advance(5500ms);
  // 500 ms left after 5500 ms puts the preview's end 6 s after its start. That is less than the 2
  // s follow wait, so it wins.
  EXPECT_EQ(p.Run(Snap("GameStart")), 500ms);
  p.clock->Advance(499ms);
  // 5999 ms have passed and 1 ms is left, which is also the smallest wait a pass may return.
  EXPECT_EQ(p.Run(Snap("GameStart")), 1ms);
  // Shown once per game: after its end the watcher slows down.
  p.clock->Advance(1ms);
  p.Run(Snap("InProgress"));
  EXPECT_EQ(p.controller->Mode(), kModeHidden);
  // The snapshot has the same game id, so no second preview is possible, and a pass in game with
  // nothing to follow returns the idle wait.
  EXPECT_EQ(p.Run(Snap("InProgress")), 8s);
}

TEST(CompanionPassTest, EndedContextChangesNothing) {
  Pass p;
  CancelableContext c = WithCancel(Context::Background());
  c.cancel();
  // The idle wait comes from the early return, not from the phase: with a live context,
  // "GameStart" would start a preview and give a shorter wait.
  EXPECT_EQ(p.Run(Snap("GameStart"), c.ctx), 8s);
  EXPECT_EQ(p.controller->Mode(), kModeHidden);
  EXPECT_THAT(p.watched, IsEmpty());
}

TEST(CoveredByGameTest, OnlyAGameInFrontThatCoversTheWholeWindow) {
  const platform::Rect screen{0, 0, 1920, 1080};
  // 880 by 620 at (100, 100), so it ends at (980, 720). The 800 by 600 game in the table overlaps
  // it without containing it, which must not count as covered.
  const platform::Rect inside{100, 100, 880, 620};
  struct Case {
    const char* what;
    bool gameFirst;  // stacked above the window
    bool gameInFront;
    platform::Rect game;
    platform::Rect own;
    bool covered;
  } cases[] = {
      {"a full-screen game over the window", true, true, screen, inside, true},
      {"the window exactly as large as the game", true, true, screen, screen, true},
      {"the window reaches past the game (another screen)",
       true,
       true,
       screen,
       {1800, 100, 880, 620},
       false},
      {"a windowed game beside it", true, true, {0, 0, 800, 600}, inside, false},
      {"the window kept above the game", false, true, screen, inside, false},
      {"another program has the focus", true, false, screen, inside, false},
  };
  for (const Case& c : cases) {
    // Handles are fixed for all cases: 1 is the game, 2 the window asked about and 3 another
    // program.
    platform::fake::FakeDesktop desktop;
    platform::fake::FakeProcessTable processes;
    // The path of the image is what makes process 50 the game; process 60 gets an unrelated one,
    // so focus on window 3 fails that check.
    processes.Set(50, {R"(C:\Riot Games\League of Legends\Game\League of Legends.exe)"});
    processes.Set(60, {"/usr/bin/other"});
    platform::fake::FakeWindow game;
    game.pid = 50;
    game.rect = c.game;
    platform::fake::FakeWindow own;
    own.rect = c.own;
    platform::fake::FakeWindow other;
    other.pid = 60;
    other.rect = screen;
    // Windows are listed front to back in the order they are added, so adding the game before or
    // after window 2 sets which one is on top.
    if (c.gameFirst) desktop.Add(1, game);
    desktop.Add(2, own);
    if (!c.gameFirst) desktop.Add(1, game);
    desktop.Add(3, other);
    desktop.SetForeground(c.gameInFront ? 1 : 3);
    EXPECT_EQ(CoveredByGame(desktop, processes, 2), c.covered) << c.what;
  }
  platform::fake::FakeDesktop desktop;
  platform::fake::FakeProcessTable processes;
  // Handle 0 stands for a window that does not exist and is answered before the desktop is asked.
  EXPECT_FALSE(CoveredByGame(desktop, processes, 0));
  EXPECT_FALSE(CoveredByGame(desktop, processes, 2));  // a window the desktop cannot place
}

TEST(StartupTest, ConfigFolderSmokeModeAndInstanceId) {
  auto env = [](std::optional<std::string> smoke, std::optional<std::string> dir) -> GetEnv {
    // Captures by value, because the returned lookup outlives the two arguments of the call that
    // made it.
    return [=](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == kSmokeEnv) return smoke;
      if (std::string_view(name) == kSmokeDirEnv) return dir;
      return std::nullopt;
    };
  };
  EXPECT_TRUE(OfflineSmoke(env("1", "/tmp/x")));
  // Only the exact text "1" turns the mode on; other words for yes leave it off.
  EXPECT_FALSE(OfflineSmoke(env("true", "/tmp/x")));
  EXPECT_FALSE(OfflineSmoke(env(std::nullopt, "/tmp/x")));

  // The smoke folder is set here but must be ignored, since the flag passed in decides and not the
  // environment.
  EXPECT_EQ(*DesktopConfigDir("/home/u/.config", false, env(std::nullopt, "/tmp/x")),
            "/home/u/.config/MarrowQuill");
  EXPECT_EQ(DesktopConfigDir("", false, env(std::nullopt, std::nullopt)).error().Text(),
            "无法找到用户设置目录");
  // The smoke folder is used as given: neither `root` nor the MarrowQuill subfolder takes part.
  EXPECT_EQ(*DesktopConfigDir("/home/u/.config", true, env("1", "/tmp/x")), "/tmp/x");
  // Covers both ways of having no folder: a variable set to nothing and one that is not set.
  for (auto dir : {std::optional<std::string>(""), std::optional<std::string>()}) {
    EXPECT_EQ(DesktopConfigDir("/home/u/.config", true, env("1", dir)).error().Text(),
              "离线测试必须指定隔离设置目录");
  }
  EXPECT_EQ(SingleInstanceId(false, 77), "com.marrowquill.desktop");
  EXPECT_EQ(SingleInstanceId(true, 77), "com.marrowquill.offline.p77");
}

TEST(StartupTest, MissingRuntimePromptsAndEndsTheStart) {
  int prompts = 0;
  // The prompt is passed even when the runtime is there, to show that it stays unused.
  EXPECT_TRUE(CheckWebViewRuntime([] { return true; }, [&] { prompts++; }));
  EXPECT_EQ(prompts, 0);
  EXPECT_FALSE(CheckWebViewRuntime([] { return false; }, [&] { prompts++; }));
  EXPECT_EQ(prompts, 1);
}

// The program reports what its build was configured with, and the project's version agrees.
TEST(StartupTest, BuildValuesAreTheConfiguredOnes) {
  EXPECT_EQ(Build().Version, MQ_CONFIGURED_VERSION);
  EXPECT_EQ(Build().Commit, MQ_CONFIGURED_COMMIT);
  EXPECT_EQ(Build().UpdateManifestURL, MQ_CONFIGURED_MANIFEST_URL);
  // Requires a full time in UTC form, so a build left with the empty fallback fails here.
  EXPECT_THAT(Build().BuildTime,
              ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z"));
  const std::string project = MQ_PROJECT_VERSION;
  EXPECT_EQ(Build().Version.substr(0, project.size()), project);
  // After the project's version only nothing, or a suffix starting with "-" or "+", may follow.
  // For a project at 1.4.0, "1.4.0-rc.1" passes and "1.4.01" does not.
  EXPECT_THAT(Build().Version.substr(project.size()), ::testing::MatchesRegex("([-+].*)?"));
}

// Values a release build names reach the update check, the page's AppInfo and the
// diagnostics export.
TEST(StartupTest, BuildValuesReachTheUpdateCheckInfoAndExport) {
  // Made-up values that differ from the ones compiled in, so a function reading Build() instead of
  // its argument would be caught.
  const BuildValues release{"1.4.0-rc.1", "abc1234", "2026-12-16T07:00:00Z",
                            "https://releases.example.org/marrowquill/manifest.json"};
  const updatecheck::CheckerOptions o = UpdateCheckerOptions(release, FakeClock::Create());
  EXPECT_EQ(o.current, "1.4.0-rc.1");
  EXPECT_EQ(o.site.manifestUrl, release.UpdateManifestURL);
  EXPECT_TRUE(updatecheck::ValidateSource(o.source, o.site).ok());  // the address fetched
  EXPECT_EQ(updatecheck::Checker(o).Snapshot().currentVersion, "1.4.0-rc.1");

  ScratchDir dir;
  // The service gets a plain pointer to this store. Declaring `opened` before the service keeps
  // the store alive until the service has been destroyed.
  settings::Opened opened = settings::Store::Open(dir.path() / "settings.json");
  AppServiceOptions options;
  options.settings = opened.store.get();
  options.configDir = dir.path();
  options.build = ReportedBuild(release);
  options.clock = FakeClock::Create();
  AppService service(std::move(options));
  // One set of expectations for both the Info reply and the export, so the two cannot drift apart
  // unnoticed.
  const auto reported = [&](const json::Value& info) {
    EXPECT_EQ(info["version"], "1.4.0-rc.1");
    EXPECT_EQ(info["commit"], "abc1234");
    EXPECT_EQ(info["buildTime"], "2026-12-16T07:00:00Z");
    EXPECT_EQ(info["updateManifestURL"], release.UpdateManifestURL);
  };
  reported(ReplyJson(service.Call(Context::Background(), "Info", "[]")));
  const platform::CallReply exported =
      service.Call(Context::Background(), "ExportDiagnostics", "[]");
  ASSERT_TRUE(exported.ok) << exported.json;
  // The reply holds the path of the exported file, not its content. Reading is limited to 1 << 20,
  // or 1,048,576 bytes.
  Result<std::string> text = ReadFileLimited(ReplyJson(exported).get<std::string>(), 1 << 20);
  ASSERT_TRUE(text.ok());
  // In the exported file the build's values sit one level down, under "info".
  reported(json::Value::parse(*text)["info"]);
}

}  // namespace
}  // namespace mq::app
