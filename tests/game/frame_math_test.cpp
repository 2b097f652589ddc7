#include "game/frame_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(FrameMathTest, TheLogicalScreenFitsAtAWholeScale) {
  struct Case {
    int w, h;
    ScreenFit expected;
  };
  const Case cases[] = {
      {800, 600, {2, 144, 60, 512, 480}},
      {256, 240, {1, 0, 0, 256, 240}},
      {600, 240, {1, 172, 0, 256, 240}},
      {768, 720, {3, 0, 0, 768, 720}},
      {1024, 480, {2, 256, 0, 512, 480}},
      // Smaller than the screen (before the minimum size applies): scale 1,
      // centred with negative offsets rounded toward zero.
      {100, 100, {1, -78, -70, 256, 240}},
      {255, 239, {1, 0, 0, 256, 240}},
  };
  for (const Case& c : cases) {
    ScreenFit fit = fitScreen(c.w, c.h);
    EXPECT_EQ(fit.scale, c.expected.scale) << c.w << "x" << c.h;
    EXPECT_EQ(fit.x, c.expected.x) << c.w << "x" << c.h;
    EXPECT_EQ(fit.y, c.expected.y) << c.w << "x" << c.h;
    EXPECT_EQ(fit.width, c.expected.width) << c.w << "x" << c.h;
    EXPECT_EQ(fit.height, c.expected.height) << c.w << "x" << c.h;
  }
}

TEST(FrameMathTest, ZoomStepsByOneScreenAndNeverBelowOne) {
  EXPECT_EQ(zoomOutSize(1).width, 256);
  EXPECT_EQ(zoomOutSize(1).height, 240);
  EXPECT_EQ(zoomOutSize(3).width, 512);
  EXPECT_EQ(zoomInSize(2).width, 768);
  EXPECT_EQ(zoomInSize(2).height, 720);
  EXPECT_EQ(zoomInSize(1).width, 512);
}

TEST(FrameMathTest, MousePositionsBecomeLogicalPixels) {
  EXPECT_EQ(toLogical(144 + 5, 144, 2), 2);
  EXPECT_EQ(toLogical(144, 144, 2), 0);
  EXPECT_EQ(toLogical(143, 144, 2), 0);  // toward zero, left of the screen
  EXPECT_EQ(toLogical(140, 144, 2), -2);
  EXPECT_EQ(toLogical(10, 0, 0), 10);    // a scale of 0 never divides
}

TEST(FrameMathTest, FpsIsComputedOnceMoreThanASecondHasPassed) {
  FpsCounter counter;
  counter.reset();
  for (int i = 0; i < 60; ++i) counter.add(1000.0 / 60.0);
  // Exactly 1000 ms is not yet more than a second.
  EXPECT_EQ(counter.fps(), 0.0);
  counter.add(1000.0 / 60.0);
  EXPECT_NEAR(counter.fps(), 60.0, 1e-9);
  // A new window: the rate stays until that one is complete.
  for (int i = 0; i < 30; ++i) counter.add(20.0);
  EXPECT_NEAR(counter.fps(), 60.0, 1e-9);
  for (int i = 0; i < 21; ++i) counter.add(20.0);
  EXPECT_NEAR(counter.fps(), 51.0 * 1000.0 / 1020.0, 1e-9);
  counter.reset();
  EXPECT_EQ(counter.fps(), 0.0);
}

TEST(FrameMathTest, TheLimiterSleepsOnlyWhenTheSwapDidNotWait) {
  const double period = refreshPeriodMs(60);
  EXPECT_NEAR(period, 16.6667, 1e-3);
  // A swap that waits ends the frame on a refresh: no sleep, even with
  // jitter a little under the period or frames that took longer.
  EXPECT_EQ(limiterSleepMicros(period, period), 0);
  EXPECT_EQ(limiterSleepMicros(period - 0.6, period), 0);
  EXPECT_EQ(limiterSleepMicros(2 * period, period), 0);
  // A swap that returns at once: the rest of the period is slept.
  EXPECT_NEAR(limiterSleepMicros(2.0, period), 14666, 1);
  EXPECT_NEAR(limiterSleepMicros(0.0, period), 16666, 1);
  EXPECT_NEAR(limiterSleepMicros(0.0, refreshPeriodMs(144)), 6944, 1);
}

TEST(FrameMathTest, AnUnknownRefreshRateMeansSixtyHertz) {
  for (double rate : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(),
                      std::numeric_limits<double>::infinity()}) {
    EXPECT_NEAR(refreshPeriodMs(rate), 1000.0 / 60.0, 1e-9) << rate;
  }
  EXPECT_NEAR(refreshPeriodMs(75), 1000.0 / 75.0, 1e-9);
}

}  // namespace
