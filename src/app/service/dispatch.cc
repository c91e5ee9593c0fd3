// The page's calls: one table from the method name to its argument decoders, the call and
// the result's encoder.
#include <map>
#include <tuple>
#include <type_traits>
#include <utility>

#include "app/service/app_service.h"
#include "app/window_options.h"
#include "apperrors/apperrors.h"
#include "base/json_read.h"
#include "platform/bridge.h"

namespace mq::app {

namespace {

using platform::CallReply;
using Handler = std::function<CallReply(AppService&, const Context&, const json::Value& args)>;

// A failure of the call itself (unknown method, arguments that do not decode): it has not
// passed the presentation step yet.
CallReply refused(Error err) {
  // Present works on this function's own copy, and it has to run before Marshal so that the reply
  // carries the presented form. Errors that come back from a service method go through failed
  // instead, which keeps them from being presented twice.
  apperrors::Present(err);
  return {false, apperrors::Marshal(err)};
}

// Errors of the methods have passed the presentation step already.
CallReply failed(const Error& err) { return {false, apperrors::Marshal(err)}; }

// The branch is chosen at compile time by exact type. Types without a branch of their own end at
// the unqualified ToJson call, which argument-dependent lookup resolves when the template is
// instantiated, so a new result type needs a ToJson overload reachable that way.
template <class T>
std::string encode(const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    return v ? "true" : "false";
  } else if constexpr (std::is_same_v<T, std::string>) {
    return json::Dump(json::Out(v));
  } else if constexpr (std::is_same_v<T, core::Snapshot>) {
    return core::ToJsonText(v);
  } else {
    return json::Dump(ToJson(v));
  }
}

// Sorts what a method returned into three shapes: a Status, a result that holds either a value or
// an error, and a plain value that cannot fail.
template <class R>
CallReply reply(R&& r) {
  using T = std::decay_t<R>;
  // Status has no value to encode, so its success is a default CallReply without JSON text.
  if constexpr (std::is_same_v<T, Status>) {
    return r.ok() ? CallReply{} : failed(r.error());
  } else if constexpr (requires { typename T::value_type; r.ok(); r.error(); }) {
    // This shape is recognised by its members, not by its name. A std::string also has value_type
    // but no ok() or error(), so it falls through to the plain branch. The error test comes first
    // because value() is meaningful only on success.
    if (!r.ok()) return failed(r.error());
    return {true, encode(r.value())};
  } else {
    return {true, encode(r)};
  }
}

template <class T>
Status decodeArg(const json::Value& v, const std::string& name, T& out) {
  if constexpr (std::is_same_v<T, core::HistoryPageRequest>) {
    // This decoder takes no argument name, so the name is wrapped around its error afterwards; out
    // is written only once decoding has succeeded.
    Result<core::HistoryPageRequest> r = core::DecodeHistoryPageRequest(v);
    if (!r.ok()) return Wrap(r.error(), name);
    out = *r;
    return {};
  } else {
    return json::Decode(v, name, out);
  }
}

template <class Tuple, size_t... I>
Status decodeAll(const json::Value& args, Tuple& values, std::index_sequence<I...>) {
  // With no arguments the fold is empty and this default Status, a success, is returned. Otherwise
  // it holds the outcome of the last argument tried. For HistoryPage with ["k", "x", 0], the
  // second value fails under the name "argument 2" and the third is never decoded.
  Status result;
  // Left to right, stopping at the first argument that does not decode.
  (void)((result = decodeArg(args[I], "argument " + std::to_string(I + 1), std::get<I>(values)),
          result.ok()) &&
         ...);
  return result;
}

// The handler of a method with argument types A...: the list must hold exactly that many
// values, each of its type (null reads as the type's zero, as in every document).
template <class... A, class F>
Handler bind(F f) {
  return [f](AppService& s, const Context& ctx, const json::Value& args) -> CallReply {
    // The array test comes first because an object can have a matching size too. The size test is
    // what makes args[I] in decodeAll valid for every index. A method without arguments still
    // needs [], as null is not an array.
    if (!args.is_array() || args.size() != sizeof...(A)) {
      return refused(JsonTypeError("json: the call takes " + std::to_string(sizeof...(A)) +
                                   " arguments"));
    }
    // The tuple owns the decoded arguments for this one call, and methods receive references into
    // it. It outlives the encoding of the reply, but anything a method keeps for longer must be
    // copied.
    std::tuple<A...> values;
    if (Status d = decodeAll(args, values, std::index_sequence_for<A...>{}); !d.ok()) {
      return refused(d.error());
    }
    // A void result cannot be passed to reply, so such methods are run for their effect and
    // answered with a default CallReply. The probe uses A& because std::apply hands over the
    // tuple's elements as lvalues.
    if constexpr (std::is_void_v<std::invoke_result_t<F, AppService&, const Context&, A&...>>) {
      std::apply([&](A&... a) { f(s, ctx, a...); }, values);
      return {};
    } else {
      return reply(std::apply([&](A&... a) { return f(s, ctx, a...); }, values));
    }
  };
}

using S = AppService;
using C = const Context&;
using Str = std::string;

const std::map<std::string, Handler, std::less<>>& table() {
  // Built once, on first use, and deliberately never freed, so handlers remain usable while the
  // process exits. Nothing changes the map afterwards. Two entries with the same name would
  // compile, but only one would be kept.
  static const auto* methods = new std::map<std::string, Handler, std::less<>>{
      // Session and players.
      {"Snapshot", bind<>([](S& s, C) { return s.Snapshot(); })},
      {"RefreshReview", bind<int64_t>([](S& s, C c, int64_t g) { return s.RefreshReview(c, g); })},
      {"SetScoutQueue", bind<int>([](S& s, C, int q) { return s.SetScoutQueue(q); })},
      {"RefreshRoster", bind<>([](S& s, C c) { return s.RefreshRoster(c); })},
      {"CurrentPlayer",
       bind<uint64_t>([](S& s, C c, uint64_t id) { return s.CurrentPlayer(c, id); })},
      {"Lookup", bind<Str>([](S& s, C c, const Str& id) { return s.Lookup(c, id); })},
      {"RefreshLookup", bind<Str>([](S& s, C c, const Str& id) { return s.RefreshLookup(c, id); })},
      {"LookupPlayer", bind<Str>([](S& s, C c, const Str& k) { return s.LookupPlayer(c, k); })},
      {"RefreshPlayer", bind<Str>([](S& s, C c, const Str& k) { return s.RefreshPlayer(c, k); })},
      {"PrioritizePlayer", bind<Str>([](S& s, C, const Str& k) { s.PrioritizePlayer(k); })},
      {"WaitForQueryIdle", bind<>([](S& s, C c) { return s.WaitForQueryIdle(c); })},
      // Browsing a shown player.
      {"RefreshHistory", bind<Str, uint64_t>([](S& s, C c, const Str& k, uint64_t id) {
         return s.RefreshHistory(c, k, id);
       })},
      {"RetryHistory", bind<Str, uint64_t>([](S& s, C c, const Str& k, uint64_t id) {
         return s.RetryHistory(c, k, id);
       })},
      {"RefreshData", bind<Str, uint64_t>([](S& s, C c, const Str& k, uint64_t id) {
         return s.RefreshData(c, k, id);
       })},
      {"LoadProfile", bind<Str, uint64_t>([](S& s, C c, const Str& k, uint64_t id) {
         return s.LoadProfile(c, k, id);
       })},
      {"EnsureProfile", bind<Str, uint64_t>([](S& s, C c, const Str& k, uint64_t id) {
         return s.EnsureProfile(c, k, id);
       })},
      {"LoadRanks", bind<Str, uint64_t>([](S& s, C c, const Str& k, uint64_t id) {
         return s.LoadRanks(c, k, id);
       })},
      {"HistoryPage", bind<Str, uint64_t, int>([](S& s, C c, const Str& k, uint64_t id, int off) {
         return s.HistoryPage(c, k, id, off);
       })},
      {"HistoryPageForQueue",
       bind<Str, uint64_t, core::HistoryPageRequest>(
           [](S& s, C c, const Str& k, uint64_t id, const core::HistoryPageRequest& r) {
             return s.HistoryPageForQueue(c, k, id, r);
           })},
      {"VerifyHistoryQueue", bind<>([](S& s, C c) { return s.VerifyHistoryQueue(c); })},
      {"MatchDetail",
       bind<Str, uint64_t, int64_t>([](S& s, C c, const Str& k, uint64_t id, int64_t g) {
         return s.MatchDetail(c, k, id, g);
       })},
      {"MatchTimeline",
       bind<Str, uint64_t, int64_t>([](S& s, C c, const Str& k, uint64_t id, int64_t g) {
         return s.MatchTimeline(c, k, id, g);
       })},
      // Guides.
      {"GuideStatus", bind<>([](S& s, C) { return s.GuideStatus(); })},
      {"GuideCandidates",
       bind<Str, int, std::vector<int64_t>>(
           [](S& s, C, const Str& scope, int champion, const std::vector<int64_t>& ids) {
             // The id list is a single argument, so the page sends a nested array: ["x", 1, [2,
             // 3]] counts as three values.
             return s.GuideCandidates(scope, champion, ids);
           })},
      {"SelectGuide", bind<Str, int, bool>([](S& s, C, const Str& pos, int opp, bool retry) {
         return s.SelectGuide(pos, opp, retry);
       })},
      // Overlay.
      {"ToggleOverlay", bind<>([](S& s, C) { return s.ToggleOverlay(); })},
      {"OverlayStatus", bind<>([](S& s, C) { return s.OverlayStatus(); })},
      {"AuxiliaryReady", bind<>([](S& s, C) { s.AuxiliaryReady(); })},
      {"OverlayDrawn", bind<uint64_t>([](S& s, C, uint64_t r) { s.OverlayDrawn(r); })},
      {"SetSidebarCollapsed", bind<bool>([](S& s, C, bool v) { return s.SetSidebarCollapsed(v); })},
      {"HideOverlay", bind<>([](S& s, C) { return s.HideOverlay(); })},
      {"SetOverlayPinned", bind<bool>([](S& s, C, bool v) { return s.SetOverlayPinned(v); })},
      // Automation.
      {"AutoAcceptStatus", bind<>([](S& s, C) { return s.AutoAcceptStatus(); })},
      {"SkipAutoAccept", bind<>([](S& s, C) { return s.SkipAutoAccept(); })},
      {"PostGameStatus", bind<>([](S& s, C) { return s.PostGameStatus(); })},
      {"CancelPostGame", bind<>([](S& s, C) { return s.CancelPostGame(); })},
      {"PreviewAnalysisBrief", bind<>([](S& s, C) { return s.PreviewAnalysisBrief(); })},
      // Preferences, timing reports and the export.
      {"Info", bind<>([](S& s, C) { return s.Info(); })},
      {"ConfigureGuides", bind<bool>([](S& s, C, bool on) { return s.ConfigureGuides(on); })},
      {"ConfigureCompanion", bind<bool, bool, int>([](S& s, C, bool side, bool prev, int w) {
         return s.ConfigureCompanion(side, prev, w);
       })},
      {"ConfigureHold",
       bind<bool, Str>([](S& s, C, bool on, const Str& k) { return s.ConfigureHold(on, k); })},
      {"ConfigureShortcut", bind<Str>([](S& s, C, const Str& k) { return s.ConfigureShortcut(k); })},
      {"ConfigureAutoAccept",
       bind<bool, int>([](S& s, C, bool on, int d) { return s.ConfigureAutoAccept(on, d); })},
      {"ConfigurePostGame",
       bind<bool, bool, int, bool>([](S& s, C, bool ret, bool queue, int d, bool honor) {
         // Arguments are matched by position alone, so swapping two bools here would still
         // compile. [true, false, 5, true] arrives as ret true, queue false, d 5 and honor true.
         return s.ConfigurePostGame(ret, queue, d, honor);
       })},
      {"ConfigureAnalysisBrief",
       bind<bool, Str, bool>([](S& s, C, bool on, const Str& audience, bool self) {
         return s.ConfigureAnalysisBrief(on, audience, self);
       })},
      {"ExportDiagnostics", bind<>([](S& s, C) { return s.ExportDiagnostics(); })},
      {"RecordUIResponse", bind<Str, double>([](S& s, C, const Str& category, double ms) {
         s.RecordUIResponse(category, ms);
       })},
      {"AcknowledgeResponse",
       bind<uint64_t, double>([](S& s, C, uint64_t id, double ms) { s.AcknowledgeResponse(id, ms); })},
  };
  return *methods;
}

}  // namespace

