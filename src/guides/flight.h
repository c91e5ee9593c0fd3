// Public guide pages: the flight payload of one page and the bounded walk over it.
//
// The data of a public guide page is not in its markup but in the component payload that the
// site streams inside script blocks of the form self.__next_f.push([1, text]). ParseFlight
// checks the page's identity (its canonical link must name exactly the address asked for),
// joins the pushed texts, and cuts them into numbered records ("<hex id>:<JSON>" lines) of
// loose values. Walk visits a value and everything inside it, optionally following "$<id>"
// references to other records.
//
// Every walk is bounded: at most 100,000 nodes and 64 levels per walk, and a total visit budget
// for all walks of one page, so a hostile page cannot make readers that start walks of their
// own (one per table row, one per picture) run long. The page's context is checked while
// walking. Hitting any bound marks the page invalid; readers then reject it rather than read
// it in part.
//
// Thread-safety: a FlightPage belongs to the fetch that read it. The compiled patterns are
// built once and shared read-only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "guides/loose.h"

namespace re2 {
class RE2;
}

namespace mq::guides {

inline constexpr std::string_view kErrPageTooLarge = "模式攻略响应超出限制";
inline constexpr std::string_view kErrPageIdentity = "模式攻略页面身份不匹配";
inline constexpr std::string_view kErrRecordRepeated = "模式攻略记录重复";
inline constexpr std::string_view kErrPageStructure = "模式攻略页面结构已变化";

inline constexpr size_t kMaxPageBytes = 3 * 1024 * 1024;
inline constexpr int kWalkMaxDepth = 64;
inline constexpr size_t kWalkMaxNodes = 100000;
// All walks of one page together: twenty whole walks' worth. A build page is read by two
// readers, one of which walks every table row and picture again.
inline constexpr size_t kPageVisitBudget = 20 * kWalkMaxNodes;
// How many visits pass between two looks at the page's context.
inline constexpr size_t kContextCheckEvery = 1024;

// The page-reading patterns, compiled once.
struct PagePatterns {
  const re2::RE2& flightScript;
  const re2::RE2& flightRef;
  const re2::RE2& pageVersion;
  const re2::RE2& tags;
  const re2::RE2& breaks;
};
const PagePatterns& Patterns();

// A cheap callable reference for visitors (no allocation per walk).
class VisitFn {
 public:
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, VisitFn>>>
  VisitFn(F&& f)  // NOLINT(google-explicit-constructor): binds for the call it is passed to
      : obj_(const_cast<void*>(static_cast<const void*>(&f))),
        call_([](void* o, const Loose& v) { (*static_cast<std::remove_reference_t<F>*>(o))(v); }) {}
  void operator()(const Loose& v) const { call_(obj_, v); }

 private:
  void* obj_;
  void (*call_)(void*, const Loose&);
};

class FlightPage {
 public:
  std::unordered_map<std::string, Loose> records;  // record id (as written) to value
  std::vector<std::string> order;                  // ids in the order of their lines
  std::string version;                             // from the page title, "" when none
  bool invalid = false;                            // a walk hit a bound, or a reader found
                                                   // the page inconsistent; never turns off
  int64_t omitted = 0;                             // entries left out by the augment readers

  // Walks are checked against this context; an ended context marks the page invalid.
  Context ctx;

  // Calls `visit` for `v` and every value inside it: list elements in order, object members
  // in ascending byte order of their keys, and with `refs` the record a "$<id>" or "$L<id>"
  // text names (a record already being followed on this path is not entered again).
  void Walk(const Loose& v, bool refs, VisitFn visit);
  // Walk over every record in record order.
  void WalkRecords(bool refs, VisitFn visit);

  // Visits left of the page's total budget.
  size_t budgetLeft() const { return budget_; }

 private:
  struct WalkState;
  void step(WalkState& w, const Loose& v, int depth);

  size_t budget_ = kPageVisitBudget;
  size_t sinceCheck_ = 0;
};

// Parses a page fetched from `expected`. Plain errors with the texts above.
Result<FlightPage> ParseFlight(std::string_view raw, std::string_view expected,
                               Context ctx = Context::Background());

// A component element tuple ["$", type, key, props]; empty type and key and null props for
// anything else.
struct Element {
  std::string type;
  std::string key;
  const Loose* props = nullptr;
};
Element ElementOf(const Loose& v);

// An HTML fragment as plain text: line breaks to LF, other tags dropped, character references
// decoded, white space trimmed. The result is text to show as text, never markup.
std::string Plain(std::string_view html);
// HTML character references (named, decimal and hexadecimal) decoded.
std::string UnescapeHtml(std::string_view s);

}  // namespace mq::guides
