// Engine start-up and teardown.
#include "tests/object/engine_fixture.h"

#include "kelo/object/array.h"
#include "kelo/object/class.h"
#include "kelo/object/intern.h"
#include "kelo/object/named.h"
#include "kelo/object/registration.h"
#include "kelo/object/string.h"
#include "kelo/vm/machine.h"

namespace kelo {
namespace {

using test::CountingAllocator;
using test::EngineTest;

TEST(EngineLifecycle, StartAndTeardownGiveBackEveryBlock) {
  // Several rounds in one process, so anything a teardown leaves behind in global state meets the
  // next start.
  for (int round = 0; round < 3; ++round) {
    // A fresh allocator each round starts its counters at zero. It must outlive the engine that
    // uses it, which holds because teardown comes before the end of the loop body.
    CountingAllocator allocator;
    StartupConfig config;
    config.allocator = &allocator;
    initialize_engine(config);
    EXPECT_NE(g_engine, nullptr);
    // Shows that the engine really allocates through this allocator; otherwise the zeros after
    // teardown would prove nothing.
    EXPECT_GT(allocator.live_blocks, 0);
    uninitialize_engine();
    EXPECT_EQ(g_engine, nullptr);
    EXPECT_EQ(allocator.live_blocks, 0);
    EXPECT_EQ(allocator.live_bytes, 0);
  }
}

// No engine is running here, so the call has to return without touching one. The test passes by
// not crashing.
TEST(EngineLifecycle, TeardownWithoutEngineDoesNothing) { uninitialize_engine(); }

using EngineStartup = EngineTest;

TEST_F(EngineStartup, BuiltinHoldsGlobalAndLib) {
  Class* builtin = static_cast<Class*>(engine().builtin.object);
  int32_t access = 0;
  bool no_cache = false;
  const Any* g = builtin->find_own_member(string_from_id(ID_GLOBAL), k_undefined, &access,
                                          &no_cache);
  const Any* l = builtin->find_own_member(string_from_id(ID_LIB), k_undefined, &access,
                                          &no_cache);
  EXPECT_TRUE(Any::raw_eq(*g, engine().global));
  EXPECT_TRUE(Any::raw_eq(*l, engine().lib));
}

TEST_F(EngineStartup, CoreClassesAndSingletons) {
  Class* class_class = builtin_class(&reg::Class);
  // The class of classes is its own class, which ends the chain of klass links.
  EXPECT_EQ(class_class->klass, class_class);
  EXPECT_EQ(builtin_class(&reg::Any)->klass, class_class);
  EXPECT_EQ(builtin_class(&reg::String)->klass, class_class);

  Class* lib = static_cast<Class*>(engine().lib.object);
  // Unlike the ordinary classes above, whose klass is the class of classes, a singleton such as
  // this one is its own klass.
  EXPECT_EQ(lib->klass, lib);
  EXPECT_EQ(builtin_class(&reg::Lib), lib);
  EXPECT_TRUE(lib->has(CLASS_SINGLETON));
  EXPECT_TRUE(Class::is_inherited(lib, builtin_class(&reg::AutoLoader)));
  EXPECT_EQ(lib->force, 1000);

  Class* global = static_cast<Class*>(engine().global.object);
  EXPECT_EQ(global->klass, global);
  EXPECT_EQ(builtin_class(&reg::Global), global);
  EXPECT_TRUE(Class::is_inherited(global, builtin_class(&reg::Class)));
}

TEST_F(EngineStartup, ClassesDefinedInLibAreNamedFromLib) {
  Class* lib = static_cast<Class*>(engine().lib.object);
  Any inner = new_script_class();
  Any holder = new_script_class();
  // This definition must come first: it gives the class its parent and a force of 999, one below
  // Lib's 1000, and the later definition in the holder must change neither.
  lib->define_member(KELO_NAME("Inner"), inner);
  // A weaker place defining the same class later does not take it over.
  static_cast<Class*>(holder.object)->define_member(KELO_NAME("Inner"), inner);
  EXPECT_TRUE(Any::raw_eq(static_cast<Class*>(inner.object)->parent, engine().lib));
  EXPECT_EQ(static_cast<Class*>(inner.object)->force, 999);
}

TEST_F(EngineStartup, LibLoadPathIsEmptyThenDot) {
  AutoLoader* lib = static_cast<AutoLoader*>(engine().lib.object);
  Array* path = static_cast<Array*>(lib->load_path.object);
  // Asserted, not just expected, because the lines below index both entries.
  ASSERT_EQ(path->items.size, 2u);
  EXPECT_EQ(string_length(path->items.data[0]), 0u);
  EXPECT_EQ(string_length(path->items.data[1]), 1u);
  EXPECT_EQ(string_chars(path->items.data[1])[0], '.');
}

TEST_F(EngineStartup, SetupWalkRunsEveryRegistrationOnceFromBuiltin) {
  ClassRegistration* head = registration_list();
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(head, &reg::Builtin);
  int n = 0;
  ClassRegistration* last = nullptr;
  for (ClassRegistration* r = head; r; r = r->next) {
    EXPECT_TRUE(builtin_class(r)->has(CLASS_SETUP_DONE)) << r->name;
    last = r;
    ++n;
  }
  // The count and the last entry pin the whole list, so adding, removing or reordering
  // registrations at its end means updating them here.
  EXPECT_EQ(n, 75);
  EXPECT_EQ(last, &reg::ChRangeIter);
  EXPECT_EQ(builtin_class(&reg::String), builtin_class(&reg::String));
}

TEST_F(EngineStartup, RegistrationFlags) {
  // The whole flag word is compared, so an extra flag fails the test as surely as a missing one.
  EXPECT_EQ(reg::Frame.flags, uint32_t(REG_BIND | REG_NAME));
  EXPECT_EQ(reg::Any.flags, uint32_t(REG_SETUP | REG_BIND | REG_PRELUDE | REG_NAME));
  EXPECT_EQ(reg::Undefined.flags, uint32_t(REG_SETUP | REG_NAME));
  EXPECT_EQ(reg::Lib.flags, 0u);
  EXPECT_EQ(reg::Method.flags, 0u);
  int binds = 0, preludes = 0;
#define KELO_COUNT(name)                          \
  binds += (reg::name.flags & REG_BIND) ? 1 : 0;  \
  preludes += (reg::name.flags & REG_PRELUDE) ? 1 : 0;
  // Expands the counting macro once for each registration. One with both flags adds to both
  // totals, and one with no flags, such as Lib, adds to neither.
  KELO_REGISTRATIONS(KELO_COUNT)
#undef KELO_COUNT
  EXPECT_EQ(binds, 44);
  EXPECT_EQ(preludes, 15);
}

TEST_F(EngineStartup, CurrentMachineAndPool) {
  ASSERT_NE(current_vm(), nullptr);
  VirtualMachine* vm = take_vm_from_pool();
  ASSERT_NE(vm, nullptr);
  return_vm_to_pool(vm);
  Array* pool = static_cast<Array*>(engine().vm_pool.object);
  // Exactly one entry means that the pool was empty while the machine was out, and that returning
  // it put it there.
  EXPECT_EQ(pool->items.size, 1u);
  // A machine from a non-empty pool is the pooled one.
  VirtualMachine* again = take_vm_from_pool();
  EXPECT_EQ(again, vm);
  // Taking a machine removes it from the pool, so it cannot be handed out twice.
  EXPECT_EQ(pool->items.size, 0u);
  // The fixture's teardown expects every block back, so the machine goes to the pool, where the
  // engine can release it.
  return_vm_to_pool(again);
}

}  // namespace
}  // namespace kelo
