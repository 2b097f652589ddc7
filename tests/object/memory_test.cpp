// Engine memory: the size classes of the pool, pages and chunks coming and
// going, the out-of-memory escalation and the growth of plain vectors.
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/object/memory_fixture.h"

namespace kelo {
namespace {

using test::CHUNK_IN_USE;
using test::FakeObject;
using test::MemoryTest;

uintptr_t page_address(const void* block) {
  return reinterpret_cast<uintptr_t>(block) & ~uintptr_t{POOL_PAGE_SIZE - 1};
}

// ---------------------------------------------------------------------------
// Size classes
// ---------------------------------------------------------------------------

TEST_F(MemoryTest, SizeClassesStepByEightBytes) {
  struct Case {
    size_t size;
    uint32_t size_class;
    uint32_t blocks_per_page;
  };
  const Case cases[] = {
      {0, 0, 123}, {1, 1, 123}, {8, 1, 123}, {9, 2, 61}, {17, 3, 41}, {247, 31, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(SmallObjectPool::class_of_size(c.size), c.size_class);
    EXPECT_EQ(pool().size_class(c.size_class).words, c.size_class);
    EXPECT_EQ(pool().size_class(c.size_class).blocks_per_page, c.blocks_per_page);
  }
}

TEST_F(MemoryTest, LargestPooledRequestAndSmallestAllocatorRequest) {
  void* pooled = engine_malloc(247);
  // Only the chunk reached the allocator, with room for its alignment.
  ASSERT_EQ(allocator_.malloc_calls, 1);
  EXPECT_EQ(allocator_.live_bytes, int64_t{SmallObjectPool::chunk_bytes() + POOL_PAGE_SIZE});
  EXPECT_EQ(memory_.bytes_in_use, CHUNK_IN_USE);

  void* large = engine_malloc(248);
  EXPECT_EQ(allocator_.malloc_calls, 2);
  EXPECT_EQ(memory_.bytes_in_use, CHUNK_IN_USE + 264);

  engine_free(large, 248);
  EXPECT_EQ(memory_.bytes_in_use, CHUNK_IN_USE);
  engine_free(pooled, 247);
  engine_free(nullptr, 1000);
  EXPECT_EQ(memory_.bytes_in_use, CHUNK_IN_USE);  // the page stays as the spare
}

TEST_F(MemoryTest, ClassThirtyOneHoldsThreeBlocksAPage) {
  void* b[4];
  for (void*& p : b) {
    p = engine_malloc(247);
    std::memset(p, 0xAB, 248);
  }
  EXPECT_EQ(page_address(b[0]), page_address(b[1]));
  EXPECT_EQ(page_address(b[0]), page_address(b[2]));
  EXPECT_NE(page_address(b[0]), page_address(b[3]));
  for (void* p : b) {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
    EXPECT_GE(reinterpret_cast<uintptr_t>(p) - page_address(p), 40u) << "clear of the header";
    EXPECT_LE(reinterpret_cast<uintptr_t>(p) + 248 - page_address(p), POOL_PAGE_SIZE);
  }
  for (void* p : b) engine_free(p, 247);
}

TEST_F(MemoryTest, ZeroByteBlocksShareOneAddress) {
  std::vector<void*> blocks;
  for (int i = 0; i < 124; ++i) blocks.push_back(engine_malloc(0));
  for (int i = 1; i < 123; ++i) EXPECT_EQ(blocks[i], blocks[0]);
  EXPECT_NE(page_address(blocks[123]), page_address(blocks[0]));
  for (void* p : blocks) engine_free(p, 0);
}

// ---------------------------------------------------------------------------
// Pages and chunks
// ---------------------------------------------------------------------------

// Allocates `pages` full pages of class 31 (three blocks each).
std::vector<std::vector<void*>> fill_pages(int pages) {
  std::vector<std::vector<void*>> out(pages);
  for (auto& page : out)
    for (int i = 0; i < 3; ++i) page.push_back(engine_malloc(247));
  return out;
}

void free_page(const std::vector<void*>& blocks) {
  for (void* p : blocks) engine_free(p, 247);
}

TEST_F(MemoryTest, OneEmptyPageStaysAsTheSpareAndTheNextGoesBack) {
  const PoolClass& k = pool().size_class(31);
  auto pages = fill_pages(2);
  uintptr_t first = page_address(pages[0][0]);
  uintptr_t second = page_address(pages[1][0]);

  free_page(pages[0]);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(k.spare), first);
  free_page(pages[1]);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(k.spare), first) << "one spare per class";
  EXPECT_EQ(k.free_pages, nullptr);
  EXPECT_EQ(k.full_pages, nullptr);

