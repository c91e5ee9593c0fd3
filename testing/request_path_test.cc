#include "testing/request_path.h"

#include <gtest/gtest.h>

namespace mq::testing {
namespace {

using std::chrono::milliseconds;
const std::chrono::steady_clock::time_point kT0{};

RequestSpan At(int fromMs, int toMs, std::string family = "history", std::string query = "") {
  return RequestSpan{kT0 + milliseconds(fromMs), kT0 + milliseconds(toMs), std::move(family),
                     "/p", std::move(query)};
}

// Champ select at 100 ms a request, as the engine runs it: the scouting readers load the
// allies' first pages two at a time and the preparation joins those loads (no request of its
// own), then the ranked reads pass the request slot one after another while scouting walks on
// with later pages beside them.
std::vector<RequestSpan> ChampSelectRun() {
  return {At(0, 100, "history", "startIndex=0"),    At(2, 102, "history", "startIndex=0"),
          At(101, 201, "history", "startIndex=0"),  At(103, 203, "history", "startIndex=0"),
          At(204, 304, "rank"),                     At(305, 405, "rank"),
          At(406, 506, "rank"),                     At(507, 607, "rank"),
          At(255, 355, "history", "startIndex=20"), At(506, 606, "history", "startIndex=40"),
          At(210, 310, "detail")};
}

TEST(RequestPathTest, CountsOnlyRequestsThatWaitedForOneAnother) {
  struct Case {
    const char* name;
    std::vector<RequestSpan> spans;
    int want;
  };
  const Case cases[] = {
      {"no requests", {}, 0},
      {"loads in flight side by side count once", {At(0, 100), At(10, 110), At(99, 199)}, 1},
      {"an answer and the request it let go follow each other", {At(0, 100), At(100, 200)}, 2},
      {"order of recording does not matter", {At(300, 400), At(0, 100), At(150, 250)}, 3},
      {"champ select: two history rounds, then four ranked reads", ChampSelectRun(), 6},
  };
  for (const Case& c : cases) EXPECT_EQ(SequentialRequests(c.spans), c.want) << c.name;
}

TEST(RequestPathTest, TheWindowAndThePathChooseTheSpans) {
  std::vector<RequestSpan> run = ChampSelectRun();
  run.push_back(At(-50, 50, "history", "startIndex=0"));  // began before champ select
  run.push_back(At(607, 707, "rank"));                    // answered after the ready moment
  const auto firstPagesAndRanks = [](const RequestSpan& s) {
    return s.family == "rank" || (s.family == "history" && s.query == "startIndex=0");
  };
  const std::vector<RequestSpan> path =
      SpansWithin(run, kT0, kT0 + milliseconds(607), firstPagesAndRanks);
  EXPECT_EQ(path.size(), 8u);
  EXPECT_EQ(SequentialRequests(path), 6);
  // Without the window the request answered late would lengthen the chain.
  EXPECT_EQ(SequentialRequests(run), 7);
}

}  // namespace
}  // namespace mq::testing
