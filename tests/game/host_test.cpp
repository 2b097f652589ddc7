#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <string>
#include <thread>
#include <vector>

#include "game/logger.h"
#include "game/main_window.h"
#include "game/script_host.h"
#include "game/input_state.h"
#include "game/natives.h"
#include "mirel_lib/graphics/sprite2d.h"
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

TEST_F(LoggerTest, AnAbortIsRememberedAndLaterErrorsOnlyGoToStandardError) {
  testing::internal::CaptureStderr();
  g_ignore = false;
  Logger::error("could not open image file resource/font.png");
  // The frame in flight at shutdown may fail once more: no second dialog
  // may keep the program from ending.
  g_ignore = true;
  Logger::error("a later error");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "could not open image file resource/font.png\na later error\n");
  EXPECT_EQ(g_shown, (std::vector<std::string>{"could not open image file resource/font.png"}));
  EXPECT_TRUE(Logger::abortRequested());
}

TEST_F(LoggerTest, WarningsAndLogsAreLinesOnStandardOutput) {
  testing::internal::CaptureStdout();
  Logger::warn("Available source overrun!");
  Logger::log("50% done");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Available source overrun!\n50% done\n");
  EXPECT_TRUE(g_shown.empty());
}

// The host's side of the script: the engine started as the game starts it,
// scripts written to a scratch folder and loaded through the host, the
// natives working on a queue and an input state of the test's own.
class ScriptHostTest : public testing::Test {
 protected:
  void SetUp() override {
    saved_ = g_natives;
    g_natives = HostNatives();
    g_natives.sprites = &queue_;
    g_natives.input = &input_;
    ScriptHost::start();
    ASSERT_TRUE(ScriptHost::running());
  }
  void TearDown() override {
    ScriptHost::stop();
    EXPECT_FALSE(ScriptHost::running());
    g_natives = saved_;
    if (!path_.empty()) std::remove(path_.c_str());
  }

  // Writes the script and loads it as the main function does, natives
  // defined after its top level has run.
  void load(const std::string& source) {
    if (!path_.empty()) std::remove(path_.c_str());
    char name[] = "/tmp/zanbeli_host_test_XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    path_ = name;
    std::FILE* f = std::fopen(name, "wb");
    std::fwrite(source.data(), 1, source.size(), f);
    std::fclose(f);
    ScriptHost::load(path_.c_str());
    ScriptHost::defineNatives();
  }

  // One frame as the callbacks run it: update, then draw into `memory`;
  // answers the number of sprites queued.
  uint32_t frame(std::vector<mirel::SpriteRecord>& memory) {
    input_.tick();
    ScriptHost::call("update");
    updateError_ = ScriptHost::takeError();
    natives_end_update();
    ScriptHost::collect();
    queue_.begin(memory.data());
    ScriptHost::call("draw");
    drawError_ = ScriptHost::takeError();
    return queue_.end();
  }

  mirel::SpriteQueue queue_{16};
  InputState input_;
  HostNatives saved_;
  std::string path_;
  boost::optional<std::string> updateError_;
  boost::optional<std::string> drawError_;
};

TEST_F(ScriptHostTest, UpdateAndDrawReachTheNativesThroughLib) {
  load(
      "hits: 0;\n"
      "fun global::update() {\n"
      "  if (lib.key(2) > 0) { lib.play_hit_sound(); lib.play_hit_sound(); }\n"
      "}\n"
      "fun global::draw() {\n"
      "  // Ints where the natives take floats are converted.\n"
      "  lib.sprite_request(10, 20, 0.5, 16, 16, 32, 0, 1);\n"
      "  lib.sprite_request(lib.key(2), lib.key(3), 0.25, 8, 8, 0, 8, 0);\n"
      "}\n");
  ASSERT_FALSE(ScriptHost::takeError());
  input_.bind(2, 0x01000012);
  input_.press(0x01000012);
  std::vector<mirel::SpriteRecord> memory(16);
  for (uint32_t held = 1; held <= 3; ++held) {
    ASSERT_EQ(frame(memory), 2u) << "frame " << held;
    EXPECT_FALSE(updateError_) << *updateError_;
    EXPECT_FALSE(drawError_) << *drawError_;
    const mirel::SpriteRecord& a = memory[0];
    const float expected[] = {10, 20, 0.5f, 1, 1, 1, 1, 16, 16, 32, 0, 16, 16};
    const float actual[] = {a.x, a.y, a.z, a.r, a.g, a.b, a.a, a.w, a.h, a.u, a.v, a.tw, a.th};
    for (int i = 0; i < 13; ++i) EXPECT_EQ(actual[i], expected[i]) << "field " << i;
    EXPECT_EQ(a.selector, 1);
    // key(2) counts the frames Left has been held, this one included.
    EXPECT_EQ(memory[1].x, static_cast<float>(held));
    EXPECT_EQ(memory[1].y, 0.0f);
    EXPECT_EQ(memory[1].selector, 0);
  }
}

