// The overlay's face as the screen shows it: the overlay controller driving the real overlay
// window and its page, over a game filling the screen, while another connection reads the
// screen's pixels (XGetImage) without pause from before the window comes up. Every frame must
// be the game alone, or the face the window settles on, whole: a blank box (the window's
// background while its page has not painted) or a frame of another face fails.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "app/overlay_controller.h"
#include "app/window_options.h"
#include "base/json_write.h"
#include "platform/linux/gtk/native_overlay.h"
#include "platform/linux/gtk/test_display.h"

// Last: X11's headers define Status, Bool and None as macros, which go again at once.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status
#undef Bool
#undef None

namespace mq::platform::gtk::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kGameColour = 0x2a6f97;  // the stand-in window's background
// The hold's place on the 1920 x 1080 screen, and the manual window's saved one.
constexpr settings::Rect kHoldArea{370, 220, 1180, 640};
constexpr settings::Rect kSaved{240, 120, 900, 600};
// Two frames are the same picture when at most this share of their pixels differ; a face
// told from another by its footer's text alone differs in about 0.8 % of the hold's area.
constexpr double kSame = 0.002;

long Ms(Clock::duration d) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

struct Frame {
  Clock::time_point at;  // when it was read
  std::vector<uint32_t> px;
};

// Reads `area` of the screen over and over on a connection of its own, from its start until
// Stop, and keeps every frame that differs from the one before.
class ScreenWatch {
 public:
  // Returns once the screen has been read twice: a watch starting up reads late.
  explicit ScreenWatch(settings::Rect area) : area_(area), thread_([this] { run(); }) {
    PumpUntil([&] { return reads_ >= 2 || done_; }, 10s);
  }
  ~ScreenWatch() { Stop(); }
  // The frames seen, in order.
  std::vector<Frame> Stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(mu_);
    return std::move(frames_);
  }

 private:
  void run() {
    ::Display* x = XOpenDisplay(TheDisplay().x->display().c_str());
    if (x == nullptr) {
      done_ = true;
      return;
    }
    std::vector<uint32_t> px(static_cast<size_t>(area_.width) * area_.height);
    while (!done_) {
      XImage* img = XGetImage(x, DefaultRootWindow(x), area_.x, area_.y, area_.width,
                              area_.height, AllPlanes, ZPixmap);
      const Clock::time_point at = Clock::now();
      if (img == nullptr) break;
      // Copied whole: the read must stay cheap, or under load the watch itself is what lags.
      for (int y = 0; y < area_.height; y++) {
        std::memcpy(&px[static_cast<size_t>(y) * area_.width], img->data + y * img->bytes_per_line,
                    static_cast<size_t>(area_.width) * 4);
      }
      XDestroyImage(img);
      reads_++;
      std::lock_guard lock(mu_);
      if (frames_.size() < 400 && (frames_.empty() || frames_.back().px != px)) {
        frames_.push_back({at, px});
      }
    }
    XCloseDisplay(x);
  }

  settings::Rect area_;
  std::atomic<bool> done_{false};
  std::atomic<int> reads_{0};
  std::mutex mu_;
  std::vector<Frame> frames_;
  std::thread thread_;
};

// The share of pixels that differ, leaving out the bottom `skipRows` rows.
double Differs(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int width,
               int skipRows) {
  if (a.size() != b.size() || a.empty()) return 1;
  const size_t end = a.size() - std::min(a.size(), static_cast<size_t>(skipRows) * width);
  size_t n = 0;
  for (size_t i = 0; i < end; i++) n += ((a[i] ^ b[i]) & 0xffffff) != 0;
  return static_cast<double>(n) / static_cast<double>(end);
}

// One flat colour.
bool Flat(const std::vector<uint32_t>& px) {
  return std::all_of(px.begin(), px.end(),
                     [&](uint32_t p) { return ((p ^ px.front()) & 0xffffff) == 0; });
}

size_t Colours(const std::vector<uint32_t>& px) {
  std::vector<uint32_t> c = px;
  for (uint32_t& p : c) p &= 0xffffff;
  std::sort(c.begin(), c.end());
  return static_cast<size_t>(std::unique(c.begin(), c.end()) - c.begin());
}

