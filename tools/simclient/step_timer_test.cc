#include "tools/simclient/step_timer.h"

#include <gtest/gtest.h>

namespace simclient {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(StepTimerTest, AScriptedScenarioWaitsForItsNextStep) {
  const Clock::time_point t0{};
  StepTimer timer(seconds(5), t0);
  EXPECT_EQ(timer.Wait(t0), kSignalCheck);
  EXPECT_EQ(timer.Wait(t0 + milliseconds(4900)), milliseconds(100));
  EXPECT_FALSE(timer.Due(t0 + milliseconds(4999)));
  EXPECT_EQ(timer.Wait(t0 + seconds(5)), milliseconds(0));
  EXPECT_TRUE(timer.Due(t0 + seconds(5)));
  // Stepped: the wait is back to a full one, and the step is not due again until 10 s.
  EXPECT_EQ(timer.Wait(t0 + seconds(5)), kSignalCheck);
  EXPECT_FALSE(timer.Due(t0 + milliseconds(9999)));
  EXPECT_TRUE(timer.Due(t0 + seconds(10)));
}

TEST(StepTimerTest, AScenarioWithoutStepsNeverWaitsZero) {
  const Clock::time_point t0{};
  StepTimer timer(std::nullopt, t0);
  for (auto at : {seconds(0), seconds(5), seconds(6), seconds(3600)}) {
    EXPECT_EQ(timer.Wait(t0 + at), kSignalCheck) << at.count();
    EXPECT_FALSE(timer.Due(t0 + at)) << at.count();
  }
}

}  // namespace
}  // namespace simclient
