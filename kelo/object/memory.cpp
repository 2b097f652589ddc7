// Engine memory: the allocation entry points with their out-of-memory
// escalation, the small-object pool and the growth of the plain vectors.
#include "kelo/object/memory.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "kelo/lib/platform.h"
#include "kelo/object/object.h"

namespace kelo {

EngineMemory* g_memory = nullptr;

// The header at the start of every page a size class uses.  A page that sits
// free in its chunk keeps only `next`, which links the chunk's free pages.
struct PoolPage {
  void* first_free;
  uint32_t free_count;
  PoolPage* next;
  PoolPage* prev;
  PoolChunk* chunk;
};

// The trailer behind the 16 pages of a chunk.
struct PoolChunk {
  PoolPage* first_free_page;
  uint32_t free_pages;
  PoolChunk* next;
  PoolChunk* prev;
};

static_assert(sizeof(PoolChunk) == 4 * sizeof(void*), "the trailer is four words");
static_assert(POOL_CLASSES * 8 == POOL_LIMIT + 8, "the last class serves the largest pooled request");

namespace {

constexpr size_t PAGE_PAYLOAD = POOL_PAGE_SIZE - sizeof(PoolPage);
constexpr size_t CHUNK_PAGES_BYTES = POOL_PAGE_SIZE * POOL_PAGES_PER_CHUNK;

inline PoolPage* page_of(void* block) {
  return reinterpret_cast<PoolPage*>(reinterpret_cast<uintptr_t>(block) &
                                     ~static_cast<uintptr_t>(POOL_PAGE_SIZE - 1));
}

inline uint8_t* chunk_base(PoolChunk* chunk) {
  return reinterpret_cast<uint8_t*>(chunk) - CHUNK_PAGES_BYTES;
}

// Doubly linked lists of pages and of chunks share these helpers.
template <typename T>
void push_front(T*& head, T* node) {
  node->prev = nullptr;
  node->next = head;
  if (head) head->prev = node;
  head = node;
}

template <typename T>
void unlink(T*& head, T* node) {
  if (node->prev)
    node->prev->next = node->next;
  else
    head = node->next;
  if (node->next) node->next->prev = node->prev;
  node->next = node->prev = nullptr;
}

// The process cannot go on without the memory: no caller of engine_malloc
// checks for null.  Exit status 70 is the conventional "internal software
// error"; _Exit skips the exit handlers, which could themselves allocate.
[[noreturn]] void stop_out_of_memory() {
  engine_memory().memory_error = 1;
  std::fputs("kelo: out of memory\n", stderr);
  std::fflush(stderr);
  std::_Exit(70);
}

// The retries after the allocator's first null answer: a collection, then
// the spare release and the allocator's own hook, then the process stops.
template <typename Attempt>
void* escalate(Attempt attempt) {
  memory_collect();
  if (void* block = attempt()) return block;
  memory_release_spare();
  engine_memory().allocator->out_of_memory();
  if (void* block = attempt()) return block;
  stop_out_of_memory();
}

}  // namespace

// ---------------------------------------------------------------------------
// Entry points
// ---------------------------------------------------------------------------

void* engine_malloc(size_t size) {
  EngineMemory& m = engine_memory();
  if (m.gc_stress) memory_collect();
  if (size < POOL_LIMIT) return m.pool.alloc(SmallObjectPool::class_of_size(size));
  m.bytes_in_use += static_cast<uint32_t>(size + ALLOC_OVERHEAD);
  auto attempt = [size] { return engine_memory().allocator->malloc(static_cast<uint32_t>(size)); };
  if (void* block = attempt()) return block;
  return escalate(attempt);
}

void engine_free(void* block, size_t size) {
  if (!block) return;
  EngineMemory& m = engine_memory();
  if (size < POOL_LIMIT) {
    m.pool.free_block(SmallObjectPool::class_of_size(size), block);
    return;
  }
  m.bytes_in_use -= static_cast<uint32_t>(size + ALLOC_OVERHEAD);
  m.allocator->free(block, static_cast<uint32_t>(size));
}

void* engine_malloc_align(size_t size, size_t alignment) {
  if (alignment <= 8) return engine_malloc(size);
  EngineMemory& m = engine_memory();
  if (m.gc_stress) memory_collect();
  m.bytes_in_use += static_cast<uint32_t>(size + ALLOC_OVERHEAD);
  auto attempt = [size, alignment] {
    return engine_memory().allocator->malloc_align(static_cast<uint32_t>(size),
                                                   static_cast<uint32_t>(alignment));
  };
  if (void* block = attempt()) return block;
  return escalate(attempt);
}

void engine_free_align(void* block, size_t size, size_t alignment) {
  if (!block) return;
  if (alignment <= 8) {
    engine_free(block, size);
    return;
  }
  EngineMemory& m = engine_memory();
  m.bytes_in_use -= static_cast<uint32_t>(size + ALLOC_OVERHEAD);
  m.allocator->free_align(block, static_cast<uint32_t>(size), static_cast<uint32_t>(alignment));
}

// ---------------------------------------------------------------------------
// SmallObjectPool
// ---------------------------------------------------------------------------

SmallObjectPool::SmallObjectPool() : chunks_free_(nullptr), chunks_full_(nullptr) {
  for (uint32_t c = 0; c < POOL_CLASSES; ++c) {
    PoolClass& k = classes_[c];
    k.free_pages = nullptr;
    k.full_pages = nullptr;
    k.spare = nullptr;
    k.words = c;
    k.blocks_per_page = static_cast<uint32_t>(PAGE_PAYLOAD / (8 * std::max<uint32_t>(c, 1)));
  }
}

void* SmallObjectPool::alloc(uint32_t size_class) {
  PoolClass& k = classes_[size_class];
  // A new chunk may run a collection (stress mode, allocator failure) that
  // gives pages back to this class, so look again after every page taken.
  while (!k.free_pages) {
    PoolPage* page = k.spare;
    if (page)
      k.spare = nullptr;
    else
      page = take_page();
    // Link the blocks in address order.  Class-0 blocks have no storage and
    // share one address, whose link word then points at itself.
    uint8_t* first = reinterpret_cast<uint8_t*>(page) + sizeof(PoolPage);
    size_t step = 8 * static_cast<size_t>(k.words);
    uint32_t n = k.blocks_per_page;
    for (uint32_t i = 0; i + 1 < n; ++i)
      *reinterpret_cast<void**>(first + i * step) = first + (i + 1) * step;
    if (step) *reinterpret_cast<void**>(first + (n - 1) * step) = nullptr;
    page->first_free = first;
    page->free_count = n;
    push_front(k.free_pages, page);
  }
  PoolPage* page = k.free_pages;
  void* block = page->first_free;
  page->first_free = *static_cast<void**>(block);
  if (--page->free_count == 0) {
    unlink(k.free_pages, page);
    push_front(k.full_pages, page);
  }
  return block;
}

void SmallObjectPool::free_block(uint32_t size_class, void* block) {
  PoolClass& k = classes_[size_class];
  PoolPage* page = page_of(block);
  *static_cast<void**>(block) = page->first_free;
  page->first_free = block;
  if (page->free_count == 0) {
    unlink(k.full_pages, page);
    push_front(k.free_pages, page);
    page->free_count = 1;
    return;
  }
  if (page->free_count + 1 < k.blocks_per_page) {
    ++page->free_count;
    return;
  }
  // Every block is free: the page leaves the class.  One such page is kept
  // as the class's spare so that an object made and dropped over and over
  // does not take and return a page each time.
  unlink(k.free_pages, page);
  page->free_count = k.blocks_per_page;
  if (!k.spare)
    k.spare = page;
  else
    return_page(page);
}

PoolPage* SmallObjectPool::take_page() {
  if (!chunks_free_) new_chunk();
  PoolChunk* chunk = chunks_free_;
  PoolPage* page = chunk->first_free_page;
  chunk->first_free_page = page->next;
  if (--chunk->free_pages == 0) {
    unlink(chunks_free_, chunk);
    push_front(chunks_full_, chunk);
  }
  page->chunk = chunk;
  page->next = page->prev = nullptr;
  return page;
}

void SmallObjectPool::return_page(PoolPage* page) {
  PoolChunk* chunk = page->chunk;
  page->next = chunk->first_free_page;
  chunk->first_free_page = page;
  if (chunk->free_pages == 0) {
    unlink(chunks_full_, chunk);
    push_front(chunks_free_, chunk);
    chunk->free_pages = 1;
  } else if (chunk->free_pages + 1 == POOL_PAGES_PER_CHUNK) {
    // All pages are back: the chunk goes at once.
    unlink(chunks_free_, chunk);
    engine_free_align(chunk_base(chunk), chunk_bytes(), POOL_PAGE_SIZE);
  } else {
    ++chunk->free_pages;
  }
}

void SmallObjectPool::new_chunk() {
  auto* base = static_cast<uint8_t*>(engine_malloc_align(chunk_bytes(), POOL_PAGE_SIZE));
  auto* chunk = new (base + CHUNK_PAGES_BYTES) PoolChunk{};
  for (size_t i = 0; i < POOL_PAGES_PER_CHUNK; ++i) {
    auto* page = reinterpret_cast<PoolPage*>(base + i * POOL_PAGE_SIZE);
    page->next = i + 1 < POOL_PAGES_PER_CHUNK
                     ? reinterpret_cast<PoolPage*>(base + (i + 1) * POOL_PAGE_SIZE)
                     : nullptr;
  }
  chunk->first_free_page = reinterpret_cast<PoolPage*>(base);
  chunk->free_pages = POOL_PAGES_PER_CHUNK;
  push_front(chunks_free_, chunk);
}

void SmallObjectPool::release_pages() {
  for (PoolClass& k : classes_) {
    for (PoolPage** list : {&k.free_pages, &k.full_pages}) {
      PoolPage* page = *list;
      *list = nullptr;
      while (page) {
        PoolPage* next = page->next;
        return_page(page);
        page = next;
      }
    }
    if (PoolPage* spare = k.spare) {
      k.spare = nullptr;
      return_page(spare);
    }
  }
}

void SmallObjectPool::release_chunks() {
  for (PoolChunk** list : {&chunks_free_, &chunks_full_}) {
    PoolChunk* chunk = *list;
    *list = nullptr;
    while (chunk) {
      PoolChunk* next = chunk->next;
      engine_free_align(chunk_base(chunk), chunk_bytes(), POOL_PAGE_SIZE);
      chunk = next;
    }
  }
}

uint32_t SmallObjectPool::chunk_count() const {
  uint32_t n = 0;
  for (PoolChunk* c = chunks_free_; c; c = c->next) ++n;
  for (PoolChunk* c = chunks_full_; c; c = c->next) ++n;
  return n;
}

// ---------------------------------------------------------------------------
// ValueVector and PodVector
// ---------------------------------------------------------------------------

void ValueVector::reserve_more(uint32_t n) {
  if (size + n <= capacity) return;
  uint32_t new_capacity = grown_capacity(capacity, size, n);
  Any* block = static_cast<Any*>(engine_malloc(new_capacity * sizeof(Any)));
  // The live elements move with their references; the new slots are
  // undefined, which holds nothing counted.
  if (size) std::memcpy(static_cast<void*>(block), data, size * sizeof(Any));
  for (uint32_t i = size; i < new_capacity; ++i) new (block + i) Any(TAG_UNDEFINED, 0);
  engine_free(data, capacity * sizeof(Any));
  data = block;
  capacity = new_capacity;
}

// Slots at and beyond size hold nothing counted, so the pushed value is
// constructed in place.  A value that lives in this vector is copied before
// the storage moves.
void ValueVector::push(const Any& v) {
  if (size == capacity) {
    Any copy(v);
    reserve_more(1);
    new (data + size) Any(std::move(copy));
  } else {
    new (data + size) Any(v);
  }
  ++size;
}

void ValueVector::push(Any&& v) {
  Any moved(std::move(v));
  if (size == capacity) reserve_more(1);
  new (data + size) Any(std::move(moved));
  ++size;
}

void ValueVector::destroy() {
  Any* old = data;
  uint32_t old_size = size;
  uint32_t old_capacity = capacity;
  data = nullptr;
  size = capacity = 0;
  for (uint32_t i = 0; i < old_size; ++i) old[i].clear();
  engine_free(old, old_capacity * sizeof(Any));
}

void ValueVector::drop() {
  engine_free(data, capacity * sizeof(Any));
  data = nullptr;
  size = capacity = 0;
}

void ValueVector::visit(int32_t delta) const {
  for (uint32_t i = 0; i < size; ++i) visit_value(data[i], delta);
}

void PodVector::reserve_more(uint32_t n, uint32_t element_size) {
  if (size + n <= capacity) return;
  uint32_t new_capacity = grown_capacity(capacity, size, n);
  auto* block = static_cast<uint8_t*>(engine_malloc(size_t{new_capacity} * element_size));
  if (size) std::memcpy(block, data, size_t{size} * element_size);
  std::memset(block + size_t{size} * element_size, 0,
              size_t{new_capacity - size} * element_size);
  engine_free(data, size_t{capacity} * element_size);
  data = block;
  capacity = new_capacity;
}

void PodVector::destroy(uint32_t element_size) {
  engine_free(data, size_t{capacity} * element_size);
  data = nullptr;
  size = capacity = 0;
}

}  // namespace kelo
