/*
 * Computes frame timing and window geometry from plain numbers; apart from the shared FpsCounter,
 * which gathers frame times until a window is full, the functions keep no state.
 */
#include "game/frame_math.h"

#include <algorithm>
#include <cmath>

FpsCounter& FpsCounter::instance() {
  static FpsCounter counter;
  return counter;
}

void FpsCounter::reset() {
  frames_ = 0;
  accumulated_ = 0;
  fps_ = 0;
}

void FpsCounter::add(double milliseconds) {
  ++frames_;
  accumulated_ += milliseconds;
  if (accumulated_ > 1000) {
    fps_ = 1000.0 * frames_ / accumulated_;
    frames_ = 0;
    accumulated_ = 0;
  }
}

ScreenFit fitScreen(int w, int h) {
  ScreenFit fit;
  // For 800 by 600 this is min(3, 2) = 2, giving 512 by 480 at offset 144, 60. A smaller area than
  // the logical screen keeps scale 1 and gets negative offsets.
  fit.scale = std::max(1, std::min(w / ScreenWidth, h / ScreenHeight));
  fit.width = ScreenWidth * fit.scale;
  fit.height = ScreenHeight * fit.scale;
  fit.x = (w - fit.width) / 2;
  fit.y = (h - fit.height) / 2;
  return fit;
}

WindowSize zoomInSize(int scale) {
  return {(scale + 1) * ScreenWidth, (scale + 1) * ScreenHeight};
}

WindowSize zoomOutSize(int scale) {
  int s = std::max(scale - 1, 1);
  return {s * ScreenWidth, s * ScreenHeight};
}

int toLogical(int client, int viewportOffset, int scale) {
  return (client - viewportOffset) / (scale > 0 ? scale : 1);
}

double refreshPeriodMs(double refreshRate) {
  // The negated comparison also catches NaN, which fails every ordering test.
  if (!(refreshRate > 0) || !std::isfinite(refreshRate)) refreshRate = 60;
  return 1000.0 / refreshRate;
}

int64_t limiterSleepMicros(double frameMs, double periodMs) {
  constexpr double ToleranceMs = 1.0;
  double rest = periodMs - frameMs;
  if (!(rest > ToleranceMs)) return 0;
  return static_cast<int64_t>(rest * 1000.0);
}
