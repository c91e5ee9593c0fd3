// The requests a run really waited for one after another, from the spans a simulated service
// recorded: however a program overlaps its reads (shared loads, readers of their own beside a
// request slot), it cannot be done before that chain of answers has come, so the chain times
// the service's latency is a true lower bound of the run and the rest is the program's own
// cost.
//
// Thread-safety: plain functions of their arguments.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace mq::testing {

struct RequestSpan {
  std::chrono::steady_clock::time_point start;  // arrival
  std::chrono::steady_clock::time_point end;    // the answer was due
  std::string family;                           // "history", "detail", "rank", "group", "other"
  std::string path;
  std::string query;
};

// The most spans that follow one another, each arriving once the one before it was answered.
// Spans that overlap (one load joined by a second reader, reads in flight side by side) count
// once in any chain.
int SequentialRequests(std::vector<RequestSpan> spans);

// The spans that lie wholly within [from, until] and that `onPath` keeps.
std::vector<RequestSpan> SpansWithin(const std::vector<RequestSpan>& spans,
                                     std::chrono::steady_clock::time_point from,
                                     std::chrono::steady_clock::time_point until,
                                     const std::function<bool(const RequestSpan&)>& onPath);

}  // namespace mq::testing
