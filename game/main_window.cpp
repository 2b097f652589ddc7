/*
 * Runs the frame loop across two threads. The waker thread measures time, advances the input
 * counters and emits update; the blocking connection made in the constructor runs updateFrame on
 * the window's thread, which calls the update callback and repaints, while the waker waits. Start
 * with showAndStart, after the constructor has set up OpenGL, and end with stopFrames before
 * anything the callbacks use goes away. The scale and offsets stored by resizeGL serve both the
 * mouse mapping and the zoom steps.
 */
#include "game/main_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QWindow>

#include "game/frame_math.h"
#include "game/input_state.h"
#include "game/logger.h"

// ---- the frame thread ---------------------------------------------------------

WakerThread::WakerThread(QObject* parent) : QThread(parent) {}

void WakerThread::run() {
  QElapsedTimer timer;
  timer.start();
  while (running()) {
    // Spans the whole previous round, including its sleep, whereas frameMs below is read before
    // sleeping and covers just the work of this frame.
    double milliseconds = static_cast<double>(timer.nsecsElapsed()) / 1000000.0;
    FpsCounter::instance().add(milliseconds);
    timer.restart();
    InputState::instance().tick();
    // Returns once updateFrame has finished, so tick cannot change the counters while the update
    // callback reads them.
    emit update(milliseconds, FpsCounter::instance().fps());
    // Where the swap waited for the refresh this frame already took a whole
    // period and nothing is slept; elsewhere (no vsync) the rest of the
    // period is waited out instead of spinning.
    double frameMs = static_cast<double>(timer.nsecsElapsed()) / 1000000.0;
    int64_t sleep = limiterSleepMicros(frameMs, periodMs_.load());
    if (sleep > 0 && running()) QThread::usleep(static_cast<unsigned long>(sleep));
  }
}

// Call this on the thread that receives update, and not from within updateFrame. A plain wait()
// would deadlock there, because the waker may itself be waiting for its update to be handled.
void stopWakerThread(WakerThread& thread) {
  thread.setRunning(false);
  // The thread may be blocked in its emit, or emit once more after this
  // point: keep delivering that frame until the thread is gone.
  while (!thread.wait(5)) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
}

// ---- the window -------------------------------------------------------------------

QGLFormat gameGLFormat() {
  QGLFormat format;
  format.setVersion(3, 3);
  format.setProfile(QGLFormat::CompatibilityProfile);
  format.setSwapInterval(1);
  return format;
}

MainWindow::MainWindow(const QString& title, UpdateCallback update, DrawCallback draw)
    : QGLWidget(gameGLFormat()),
      savedState_(Qt::WindowNoState),
      title_(title),
      update_(std::move(update)),
      draw_(std::move(draw)) {
  setMinimumSize(ScreenWidth, ScreenHeight);
  resize(ScreenWidth, ScreenHeight);
  setWindowTitle(title_);
  setMouseTracking(true);
  setCursor(Qt::BlankCursor);
  // GLEW looks up its functions through the current context, so this must come before glewInit.
  makeCurrent();
  qglClearColor(QColor(0, 0, 0, 255));

  QGLFormat actual = context()->format();
  if (actual.majorVersion() < 3 || (actual.majorVersion() == 3 && actual.minorVersion() < 3)) {
    Logger::warn("OpenGL3.3 may not be supported");
  }

  glewExperimental = GL_TRUE;
  GLenum status = glewInit();
  // GLEW may leave an error of its own probing behind.
  glGetError();
  if (status != GLEW_OK) {
    Logger::error("failed to glewInit");
  } else {
    glReady_ = true;
    // Falls back on the EXT entry point by storing it in the core pointer, so callers use one
    // name. With neither present, glReady_ goes back to false.
    if (!__glewVertexAttribIPointer) {
      if (__glewVertexAttribIPointerEXT) {
        __glewVertexAttribIPointer = __glewVertexAttribIPointerEXT;
      } else {
        Logger::error("glVertexAttribIPointer unavailable");
        glReady_ = false;
      }
    }
    if (!GLEW_ARB_framebuffer_object && !GLEW_EXT_framebuffer_object) {
      Logger::error("frame buffer object unavailable");
    }
  }

  connect(&thread_, &WakerThread::update, this, &MainWindow::updateFrame,
          Qt::BlockingQueuedConnection);
}

MainWindow::~MainWindow() { stopFrames(); }

