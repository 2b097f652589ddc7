/*
 * Exercises SoundPlayer against a scripted audio device, then the native sound functions that
 * scripts reach through g_natives. The fake device hands out sources, holds their playing and
 * looping flags and logs calls as text, so a test can set the state the player sees and compare
 * the exact order of what it did. The player prints while it is being constructed, so stdout
 * capture has to start before the player exists. Player methods answer source indexes counted from
 * 0, while the log holds device names counted from 100, so index 1 appears as 101.
 */
#include "game/sound.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "game/input_state.h"
#include "game/natives.h"

namespace {

// A device with a fixed number of sources whose playing and looping states
// the test sets; it records every call.
class FakeDevice : public AudioDevice {
 public:
  // The count is how many times createSource succeeds before it refuses. It does not depend on
  // opens, so a device can have sources and still fail to open.
  explicit FakeDevice(int sources, bool opens = true) : available_(sources), opens_(opens) {}

  // The reason is written on failure only. The player is expected to print it after its own "Could
  // not open audio device" text.
  bool open(std::string& reason) override {
    calls.push_back("open");
    if (!opens_) reason = "There was no device";
    return opens_;
  }
  void close() override { calls.push_back("close"); }
  // Refusal leaves the output argument untouched. With 2 sources the calls give 100, then 101,
  // then false.
  bool createSource(uint32_t& source) override {
    if (available_ == 0) return false;
    --available_;
    source = next_++;
    return true;
  }
  void deleteSource(uint32_t source) override { calls.push_back("delete " + std::to_string(source)); }
  // Indexing the map inserts false for a name it has not seen, so a new source counts as idle
  // without any setup.
  bool isPlaying(uint32_t source) override { return playing[source]; }
  bool isLooping(uint32_t source) override { return looping[source]; }
  void stop(uint32_t source) override {
    playing[source] = false;
    calls.push_back("stop " + std::to_string(source));
  }
  // Attaching records the loop flag but does not mark the source as playing; that takes start().
  // The flag is overwritten on each attach, so a reused source loses its earlier looping state.
  void attach(uint32_t source, uint32_t buffer, bool loop) override {
    looping[source] = loop;
    calls.push_back("attach " + std::to_string(source) + " " + std::to_string(buffer));
  }
  void start(uint32_t source) override {
    playing[source] = true;
    calls.push_back("start " + std::to_string(source));
  }
  void checkError(const char*) override {}

  std::map<uint32_t, bool> playing;
  std::map<uint32_t, bool> looping;
  std::vector<std::string> calls;

