// Instances: the instance-variable table in its three forms, reading and
// writing variables, the constructor search with its cache, and the class
// call and s_new as far as they stand without the machine.
#include "tests/object/engine_fixture.h"

#include "kelo/object/class.h"
#include "kelo/object/error.h"
#include "kelo/object/instance.h"
#include "kelo/object/registration.h"
#include "kelo/vm/machine.h"

namespace kelo {
namespace {

using InstanceTest = test::EngineTest;

Class* as_class(const Any& v) { return static_cast<Class*>(v.object); }
InstanceVariableTable* table_of(const Any& v) { return static_cast<Base*>(v.object)->ivars; }

// A script class whose code declares n instance variables.
struct ScriptClass {
  ClassRecord record;
  Any cls;
  explicit ScriptClass(uint32_t n) : record{n, 0}, cls(new_script_class()) {
    if (n) as_class(cls)->ivar_record = &record;
  }
  Class* operator->() { return as_class(cls); }
  Class* get() { return as_class(cls); }
};

const ClassRecord* entry_record(const Any& e) {
  return reinterpret_cast<const ClassRecord*>(static_cast<uintptr_t>(e.bits));
}

TEST_F(InstanceTest, AClassWithoutVariablesKeepsTheSharedEmptyTable) {
  ScriptClass c(0);
  Any i = class_call(c.get(), current_vm());
  ASSERT_EQ(i.tag(), TAG_BASE);
  EXPECT_EQ(static_cast<Base*>(i.object)->klass, c.get());
  EXPECT_EQ(table_of(i), empty_ivar_table());
}

TEST_F(InstanceTest, OneClassGetsTheOneClassForm) {
  ScriptClass a(2);
  Any i = class_call(a.get(), current_vm());
  InstanceVariableTable* t = table_of(i);
  EXPECT_EQ(t->record, &a.record);
  EXPECT_EQ(t->entry_count, 0u);
  EXPECT_EQ(t->value_count, 2u);
  EXPECT_TRUE(get_instance_variable(i, 0, &a.record).is_null());
  EXPECT_TRUE(get_instance_variable(i, 1, &a.record).is_null());
}

// B inherits A (2 variables), B declares 3: A's block comes first, at
// offset 0, B's at offset 2; the newest class's entry leads.
TEST_F(InstanceTest, AncestryGivesTheSeveralClassFormAncestorsFirst) {
  ScriptClass a(2), b(3), c(1);
  b->inherit_unchecked(a.get());
  c->inherit_unchecked(b.get());

  Any ib = class_call(b.get(), current_vm());
  InstanceVariableTable* t = table_of(ib);
  EXPECT_EQ(t->record, nullptr);
  ASSERT_EQ(t->entry_count, 2u);
  EXPECT_EQ(t->value_count, 5u);
  EXPECT_EQ(entry_record(t->entries()[0]), &b.record);
  EXPECT_EQ(t->entries()[0].type, (2u << 8) | TAG_IMMEDIATE);
  EXPECT_EQ(entry_record(t->entries()[1]), &a.record);
  EXPECT_EQ(t->entries()[1].type, (0u << 8) | TAG_IMMEDIATE);
  EXPECT_EQ(InstanceVariableTable::slot(t, 1, &a.record), &t->values()[1]);
  EXPECT_EQ(InstanceVariableTable::slot(t, 0, &b.record), &t->values()[2]);

  Any ic = class_call(c.get(), current_vm());
  t = table_of(ic);
  ASSERT_EQ(t->entry_count, 3u);
  EXPECT_EQ(t->value_count, 6u);
  EXPECT_EQ(entry_record(t->entries()[0]), &c.record);
  EXPECT_EQ(t->entries()[0].type, (5u << 8) | TAG_IMMEDIATE);
  EXPECT_EQ(InstanceVariableTable::slot(t, 0, &c.record), &t->values()[5]);
}

// A class met twice through the ancestry keeps one block.
TEST_F(InstanceTest, ADiamondGivesTheSharedAncestorOneBlock) {
  ScriptClass a(1), b(1), c(1), d(1);
  b->inherit_unchecked(a.get());
  c->inherit_unchecked(a.get());
  d->inherit_unchecked(b.get());
  d->inherit_unchecked(c.get());
  Any i = class_call(d.get(), current_vm());
  EXPECT_EQ(table_of(i)->entry_count, 4u);
  EXPECT_EQ(table_of(i)->value_count, 4u);
}

// Variables hold counted values; a variable the object has no block for
// reads as undefined and is never written, in whatever form the table is.
TEST_F(InstanceTest, VariablesReadAndWriteOnlyTheirOwnBlocks) {
  ScriptClass a(2), b(1), stranger(3);
  b->inherit_unchecked(a.get());
  Any one = class_call(a.get(), current_vm());
  Any several = class_call(b.get(), current_vm());
  Any empty = new_instance(stranger.get());

  for (const Any* object : {&one, &several, &empty}) {
    set_instance_variable(*object, 0, &stranger.record, make_int(5));
    EXPECT_TRUE(get_instance_variable(*object, 0, &stranger.record).is_undefined());
    EXPECT_EQ(InstanceVariableTable::slot(table_of(*object), 0, &stranger.record), nullptr);
  }
  EXPECT_TRUE(k_undefined.is_undefined());
  // An index past the block is missing too.
  EXPECT_EQ(InstanceVariableTable::slot(table_of(one), 2, &a.record), nullptr);
  // So is everything on a value that is not a plain object.
  EXPECT_TRUE(get_instance_variable(make_int(1), 0, &a.record).is_undefined());

  Any held = new_script_class();
  set_instance_variable(several, 1, &a.record, held);
  set_instance_variable(several, 0, &b.record, make_int(9));
  EXPECT_EQ(held.object->count, 2u);
  EXPECT_EQ(get_instance_variable(several, 1, &a.record).object, held.object);
  EXPECT_EQ(get_instance_variable(several, 0, &b.record).i, 9);
  EXPECT_TRUE(get_instance_variable(several, 0, &a.record).is_null());

  // The collector sees the held value through the table.
  visit_ivar_table(table_of(several), -1);
  EXPECT_EQ(held.object->count, 1u);
  visit_ivar_table(table_of(several), +1);

  several.clear();
  EXPECT_EQ(held.object->count, 1u);
}

// An instance whose variable holds the instance itself is a cycle only the
// collector frees; it finds the reference through the table.
TEST_F(InstanceTest, TheCollectorFreesACycleThroughAVariable) {
  ScriptClass a(1);
  // The first class call runs the lazy stages of Any (its lookup of
  // initialize), which make objects of their own.
  class_call(a.get(), current_vm());
  engine().collector.collect();
  uint32_t before = engine().collector.count();
  {
    Any i = class_call(a.get(), current_vm());
    set_instance_variable(i, 0, &a.record, i);
  }
  EXPECT_EQ(engine().collector.count(), before + 1);
  engine().collector.collect();
  EXPECT_EQ(engine().collector.count(), before);
}

// Growing a table keeps the values already stored, counts unchanged.
TEST_F(InstanceTest, AddingAClassKeepsTheValues) {
  ScriptClass a(2), b(1), c(2);
  Any held = new_script_class();
  Any i = class_call(a.get(), current_vm());
  set_instance_variable(i, 1, &a.record, held);
  Base* base = static_cast<Base*>(i.object);
  base->ivars = InstanceVariableTable::add_class(base->ivars, &b.record);
  base->ivars = InstanceVariableTable::add_class(base->ivars, &c.record);
  EXPECT_EQ(held.object->count, 2u);
  EXPECT_EQ(get_instance_variable(i, 1, &a.record).object, held.object);
  EXPECT_TRUE(get_instance_variable(i, 1, &c.record).is_null());
  EXPECT_EQ(base->ivars->value_count, 5u);
}

TEST_F(InstanceTest, ConstructorsAreFoundOnAncestorsAndCachedOnTheClass) {
  ScriptClass a(0), b(0), c(0), other(0);
  a->set_constructor(make_int(7));
  a->set_serial_constructor(make_int(8));
  other->set_constructor(make_int(6));
  b->inherit_unchecked(a.get());
  c->inherit_unchecked(b.get());

  EXPECT_EQ(find_constructor(c.get(), CTOR_NATIVE).i, 7);
  ASSERT_NE(c->info, nullptr);
  EXPECT_EQ(c->info->constructor.i, 7);
  EXPECT_FALSE(c->is_native()) << "a cached constructor makes no class native";
  EXPECT_EQ(find_constructor(c.get(), CTOR_SERIAL).i, 8);
  EXPECT_TRUE(c->has(CLASS_FULL_INFO));
  EXPECT_EQ(c->info->serial_constructor.i, 8);
  EXPECT_EQ(c->info->constructor.i, 7) << "the full record keeps the cached constructor";

  // The next search stops at the class's own record.
  a->set_constructor(make_int(70));
  EXPECT_EQ(find_constructor(c.get(), CTOR_NATIVE).i, 7);

  // The newest parent is searched first.
  ScriptClass d(0);
  d->inherit_unchecked(a.get());
  d->inherit_unchecked(other.get());
  EXPECT_EQ(find_constructor(d.get(), CTOR_NATIVE).i, 6);

  ScriptClass lone(0);
  EXPECT_TRUE(find_constructor(lone.get(), CTOR_NATIVE).is_null());
  EXPECT_TRUE(find_constructor(lone.get(), CTOR_SERIAL).is_null());
  EXPECT_EQ(lone->info, nullptr);
}

// KRE1013 whenever no instance of the right layout can be made: a native
// class without the constructor, a singleton's s_new, and a script class
// whose native ancestor has no constructor to make its object (a plain
// object would be read past its end by the ancestor's native methods).
TEST_F(InstanceTest, RefusesWhatItCannotMake) {
  ScriptClass derived(0);
  derived->inherit_unchecked(builtin_class(&reg::Stream));
  Any singleton = new_script_class();
  as_class(singleton)->make_singleton();

  struct Case {
    const char* what;
    Class* cls;
    bool s_new;
  };
  const Case cases[] = {
      {"native class called", builtin_class(&reg::Stream), false},
      {"native class s_new", builtin_class(&reg::Stream), true},
      {"script class over a native one, called", derived.get(), false},
      {"script class over a native one, s_new", derived.get(), true},
      {"singleton s_new", as_class(singleton), true},
  };
  for (const Case& c : cases) {
    Any made = c.s_new ? c.cls->s_new(current_vm()) : class_call(c.cls, current_vm());
    EXPECT_TRUE(made.is_undefined()) << c.what;
    EXPECT_STREQ(pending_error_code(), "KRE1013") << c.what;
    EXPECT_EQ(value_class(pending_exception()), builtin_class(&reg::RuntimeError)) << c.what;
    take_pending_exception();
  }
}

// A script class without a native ancestor inherits an ordinary built-in
// class as any other: its instances are plain objects.
TEST_F(InstanceTest, ScriptClassesMakePlainInstancesByCallAndSNew) {
  ScriptClass a(2), b(1);
  b->inherit_unchecked(a.get());
  b->inherit_unchecked(builtin_class(&reg::Iterable));
  Any by_new = b->s_new(current_vm());
  ASSERT_EQ(by_new.tag(), TAG_BASE);
  EXPECT_FALSE(has_pending_exception());
  EXPECT_EQ(value_class(by_new), b.get());
  EXPECT_EQ(table_of(by_new)->value_count, 3u);

  // Calling through the class's call operation raises nothing.
  RefCountingBase* object = b.get();
  object->ops->call(object, current_vm());
  EXPECT_FALSE(has_pending_exception());
}

}  // namespace
}  // namespace kelo
