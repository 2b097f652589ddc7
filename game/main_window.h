// The game's one OpenGL window and the thread that paces its frames.
#pragma once

#include <GL/glew.h>

#include <QGLWidget>
#include <QString>
#include <QThread>
#include <atomic>
#include <functional>

// Times the frames: measures each, ticks the input and then waits, through a
// blocking queued signal, until the window has run the whole frame.
class WakerThread : public QThread {
  Q_OBJECT

 public:
  explicit WakerThread(QObject* parent = nullptr);

  void setRunning(bool running) { running_.store(running ? 1 : 0); }
  bool running() const { return running_.load() != 0; }
  // The refresh period the frame limiter paces to when the buffer swap does
  // not wait for the vertical refresh.
  void setRefreshPeriod(double milliseconds) { periodMs_.store(milliseconds); }

 signals:
  void update(double milliseconds, double fps);

 protected:
  void run() override;

 private:
  std::atomic<uint8_t> running_{1};
  std::atomic<double> periodMs_{1000.0 / 60.0};
};

// Stops the frame thread from the GUI thread: clears its running flag and
// keeps delivering events until the thread has ended.  A frame the thread
// emits after the flag was cleared is delivered (and runs) too, so neither
// thread waits for the other forever.
void stopWakerThread(WakerThread& thread);

class MainWindow : public QGLWidget {
  Q_OBJECT

 public:
  using UpdateCallback = std::function<void(double)>;
  using DrawCallback = std::function<void()>;

  MainWindow(const QString& title, UpdateCallback update, DrawCallback draw);
  ~MainWindow() override;

  // False when OpenGL could not be set up (GLEW or a required entry point
  // is missing): nothing may then be drawn.
  bool glReady() const { return glReady_; }

  void showAndStart();
  void stopFrames();

 public slots:
  void updateFrame(double milliseconds, double fps);
  void enableToggleWindowMode(bool enabled);

 protected:
  void closeEvent(QCloseEvent* event) override;
  // The paint handler: the draw callback; the widget then swaps the
  // buffers, which waits for the vertical refresh.
  void paintGL() override;
  // The resize handler: the whole-number fit of the logical screen.
  void resizeGL(int w, int h) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  bool toggleEnabled_ = false;
  Qt::WindowStates savedState_;
  QString title_;
  int scale_ = 1;
  int viewportX_ = 0;
  int viewportY_ = 0;
  double lastFps_ = 0;
  UpdateCallback update_;
  DrawCallback draw_;
  WakerThread thread_;
  bool glReady_ = false;
  // Set while updateFrame runs: the frame thread is then blocked on this
  // very frame, so stopping may only clear its flag.
  bool inFrame_ = false;

  void toggleFullScreen();
  void zoomIn();
  void zoomOut();
};

// The window's OpenGL format: 3.3, compatibility profile, swap interval 1.
QGLFormat gameGLFormat();
