// Object release and the cycle collector.
//
// Release.  When a count falls to 0 the object is released: its finalizer
// runs (and may revive it), it is flagged destroyed, it lets go of what it
// holds, and its memory is freed at once (strings) or by the collector's
// next sweep (every other kind).  Letting go of what it holds can drop
// further counts to 0; those releases are not run inside the first one but
// queued, and the outermost release runs the queue until it is empty.  So a
// chain of any length is released in constant native stack, and no
// finalizer ever runs while another object is half way through its
// destruction.
//
// Collection.  Every object of a collected kind is listed in blocks of 512
// pointers.  A sweep frees listed objects that are destroyed or never were
// referenced; a full collection finds the cycles nothing outside references
// by trial deletion (see partition) and tears them down.
#include "kelo/object/collector.h"

#include <algorithm>
#include <cstring>

#include "kelo/object/engine.h"
#include "kelo/object/lookup.h"
#include "kelo/object/registration.h"
#include "kelo/vm/machine.h"

namespace kelo {

namespace {

// A stack of object pointers that starts in a fixed buffer and spills into
// engine memory when it outgrows it.  No collection may run while a spill
// block is taken: the stack belongs to a release or a collection in
// progress, whose objects a nested collection must not touch.
class PointerStack {
 public:
  constexpr PointerStack(RefCountingBase** buffer, uint32_t n)
      : buffer_(buffer), data_(buffer), size_(0), capacity_(n), buffer_capacity_(n) {}
  PointerStack(const PointerStack&) = delete;
  PointerStack& operator=(const PointerStack&) = delete;

  bool empty() const { return size_ == 0; }
  uint32_t size() const { return size_; }
  void push(RefCountingBase* object) {
    if (size_ == capacity_) grow();
    data_[size_++] = object;
  }
  RefCountingBase* pop() { return data_[--size_]; }
  void reverse_from(uint32_t from) { std::reverse(data_ + from, data_ + size_); }
  // Gives back the spill block once the stack is empty.
  void reset() {
    if (data_ != buffer_) engine_free(data_, size_t{capacity_} * sizeof(RefCountingBase*));
    data_ = buffer_;
    capacity_ = buffer_capacity_;
    size_ = 0;
  }

 private:
  void grow() {
    uint32_t capacity = capacity_ * 2;
    if (g_engine) g_engine->collector.disable();
    auto** block =
        static_cast<RefCountingBase**>(engine_malloc(size_t{capacity} * sizeof(RefCountingBase*)));
    if (g_engine) g_engine->collector.enable();
    std::memcpy(block, data_, size_t{size_} * sizeof(RefCountingBase*));
    if (data_ != buffer_) engine_free(data_, size_t{capacity_} * sizeof(RefCountingBase*));
    data_ = block;
    capacity_ = capacity;
  }

