// The host's engine set-up: the engine runs on its libraries with the
// message templates installed, and stopping it gives every byte back.
#include <string>

#include "kelo/lib/setup.h"
#include "kelo/lib/std_stream.h"
#include "kelo/object/engine.h"
#include "kelo/object/intern.h"
#include "kelo/object/map.h"
#include "kelo/object/messages.h"
#include "kelo/object/string.h"
#include "tests/object/engine_fixture.h"

namespace kelo {
namespace {

TEST(EngineSetupTest, StartsOnItsLibrariesWithTheTemplatesAndStopsCleanly) {
  test::CountingAllocator allocator;
  EngineSetup setup;
  EXPECT_FALSE(setup.running());
  for (int round = 0; round < 2; ++round) {  // a stopped engine starts again
    SCOPED_TRACE(round);
    setup.start(&allocator);
    ASSERT_TRUE(setup.running());
    ASSERT_NE(g_engine, nullptr);
    EXPECT_EQ(engine().allocator, &allocator);
    EXPECT_EQ(engine().ch_code, &setup.ch_code);
    EXPECT_EQ(engine().thread, &setup.thread);
    EXPECT_EQ(engine().std_stream, &setup.std_stream);
    EXPECT_EQ(engine().filesystem, &setup.filesystem);

    Map* map = static_cast<Map*>(engine().text_map.object);
    EXPECT_EQ(map->size(), static_cast<int32_t>(MESSAGE_TEMPLATE_COUNT));
    const Any* text = map->op_at(intern_cstr("KRE1032"));
    ASSERT_TRUE(text && is_string(*text));
    EXPECT_STREQ(string_chars(*text), message_template("KRE1032"));

    // The engine lock's mutex is a real one from the thread library.
    EXPECT_NE(static_cast<Mutex*>(engine().lock.mutex.object)->handle, nullptr);

    setup.start(&allocator);  // a running engine is left alone
    setup.stop();
    EXPECT_FALSE(setup.running());
    EXPECT_EQ(g_engine, nullptr);
    EXPECT_EQ(allocator.live_blocks, 0);
    EXPECT_EQ(allocator.live_bytes, 0);
    setup.stop();
  }
}

TEST(EngineSetupTest, StandardStreamsReachTheProcessStreams) {
  test::CountingAllocator allocator;
  EngineSetup setup;
  setup.start(&allocator);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(to_stream(engine().std_out)->write("to out\n", 7), 7u);
  EXPECT_EQ(to_stream(engine().std_err)->write("to err\n", 7), 7u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "to err\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "to out\n");
  setup.stop();
}

TEST(EngineSetupTest, DestroyingTheSetUpStopsARunningEngine) {
  test::CountingAllocator allocator;
  {
    EngineSetup setup;
    setup.start(&allocator);
    ASSERT_NE(g_engine, nullptr);
  }
  EXPECT_EQ(g_engine, nullptr);
  EXPECT_EQ(allocator.live_blocks, 0);
  EXPECT_EQ(allocator.live_bytes, 0);
}

}  // namespace
}  // namespace kelo
