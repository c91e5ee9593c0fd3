// What a server sends back, through the HTTP client's own readers: the lines of an answer's
// head, then the redirects that the head's Location fields name, hop after hop.
//
// The first byte picks the answers' status, the request's method and the redirect policy; the
// rest is the head, cut into lines at each line feed. Nothing crashes; every field read has a
// name without a colon and a trimmed value; a status line drops the fields before it; and a
// redirect that is followed goes to an https URL, within the hop limit, to the first origin
// alone under the same-origin policy, never with the credentials once the call left that
// origin, and without a body once the method became GET.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/http_client.h"
#include "base/http_client_internal.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mq;
  using http_internal::HeadLine;
  if (size == 0) return 0;
  static constexpr int kStatuses[] = {301, 302, 303, 307, 308, 200, 304, 300};
  static constexpr const char* kMethods[] = {"GET", "POST", "HEAD", "PUT"};
  const int status = kStatuses[data[0] & 7];
  const char* method = kMethods[(data[0] >> 3) & 3];
  const int mode = (data[0] >> 5) % 3;
  const std::string_view head(reinterpret_cast<const char*>(data) + 1, size - 1);

  HttpResponse res;
  res.status = status;
  size_t start = 0;
  while (start < head.size()) {
    size_t end = head.find('\n', start);
    end = end == std::string_view::npos ? head.size() : end + 1;
    const std::string_view line = head.substr(start, end - start);
    start = end;
    const size_t before = res.headers.fields().size();
    switch (http_internal::ReadHeadLine(line, res.headers)) {
      case HeadLine::kStatusLine:
        check(res.headers.empty());
        break;
      case HeadLine::kField: {
        check(res.headers.fields().size() == before + 1);
        const HttpHeaders::Field& f = res.headers.fields().back();
        check(!f.name.empty() && f.name.find(':') == std::string::npos);
        check(f.value.empty() || (!blank(f.value.front()) && !blank(f.value.back()) &&
                                  f.value.back() != '\r' && f.value.back() != '\n'));
        break;
      }
      case HeadLine::kEnd:
      case HeadLine::kIgnored:
        check(res.headers.fields().size() == before);
        break;
    }
  }

  // Each hop's answer names the next Location field of the head.
  std::vector<std::string> locations;
  for (const auto& f : res.headers.fields()) {
    std::string name = f.name;
    for (char& c : name) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if (name == "location") locations.push_back(f.value);
  }
  RedirectPolicy policy;
  if (mode == 0) policy = RedirectPolicy::None();
  if (mode == 1) policy = RedirectPolicy::SameOrigin(3);
  if (mode == 2) {
    policy = RedirectPolicy::Hook(
        [](const RedirectStep& step) {
          check(http_internal::IsHttps(step.nextUrl));
          return step.hop % 2 == 1 ? RedirectAction::kFollow : RedirectAction::kReturnResponse;
        },
        3);
  }
  HttpRequest cur;
  cur.method = method;
  cur.url = "https://127.0.0.1:2999/lol-x/v1/a?b=c";
  cur.headers.Set("Authorization", "Basic secret");
  cur.headers.Set("Cookie", "k=v");
  if (cur.method != "GET" && cur.method != "HEAD") {
    cur.body = "{}";
    cur.headers.Set("Content-Type", "application/json");
  }
  const std::string firstOrigin = UrlOrigin(cur.url);
  bool crossed = false;
  for (int hop = 0; hop < static_cast<int>(locations.size()); ++hop) {
    HttpResponse answer;
    answer.status = status;
    answer.headers.Set("Location", locations[hop]);
    auto followed = http_internal::FollowRedirect(policy, answer, hop, cur, crossed);
    if (!followed.ok() || !*followed) break;
    check(http_internal::IsRedirect(status) && policy.mode != RedirectPolicy::Mode::kNone);
    check(hop + 1 <= policy.maxHops);
    check(http_internal::IsHttps(cur.url));
    const bool home = UrlOrigin(cur.url) == firstOrigin;
    if (policy.mode == RedirectPolicy::Mode::kSameOrigin) check(home && !crossed);
    if (!home) check(crossed);
    if (crossed) check(!cur.headers.Has("Authorization") && !cur.headers.Has("Cookie"));
    if (cur.method == "GET") check(!cur.body && !cur.headers.Has("Content-Type"));
  }
  return 0;
}
