// Test support for engine memory without an engine: a fixture that points
// the engine's memory at a state of its own on a counting allocator, and a
// stand-in heap object whose count shows what a container holds.
#pragma once

#include <gtest/gtest.h>

#include "kelo/object/memory.h"
#include "kelo/object/object.h"
#include "tests/object/engine_fixture.h"

namespace kelo::test {

// Bytes in use that one pool chunk counts.
constexpr uint32_t CHUNK_IN_USE = SmallObjectPool::chunk_bytes() + ALLOC_OVERHEAD;

class MemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    memory_.allocator = &allocator_;
    saved_ = g_memory;
    g_memory = &memory_;
  }
  // Unless a test leaves blocks on purpose, no size class may still hold a
  // page in use: that would be a block nobody gave back.  Then the pool is
  // torn down and every byte must be back with the allocator.
  void TearDown() override {
    if (expect_idle_pool_) {
      for (uint32_t c = 0; c < POOL_CLASSES; ++c) {
        EXPECT_EQ(pool().size_class(c).free_pages, nullptr) << "class " << c;
        EXPECT_EQ(pool().size_class(c).full_pages, nullptr) << "class " << c;
      }
    }
    pool().release_pages();
    pool().release_chunks();
    EXPECT_EQ(pool().chunk_count(), 0u);
    EXPECT_EQ(memory_.bytes_in_use, 0u);
    EXPECT_EQ(allocator_.live_blocks, 0);
    EXPECT_EQ(allocator_.live_bytes, 0);
    g_memory = saved_;
  }

  SmallObjectPool& pool() { return memory_.pool; }

  CountingAllocator allocator_;
  EngineMemory memory_;
  EngineMemory* saved_ = nullptr;
  bool expect_idle_pool_ = true;
};

// A heap object stand-in.  The test holds one reference of its own, so the
// count never reaches zero and count - 1 is what the containers hold.
struct FakeObject : RefCountingBase {
  FakeObject() {
    init_header(TAG_ARRAY, nullptr);
    count = 1;
  }
  // The header's own type word is a counted tag; it must not release
  // itself when the stand-in goes out of scope.
  ~FakeObject() { type = TAG_NULL; }
  uint32_t held() const { return count - 1; }
};

}  // namespace kelo::test
