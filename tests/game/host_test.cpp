#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "game/logger.h"
#include "game/main_window.h"
#include "game/script_host.h"
#include "kelo/object/error.h"
#include "tests/game/qt_application.h"

namespace {

using zanbeli_test::application;

// Ends the process when a test that could deadlock has not finished in time,
// so a hang shows as a failure instead of a stuck run.
class Watchdog {
 public:
  explicit Watchdog(int seconds) : thread_([this, seconds] {
      auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
      while (!done_.load()) {
        if (std::chrono::steady_clock::now() > end) {
          std::fputs("watchdog: the frame thread did not stop\n", stderr);
          std::abort();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }) {}
  ~Watchdog() {
    done_.store(true);
    thread_.join();
  }

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

TEST(FrameThreadTest, StoppingDeliversTheFramesInFlightAndNeverHangs) {
  application();
  Watchdog watchdog(60);
  for (int round = 0; round < 200; ++round) {
    WakerThread thread;
    QObject receiver;
    int frames = 0;
    QObject::connect(&thread, &WakerThread::update, &receiver,
                     [&](double, double) { ++frames; }, Qt::BlockingQueuedConnection);
    // No pacing: the thread emits again the moment a frame returns, which
    // leaves it inside or just before an emit when the stop comes.
    thread.setRefreshPeriod(0);
    thread.start();
    while (frames < 1 + round % 3) QCoreApplication::processEvents();
    stopWakerThread(thread);
    ASSERT_TRUE(thread.isFinished()) << "round " << round;
    EXPECT_FALSE(thread.running());
  }
}

// The dialog stand-in: answers as told and records what it showed.
bool g_ignore = true;
std::vector<std::string> g_shown;
bool fakeDialog(const std::string& text) {
  g_shown.push_back(text);
  return g_ignore;
}

class LoggerTest : public testing::Test {
 protected:
  void SetUp() override {
    Logger::setDialog(fakeDialog);
    Logger::resetAbort();
    g_shown.clear();
  }
  void TearDown() override {
    Logger::setDialog(nullptr);
    Logger::resetAbort();
  }
};

TEST_F(LoggerTest, ErrorsShowTheDialogThenGoToStandardErrorUnchanged) {
  g_ignore = true;
  testing::internal::CaptureStderr();
  Logger::error("bad %d value %s: 100%");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "bad %d value %s: 100%\n");
  EXPECT_EQ(g_shown, (std::vector<std::string>{"bad %d value %s: 100%"}));
  EXPECT_FALSE(Logger::abortRequested());
}

TEST_F(LoggerTest, AnAbortBeforeTheEventLoopIsRemembered) {
  testing::internal::CaptureStderr();
  g_ignore = false;
  Logger::error("could not open image file resource/font.png");
  g_ignore = true;
  Logger::error("a later error answered Ignore");
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(Logger::abortRequested());
}

TEST_F(LoggerTest, WarningsAndLogsAreLinesOnStandardOutput) {
  testing::internal::CaptureStdout();
  Logger::warn("Available source overrun!");
  Logger::log("50% done");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Available source overrun!\n50% done\n");
  EXPECT_TRUE(g_shown.empty());
}

TEST(ScriptHostTest, LoadErrorsAndPendingExceptionsAreTakenOnceAsText) {
  ScriptHost::start();
  ASSERT_TRUE(ScriptHost::running());
  testing::internal::CaptureStdout();
  ScriptHost::load("resource/main.kelo");
  ScriptHost::defineNatives();
  // A frame with no script loaded calls nothing and raises nothing new.
  ScriptHost::call("update");
  ScriptHost::collect();
  testing::internal::GetCapturedStdout();

  boost::optional<std::string> first = ScriptHost::takeError();
  ASSERT_TRUE(first);
  EXPECT_NE(first->find("resource/main.kelo"), std::string::npos) << *first;
  EXPECT_FALSE(ScriptHost::takeError());

  kelo::set_runtime_error("KRE1020");
  boost::optional<std::string> raised = ScriptHost::takeError();
  ASSERT_TRUE(raised);
  EXPECT_EQ(raised->rfind("KRE1020", 0), 0u) << *raised;
  EXPECT_FALSE(kelo::has_pending_exception());
  EXPECT_FALSE(ScriptHost::takeError());
  ScriptHost::stop();
  EXPECT_FALSE(ScriptHost::running());
}

}  // namespace
