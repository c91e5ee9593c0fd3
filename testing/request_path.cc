#include "testing/request_path.h"

#include <algorithm>

namespace mq::testing {

int SequentialRequests(std::vector<RequestSpan> spans) {
  std::sort(spans.begin(), spans.end(),
            [](const RequestSpan& a, const RequestSpan& b) { return a.start < b.start; });
  // chain[i]: the longest chain that ends with span i; every span it can follow arrived
  // earlier, so it is already known when i is reached.
  std::vector<int> chain(spans.size(), 1);
  int best = 0;
  for (size_t i = 0; i < spans.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      if (spans[j].end <= spans[i].start) chain[i] = std::max(chain[i], chain[j] + 1);
    }
    best = std::max(best, chain[i]);
  }
  return best;
}

std::vector<RequestSpan> SpansWithin(const std::vector<RequestSpan>& spans,
                                     std::chrono::steady_clock::time_point from,
                                     std::chrono::steady_clock::time_point until,
                                     const std::function<bool(const RequestSpan&)>& onPath) {
  std::vector<RequestSpan> out;
  for (const RequestSpan& s : spans) {
    if (s.start >= from && s.end <= until && (!onPath || onPath(s))) out.push_back(s);
  }
  return out;
}

}  // namespace mq::testing