void Save(const Frame& f, const settings::Rect& area, const std::string& name) {
  std::vector<guchar> rgb(f.px.size() * 3);
  for (size_t i = 0; i < f.px.size(); i++) {
    rgb[i * 3] = static_cast<guchar>(f.px[i] >> 16);
    rgb[i * 3 + 1] = static_cast<guchar>(f.px[i] >> 8);
    rgb[i * 3 + 2] = static_cast<guchar>(f.px[i]);
  }
  GdkPixbuf* p = gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, area.width,
                                          area.height, area.width * 3, nullptr, nullptr);
  gdk_pixbuf_save(p, (BuildFolder() + "/" + name).c_str(), "png", nullptr, nullptr);
  g_object_unref(p);
}

// What each frame after `from` was: the index of the picture in `known` it is the same as,
// or -1 (blank, half drawn, another face). `known` are whole frames of the area.
struct Reading {
  std::vector<int> kinds;  // per frame from `from` on
  std::vector<Clock::time_point> at;
  std::string Describe(const std::vector<std::string>& names, Clock::time_point t0) const {
    std::string out;
    for (size_t i = 0; i < kinds.size(); i++) {
      out += "+" + std::to_string(Ms(at[i] - t0)) + " ms " +
             (kinds[i] < 0 ? std::string("other") : names[kinds[i]]) + "; ";
    }
    return out;
  }
};

Reading Read(const std::vector<Frame>& frames, Clock::time_point from, int width,
             const std::vector<const std::vector<uint32_t>*>& known, int skipRows = 0) {
  Reading r;
  for (const Frame& f : frames) {
    if (f.at < from) continue;
    int kind = -1;
    for (size_t k = 0; k < known.size() && kind < 0; k++) {
      if (Differs(f.px, *known[k], width, skipRows) <= kSame) kind = static_cast<int>(k);
    }
    r.kinds.push_back(kind);
    r.at.push_back(f.at);
  }
  return r;
}

// The first frame from `from` on that is none of the pictures, if any.
const Frame* FirstOther(const std::vector<Frame>& frames, const Reading& r) {
  for (size_t i = 0; i < r.kinds.size(); i++) {
    if (r.kinds[i] < 0) return &frames[frames.size() - r.kinds.size() + i];
  }
  return nullptr;
}

// The screen of a game: a stand-in game window filling it, and the overlay controller with
// the real overlay window, its page answered as the program answers it.
struct Game {
  testing::StandIn game;
  std::shared_ptr<NativeOverlay> overlay;
  std::unique_ptr<app::OverlayController> controller;
  core::Snapshot current;
  bool held = false;
  // The controller the page's calls reach (cleared before it goes).
  static inline std::atomic<app::OverlayController*> live{nullptr};


