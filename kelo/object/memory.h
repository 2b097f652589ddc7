// Engine memory.  Small blocks come from size-class pools carved out of
// 1024-byte pages held in chunks of 16 pages; larger ones go to the
// configured allocator.  A failing allocator triggers a collection and a
// retry, then the spare release and the allocator's hook and a last retry.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kelo/object/value.h"

namespace kelo {

class AllocatorLib;

constexpr size_t POOL_LIMIT = 248;          // requests below this are pooled
constexpr size_t POOL_CLASSES = 32;         // size classes in steps of 8 bytes
constexpr size_t POOL_PAGE_SIZE = 1024;
constexpr size_t POOL_PAGES_PER_CHUNK = 16;
constexpr size_t ALLOC_OVERHEAD = 16;       // bytes counted on top of each request

struct PoolPage;
struct PoolChunk;

// One size class: pages with free blocks, full pages, and one spare empty
// page kept so that taking and dropping a single object does not take and
// give back a whole page each time.
struct PoolClass {
  PoolPage* free_pages;
  PoolPage* full_pages;
  PoolPage* spare;
  uint32_t words;            // block size in 8-byte words (= class index)
  uint32_t blocks_per_page;
};

class SmallObjectPool {
 public:
  SmallObjectPool();
  void* alloc(uint32_t size_class);
  void free_block(uint32_t size_class, void* block);
  // Teardown: every class gives back its pages, then the chunks are freed.
  void release_pages();
  void release_chunks();

  static uint32_t class_of_size(size_t size) { return static_cast<uint32_t>((size + 7) / 8); }
  const PoolClass& size_class(uint32_t c) const { return classes_[c]; }
  // Number of chunks held (tests and statistics).
  uint32_t chunk_count() const;

  // 16 pages followed by the chunk trailer of four words.
  static constexpr size_t chunk_bytes() {
    return POOL_PAGE_SIZE * POOL_PAGES_PER_CHUNK + 4 * sizeof(void*);
  }

 private:
  PoolPage* take_page();
  void return_page(PoolPage* page);
  void new_chunk();

  PoolChunk* chunks_free_;  // chunks that still have a page to give
  PoolChunk* chunks_full_;  // chunks whose pages are all in use
  PoolClass classes_[POOL_CLASSES];
};

// Memory state of one engine: the allocator, the bytes in use and the flags
// that steer the out-of-memory escalation.
struct EngineMemory {
  AllocatorLib* allocator = nullptr;
  uint32_t bytes_in_use = 0;
  uint8_t gc_stress = 0;
  uint8_t memory_error = 0;
  SmallObjectPool pool;
};

// The memory state in use: the running engine's (tests may point it at a
// state of their own).
extern EngineMemory* g_memory;
inline EngineMemory& engine_memory() { return *g_memory; }

// Hooks of the out-of-memory escalation and of the stress mode; they do
// nothing while no engine runs.
void memory_collect();
void memory_release_spare();

void* engine_malloc(size_t size);
void engine_free(void* block, size_t size);
void* engine_malloc_align(size_t size, size_t alignment);
void engine_free_align(void* block, size_t size, size_t alignment);

// Growth of value vectors and stacks: exactly n from empty, else
// capacity / 2 + size + n + 2.
inline uint32_t grown_capacity(uint32_t capacity, uint32_t size, uint32_t n) {
  return capacity == 0 ? n : capacity / 2 + size + n + 2;
}

// A vector of values {data, size, capacity}; new elements are undefined.
struct ValueVector {
  Any* data = nullptr;
  uint32_t size = 0;
  uint32_t capacity = 0;

  // Makes room for n more elements (size unchanged).
  void reserve_more(uint32_t n);
  void push(const Any& v);
  void push(Any&& v);
  // Releases every element and frees the storage.
  void destroy();
  // Frees the storage without releasing the elements.
  void drop();
  void visit(int32_t delta) const;
};

// A vector of plain records of a fixed element size.
struct PodVector {
  uint8_t* data = nullptr;
  uint32_t size = 0;
  uint32_t capacity = 0;

  void reserve_more(uint32_t n, uint32_t element_size);
  void destroy(uint32_t element_size);
};

}  // namespace kelo
