// The arithmetic of the frame loop and of the window: the frame-rate
// counter, the whole-number fit of the logical screen into the client area,
// the zoom steps and the frame limiter.  Nothing here touches Qt or OpenGL.
#pragma once

#include <cstdint>

// The logical screen the game draws on.
constexpr int ScreenWidth = 256;
constexpr int ScreenHeight = 240;

// Frames per second over windows of a little more than one second.  Used
// only by the frame thread.
class FpsCounter {
 public:
  static FpsCounter& instance();

  void reset();
  // Counts one frame that took the given time; after more than 1000 ms the
  // rate is computed and a new window begins.
  void add(double milliseconds);
  double fps() const { return fps_; }

 private:
  int32_t frames_ = 0;
  double accumulated_ = 0;
  double fps_ = 0;
};

// Where the scaled logical screen lies in a client area of w by h pixels.
struct ScreenFit {
  int scale;
  int x;
  int y;
  int width;
  int height;
};
ScreenFit fitScreen(int w, int h);

// The window sizes for one zoom step in or out from the given scale.
struct WindowSize {
  int width;
  int height;
};
WindowSize zoomInSize(int scale);
WindowSize zoomOutSize(int scale);

// A client-area coordinate in logical pixels (rounded toward zero).
int toLogical(int client, int viewportOffset, int scale);

// The refresh period in milliseconds for a screen's reported refresh rate;
// 60 Hz when the rate is unknown (0, negative or not a number).
double refreshPeriodMs(double refreshRate);

// How long the frame thread sleeps after a frame that took frameMs: the rest
// of the refresh period when the buffer swap plainly did not wait for the
// vertical refresh, else nothing.  A swap that waits ends each frame on a
// refresh, so its frames never come in more than a little under one period;
// the tolerance keeps the jitter of such frames from causing sleeps.
int64_t limiterSleepMicros(double frameMs, double periodMs);
