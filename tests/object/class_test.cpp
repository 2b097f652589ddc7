// Class objects: defining and redefining members, the member table's
// growth, accessibility, the constructors' record, the naming strength and
// overwriting a class in place.
#include "tests/object/engine_fixture.h"

#include "kelo/object/class.h"
#include "kelo/object/error.h"
#include "kelo/object/instance.h"
#include "kelo/object/intern.h"
#include "kelo/object/lookup.h"
#include "kelo/object/registration.h"
#include "kelo/object/string.h"

namespace kelo {
namespace {

using ClassTest = test::EngineTest;

Any name_of(const char* text) { return intern_cstr(text); }
Class* as_class(const Any& v) { return static_cast<Class*>(v.object); }

// The value of an own member without key, or undefined.
Any own(Class* c, const char* name, const Any& key = k_undefined) {
  // The result is dereferenced without a check: for a name the class does not have,
  // find_own_member is expected to point to an undefined value, not to be null. Tests for absent
  // members rely on that.
  return *c->find_own_member(name_of(name), key, nullptr, nullptr);
}

// Gives just the accessibility bits of a member without key, or -1 when there is none, which
// cannot be mistaken for an accessibility.
int32_t access_of(Class* c, const char* name) {
  MemberNode* node = c->table.find(name_of(name), k_undefined);
  return node ? node->flags & NODE_ACCESS_MASK : -1;
}

// Lets a test redefine members; always put back.
struct RedefinitionAllowed {
  // While the counter is not zero, define_member replaces an existing member instead of raising
  // KRE1011. The counter is global, so the destructor resets it even when a failed ASSERT leaves
  // the test early.
  RedefinitionAllowed() { g_redefinition_counter = 1; }
  ~RedefinitionAllowed() { g_redefinition_counter = 0; }
};

TEST_F(ClassTest, RedefinitionRaisesKRE1011AndChangesNothing) {
  Any c = new_script_class();
  Class* cls = as_class(c);
  cls->define_member(name_of("f"), make_int(1));
  // Read after the first definition, so the comparison at the end covers the refused one alone: it
  // must not advance the generation.
  uint32_t generation = g_member_generation;

  cls->define_member(name_of("f"), make_int(2));
  ASSERT_STREQ(pending_error_code(), "KRE1011");
  EXPECT_EQ(value_class(pending_exception()), builtin_class(&reg::RedefinedError));
  take_pending_exception();
  EXPECT_EQ(own(cls, "f").i, 1);
  EXPECT_EQ(cls->members.size, 1u);
  EXPECT_EQ(g_member_generation, generation);
}

TEST_F(ClassTest, WithTheRedefinitionCounterTheSecondValueTakesTheSameSlot) {
  RedefinitionAllowed allowed;
  Any c = new_script_class();
  Class* cls = as_class(c);
  cls->define_member(name_of("f"), make_int(1));
  cls->define_member(name_of("g"), make_int(9));
  // g is defined after f, so a replacement that was appended instead of stored in place would show
  // up both as a new index and as a third member.
  uint32_t index = cls->table.find(name_of("f"), k_undefined)->index;
  cls->define_member(name_of("f"), make_int(2));
  EXPECT_FALSE(has_pending_exception());
  EXPECT_EQ(cls->table.find(name_of("f"), k_undefined)->index, index);
  EXPECT_EQ(cls->members.size, 2u);
  EXPECT_EQ(own(cls, "f").i, 2);
}

TEST_F(ClassTest, ANewDefinitionReplacesTheAccessibilityInsteadOfMixingIt) {
  RedefinitionAllowed allowed;
  Any c = new_script_class();
  Class* cls = as_class(c);
  cls->define_member(name_of("f"), make_int(1), k_undefined, ACCESS_PRIVATE);
  cls->define_member(name_of("f"), make_int(2), k_undefined, ACCESS_PROTECTED);
  EXPECT_EQ(access_of(cls, "f"), ACCESS_PROTECTED);  // or-ing would give 3
  cls->overwrite_member(name_of("f"), make_int(3), k_undefined, ACCESS_PUBLIC);
  EXPECT_EQ(access_of(cls, "f"), ACCESS_PUBLIC);
  // ACCESS_DEFAULT is resolved when the member is defined: the node stores the class's current
  // default, here private, and not the word default.
  cls->default_accessibility = ACCESS_PRIVATE;
  cls->define_member(name_of("g"), make_int(4), k_undefined, ACCESS_DEFAULT);
  EXPECT_EQ(access_of(cls, "g"), ACCESS_PRIVATE);
}

TEST_F(ClassTest, AKeyedAndAnUnkeyedMemberOfOneNameAreTwoMembers) {
  Any c = new_script_class();
  Class* cls = as_class(c);
  Class* string_class = builtin_class(&reg::String);
  Any string_key = string_class->value();
  // Name and key together identify a member. Redefinition is not allowed in this test, so if the
  // key were ignored the second definition would raise KRE1011.
  cls->define_member(string_from_id(ID_OP_EQ), make_int(1), string_key);
  cls->define_member(string_from_id(ID_OP_EQ), make_int(2));
  EXPECT_FALSE(has_pending_exception());
  EXPECT_EQ(cls->members.size, 2u);
  EXPECT_EQ(own(cls, "op_eq").i, 2);
  EXPECT_EQ(own(cls, "op_eq", string_key).i, 1);
}

TEST_F(ClassTest, TheTableHasFiveBucketsThenElevenAtTheFifthMember) {
  Any c = new_script_class();
  Class* cls = as_class(c);
  const char* names[] = {"a", "b", "c", "d", "e", "f"};
  // Expected bucket count after each definition: four members fit in five buckets, and the fifth
  // makes the table grow to eleven.
  const uint32_t buckets[] = {5, 5, 5, 5, 11, 11};
  for (int i = 0; i < 6; ++i) {
    cls->define_member(name_of(names[i]), make_int(i));
    EXPECT_EQ(cls->table.bucket_count, buckets[i]) << "after member " << i + 1;
  }
  // All six are looked up again, because the four defined before the growth must still be found in
  // the larger table.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(own(cls, names[i]).i, i) << names[i];
}

TEST_F(ClassTest, CachingAConstructorLeavesTheNativeFlagsAlone) {
  Any c = new_script_class();
  Class* cls = as_class(c);
  // Any object will do as the constructor here, since the checks compare nothing but its identity
  // and the flags.
  Any ctor = new_script_class();
  const uint16_t native_bits = CLASS_NATIVE | CLASS_LAST_CTOR;

  // With cache_only the constructor is recorded but the class is not marked native. The plain call
  // further down stores the same object and sets both bits.
  cls->set_constructor(ctor, /*cache_only=*/true);
  EXPECT_EQ(cls->flags & native_bits, 0);
  EXPECT_EQ(cls->info->constructor.object, ctor.object);

  cls->set_constructor(ctor);
  EXPECT_EQ(cls->flags & native_bits, native_bits);
  EXPECT_FALSE(cls->has(CLASS_FULL_INFO));

  // The serialization constructor needs the full record, which keeps the
  // constructor; it becomes the last native definition.
  cls->set_serial_constructor(ctor);
  EXPECT_TRUE(cls->has(CLASS_FULL_INFO));
  EXPECT_TRUE(cls->has(CLASS_LAST_SERIAL_CTOR));
  EXPECT_FALSE(cls->has(CLASS_LAST_CTOR));
  EXPECT_EQ(cls->info->constructor.object, ctor.object);

  // Defining an ordinary member ends the state in which a constructor was the last thing defined,
  // so both markers must be cleared.
  cls->define_member(name_of("m"), make_int(1));
  EXPECT_FALSE(cls->has(CLASS_LAST_CTOR) || cls->has(CLASS_LAST_SERIAL_CTOR));
}

TEST_F(ClassTest, AClassIsNamedFromItsStrongestPlace) {
  Any l = new_script_class(), n = new_script_class(), m = new_script_class();
  Any c = new_script_class();
  Class* lib_like = as_class(l);
  // Set by hand to imitate a strongly placed class. Each level below is worth one less, so a class
  // defined here gets 999 and one nested inside that gets 998.
  lib_like->force = 1000;
  Class* nested = as_class(n);
  Class* cls = as_class(c);

  // Equal strength (0 and 0) gives no parent.
  nested->define_member(name_of("C"), c);
  EXPECT_TRUE(cls->parent.is_null());

  // Defining the holder in the strong class names both, one level apart.
  lib_like->define_member(name_of("N"), n);
  EXPECT_EQ(nested->parent.object, lib_like);
  EXPECT_EQ(nested->force, 999);
  EXPECT_EQ(cls->parent.object, nested);
  EXPECT_EQ(cls->force, 998);

  // Defined in the strong class itself, it is named from there ...
  lib_like->define_member(name_of("C"), c);
  EXPECT_EQ(cls->parent.object, lib_like);
  EXPECT_EQ(cls->force, 999);

  // ... and stays so when another class of the strong one stores it too.
  lib_like->define_member(name_of("M"), m);
  // M has a strength of 999 and could offer C just 998, which is weaker than the 999 it already
  // has, so the parent stays.
  as_class(m)->define_member(name_of("C"), c);
  EXPECT_EQ(cls->parent.object, lib_like);
  EXPECT_EQ(cls->force, 999);
}

TEST_F(ClassTest, OverwriteTakesTheNewMembersParentsAndNestedClassesInPlace) {
  Any old_c = new_script_class(), new_c = new_script_class();
  Any old_x = new_script_class(), new_x = new_script_class();
  Any p = new_script_class();
  Class* c = as_class(old_c);
  Class* n = as_class(new_c);
  as_class(old_x)->define_member(name_of("a"), make_int(1));
  as_class(new_x)->define_member(name_of("a"), make_int(2));
  as_class(new_x)->define_member(name_of("b"), make_int(3), k_undefined, ACCESS_PRIVATE);
  c->define_member(name_of("m"), make_int(1));
  c->define_member(name_of("X"), old_x);
  n->define_member(name_of("m"), make_int(2));
  n->define_member(name_of("n"), make_int(3));
  n->define_member(name_of("X"), new_x);
  n->inherit_unchecked(as_class(p));

  // No redefinition is allowed in this test, yet m and X exist on both sides: overwriting replaces
  // them without raising KRE1011.
  c->overwrite(n);
  EXPECT_FALSE(has_pending_exception());
  EXPECT_EQ(own(c, "m").i, 2);
  EXPECT_EQ(own(c, "n").i, 3);
  EXPECT_TRUE(Class::is_inherited(c, as_class(p)));
  // The nested class is the same object, reloaded with the new members.
  EXPECT_EQ(own(c, "X").object, old_x.object);
  EXPECT_EQ(own(as_class(old_x), "a").i, 2);
  EXPECT_EQ(own(as_class(old_x), "b").i, 3);
  EXPECT_EQ(access_of(as_class(old_x), "b"), ACCESS_PRIVATE);
  EXPECT_EQ(c->overwrite_guard, 0);
  EXPECT_EQ(as_class(old_x)->overwrite_guard, 0);
}

TEST_F(ClassTest, OverwriteLeavesNativeClassesAlone) {
  Any c = new_script_class(), n = new_script_class();
  // The flag alone makes the class native for this purpose. The overwrite is skipped without an
  // error, and m never arrives.
  as_class(c)->flags |= CLASS_NATIVE;
  as_class(n)->define_member(name_of("m"), make_int(1));
  as_class(c)->overwrite(as_class(n));
  EXPECT_TRUE(own(as_class(c), "m").is_undefined());
  EXPECT_EQ(as_class(c)->overwrite_guard, 0);
}

TEST_F(ClassTest, TheInstancesToReloadAreThoseOfTheClassAndItsHeirs) {
  Any c = new_script_class(), d = new_script_class(), e = new_script_class();
  as_class(d)->inherit_unchecked(as_class(c));
  Any of_c = new_instance(as_class(c));
  Any of_d = new_instance(as_class(d));
  Any of_e = new_instance(as_class(e));

  ValueVector found;
  collect_instances(as_class(c), &found);
  ASSERT_EQ(found.size, 2u);
  // The order in which instances are gathered is not fixed by this test, so each is searched for.
  // With a size of 2, finding both also proves that the instance of the unrelated class e was left
  // out.
  bool saw_c = false, saw_d = false;
  for (uint32_t i = 0; i < found.size; ++i) {
    saw_c |= found.data[i].object == of_c.object;
    saw_d |= found.data[i].object == of_d.object;
  }
  EXPECT_TRUE(saw_c && saw_d);
  // The gathered instances are counted while they wait.
  EXPECT_EQ(of_c.object->count, 2u);
  // Gives back the reference the vector held on each instance, which takes the count from 2 to the
  // 1 held by of_c.
  found.destroy();
  EXPECT_EQ(of_c.object->count, 1u);
}

TEST_F(ClassTest, TheOverwriteMethodClearsEveryGuard) {
  Any c = new_script_class(), n = new_script_class(), other = new_script_class();
  // This class takes no part in the overwrite, so finding its guard at 0 shows that the method
  // resets guards beyond the two classes it was given.
  as_class(other)->overwrite_guard = 1;
  class_overwrite_method(as_class(c), as_class(n));
  EXPECT_EQ(as_class(other)->overwrite_guard, 0);
}

}  // namespace
}  // namespace kelo