void MainWindow::showAndStart() {
  show();
  // The window handle exists only after show(). If no screen is found the rate stays 0, which
  // refreshPeriodMs takes as 60 Hz, about 16.67 ms.
  double rate = 0;
  if (QWindow* handle = windowHandle()) {
    if (QScreen* screen = handle->screen()) rate = screen->refreshRate();
  }
  thread_.setRefreshPeriod(refreshPeriodMs(rate));
  thread_.setRunning(true);
  thread_.start(QThread::InheritPriority);
}

void MainWindow::stopFrames() {
  if (!thread_.isRunning()) return;
  // A close event can arrive inside updateFrame, for instance through a dialog's own event loop.
  // The waker is then blocked until updateFrame returns, so waiting for it here would never end;
  // the flag is cleared and the thread leaves its loop afterwards.
  if (inFrame_) {
    thread_.setRunning(false);
    return;
  }
  stopWakerThread(thread_);
}

void MainWindow::updateFrame(double milliseconds, double fps) {
  inFrame_ = true;
  if (update_) update_(milliseconds);
  // The rate changes about once a second, so the title is not set on every frame.
  if (fps != lastFps_) {
    lastFps_ = fps;
    setWindowTitle(title_ + QStringLiteral("[") + QString::number(fps, 'g', 6) +
                   QStringLiteral("FPS]"));
  }
  // Paints at once, where update() would merely queue a paint event; drawing thus falls within the
  // time the waker measures.
  repaint();
  inFrame_ = false;
}

void MainWindow::enableToggleWindowMode(bool enabled) { toggleEnabled_ = enabled; }

void MainWindow::closeEvent(QCloseEvent* event) {
  stopFrames();
  QGLWidget::closeEvent(event);
}

void MainWindow::paintGL() {
  if (draw_) draw_();
}

void MainWindow::resizeGL(int w, int h) {
  ScreenFit fit = fitScreen(w, h);
  scale_ = fit.scale;
  viewportX_ = fit.x;
  viewportY_ = fit.y;
  glViewport(fit.x, fit.y, fit.width, fit.height);
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
  int key = event->key();
  if ((event->modifiers() & Qt::AltModifier) && key == Qt::Key_Return) {
    toggleFullScreen();
  } else if (key == Qt::Key_Escape && isFullScreen()) {
    toggleFullScreen();
  }
  if (key == Qt::Key_Plus) zoomIn();
  if (key == Qt::Key_Minus) zoomOut();
  // Holding a key produces repeated press and release events. Letting the repeated releases
  // through would drop the hold counter to 0 while the key is still down.
  if (!event->isAutoRepeat()) InputState::instance().press(key);
}

void MainWindow::keyReleaseEvent(QKeyEvent* event) {
  if (!event->isAutoRepeat()) InputState::instance().release(event->key());
}

void MainWindow::mouseMoveEvent(QMouseEvent* event) {
  // With offset 144 and scale 2, client x 244 becomes (244 - 144) / 2 = 50. Positions in the
  // border are not clamped and may lie outside the logical screen.
  InputState::instance().setMousePosition(toLogical(event->x(), viewportX_, scale_),
                                          toLogical(event->y(), viewportY_, scale_));
}

namespace {

int mouseIndex(Qt::MouseButton button) {
  switch (button) {
    case Qt::LeftButton: return 0;
    case Qt::RightButton: return 1;
    case Qt::MiddleButton: return 2;
    default: return -1;
  }
}

}  // namespace

void MainWindow::mousePressEvent(QMouseEvent* event) {
  int index = mouseIndex(event->button());
  if (index >= 0) InputState::instance().pressMouse(index);
}

void MainWindow::mouseReleaseEvent(QMouseEvent* event) {
  int index = mouseIndex(event->button());
  if (index >= 0) InputState::instance().releaseMouse(index);
}

void MainWindow::mouseDoubleClickEvent(QMouseEvent*) { toggleFullScreen(); }

void MainWindow::toggleFullScreen() {
  if (!toggleEnabled_) return;
  if (isFullScreen()) {
    setWindowState(savedState_);
  } else {
    // Remembered so that a maximized window comes back maximized.
    savedState_ = windowState();
    setWindowState(Qt::WindowFullScreen);
  }
}

void MainWindow::zoomIn() {
  // From scale 2 this asks for 768 by 720; the resize leads to resizeGL, which sets the new
  // scale_.
  WindowSize size = zoomInSize(scale_);
  resize(size.width, size.height);
}

void MainWindow::zoomOut() {
  WindowSize size = zoomOutSize(scale_);
  resize(size.width, size.height);
}