std::vector<std::string> AppService::Methods() {
  std::vector<std::string> names;
  // Names come out in the map's sorted order, so adding a method shifts the positions of those
  // after it. The fuzz target picks by position, so its saved inputs may then reach different
  // methods.
  for (const auto& [name, handler] : table()) names.push_back(name);
  return names;
}

// Checks run in order: name, calling page, JSON syntax, then argument count and types in the
// handler. The service method runs only after all of them pass, so a refused call has not touched
// the service.
platform::CallReply AppService::Call(const Context& ctx, std::string_view method,
                                     std::string_view argsJSON) noexcept {
  try {
    const auto& methods = table();
    // The transparent comparator lets the string_view be looked up without building a std::string.
    // The match is exact, including case.
    auto it = methods.find(method);
    if (it == methods.end()) return refused(NewError("unknown method"));
    // The overlay's drawing is reported by its own page; another window's page cannot know it.
    if (method == "OverlayDrawn" && platform::PageOf(ctx) != kOverlayWindowName) {
      return refused(NewError("the overlay's drawing reported by another page"));
    }
    Result<json::Value> args = json::Parse(argsJSON);
    if (!args.ok()) return refused(args.error());
    // The parsed document stays alive in args until the handler returns, so the handler can read
    // it by reference.
    return it->second(*this, ctx, *args);
  } catch (...) {
    // Nothing a page sends may end the process; whatever escaped is the page's "Unexpected".
    return refused(NewError("call failed"));
  }
}

}  // namespace mq::app