 private:
  int available_;
  bool opens_;
  uint32_t next_ = 100;  // source names are not their indexes
};

TEST(SoundPlayerTest, StartUpMakesEverySourceTheDeviceGives) {
  FakeDevice device(5);
  testing::internal::CaptureStdout();
  SoundPlayer player(device);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Source Max : 5\n");
  EXPECT_TRUE(player.deviceOpen());
  EXPECT_EQ(player.sourceCount(), 5);
}

// The first two plays take indexes 0 and 1. Once source 0 is marked finished, the search starts
// from the bottom again and finds 0, and the next play passes 0 and 1, both busy, to reach 2,
// which is device name 102.
TEST(SoundPlayerTest, TheLowestIdleSourceWins) {
  FakeDevice device(4);
  testing::internal::CaptureStdout();
  SoundPlayer player(device);
  EXPECT_EQ(player.play(7, false), 0);
  EXPECT_EQ(player.play(7, false), 1);
  device.playing[100] = false;  // source 0 finished
  EXPECT_EQ(player.play(8, false), 0);
  EXPECT_EQ(player.play(8, false), 2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Source Max : 4\n");
  EXPECT_EQ(device.calls.back(), "start 102");
}

// Source 0 loops and is passed over, so the fourth sound takes index 1 although index 2 does not
// loop either. The overrun line is printed once, for that fourth play.
TEST(SoundPlayerTest, WhenAllArePlayingTheFirstNonLoopingOneIsCutOff) {
  FakeDevice device(3);
  testing::internal::CaptureStdout();
  SoundPlayer player(device);
  player.play(1, true);
  player.play(2, false);
  player.play(3, false);
  // Drops the log of the three setup plays, so the comparison below covers the takeover alone:
  // stop, then attach, then start on the same source.
  device.calls.clear();
  EXPECT_EQ(player.play(4, false), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Source Max : 3\nAvailable source overrun!\n");
  EXPECT_EQ(device.calls, (std::vector<std::string>{"stop 101", "attach 101 4", "start 101"}));
}

TEST(SoundPlayerTest, WhenAllAreLoopingSourceZeroIsTakenOver) {
  FakeDevice device(2);
  testing::internal::CaptureStdout();
  SoundPlayer player(device);
  player.play(1, true);
  player.play(2, true);
  EXPECT_EQ(player.play(3, false), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Source Max : 2\nAvailable source overrun!\n"
            "All used sources are looping, stop the first one\n");
  // Source 0 was looping with buffer 1; taking it over with loop false has to clear that flag, or
  // the new sound would repeat.
  EXPECT_FALSE(device.looping[100]);
}

TEST(SoundPlayerTest, WithoutADeviceOrSourcesNothingPlays) {
  // Two separate ways to end up with no sources: a device with 3 sources that fails to open, and
  // one that opens but has none to give. Both must answer -1 rather than an index.
  for (bool opens : {false, true}) {
    FakeDevice device(opens ? 0 : 3, opens);
    testing::internal::CaptureStdout();
    {
      SoundPlayer player(device);
      EXPECT_EQ(player.deviceOpen(), opens);
      EXPECT_EQ(player.sourceCount(), 0);
      EXPECT_EQ(player.pickSource(), -1);
      EXPECT_EQ(player.play(5, false), -1);
    }
    // Read after the inner scope has closed, so the output and the call log also cover the
    // player's destructor.
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Source Max : 0\n"), std::string::npos) << out;
    if (!opens) {
      // Position 0 means the failure message comes before the source count, which is still printed
      // as 0.
      EXPECT_EQ(out.find("Could not open audio device : There was no device\n"), 0u) << out;
      // A device that never opened is not closed.
      EXPECT_EQ(device.calls, (std::vector<std::string>{"open"}));
    }
  }
}

// Source 101 was never played, yet it is stopped before deletion like the other one. Each source
// is finished completely before the next is touched.
TEST(SoundPlayerTest, ShutdownStopsAndDeletesSourcesBeforeTheDeviceCloses) {
  FakeDevice device(2);
  testing::internal::CaptureStdout();
  {
    SoundPlayer player(device);
    player.play(9, false);
    device.calls.clear();
    player.releaseSources();
    // Buffers are deleted here, between the two steps.
    EXPECT_EQ(device.calls,
              (std::vector<std::string>{"stop 100", "delete 100", "stop 101", "delete 101"}));
    device.calls.clear();
    player.closeDevice();
  }
  // The destructor finds nothing left to release.
  EXPECT_EQ(device.calls, (std::vector<std::string>{"close"}));
  // Ends the capture begun above; the text itself is not checked here.
  testing::internal::GetCapturedStdout();
}

// The natives over a fake device: the hit sound plays at most once per
// frame, a sound that failed to load (buffer 0) plays nothing.
class NativeSoundTest : public testing::Test {
 protected:
  // The construction calls are cleared from the log so that tests can index it from their first
  // sound. The natives start from a default HostNatives, which keeps values set by an earlier test
  // out of this one.
  void SetUp() override {
    testing::internal::CaptureStdout();
    player_ = std::make_unique<SoundPlayer>(device_);
    device_.calls.clear();
    saved_ = g_natives;
    g_natives = HostNatives();
    g_natives.sound = player_.get();
    g_natives.shotBuffer = 11;
    g_natives.hitBuffer = 12;
    g_natives.comboBuffer = 13;
  }
  // The global is restored before the player is destroyed, so g_natives.sound does not point at a
  // dead object.
  void TearDown() override {
    g_natives = saved_;
    player_.reset();
    testing::internal::GetCapturedStdout();
  }
  // Counts log entries that begin with "start"; rfind with position 0 tests the prefix only, and
  // each match adds 1.
  int starts() const {
    int n = 0;
    for (const std::string& call : device_.calls) n += call.rfind("start", 0) == 0;
    return n;
  }

  // Declared before player_, so it is destroyed after it: the player still calls the device while
  // shutting down. Eight sources leave room for these tests to play without a takeover.
  FakeDevice device_{8};
  std::unique_ptr<SoundPlayer> player_;
  HostNatives saved_;
};

TEST_F(NativeSoundTest, HitSoundPlaysOncePerFrame) {
  native_play_hit_sound();
  native_play_hit_sound();
  native_play_hit_sound();
  EXPECT_EQ(starts(), 1);
  natives_end_update();
  native_play_hit_sound();
  EXPECT_EQ(starts(), 2);
  // The last two log entries are an attach and a start. Source 100 is still marked as playing, so
  // the second hit sound goes to 101 with buffer 12.
  EXPECT_EQ(device_.calls[device_.calls.size() - 2], "attach 101 12");
}

TEST_F(NativeSoundTest, ShotAndComboPlayEveryTime) {
  native_play_shot_sound();
  native_play_shot_sound();
  native_play_combo_sound();
  EXPECT_EQ(starts(), 3);
  EXPECT_EQ(device_.calls[0], "attach 100 11");
  // Each play logs two entries, attach and start, so the third sound's attach is at index 4.
  EXPECT_EQ(device_.calls[4], "attach 102 13");
}

TEST_F(NativeSoundTest, UnloadedSoundsAndAMissingPlayerPlayNothing) {
  g_natives.shotBuffer = 0;
  native_play_shot_sound();
  // The combo and hit buffers are still non-zero here, so it is the null player alone that must
  // keep them silent.
  g_natives.sound = nullptr;
  native_play_combo_sound();
  native_play_hit_sound();
  EXPECT_EQ(starts(), 0);
}

}  // namespace