TEST_F(ScriptHostTest, TheHitSoundFlagLastsOneUpdate) {
  load("fun global::update() { lib.play_hit_sound(); }\nfun global::draw() {}\n");
  ScriptHost::call("update");
  EXPECT_EQ(g_natives.hitPlayed, 1);
  natives_end_update();
  EXPECT_EQ(g_natives.hitPlayed, 0);
  EXPECT_FALSE(ScriptHost::takeError());
}

// What reaches the logger for each way a script can fail: the exception's
// to_s text, taken once.
TEST_F(ScriptHostTest, ScriptErrorsAreTakenOnceAsTheirText) {
  struct Case {
    const char* source;
    const char* where;     // "load", "update" or "draw": where the error shows
    const char* expected;  // a part of the text
  } cases[] = {
      // The top level's error waits for the first frame.
      {"throw RuntimeError(\"boom 100%d\");\n", "load", "boom 100%d"},
      {"fun global::update( {\n", "load", "CompileError"},
      {"fun global::draw() {}\n", "update", "KRE1015"},
      {"fun global::update() {}\nfun global::draw() { lib.key(\"x\"); }\n", "draw", "KRE1001"},
      {"fun global::update() { lib.sprite_request(1, 2); }\nfun global::draw() {}\n",
       "update", "KRE1006"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    load(c.source);
    boost::optional<std::string> loaded = ScriptHost::takeError();
    std::vector<mirel::SpriteRecord> memory(16);
    frame(memory);
    const std::string where = c.where;
    const boost::optional<std::string>& got =
        where == "load" ? loaded : where == "update" ? updateError_ : drawError_;
    ASSERT_TRUE(got);
    EXPECT_NE(got->find(c.expected), std::string::npos) << *got;
    // Reported once, where it happened; the frame after a failed load runs
    // into nothing new.
    if (where != "load") {
      EXPECT_FALSE(loaded) << *loaded;
      if (where != "update") {
        EXPECT_FALSE(updateError_) << *updateError_;
      }
      if (where != "draw") {
        EXPECT_FALSE(drawError_) << *drawError_;
      }
    }
    EXPECT_FALSE(ScriptHost::takeError());
    ScriptHost::stop();
    ScriptHost::start();
  }
}

TEST_F(ScriptHostTest, AMissingScriptFileIsReportedByName) {
  ScriptHost::load("/tmp/zanbeli_host_test_no_such_dir/main.kelo");
  boost::optional<std::string> text = ScriptHost::takeError();
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("KRE1032"), std::string::npos) << *text;
  EXPECT_NE(text->find("zanbeli_host_test_no_such_dir/main.kelo"), std::string::npos) << *text;
}

TEST_F(ScriptHostTest, TheGameScriptRunsFramesWithoutErrors) {
  ScriptHost::load("resource/main.kelo");
  ScriptHost::defineNatives();
  ASSERT_FALSE(ScriptHost::takeError());
  input_.bind(4, 0x5A);
  input_.press(0x5A);
  std::vector<mirel::SpriteRecord> memory(16);
  for (int i = 0; i < 120; ++i) {
    // The stars and the score alone fill the test's queue of 16.
    ASSERT_EQ(frame(memory), 16u) << "frame " << i;
    ASSERT_FALSE(updateError_) << *updateError_;
    ASSERT_FALSE(drawError_) << *drawError_;
  }
}

}  // namespace