  // The second page went back to its chunk: another class takes it next.
  void* other = engine_malloc(100);
  EXPECT_EQ(page_address(other), second);
  // The class itself takes its spare again before asking its chunk.
  void* again = engine_malloc(247);
  EXPECT_EQ(page_address(again), first);
  EXPECT_EQ(k.spare, nullptr);
  engine_free(other, 100);
  engine_free(again, 247);
  EXPECT_EQ(pool().chunk_count(), 1u);
  EXPECT_EQ(memory_.bytes_in_use, CHUNK_IN_USE);
}

TEST_F(MemoryTest, ChunkIsFreedWhenItsLastPageComesBack) {
  auto pages = fill_pages(17);  // a full chunk, then one page of a second
  ASSERT_EQ(pool().chunk_count(), 2u);
  EXPECT_EQ(memory_.bytes_in_use, 2 * CHUNK_IN_USE);
  EXPECT_EQ(allocator_.live_blocks, 2);

  free_page(pages[0]);  // becomes the spare: the first chunk cannot go
  for (int i = 1; i < 16; ++i) free_page(pages[i]);
  EXPECT_EQ(pool().chunk_count(), 2u);

  free_page(pages[16]);  // the second chunk's only page
  EXPECT_EQ(pool().chunk_count(), 1u);
  EXPECT_EQ(memory_.bytes_in_use, CHUNK_IN_USE);
  EXPECT_EQ(allocator_.live_blocks, 1);
}

TEST_F(MemoryTest, FullChunkServesAgainOnceAPageReturns) {
  auto pages = fill_pages(16);
  ASSERT_EQ(pool().chunk_count(), 1u);
  free_page(pages[3]);  // the spare
  free_page(pages[7]);  // back to the full chunk
  void* other = engine_malloc(16);
  EXPECT_EQ(page_address(other), page_address(pages[7][0]));
  EXPECT_EQ(pool().chunk_count(), 1u) << "no new chunk while one has a free page";
  engine_free(other, 16);
  for (int i = 0; i < 16; ++i)
    if (i != 3 && i != 7) free_page(pages[i]);
}

// Random traffic over every class and some large sizes, each block filled
// with its own byte so that overlapping blocks show.  Half the blocks stay
// live: teardown must give every byte back anyway.
TEST_F(MemoryTest, RandomTrafficKeepsBlocksApartAndTeardownReturnsAll) {
  expect_idle_pool_ = false;
  std::mt19937 rng(12345);
  struct Live {
    size_t size;
    uint8_t fill;
  };
  std::map<uint8_t*, Live> live;
  uint32_t large_in_use = 0;
  auto check_and_free = [&](std::map<uint8_t*, Live>::iterator it) {
    for (size_t i = 0; i < it->second.size; ++i)
      ASSERT_EQ(it->first[i], it->second.fill) << "block overwritten";
    if (it->second.size >= POOL_LIMIT) large_in_use -= it->second.size + ALLOC_OVERHEAD;
    engine_free(it->first, it->second.size);
    live.erase(it);
  };
  for (int step = 0; step < 20000; ++step) {
    if (live.empty() || rng() % 100 < 55) {
      size_t size = rng() % 8 == 0 ? 248 + rng() % 200 : 1 + rng() % 247;
      auto* p = static_cast<uint8_t*>(engine_malloc(size));
      uint8_t fill = static_cast<uint8_t>(rng());
      std::memset(p, fill, size);
      ASSERT_TRUE(live.emplace(p, Live{size, fill}).second) << "block handed out twice";
      if (size >= POOL_LIMIT) large_in_use += size + ALLOC_OVERHEAD;
    } else {
      auto it = live.begin();
      std::advance(it, rng() % live.size());
      check_and_free(it);
    }
  }
  EXPECT_EQ(memory_.bytes_in_use, pool().chunk_count() * CHUNK_IN_USE + large_in_use);
  // Give back the large blocks only; the pooled ones go with the pool.
  for (auto it = live.begin(); it != live.end();) {
    auto next = std::next(it);
    if (it->second.size >= POOL_LIMIT) check_and_free(it);
    it = next;
  }
}

// ---------------------------------------------------------------------------
// Out-of-memory escalation
// ---------------------------------------------------------------------------

// Each null answer of the allocator leads to the next step: a collection and
// a retry, then the spare release, the allocator's hook and a last retry.
// The collector hooks do nothing without an engine, so the allocator's calls
// show the order.
TEST_F(MemoryTest, EscalationRetriesThenCallsTheHookOnce) {
  struct Case {
    int failures;
    std::string calls;
  };
  const Case cases[] = {{0, "m"}, {1, "mm"}, {2, "mmom"}};
  for (bool aligned : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.failures) + (aligned ? " aligned" : ""));
      allocator_.calls.clear();
      allocator_.fail_next = c.failures;
      void* p = aligned ? engine_malloc_align(1000, 64) : engine_malloc(1000);
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(std::string(allocator_.calls.begin(), allocator_.calls.end()), c.calls);
      EXPECT_EQ(memory_.bytes_in_use, 1016u) << "counted once, before the first attempt";
      EXPECT_EQ(memory_.memory_error, 0);
      if (aligned) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
        engine_free_align(p, 1000, 64);
      } else {
        engine_free(p, 1000);
      }
      EXPECT_EQ(memory_.bytes_in_use, 0u);
    }
  }
}