  RefCountingBase** buffer_;
  RefCountingBase** data_;
  uint32_t size_;
  uint32_t capacity_;
  uint32_t buffer_capacity_;
};

// The releases waiting behind the one that is running, and how many drains
// are running (a release inside a collection inside a release nests one).
// An object is queued at most once: FLAG_RELEASE_QUEUED says it is queued.
RefCountingBase* g_release_slots[64];
constinit PointerStack g_release_queue(g_release_slots, 64);
uint32_t g_release_depth = 0;

// The steps of one release, in order: finalizer with the count raised by 1
// (a count above 0 afterwards means the finalizer stored a reference and the
// object lives on), destroyed flag, the kind's destroy, the Base part, then
// the dead count for collected kinds or the memory for the others.
void release_steps(RefCountingBase* object) {
  const ClassOps* ops = object->ops;
  if (object->type & FLAG_FINALIZER) {
    ++object->count;
    ops->finalize(object);
    if (--object->count != 0 || object->destroyed()) return;
  }
  object->type |= FLAG_DESTROYED;
  uint32_t first_queued = g_release_queue.size();
  ops->destroy(object);
  if ((object->type & TAG_MASK) == TAG_BASE) static_cast<Base*>(object)->release_base();
  // The queue is taken from its top; turning round what this object let go
  // of releases it in the order it was dropped and depth first, as a
  // recursive release would.
  g_release_queue.reverse_from(first_queued);
  if (ops->collected()) {
    if (g_engine) g_engine->collector.add_dead();
  } else {
    ops->free_memory(object);
  }
}

// Runs the queued releases above base.  A queued object that was referenced
// again meanwhile lives on; its next drop releases it anew.
void drain_above(uint32_t base) {
  while (g_release_queue.size() > base) {
    RefCountingBase* object = g_release_queue.pop();
    object->type &= ~FLAG_RELEASE_QUEUED;
    if (object->count == 0 && !object->destroyed()) release_steps(object);
  }
}

// Runs fn as a drain of its own: every release it causes is finished before
// this answers, while releases queued further out stay queued.
template <typename F>
void in_release_scope(F fn) {
  uint32_t base = g_release_queue.size();
  ++g_release_depth;
  fn();
  drain_above(base);
  if (--g_release_depth == 0) g_release_queue.reset();
}

// Releases an object now, whatever its count (the collector destroys
// garbage whose members still count each other).
void release_now(RefCountingBase* object) {
  in_release_scope([object] { release_steps(object); });
}

// The candidates reached by the liveness pass of the collection running.
PointerStack* g_reached = nullptr;

}  // namespace

void release_object(RefCountingBase* object) {
  if (object->destroyed()) return;
  if (g_release_depth != 0) {
    if (!(object->type & FLAG_RELEASE_QUEUED)) {
      object->type |= FLAG_RELEASE_QUEUED;
      g_release_queue.push(object);
    }
    return;
  }
  release_now(object);
}

void collector_reached(RefCountingBase* object) {
  object->type &= ~FLAG_GC_CANDIDATE;
  if (g_reached) g_reached->push(object);
}

CycleCollector& collector() { return engine().collector; }

void register_with_collector(RefCountingBase* object) {
  if (g_engine && object->ops->collected()) g_engine->collector.register_object(object);
}

void memory_collect() {
  if (g_engine) g_engine->collector.collect();
}

void memory_release_spare() {
  if (g_engine) g_engine->collector.release_spare();
}

// ---- the list ---------------------------------------------------------------

void CycleCollector::init() {
  blocks_ = nullptr;
  cursor_ = table_end_ = table_slots_ = 0;
  checkpoint_ = count_ = capacity_ = 0;
  dead_ = 0;
  finalizers_off_ = 0;
  disable_ = 1;
  class_map_.init(5);
  reserve();
}

void CycleCollector::register_object(RefCountingBase* object) {
  if (!object->ops->collected()) return;
  if (count_ == capacity_) {
    // Sweeping the young objects is cheaper than growing when a good part of
    // the list is dead.
    if (static_cast<int64_t>(count_ / 4) < dead_) sweep_young();
    ++disable_;
    reserve();
    --disable_;
  }
  at(count_) = object;
  set_count(count_ + 1);
}

// Callers keep collections off: the block table and the new block come from
// engine memory.
void CycleCollector::reserve() {
  if (count_ < capacity_) return;
  if (table_end_ == table_slots_) {
    uint32_t slots = table_slots_ + 1;
    auto** table =
        static_cast<RefCountingBase***>(engine_malloc(slots * sizeof(RefCountingBase**)));
    if (table_end_) std::memcpy(table, blocks_, table_end_ * sizeof(RefCountingBase**));
    engine_free(blocks_, table_slots_ * sizeof(RefCountingBase**));
    blocks_ = table;
    table_slots_ = slots;
  }
  blocks_[table_end_++] =
      static_cast<RefCountingBase**>(engine_malloc(COLLECTOR_BLOCK * sizeof(RefCountingBase*)));
  capacity_ += COLLECTOR_BLOCK;
}

void CycleCollector::swap_positions(uint32_t a, uint32_t b) { std::swap(at(a), at(b)); }

uint32_t CycleCollector::close_gap(uint32_t to, uint32_t from) {
  uint32_t moved = count_ - from;
  if (to != from) {
    for (uint32_t k = 0; k < moved; ++k) at(to + k) = at(from + k);
  }
  return to + moved;
}

Any CycleCollector::object_at(uint32_t position) const {
  if (position >= count_) return Any();
  RefCountingBase* object = at(position);
  if (object->count == 0 || object->destroyed()) return Any();
  return object->value();
}

// ---- sweeping -----------------------------------------------------------------

// Walks from the last position down, so that the last object of the range,
// which fills a freed position, has always been examined already.
// Collections are off while it runs (its callers see to it): releases may
// run finalizers, which may list new objects but move none.
uint32_t CycleCollector::sweep_range(uint32_t from, uint32_t to) {
  uint32_t end = to;
  for (uint32_t i = to; i > from;) {
    --i;
    RefCountingBase* object = at(i);
    if (!object->destroyed()) {
      if (object->count != 0) continue;
      // A queued object's release is already on its way, further out.
      if (object->type & FLAG_RELEASE_QUEUED) continue;
      release_now(object);
      if (!object->destroyed()) continue;  // its finalizer revived it
    }
    object->ops->free_memory(object);
    --dead_;
    at(i) = at(end - 1);
    --end;
  }
  if (dead_ < 0) dead_ = 0;
  return close_gap(end, to);
}

void CycleCollector::sweep_young() {
  if (disable_ != 0) return;
  ++disable_;
  if (checkpoint_ > count_) checkpoint_ = count_;
  set_count(sweep_range(checkpoint_, count_));
  reserve();
  --disable_;
}

// ---- full collection -------------------------------------------------------

// Trial deletion in time linear in the objects and references of the range.
// 1. Every object of the range takes back the references it holds (delta
//    -1), so each count is left with the references from outside the range.
// 2. What still has a count, or is queued for release by a release further
//    out, is live.  Every other object is marked FLAG_GC_CANDIDATE.
// 3. Live objects are taken from a work stack and give their references
//    back (delta +1).  The visit helpers report each marked object they
//    reach (collector_reached): it is unmarked and pushed, so each object is
//    pushed and visited once.  A last scan catches a marked object that got a
//    count anyway (a reference added outside the visit helpers) and goes on
//    from it; it finds nothing when every kind visits through the helpers.
// 4. Still marked means garbage: one pass unmarks it and moves the live
//    objects to the front, then the garbage gives its references back too.
uint32_t CycleCollector::partition(uint32_t start, uint32_t end) {
  for (uint32_t i = start; i < end; ++i) {
    RefCountingBase* object = at(i);
    if (!object->destroyed()) object->ops->visit_references(object, -1);
  }

  RefCountingBase* slots[256];
  PointerStack live(slots, 256);
  for (uint32_t i = start; i < end; ++i) {
    RefCountingBase* object = at(i);
    if (object->count != 0 || (object->type & FLAG_RELEASE_QUEUED))
      live.push(object);
    else
      object->type |= FLAG_GC_CANDIDATE;
  }
  g_reached = &live;
  for (;;) {
    while (!live.empty()) {
      RefCountingBase* object = live.pop();
      if (!object->destroyed()) object->ops->visit_references(object, 1);
    }
    for (uint32_t i = start; i < end; ++i) {
      RefCountingBase* object = at(i);
      if ((object->type & FLAG_GC_CANDIDATE) && object->count != 0) {
        object->type &= ~FLAG_GC_CANDIDATE;
        live.push(object);
      }
    }
    if (live.empty()) break;
  }
  g_reached = nullptr;
  live.reset();

  uint32_t first = start;
  for (uint32_t i = start; i < end; ++i) {
    RefCountingBase* object = at(i);
    if (object->type & FLAG_GC_CANDIDATE)
      object->type &= ~FLAG_GC_CANDIDATE;
    else
      swap_positions(i, first++);
  }
  for (uint32_t i = first; i < end; ++i) {
    RefCountingBase* object = at(i);
    if (!object->destroyed()) object->ops->visit_references(object, 1);
  }
  return first;
}

// Finalizers run on a machine of their own from the pool; what they
// release is released before the next one runs.
void CycleCollector::run_finalizers(uint32_t from, uint32_t to, bool* ran) {
  for (uint32_t i = from; i < to; ++i) {
    RefCountingBase* object = at(i);
    if (!(object->type & FLAG_FINALIZER)) continue;
    VirtualMachine* vm = take_vm_from_pool();
    VirtualMachine* previous = g_current_vm;
    g_current_vm = vm;
    if (!object->destroyed()) {
      *ran = true;
      in_release_scope([object] {
        ++object->count;
        object->ops->finalize(object);
        --object->count;
      });
    }
    g_current_vm = previous;
    return_vm_to_pool(vm);
  }
}

void CycleCollector::destroy_and_free(uint32_t from, uint32_t to) {
  // Every mark goes before anything is destroyed: a member that another
  // member's destruction lets go of must not run its finalizer on a half
  // torn-down cycle.
  for (uint32_t i = from; i < to; ++i) at(i)->type &= ~FLAG_FINALIZER;
  for (uint32_t i = from; i < to; ++i) {
    RefCountingBase* object = at(i);
    if (!object->destroyed()) release_now(object);
  }
  for (uint32_t i = from; i < to; ++i) {
    RefCountingBase* object = at(i);
    object->ops->free_memory(object);
    if (dead_ > 0) --dead_;
  }
  set_count(close_gap(from, to));
}

void CycleCollector::collect() {
  if (disable_ != 0) return;
  // Off from the first sweep on: a finalizer run by the sweep must not start
  // a collection over the list being swept.
  ++disable_;
  set_count(sweep_range(0, count_));
  reserve();
  if (count_ == 0) {
    checkpoint_ = 0;
    dead_ = 0;
    --disable_;
    return;
  }
  uint32_t end = count_;
  for (;;) {
    uint32_t first = partition(0, end);
    if (!finalizers_off_ && first < end) {
      bool ran = false;
      run_finalizers(first, end, &ran);
      // What the finalizers made reachable again, and made, is judged anew.
      if (ran) {
        end = count_;
        first = partition(first, end);
      }
    }
    destroy_and_free(first, end);
    reserve();
    if (first == end) break;
    end = count_;  // destroying garbage may have left more
  }
  checkpoint_ = count_;
  dead_ = 0;
  --disable_;
}

void CycleCollector::release_spare() {
  if (disable_ != 0) return;
  ++disable_;
  uint32_t keep = std::min(table_end_, cursor_ + 1);
  for (uint32_t s = keep; s < table_end_; ++s) {
    engine_free(blocks_[s], COLLECTOR_BLOCK * sizeof(RefCountingBase*));
    blocks_[s] = nullptr;
  }
  table_end_ = keep;
  capacity_ = keep * COLLECTOR_BLOCK;
  for (uint32_t i = 0; i < count_; ++i) {
    RefCountingBase* object = at(i);
    if (!object->destroyed()) object->ops->release_spare(object);
  }
  --disable_;
}

// ---- teardown ----------------------------------------------------------------

void CycleCollector::clear_finalizer_marks() {
  for (uint32_t i = 0; i < count_; ++i) {
    RefCountingBase* object = at(i);
    if (object->count != 0) object->type &= ~FLAG_FINALIZER;
  }
  class_map_.clear();
}

void CycleCollector::final_pass() {
  finalizers_off_ = 1;
  invalidate_member_caches();
  collect();
  class_map_.erase(reg::Global.key);
  invalidate_member_caches();
  collect();
  clear_finalizer_marks();
  invalidate_member_caches();
  collect();

  // Whatever is still listed is held from outside the engine; it goes too.
  ++disable_;
  while (count_ > 0) destroy_and_free(0, count_);
  --disable_;

  for (uint32_t s = 0; s < table_end_; ++s)
    engine_free(blocks_[s], COLLECTOR_BLOCK * sizeof(RefCountingBase*));
  engine_free(blocks_, table_slots_ * sizeof(RefCountingBase**));
  blocks_ = nullptr;
  table_end_ = table_slots_ = 0;
  capacity_ = 0;
  checkpoint_ = 0;
  dead_ = 0;
  set_count(0);
  // The map's buckets come from the pool, which is emptied next.
  class_map_.destroy();
}

// ---- script-facing switches ------------------------------------------------

void gc_light_step() { collector().sweep_young(); }

void gc_full() {
  invalidate_member_caches();
  collector().collect();
}

void gc_disable() { collector().disable(); }
void gc_enable() { collector().enable(); }

void gc_set_stress(const Any& flag) { engine().memory.gc_stress = flag.truthy() ? 1 : 0; }

}  // namespace kelo
