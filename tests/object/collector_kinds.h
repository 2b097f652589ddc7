// Test kinds for the release and collector tests: an object with a
// finalizer whose behaviour each test scripts, an object that counts its
// reference without the visit helpers, and a fixture that resets them.
#pragma once

#include <functional>
#include <vector>

#include "kelo/object/array.h"
#include "kelo/object/collector.h"
#include "kelo/object/registration.h"
#include "kelo/vm/machine.h"
#include "tests/object/engine_fixture.h"

namespace kelo::test {

struct Mortal;

// What the Mortal finalizers saw, and what they are told to do.
struct FinalizerLog {
  std::vector<int> order;           // ids, in the order the finalizers ran
  std::vector<uint32_t> counts;     // the count each finalizer saw
  std::vector<VirtualMachine*> vms; // the current machine each one ran on
  int revive = 0;                   // the next this many store themselves
  Any saved;                        // where they store themselves
  std::function<void(Mortal*)> hook;
};
inline FinalizerLog g_log;

// A Base object holding one value, with a finalizer.
struct Mortal : Base {
  Any held;
  int id;
  static const ClassOps ops;
  explicit Mortal(int n) : id(n) { init_base(&ops); }
};

inline void mortal_destroy(RefCountingBase* object) { static_cast<Mortal*>(object)->held.clear(); }
inline void mortal_visit(RefCountingBase* object, int32_t delta) {
  Mortal* m = static_cast<Mortal*>(object);
  m->visit_base(delta);
  visit_value(m->held, delta);
}
inline void mortal_finalize(RefCountingBase* object) {
  Mortal* m = static_cast<Mortal*>(object);
  g_log.order.push_back(m->id);
  g_log.counts.push_back(m->count);
  g_log.vms.push_back(g_current_vm);
  if (g_log.hook) g_log.hook(m);
  if (g_log.revive > 0) {
    --g_log.revive;
    g_log.saved = m->value();
  }
}

inline const ClassOps Mortal::ops = {
    &reg::Any,
    OPS_TAG_MARK,
    static_cast<uint32_t>(sizeof(Mortal)) | OPS_COLLECTED,
    free_object_memory<Mortal>,
    mortal_destroy,
    mortal_visit,
    default_ops::call,
    default_ops::lookup_member,
    default_ops::define_member,
    default_ops::parent,
    default_ops::set_parent,
    mortal_finalize,
    default_ops::release_spare,
};

// Holds one object counted but visits it by adding to its count directly,
// past the visit helpers.
struct RawHolder : Base {
  RefCountingBase* target = nullptr;
  static const ClassOps ops;
  RawHolder() { init_base(&ops); }
};

inline void raw_holder_destroy(RefCountingBase* object) {
  clear_ptr(static_cast<RawHolder*>(object)->target);
}
inline void raw_holder_visit(RefCountingBase* object, int32_t delta) {
  RawHolder* h = static_cast<RawHolder*>(object);
  h->visit_base(delta);
  if (h->target) h->target->count += delta;
}

inline const ClassOps RawHolder::ops =
    plain_kind_ops<RawHolder>(&reg::Any, 0, raw_holder_destroy, raw_holder_visit);

inline Array* as_arr(const Any& v) { return static_cast<Array*>(v.object); }

inline bool listed(const RefCountingBase* object) {
  bool found = false;
  collector().each([&](RefCountingBase* o) { found = found || o == object; });
  return found;
}

// The engine fixture with the finalizer log emptied before and after.
class CollectorFixture : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    g_log = FinalizerLog();
    gc_full();  // settle: nothing young, nothing dead
  }
  void TearDown() override {
    g_log.hook = nullptr;
    g_log.saved.clear();
    gc_set_stress(k_null);
    EngineTest::TearDown();
    g_log = FinalizerLog();
  }
};

}  // namespace kelo::test
