// The out-of-memory escalation of the running engine: a failed request is
// retried after a collection, then after the spare release and the
// allocator's hook.
#include <string>

#include "tests/object/engine_fixture.h"

#include "kelo/object/array.h"
#include "kelo/object/collector.h"

namespace kelo {
namespace {

using EngineMemoryEscalation = test::EngineTest;

// A ring of two arrays whose element storage is large enough to come from
// the allocator, so that freeing it shows in the allocator's record.
void make_garbage_ring() {
  Any a = new_array();
  Any b = new_array();
  for (int i = 0; i < 40; ++i) {
    array_push(static_cast<Array*>(a.object), make_int(i));
    array_push(static_cast<Array*>(b.object), make_int(i));
  }
  array_push(static_cast<Array*>(a.object), b);
  array_push(static_cast<Array*>(b.object), a);
}

std::string calls_since(const std::vector<char>& calls, size_t from) {
  return std::string(calls.begin() + from, calls.end());
}

TEST_F(EngineMemoryEscalation, FirstFailureCollectsAndRetries) {
  make_garbage_ring();
  allocator.fail_next = 1;
  size_t mark = allocator.calls.size();
  void* block = engine_malloc(1000);
  ASSERT_NE(block, nullptr);
  // Failed request, the two element blocks of the ring freed by the
  // collection, then the successful retry.
  EXPECT_EQ(calls_since(allocator.calls, mark), "mffm");
  EXPECT_EQ(allocator.oom_calls, 0);
  engine_free(block, 1000);
}

TEST_F(EngineMemoryEscalation, SecondFailureReleasesSpareThenCallsHook) {
  // Grow the collector's list by a block, then let the objects die, so that
  // the spare release has a block to give back.
  {
    Any keep = new_array();
    for (uint32_t i = 0; i < COLLECTOR_BLOCK + 10; ++i)
      array_push(static_cast<Array*>(keep.object), new_array());
  }
  collector().collect();
  make_garbage_ring();
  allocator.fail_next = 2;
  size_t mark = allocator.calls.size();
  void* block = engine_malloc(1000);
  ASSERT_NE(block, nullptr);
  // Failed request; the collection frees the ring; failed retry; the spare
  // release frees the unused list block; the hook; the last retry.
  EXPECT_EQ(calls_since(allocator.calls, mark), "mffmfom");
  EXPECT_EQ(allocator.oom_calls, 1);
  engine_free(block, 1000);
}

}  // namespace
}  // namespace kelo
