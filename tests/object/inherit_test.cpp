// Inheritance: the parent array, the checks of a written parent and of the
// script method, cycles, singletons and is-instance through its cache.
#include "tests/object/engine_fixture.h"

#include "kelo/object/class.h"
#include "kelo/object/error.h"
#include "kelo/object/instance.h"
#include "kelo/object/intern.h"
#include "kelo/object/lookup.h"
#include "kelo/object/registration.h"

namespace kelo {
namespace {

using InheritTest = test::EngineTest;

// The cast is unchecked, so v must hold a class. The pointer takes no count of its own; each test
// keeps its classes in local Any values while it uses them.
Class* as_class(const Any& v) { return static_cast<Class*>(v.object); }

TEST_F(InheritTest, TheNewestParentComesFirstAndWinsLookups) {
  Any c = new_script_class(), a = new_script_class(), b = new_script_class();
  as_class(c)->inherit_unchecked(as_class(a));
  as_class(c)->inherit_unchecked(as_class(b));
  ASSERT_EQ(as_class(c)->parent_count(), 2u);
  EXPECT_EQ(as_class(c)->inherited[0], as_class(b));
  EXPECT_EQ(as_class(c)->inherited[1], as_class(a));
  // The members are defined after the inheriting, so the lookup has to walk the parents when
  // asked. It meets b at index 0 and stops with 2 before reaching the 1 of a.
  as_class(a)->define_member(intern_cstr("m"), make_int(1));
  as_class(b)->define_member(intern_cstr("m"), make_int(2));
  EXPECT_EQ(member_by_name(c, intern_cstr("m")).i, 2);
}

TEST_F(InheritTest, InheritingTheSameParentAgainChangesNothing) {
  Any c = new_script_class(), p = new_script_class();
  as_class(c)->inherit_unchecked(as_class(p));
  // The counters are read after the first inherit, which may move them. A repeat must leave both
  // alone, as a change would signal that the class or its ancestry is different.
  uint32_t members = g_member_generation, inheritance = g_inheritance_generation;
  as_class(c)->inherit_unchecked(as_class(p));
  EXPECT_TRUE(as_class(c)->inherit_checked(as_class(p)));
  EXPECT_EQ(as_class(c)->parent_count(), 1u);
  EXPECT_EQ(g_member_generation, members);
  EXPECT_EQ(g_inheritance_generation, inheritance);

  // A native parent met again is not a second native ancestor.
  Any n = new_script_class();
  // Setting the flag by hand is enough to make n count as native. The second call would be refused
  // with KRE1019 if the parent already present were counted as another native one.
  as_class(n)->flags |= CLASS_NATIVE;
  ASSERT_TRUE(as_class(c)->inherit_checked(as_class(n)));
  EXPECT_TRUE(as_class(c)->inherit_checked(as_class(n)));
  EXPECT_FALSE(has_pending_exception());
}

TEST_F(InheritTest, EveryClassInheritsAnyAndItself) {
  Class* any = builtin_class(&reg::Any);
  Any c = new_script_class(), p = new_script_class();
  EXPECT_TRUE(Class::is_inherited(any, any));
  // c was given no parent here, so Any and the class itself count as inherited without an explicit
  // inherit call. The relation runs one way: Any does not inherit c.
  EXPECT_TRUE(Class::is_inherited(as_class(c), any));
  EXPECT_TRUE(Class::is_inherited(as_class(c), as_class(c)));
  EXPECT_FALSE(Class::is_inherited(as_class(c), as_class(p)));
  EXPECT_FALSE(Class::is_inherited(any, as_class(c)));
}

// The refusals of inherit_checked and of the script method; each leaves
// the parent array as it was.
enum Setup { kSingletonParent, kSecondNative, kFinalParent, kNativeByMethod };

struct RefusalCase {
  Setup setup;
  const char* code;
};

TEST_F(InheritTest, RefusedParentsRaiseTheirCodeAndLeaveTheClassAlone) {
  const RefusalCase cases[] = {
      {kSingletonParent, "KRE1031"},
      {kSecondNative, "KRE1019"},
      {kFinalParent, "KRE1028"},
      {kNativeByMethod, "KRE1029"},
  };
  for (const RefusalCase& tc : cases) {
    // Each case gets new classes, because the setups change flags and parents that would otherwise
    // carry over into the next refusal.
    Any c = new_script_class(), p = new_script_class(), native = new_script_class();
    Class* cls = as_class(c);
    Class* parent = as_class(p);
    bool accepted = false;
    switch (tc.setup) {
      case kSingletonParent:
        // The child is an ordinary class, which is what makes this a refusal; a singleton child
        // may take the same kind of parent.
        parent->make_singleton();
        accepted = cls->inherit_checked(parent);
        break;
      case kSecondNative:
        as_class(native)->flags |= CLASS_NATIVE;
        parent->flags |= CLASS_NATIVE;
        // The first native parent must be accepted, or the refusal that follows would not show the
        // limit of one.
        ASSERT_TRUE(cls->inherit_checked(as_class(native)));
        accepted = cls->inherit_checked(parent);
        break;
      case kFinalParent:
        parent->flags |= CLASS_FINAL;
        accepted = cls->inherit_checked(parent);
        break;
      case kNativeByMethod:
        parent->flags |= CLASS_NATIVE;
        // The flag alone does not refuse this parent: inherit_checked accepts a first native one.
        // Only the path through the script method raises KRE1029.
        accepted = class_inherit_method(cls, parent);
        break;
    }
    EXPECT_FALSE(accepted) << tc.code;
    EXPECT_STREQ(pending_error_code(), tc.code);
    EXPECT_EQ(value_class(pending_exception()), builtin_class(&reg::RuntimeError)) << tc.code;
    // The first error stays pending until it is taken, so without this the next case would still
    // see the old code.
    take_pending_exception();
    EXPECT_FALSE(Class::is_inherited(cls, parent)) << tc.code;
  }
}

TEST_F(InheritTest, AcceptedParentsOfTheChecks) {
  // A singleton may inherit a singleton.
  Any s = new_script_class(), t = new_script_class();
  as_class(s)->make_singleton();
  as_class(t)->make_singleton();
  EXPECT_TRUE(as_class(s)->inherit_checked(as_class(t)));

  // A native parent written in the class definition is accepted, and the
  // class shares its registration without running its stages.
  Any c = new_script_class(), n = new_script_class();
  as_class(n)->flags |= CLASS_NATIVE;
  // n is not the class of Map and only borrows its registration, so finding the same pointer on c
  // shows that it came from the parent.
  as_class(n)->registration = &reg::Map;
  EXPECT_TRUE(as_class(c)->inherit_checked(as_class(n)));
  // CLASS_NO_LAZY goes together with the shared pointer: without it, c could run stages that
  // belong to the parent's registration.
  EXPECT_EQ(as_class(c)->registration, &reg::Map);
  EXPECT_TRUE(as_class(c)->has(CLASS_NO_LAZY));
  EXPECT_FALSE(has_pending_exception());
}

TEST_F(InheritTest, ACycleIsRefusedBothWays) {
  Any a = new_script_class(), b = new_script_class(), c = new_script_class();
  as_class(a)->inherit_unchecked(as_class(b));
  as_class(b)->inherit_unchecked(as_class(c));
  // Read after the two valid links, so any later movement would come from a refused one.
  uint32_t generation = g_member_generation;

  // Direct and through a middle class, checked and unchecked.
  struct Case {
    Class* child;
    Class* parent;
    bool checked;
  };
  // The chain is a, then b, then c. Giving b the parent a closes a loop of two; giving c the
  // parent a closes one of three, which a look at direct parents alone would miss.
  const Case cases[] = {
      {as_class(b), as_class(a), true},
      {as_class(b), as_class(a), false},
      {as_class(c), as_class(a), true},
      {as_class(c), as_class(a), false},
  };
  for (const Case& tc : cases) {
    uint32_t parents = tc.child->parent_count();
    if (tc.checked)
      EXPECT_FALSE(tc.child->inherit_checked(tc.parent));
    else
      tc.child->inherit_unchecked(tc.parent);
    // inherit_unchecked returns no answer to test, so the pending error and the unchanged parent
    // count have to show the refusal in both modes.
    EXPECT_STREQ(pending_error_code(), "KRE1028");
    take_pending_exception();
    EXPECT_EQ(tc.child->parent_count(), parents);
    EXPECT_FALSE(tc.child->has(CLASS_NO_LAZY)) << "nothing about the class changed";
  }
  EXPECT_EQ(g_member_generation, generation);
  // Lookups still end.
  EXPECT_TRUE(member_by_name(a, intern_cstr("nothing")).is_undefined());
}

TEST_F(InheritTest, IsInstanceSeesAParentAddedAfterACachedAnswer) {
  Any c = new_script_class(), p = new_script_class();
  Any instance = new_instance(as_class(c));
  EXPECT_TRUE(is_instance(instance, as_class(c)));
  // This asks before the link exists, so that a negative answer can be cached. Inheriting p must
  // make that answer stale, or the next check would still say false.
  EXPECT_FALSE(is_instance(instance, as_class(p)));
  as_class(c)->inherit_unchecked(as_class(p));
  EXPECT_TRUE(is_instance(instance, as_class(p)));
  EXPECT_TRUE(is_instance(instance, builtin_class(&reg::Any)));
  // An Int has no object with a class pointer, so its class has to come from the kind of value.
  EXPECT_TRUE(is_instance_of_builtin(make_int(3), &reg::Int));
  EXPECT_EQ(value_class(make_int(3)), builtin_class(&reg::Int));
  EXPECT_EQ(value_class(instance), as_class(c));
}

TEST_F(InheritTest, ASingletonIsItsOwnClassAndInheritsItsFormerOne) {
  Any s = new_script_class();
  Class* cls = as_class(s);
  // Read before make_singleton, which replaces klass with the class itself.
  Class* former = cls->klass;
  cls->make_singleton();
  EXPECT_EQ(cls->klass, cls);
  EXPECT_TRUE(cls->has(CLASS_SINGLETON));
  EXPECT_EQ(cls->inherited[0], former);
  uint32_t generation = g_member_generation;
  // klass now points at cls, so a second call that did its work again would make the class its own
  // parent. It has to change nothing, the generation included.
  cls->make_singleton();
  EXPECT_EQ(cls->parent_count(), 1u);
  EXPECT_EQ(g_member_generation, generation);
  EXPECT_TRUE(is_instance(s, cls));
}

}  // namespace
}  // namespace kelo
