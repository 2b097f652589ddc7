// The cycle collector.  Every object of a collected kind is listed at
// creation; the light step frees listed objects that reference counting has
// destroyed since the last full collection, and a full collection finds
// unreferenced cycles by trial deletion.  It also holds the class map.
#pragma once

#include <cstdint>

#include "kelo/object/containers.h"
#include "kelo/object/object.h"

namespace kelo {

constexpr uint32_t COLLECTOR_BLOCK = 512;  // object pointers per block

class CycleCollector {
 public:
  // Fields zero, disable counter 1, class map of 5 buckets, first block.
  void init();
  void register_object(RefCountingBase* object);
  void reserve();
  // Frees the destroyed and the unreferenced objects of [from, to), where to
  // is the end of the list; answers the list's new end (objects listed
  // during the sweep are kept).
  uint32_t sweep_range(uint32_t from, uint32_t to);
  void sweep_young();
  void collect();
  void release_spare();
  void final_pass();
  void clear_finalizer_marks();
  // The listed object at a position, counted, or null when its count is 0
  // or it is destroyed.
  Any object_at(uint32_t position) const;
  RefCountingBase*& at(uint32_t position) const {
    return blocks_[position / COLLECTOR_BLOCK][position % COLLECTOR_BLOCK];
  }

  void disable() { ++disable_; }
  void enable() { --disable_; }
  int32_t disable_counter() const { return disable_; }
  uint32_t count() const { return count_; }
  uint32_t capacity() const { return capacity_; }
  uint32_t checkpoint() const { return checkpoint_; }
  int32_t dead_count() const { return dead_; }
  void add_dead() { ++dead_; }
  bool finalizers_off() const { return finalizers_off_ != 0; }
  IdObjectMap& class_map() { return class_map_; }

  // Runs fn on every listed object (a copy of the list is not taken).
  template <typename F>
  void each(F fn) const {
    for (uint32_t i = 0; i < count_; ++i) fn(at(i));
  }

 private:
  void set_count(uint32_t n) {
    count_ = n;
    cursor_ = n / COLLECTOR_BLOCK;
  }
  void swap_positions(uint32_t a, uint32_t b);
  // Moves the objects listed at [from, count) down to position to and
  // answers the list's new end.
  uint32_t close_gap(uint32_t to, uint32_t from);
  // Clears the finalizer marks of [from, to), destroys and frees those
  // objects; objects listed meanwhile move down to from.
  void destroy_and_free(uint32_t from, uint32_t to);
  void run_finalizers(uint32_t from, uint32_t to, bool* ran);
  // Trial deletion over [start, end): answers first, with the live objects
  // at [start, first) and the garbage at [first, end), every count true.
  uint32_t partition(uint32_t start, uint32_t end);

  RefCountingBase*** blocks_ = nullptr;  // the block table
  uint32_t cursor_ = 0;                  // table slot of the block holding position count
  uint32_t table_end_ = 0;               // slots of the table that hold a block
  uint32_t table_slots_ = 0;             // slots allocated for the table
  uint32_t checkpoint_ = 0;
  uint32_t count_ = 0;
  uint32_t capacity_ = 0;
  int32_t dead_ = 0;
  uint8_t finalizers_off_ = 0;
  int32_t disable_ = 1;  // off until start-up has built the first objects
  IdObjectMap class_map_;
};

CycleCollector& collector();

// The collector's script-facing switches (bound to gc, full_gc, disable_gc,
// enable_gc and set_gc_stress).  The light step sweeps only the objects
// listed since the last full collection; the full one first invalidates the
// member caches, whose entries would otherwise keep their targets alive.
void gc_light_step();
void gc_full();
void gc_disable();
void gc_enable();
// Stress on while the flag is truthy: every engine allocation collects first.
void gc_set_stress(const Any& flag);

}  // namespace kelo
