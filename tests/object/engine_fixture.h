// Test support: an allocator that counts every block and can be told to
// fail, and a fixture that starts the engine on it and checks at teardown
// that every byte and every block came back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "kelo/lib/platform.h"
#include "kelo/object/engine.h"

namespace kelo::test {

class CountingAllocator : public AllocatorLib {
 public:
  void* malloc(uint32_t size) override {
    ++malloc_calls;
    calls.push_back('m');
    if (fail_next > 0) {
      --fail_next;
      return nullptr;
    }
    void* block = std::malloc(size ? size : 1);
    ++live_blocks;
    live_bytes += size;
    return block;
  }
  void free(void* block, uint32_t size) override {
    if (!block) return;
    calls.push_back('f');
    --live_blocks;
    live_bytes -= size;
    std::free(block);
  }
  void out_of_memory() override {
    ++oom_calls;
    calls.push_back('o');
  }

  int64_t live_blocks = 0;
  int64_t live_bytes = 0;
  int malloc_calls = 0;
  int oom_calls = 0;
  int fail_next = 0;  // this many mallocs answer null
  std::vector<char> calls;
};

// Starts the engine on a counting allocator; tears it down in TearDown and
// expects every block and byte back.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartupConfig config;
    config.allocator = &allocator;
    initialize_engine(config);
  }
  void TearDown() override {
    uninitialize_engine();
    EXPECT_EQ(allocator.live_blocks, 0) << "blocks not given back";
    EXPECT_EQ(allocator.live_bytes, 0) << "bytes not given back";
  }

  CountingAllocator allocator;
};

}  // namespace kelo::test
