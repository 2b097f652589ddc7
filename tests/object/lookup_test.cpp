// Member lookup: the search order through parents and secondary keys, the
// lazy stages, the member caches and their invalidation, the access test,
// and the nearest-name suggestion for undefined names.
#include "tests/object/engine_fixture.h"

#include <string>
#include <vector>

#include "kelo/object/class.h"
#include "kelo/object/error.h"
#include "kelo/object/instance.h"
#include "kelo/object/intern.h"
#include "kelo/object/lookup.h"
#include "kelo/object/registration.h"
#include "kelo/object/string.h"

namespace kelo {
namespace {

using LookupTest = test::EngineTest;

Any name_of(const char* text) { return intern_cstr(text); }
Class* as_class(const Any& v) { return static_cast<Class*>(v.object); }

// The search order through parents: C inherits P1 and then P2 (so P2 is
// the newest), P2 inherits Q, and every class inherits Any.  Each holder
// defines "m" as its own number; the case names the expected holder.
enum Holder { kC, kP1, kP2, kQ, kAny, kNone };

struct OrderCase {
  std::vector<Holder> holders;
  Holder expected;
};

TEST_F(LookupTest, ParentsAreSearchedNewestFirstDepthFirstAndAnyLast) {
  const OrderCase cases[] = {
      {{kC, kP1, kP2, kQ, kAny}, kC},
      {{kP1, kP2, kQ, kAny}, kP2},
      {{kP1, kQ, kAny}, kQ},  // the newest parent's ancestor before the older parent
      {{kP1, kAny}, kP1},
      {{kAny}, kAny},
      {{}, kNone},
  };
  int round = 0;
  for (const OrderCase& tc : cases) {
    // A fresh engine per case, so that Any starts empty.
    if (round++) {
      TearDown();
      SetUp();
    }
    Any c = new_script_class(), p1 = new_script_class(), p2 = new_script_class();
    Any q = new_script_class();
    Class* holders[] = {as_class(c), as_class(p1), as_class(p2), as_class(q),
                        builtin_class(&reg::Any)};
    as_class(c)->inherit_unchecked(as_class(p1));
    as_class(c)->inherit_unchecked(as_class(p2));
    as_class(p2)->inherit_unchecked(as_class(q));
    for (Holder h : tc.holders) holders[h]->define_member(name_of("m"), make_int(h));

    Any found = member_by_name(c, name_of("m"));
    if (tc.expected == kNone)
      EXPECT_TRUE(found.is_undefined()) << "case " << round;
    else
      EXPECT_EQ(found.i, tc.expected) << "case " << round;
  }
}

// The secondary-key rule: T defines op_eq under several key classes; the
// key K inherits A and then B (B newest), B inherits BB.  A lookup with K
// tries K, B, BB, A and only then Any.
enum KeyHolder { kK, kB, kBB, kA, kKeyAny, kUnkeyed, kNoKey };

struct KeyCase {
  std::vector<KeyHolder> defined;
  KeyHolder expected;
};

TEST_F(LookupTest, KeyAncestorsAreTriedDepthFirstBeforeAny) {
  const KeyCase cases[] = {
      {{kK, kB, kBB, kA, kKeyAny}, kK},
      {{kB, kA, kKeyAny}, kB},
      {{kBB, kA, kKeyAny}, kBB},
      {{kA, kKeyAny}, kA},  // an ancestor of the key wins over Any
      {{kKeyAny}, kKeyAny},
      {{kUnkeyed}, kNoKey},  // a member without key does not answer a class key
  };
  int round = 0;
  for (const KeyCase& tc : cases) {
    ++round;
    Any t = new_script_class(), k = new_script_class(), a = new_script_class();
    Any b = new_script_class(), bb = new_script_class();
    as_class(k)->inherit_unchecked(as_class(a));
    as_class(k)->inherit_unchecked(as_class(b));
    as_class(b)->inherit_unchecked(as_class(bb));
    Any any = builtin_class(&reg::Any)->value();
    const Any keys[] = {k, b, bb, a, any, k_undefined};
    // A name Any binds under no key of its own (Any defines op_eq#Any).
    Any op_eq = intern_cstr("probe_member");
    for (KeyHolder h : tc.defined) as_class(t)->define_member(op_eq, make_int(h), keys[h]);

    Any found = member(t, op_eq, k, true);
    if (tc.expected == kNoKey)
      EXPECT_TRUE(found.is_undefined()) << "case " << round;
    else
      EXPECT_EQ(found.i, tc.expected) << "case " << round;
  }
}

TEST_F(LookupTest, WithoutAncestorsOnlyTheOwnTableAnswers) {
  Any c = new_script_class(), p = new_script_class();
  as_class(c)->inherit_unchecked(as_class(p));
  as_class(p)->define_member(name_of("m"), make_int(1));
  int32_t access = 0;
  EXPECT_TRUE(member(c, name_of("m"), k_undefined, false, &access).is_undefined());
  EXPECT_EQ(access, -1);
  EXPECT_EQ(member(c, name_of("m"), k_undefined, true, &access).i, 1);
  EXPECT_EQ(access, ACCESS_PUBLIC);
}

TEST_F(LookupTest, ADefinitionAnywhereInvalidatesCachedLookups) {
  Any c = new_script_class(), p = new_script_class(), other = new_script_class();
  as_class(c)->inherit_unchecked(as_class(p));
  as_class(p)->define_member(name_of("m"), make_int(1));
  Any m = name_of("m");
  EXPECT_EQ(member_by_name(c, m).i, 1);
  MemberCache::Entry& entry = engine().member_cache.entries[MemberCache::index(c, m)];
  EXPECT_EQ(entry.target.object, c.object);
  EXPECT_EQ(entry.generation, g_member_generation);

  // An unrelated definition makes the entry stale; the next lookup misses
  // once and caches again.
  as_class(other)->define_member(name_of("z"), make_int(0));
  EXPECT_NE(entry.generation, g_member_generation);
  EXPECT_EQ(member_by_name(c, m).i, 1);
  EXPECT_EQ(entry.generation, g_member_generation);

  // A definition that hides the cached one is seen at once.
  as_class(c)->define_member(m, make_int(2));
  EXPECT_EQ(member_by_name(c, m).i, 2);
}

TEST_F(LookupTest, NoCacheMembersAreNeverCached) {
  // A class member marked no-cache.
  Any c = new_script_class();
  Any m = name_of("m");
  as_class(c)->define_member(m, make_int(1));
  as_class(c)->table.find(m, k_undefined)->flags |= NODE_NO_CACHE;
  EXPECT_EQ(member_by_name(c, m).i, 1);
  EXPECT_NE(engine().member_cache.entries[MemberCache::index(c, m)].target.object, c.object);

  // A frame's variables are never cached.
  Frame* frame = new (engine_malloc(sizeof(Frame))) Frame();
  frame->init_frame(&Frame::ops, nullptr, CLASS_OWNS_MEMBERS | CLASS_NAMES_MAPPED);
  frame->count = 0;
  register_with_collector(frame);
  Any f = frame->value();
  frame->members.push(k_undefined);
  frame->set_member_at(0, m, make_int(5), k_undefined, ACCESS_PUBLIC);
  EXPECT_EQ(member_by_name(f, m).i, 5);
  EXPECT_NE(engine().member_cache.entries[MemberCache::index(f, m)].target.object, frame);
  EXPECT_NE(engine().secondary_cache.entries[SecondaryMemberCache::index(f, m, k_undefined)]
                .target.object,
            frame);
  EXPECT_EQ(member(f, m, k_undefined, true).i, 5);
  EXPECT_NE(engine().secondary_cache.entries[SecondaryMemberCache::index(f, m, k_undefined)]
                .target.object,
            frame);
}

TEST_F(LookupTest, ValuesThatAreNotObjectsHaveNoCachedMembers) {
  int32_t access = 0;
  Any found = engine().member_cache.lookup(make_int(5), string_from_id(ID_TO_S), &access);
  EXPECT_TRUE(found.is_undefined());
  EXPECT_EQ(access, -1);
}

// A registration whose stages count their runs; the binding stage defines
// "bound".
int g_bind_runs = 0;
int g_prelude_runs = 0;
void probe_bind(Class* cls) {
  ++g_bind_runs;
  cls->define_member(intern_cstr("bound"), make_int(7));
}
void probe_prelude(Class*) { ++g_prelude_runs; }

TEST_F(LookupTest, LazyStagesRunOnceEachOnTheFirstMisses) {
  ClassRegistration probe{REG_BIND | REG_PRELUDE | REG_NAME, nullptr, probe_bind,
                          probe_prelude, "Probe", nullptr, 0};
  g_bind_runs = g_prelude_runs = 0;
  Class* cls = construct_native_class(&probe);
  Any hold = cls->value();
  cls->define_member(name_of("own"), make_int(1));

  EXPECT_EQ(cls->find_member(name_of("own"), k_undefined, false, nullptr, nullptr)->i, 1);
  EXPECT_EQ(g_bind_runs + g_prelude_runs, 0) << "a hit runs no stage";

  EXPECT_EQ(cls->find_member(name_of("bound"), k_undefined, false, nullptr, nullptr)->i, 7);
  EXPECT_EQ(g_bind_runs, 1);
  EXPECT_EQ(g_prelude_runs, 0) << "found after the binding stage";

  for (int i = 0; i < 2; ++i)
    EXPECT_TRUE(
        cls->find_member(name_of("missing"), k_undefined, false, nullptr, nullptr)->is_undefined());
  EXPECT_EQ(g_bind_runs, 1);
  EXPECT_EQ(g_prelude_runs, 1);

  // A class deriving from it shares the registration but runs no stage.
  Any derived = new_script_class();
  as_class(derived)->inherit_checked(cls);
  EXPECT_TRUE(as_class(derived)->has(CLASS_NO_LAZY));
  EXPECT_EQ(as_class(derived)->registration, &probe);
  EXPECT_TRUE(as_class(derived)->name().is_null() ||
              string_length(as_class(derived)->name()) == 0)
      << "a derived class is not named after its built-in parent";
}

TEST_F(LookupTest, PrivateOnlyFromTheClassProtectedFromItsInstances) {
  Any t = new_script_class(), s = new_script_class(), o = new_script_class();
  as_class(s)->inherit_unchecked(as_class(t));
  Any of_t = new_instance(as_class(t));
  Any of_s = new_instance(as_class(s));
  Any of_o = new_instance(as_class(o));
  Any m = name_of("m");

  struct Case {
    const Any* caller;
    int32_t accessibility;
    bool allowed;
  };
  const Case cases[] = {
      {&of_t, ACCESS_PRIVATE, true},   {&of_s, ACCESS_PRIVATE, false},
      {&of_o, ACCESS_PRIVATE, false},  {&of_t, ACCESS_PROTECTED, true},
      {&of_s, ACCESS_PROTECTED, true}, {&of_o, ACCESS_PROTECTED, false},
      {&of_o, ACCESS_PUBLIC, true},
  };
  int i = 0;
  for (const Case& tc : cases) {
    ++i;
    bool allowed = check_accessibility(*tc.caller, as_class(t), m, k_undefined, tc.accessibility);
    EXPECT_EQ(allowed, tc.allowed) << "case " << i;
    if (tc.allowed) {
      EXPECT_FALSE(has_pending_exception()) << "case " << i;
    } else {
      EXPECT_STREQ(pending_error_code(), "KRE1017") << "case " << i;
      EXPECT_EQ(value_class(pending_exception()), builtin_class(&reg::AccessibilityError));
      take_pending_exception();
    }
  }
}

// Reference: the longer length minus the longest common subsequence.
uint32_t reference_distance(const std::string& a, const std::string& b) {
  std::vector<std::vector<uint32_t>> lcs(a.size() + 1, std::vector<uint32_t>(b.size() + 1, 0));
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j)
      lcs[i][j] = a[i - 1] == b[j - 1] ? lcs[i - 1][j - 1] + 1
                                       : std::max(lcs[i - 1][j], lcs[i][j - 1]);
  return static_cast<uint32_t>(std::max(a.size(), b.size())) - lcs[a.size()][b.size()];
}

uint32_t distance(const std::string& a, const std::string& b) {
  return edit_distance(a.data(), static_cast<uint32_t>(a.size()), b.data(),
                       static_cast<uint32_t>(b.size()));
}

TEST_F(LookupTest, EditDistanceIsTheLongerLengthMinusTheCommonSubsequence) {
  struct Case {
    const char* a;
    const char* b;
    uint32_t expected;
  };
  const Case cases[] = {
      {"", "", 0},           {"abc", "", 3},          {"", "abc", 3},
      {"abc", "abc", 0},     {"abc", "abd", 1},       {"kitten", "sitting", 3},
      {"print", "pritn", 1}, {"abcdef", "azced", 3},  {"x", "yyyy", 4},
      {"count", "cuont", 1}, {"update", "upadte", 1}, {"draw", "withdrawn", 5},
  };
  for (const Case& tc : cases) {
    EXPECT_EQ(distance(tc.a, tc.b), tc.expected) << tc.a << " / " << tc.b;
    EXPECT_EQ(distance(tc.b, tc.a), tc.expected) << tc.b << " / " << tc.a;
  }
  // Against the reference over many small texts of a small alphabet.
  uint32_t seed = 12345;
  auto next = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  for (int round = 0; round < 400; ++round) {
    std::string a, b;
    for (uint32_t n = next() % 13; n; --n) a += static_cast<char>('a' + next() % 3);
    for (uint32_t n = next() % 13; n; --n) b += static_cast<char>('a' + next() % 3);
    ASSERT_EQ(distance(a, b), reference_distance(a, b)) << a << " / " << b;
  }
  EXPECT_EQ(string_edit_distance(name_of("count"), make_string_cstr("cuont")), 1u);
}

TEST_F(LookupTest, AnUndefinedNameSuggestsTheNearestMemberName) {
  Any code = new_script_class();
  Class* cls = as_class(code);
  cls->define_member(name_of("count"), make_int(1));
  cls->define_member(name_of("amount"), make_int(2));
  cls->define_member(name_of("cuon"), make_int(3), k_undefined, ACCESS_PRIVATE);

  Any pick = find_near_name(cls, name_of("cuont"));
  ASSERT_TRUE(is_string(pick));
  EXPECT_EQ(string_compare(pick, name_of("count")), 0) << "private names are not offered";

  Any error = make_undefined_error(cls, name_of("cuont"));
  EXPECT_STREQ(pending_error_code(), "KRE1021");
  EXPECT_EQ(error.object, pending_exception().object);
  EXPECT_EQ(value_class(error), builtin_class(&reg::UnsupportedError));
  take_pending_exception();

  Any empty = new_script_class();
  EXPECT_TRUE(find_near_name(as_class(empty), name_of("cuont")).is_null());
  make_undefined_error(as_class(empty), name_of("cuont"));
  EXPECT_STREQ(pending_error_code(), "KRE1015");
  take_pending_exception();
}

}  // namespace
}  // namespace kelo