  explicit Game(bool preview) {
    Display& d = TheDisplay();
    auto g = d.x->StartStandIn(
        {.title = "game", .width = 1920, .height = 1080, .position = std::pair{0, 0}});
    EXPECT_TRUE(g.ok());
    if (g.ok()) game = std::move(*g);
    EXPECT_TRUE(PumpUntil([&] { return d.x->ActiveWindow() == game.window; }));

    // The page's calls come on the calls' threads; the controller is the UI thread's.
    auto onUI = [&d](std::function<void(app::OverlayController&)> fn) {
      d.shell->Dispatcher().Post([fn = std::move(fn)] {
        if (app::OverlayController* c = live.load()) fn(*c);
      });
    };
    d.calls.On("OverlayDrawn", [onUI](const std::string& args) {
      const uint64_t revision = std::strtoull(args.c_str() + (args[0] == '[' ? 1 : 0), nullptr, 10);
      onUI([revision](app::OverlayController& c) { c.Drawn(revision); });
      return CallReply{true, ""};
    });
    d.calls.On("AuxiliaryReady", [onUI](const std::string&) {
      onUI([](app::OverlayController& c) { c.FrontendReady(); });
      return CallReply{true, ""};
    });
    d.calls.On("OverlayStatus", [](const std::string&) {
      return CallReply{true, R"({"revision":0,"visible":false,"mode":"hidden"})"};
    });
    d.calls.On("Snapshot", [](const std::string&) {
      return CallReply{true, R"({"connected":true,"stage":"game","phase":"InProgress",)"
                             R"("generation":1,"participants":[]})"};
    });

    current = Phase("GameStart");
    app::OverlayControllerOptions o;
    o.state.holdEnabled = true;
    o.state.holdKey = "Backquote";
    o.state.previewEnabled = preview;
    o.state.sidebarEnabled = true;
    o.state.sidebarWidth = 320;
    o.drawnRequired = true;
    o.holdDesired = [this] { return held; };
    o.currentSnapshot = [this] { return current; };
    o.emit = [this](const app::OverlayState& s) {
      if (overlay) overlay->Shell()->Emit("marrowquill:overlay", json::Dump(app::ToJson(s)));
    };
    o.after = [](Duration delay, std::function<void()> fn) {
      auto* held = new std::function<void()>(std::move(fn));
      g_timeout_add_full(
          G_PRIORITY_DEFAULT, static_cast<guint>(std::max<int64_t>(1, delay / 1ms)),
          +[](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
          },
          held, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
    };
    o.create = [this, &d]() -> std::shared_ptr<OverlayWindow> {
      auto w = d.shell->CreateWindow(app::CompanionWindowOptions(false));
      std::weak_ptr<WebWindow> weak = w;
      overlay = NewNativeOverlay(w, {.restore = [weak] {
                                   if (auto s = weak.lock()) s->SetBounds(kSaved);
                                 }});
      return overlay;
    };
    controller = std::make_unique<app::OverlayController>(std::move(o));
    live = controller.get();
  }

  ~Game() {
    if (controller) controller->Hide();
    live = nullptr;
    Display& d = TheDisplay();
    for (const char* m : {"OverlayDrawn", "AuxiliaryReady", "OverlayStatus", "Snapshot"}) {
      d.calls.Off(m);
    }
    Pump(100ms);
  }

  void Pass() { controller->ReconcileCompanion(current, {}, true, RealClock()->Now()); }

  // From the game's start to the page ready in the window made for it, out of sight.
  void Start() {
    Pass();
    ASSERT_TRUE(overlay);
    ASSERT_TRUE(PumpUntil(
        [&] {
          return Eval(*overlay->Shell(), "return !!document.querySelector('[data-app=auxiliary]')") ==
                 "true";
        },
        30s));
  }

  // Runs the loop (a pass every 250 ms, as the watcher's wakes come) for `time`.
  void Play(std::chrono::milliseconds time) {
    const Clock::time_point end = Clock::now() + time;
    Clock::time_point nextPass = Clock::now();
    PumpUntil(
        [&] {
          if (Clock::now() >= nextPass) {
            Pass();
            nextPass = Clock::now() + 250ms;
          }
          return Clock::now() >= end;
        },
        time + 1s);
  }

  void Hold(bool down) {
    held = down;
    controller->ReconcileHold();
  }
};

const std::vector<uint32_t> GameOnly(const settings::Rect& area) {
  return std::vector<uint32_t>(static_cast<size_t>(area.width) * area.height, kGameColour);
}

// The face a window settled on: the last frame, which must be neither flat nor the game's.
const std::vector<uint32_t>& Settled(const std::vector<Frame>& frames) {
  static const std::vector<uint32_t> none;
  if (frames.empty()) return none;
  return frames.back().px;
}

TEST(OverlayFaceXTest, QuickLookAtGameStartIsWholeFromItsFirstFrame) {
  Game g(/*preview=*/true);
  g.Start();
  ScreenWatch watch(kHoldArea);
  const Clock::time_point start = Clock::now();
  g.current = Phase("InProgress");
  // Up to its end: six seconds on screen.
  Clock::time_point shownAt{};
  const Clock::time_point limit = start + 12s;
  PumpUntil(
      [&] {
        g.Pass();
        if (shownAt == Clock::time_point{} && g.controller->Snapshot().visible &&
            g.overlay->Holding() && !g.overlay->Parked()) {
          shownAt = Clock::now();
        }
        return (shownAt != Clock::time_point{} && Clock::now() > shownAt + 1500ms) ||
               Clock::now() > limit;
      },
      14s);
  std::vector<Frame> frames = watch.Stop();
  ASSERT_NE(shownAt, Clock::time_point{}) << "the quick look never came";
  ASSERT_FALSE(frames.empty());
  const std::vector<uint32_t>& face = Settled(frames);
  ASSERT_FALSE(Flat(face));
  ASSERT_GT(Colours(face), 8u);
  const std::vector<uint32_t> game = GameOnly(kHoldArea);
  // The countdown's bar (the bottom 3 rows) runs down while it is up.
  Reading r = Read(frames, start, kHoldArea.width, {&game, &face}, /*skipRows=*/4);
  Save(frames.back(), kHoldArea, "overlay-face-quick-look.png");
  if (const Frame* bad = FirstOther(frames, r)) {
    Save(*bad, kHoldArea, "overlay-face-quick-look-bad.png");
  }
  EXPECT_THAT(r.kinds, ::testing::Not(::testing::Contains(-1)))
      << r.Describe({"game", "face"}, start);
  EXPECT_THAT(r.kinds, ::testing::Contains(1));
  std::printf("quick look: %s\n", r.Describe({"game", "face"}, start).c_str());
}

// The first hold of a game, after the window was out of sight a while, and the holds after
// it: each shows its face, whole, while held and nothing but the game after its release. How
// soon (the target is 100 ms each way, on a busy machine too) is the overlay bench's figure
// (bench/desktop_session.sh), and printed here: a bound that tight fails on a loaded test
// machine or under a sanitizer without any fault. The loose bound catches a face that waits
// for some later event instead of the press.
TEST(OverlayFaceXTest, EveryHoldShowsItsFaceWholeWhileHeld) {
  Game g(/*preview=*/false);
  g.Start();
  g.current = Phase("InProgress");
  g.Play(6s);
  ScreenWatch watch(kHoldArea);
  Pump(100ms);
  std::vector<std::pair<Clock::time_point, Clock::time_point>> holds;  // press, release
  for (int i = 0; i < 3; i++) {
    const Clock::time_point press = Clock::now();
    g.Hold(true);
    g.Play(i == 2 ? 1500ms : 500ms);  // the last one long enough to settle
    const Clock::time_point release = Clock::now();
    g.Hold(false);
    g.Play(700ms);
    holds.emplace_back(press, release);
  }
  std::vector<Frame> frames = watch.Stop();
  // The face: the last frame before the last release.
  const Frame* settled = nullptr;
  for (const Frame& f : frames) {
    if (f.at < holds.back().second) settled = &f;
  }
  ASSERT_NE(settled, nullptr);
  const std::vector<uint32_t>& face = settled->px;
  Save(*settled, kHoldArea, "overlay-face-hold.png");
  ASSERT_FALSE(Flat(face));
  ASSERT_GT(Colours(face), 8u);
  const std::vector<uint32_t> game = GameOnly(kHoldArea);
  const Clock::time_point start = holds.front().first;
  Reading r = Read(frames, start, kHoldArea.width, {&game, &face});
  if (const Frame* bad = FirstOther(frames, r)) Save(*bad, kHoldArea, "overlay-face-hold-bad.png");
  EXPECT_THAT(r.kinds, ::testing::Not(::testing::Contains(-1)))
      << r.Describe({"game", "face"}, start);
  for (size_t h = 0; h < holds.size(); h++) {
    SCOPED_TRACE("hold " + std::to_string(h + 1));
    const auto [press, release] = holds[h];
    // What the screen showed at each moment: the frame last read by then.
    auto showing = [&](Clock::time_point t) {
      int kind = -2;
      for (size_t i = 0; i < r.kinds.size() && r.at[i] <= t; i++) kind = r.kinds[i];
      return kind;
    };
    std::optional<long> faceAfter, goneAfter;
    for (size_t i = 0; i < r.kinds.size(); i++) {
      if (!faceAfter && r.at[i] >= press && r.kinds[i] == 1) faceAfter = Ms(r.at[i] - press);
      if (!goneAfter && r.at[i] >= release && r.kinds[i] == 0) goneAfter = Ms(r.at[i] - release);
    }
    ASSERT_TRUE(faceAfter) << r.Describe({"game", "face"}, start);
    ASSERT_TRUE(goneAfter) << r.Describe({"game", "face"}, start);
    EXPECT_LE(*faceAfter, 1000) << r.Describe({"game", "face"}, start);
    EXPECT_LE(*goneAfter, 1000) << r.Describe({"game", "face"}, start);
    EXPECT_EQ(showing(release - 1ms), 1) << "the face stays while held";
    std::printf("hold %zu: the face %ld ms after the press, gone %ld ms after the release\n",
                h + 1, *faceAfter, *goneAfter);
  }
}

// A parked window's picture is held by the X server: the hold's face is on the screen in the
// move itself, before GTK has redrawn anything (the loop does not run between the press and
// the read), so neither a busy UI thread nor the web process can hold it back.
TEST(OverlayFaceXTest, ParkedFaceIsOnTheScreenWithTheMove) {
  Game g(/*preview=*/false);
  g.Start();
  g.current = Phase("InProgress");
  g.Play(3s);
  ASSERT_TRUE(g.overlay->Parked());
  ::Display* x = XOpenDisplay(TheDisplay().x->display().c_str());
  ASSERT_NE(x, nullptr);
  auto read = [&] {
    Frame f{Clock::now(), {}};
    XImage* img = XGetImage(x, DefaultRootWindow(x), kHoldArea.x, kHoldArea.y, kHoldArea.width,
                            kHoldArea.height, AllPlanes, ZPixmap);
    if (img == nullptr) return f;
    f.px.resize(static_cast<size_t>(kHoldArea.width) * kHoldArea.height);
    for (int y = 0; y < kHoldArea.height; y++) {
      std::memcpy(&f.px[static_cast<size_t>(y) * kHoldArea.width],
                  img->data + y * img->bytes_per_line, static_cast<size_t>(kHoldArea.width) * 4);
    }
    XDestroyImage(img);
    return f;
  };
  const Frame before = read();
  g.Hold(true);  // places the window at once: the face is the hold's, drawn while parked
  const Frame moved = read();
  g.Play(500ms);
  const Frame settled = read();
  g.Hold(false);
  g.Play(300ms);
  XCloseDisplay(x);
  Save(moved, kHoldArea, "overlay-face-parked-move.png");
  EXPECT_EQ(before.px, GameOnly(kHoldArea));
  ASSERT_GT(Colours(settled.px), 8u);
  EXPECT_LE(Differs(moved.px, settled.px, kHoldArea.width, 0), kSame)
      << "the screen right after the move is not the face GTK draws later";
}

// The shortcut while a hold is up turns it into the manual window: the hold goes, and the
// manual window's first frame is its own face at its saved place, never the hold's nor blank.
TEST(OverlayFaceXTest, HoldTurnedManualShowsNoOtherFace) {
  Game g(/*preview=*/false);
  g.Start();
  g.current = Phase("InProgress");
  g.Play(2s);
  // Both places: the hold's and the saved manual one.
  const settings::Rect area{kSaved.x, kSaved.y, kHoldArea.x + kHoldArea.width - kSaved.x,
                            kHoldArea.y + kHoldArea.height - kSaved.y};
  ScreenWatch watch(area);
  g.Hold(true);
  g.Play(800ms);
  const Clock::time_point toggled = Clock::now();
  EXPECT_EQ(g.controller->Toggle().mode, "persistent");
  g.Hold(false);  // the key goes up; the manual window stays
  Clock::time_point shownAt{};
  PumpUntil(
      [&] {
        if (shownAt == Clock::time_point{} && g.overlay->Shell()->IsVisible() &&
            !g.overlay->Holding()) {
          shownAt = Clock::now();
        }
        return shownAt != Clock::time_point{} && Clock::now() > shownAt + 1500ms;
      },
      10s);
  std::vector<Frame> frames = watch.Stop();
  ASSERT_NE(shownAt, Clock::time_point{});
  const Frame* holdFrame = nullptr;
  for (const Frame& f : frames) {
    if (f.at < toggled) holdFrame = &f;
  }
  ASSERT_NE(holdFrame, nullptr);
  const std::vector<uint32_t>& hold = holdFrame->px;
  const std::vector<uint32_t>& manual = Settled(frames);
  Save(frames.back(), area, "overlay-face-manual.png");
  ASSERT_FALSE(Flat(hold));
  ASSERT_GT(Colours(manual), 8u);
  ASSERT_GT(Differs(hold, manual, area.width, 0), kSame);
  const std::vector<uint32_t> game = GameOnly(area);
  Reading r = Read(frames, toggled, area.width, {&game, &hold, &manual});
  if (const Frame* bad = FirstOther(frames, r)) Save(*bad, area, "overlay-face-manual-bad.png");
  EXPECT_THAT(r.kinds, ::testing::Not(::testing::Contains(-1)))
      << r.Describe({"game", "hold", "manual"}, toggled);
  std::printf("hold to manual: %s\n", r.Describe({"game", "hold", "manual"}, toggled).c_str());
  // Once the manual window is up, the hold does not come back.
  auto firstManual = std::find(r.kinds.begin(), r.kinds.end(), 2);
  ASSERT_NE(firstManual, r.kinds.end());
  EXPECT_EQ(std::find(firstManual, r.kinds.end(), 1), r.kinds.end())
      << r.Describe({"game", "hold", "manual"}, toggled);
}

}  // namespace
}  // namespace mq::platform::gtk::test