TEST_F(MemoryTest, PoolRequestEscalatesThroughItsChunk) {
  allocator_.fail_next = 2;
  void* p = engine_malloc(24);
  EXPECT_EQ(std::string(allocator_.calls.begin(), allocator_.calls.end()), "mmom");
  engine_free(p, 24);
}

TEST_F(MemoryTest, SmallAlignmentIsAPlainRequest) {
  void* p = engine_malloc_align(16, 8);
  EXPECT_EQ(allocator_.malloc_calls, 1);  // the chunk only
  engine_free_align(p, 16, 8);
  engine_free_align(nullptr, 5000, 64);
}

using MemoryDeathTest = MemoryTest;

TEST_F(MemoryDeathTest, ThirdFailureStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        allocator_.fail_next = 3;
        engine_malloc(1000);
      },
      ::testing::ExitedWithCode(70), "kelo: out of memory");
}

// ---------------------------------------------------------------------------
// ValueVector and PodVector
// ---------------------------------------------------------------------------

TEST_F(MemoryTest, ValueVectorGrowsExactlyFromEmptyThenByTheRule) {
  FakeObject a;
  ValueVector v;
  v.reserve_more(5);
  EXPECT_EQ(v.capacity, 5u);
  EXPECT_EQ(v.size, 0u);
  for (int i = 0; i < 4; ++i) v.push(make_int(i));
  v.push(a.value());  // adopted by the rvalue push
  EXPECT_EQ(a.held(), 1u);
  EXPECT_EQ(v.capacity, 5u);

  // Full: pushing an element of the vector itself grows it to
  // 5 / 2 + 5 + 1 + 2 and keeps the value right.
  v.push(v.data[4]);
  EXPECT_EQ(v.capacity, 10u);
  EXPECT_EQ(v.size, 6u);
  EXPECT_EQ(a.held(), 2u);
  EXPECT_EQ(v.data[5].object, &a);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(Any::raw_eq(v.data[i], make_int(i)));
  for (uint32_t i = 6; i < 10; ++i) EXPECT_TRUE(v.data[i].is_undefined());

  int32_t before = static_cast<int32_t>(a.count);
  v.visit(-1);
  EXPECT_EQ(static_cast<int32_t>(a.count), before - 2);
  v.visit(1);

  v.destroy();
  EXPECT_EQ(a.held(), 0u);
  EXPECT_EQ(v.data, nullptr);
  EXPECT_EQ(v.capacity, 0u);
}

TEST_F(MemoryTest, PodVectorGrowsByTheSameRuleAndZeroesNewBytes) {
  PodVector v;
  v.reserve_more(3, 12);
  ASSERT_EQ(v.capacity, 3u);
  std::memset(v.data, 0x5A, 36);
  v.size = 3;
  v.reserve_more(1, 12);
  EXPECT_EQ(v.capacity, 3u / 2 + 3 + 1 + 2);
  for (int i = 0; i < 36; ++i) EXPECT_EQ(v.data[i], 0x5A);
  for (int i = 36; i < 84; ++i) EXPECT_EQ(v.data[i], 0);
  v.reserve_more(1, 12);  // fits: nothing moves
  EXPECT_EQ(v.capacity, 7u);
  v.destroy(12);
  EXPECT_EQ(v.data, nullptr);
}

}  // namespace
}  // namespace kelo
