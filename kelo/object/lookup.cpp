// Member lookup: the search order of a class (own table with the
// secondary-key rule, lazy stages, parents), the two member caches in front
// of it and the generation that invalidates them, the access test of
// private and protected members, and the errors for undefined names with
// the nearest defined name by edit distance.
#include "kelo/object/lookup.h"

#include "kelo/object/class.h"
#include "kelo/object/engine.h"
#include "kelo/object/error.h"
#include "kelo/object/intern.h"
#include "kelo/object/registration.h"
#include "kelo/object/string.h"
#include "kelo/vm/code.h"

namespace kelo {

// Both start above 0 so that an empty cache entry (generation 0) never hits.
uint32_t g_member_generation = 1;
uint32_t g_inheritance_generation = 1;

// ---- the search order ---------------------------------------------------------

namespace {

const Any* slot_of(Class* cls, const MemberNode* node, int32_t* accessibility, bool* no_cache) {
  if (!node || node->index >= cls->members.size) return &k_undefined;
  if (accessibility) *accessibility = node->flags & NODE_ACCESS_MASK;
  if (no_cache) *no_cache = (node->flags & NODE_NO_CACHE) != 0;
  return &cls->members.data[node->index];
}

// The table's node for the name under one of the key class's ancestors:
// each parent (newest first), then that parent's own ancestors, before the
// next parent.
const MemberNode* find_under_ancestors(const MemberTable& table, const Any& name,
                                       const Class* key_class) {
  for (uint32_t i = 0; const Class* a = key_class->inherited[i]; ++i) {
    if (const MemberNode* n = table.find(name, *a)) return n;
    if (const MemberNode* n = find_under_ancestors(table, name, a)) return n;
  }
  return nullptr;
}

}  // namespace

// A member keyed by a class answers that class and every class inheriting
// it; Any as key answers every class, and is tried only after all of the
// key's real ancestors.
const Any* Class::find_own_member(const Any& name, const Any& key, int32_t* accessibility,
                                  bool* no_cache) {
  if (!(flags & CLASS_NAMES_MAPPED)) map_variable_names(ACCESS_PUBLIC);
  const MemberNode* node = table.find(name, key);
  if (!node && is_class_object(key)) {
    const Class* key_class = static_cast<const Class*>(key.object);
    node = find_under_ancestors(table, name, key_class);
    if (!node) {
      Class* any = builtin_class(&reg::Any);
      if (any && any != key_class) node = table.find(name, *any);
    }
  }
  return slot_of(this, node, accessibility, no_cache);
}

// Own table (after the lazy stages when it misses), then the parents
// depth-first, newest first.  Any comes last, from the lookup operation.
const Any* Class::find_member(const Any& name, const Any& key, bool ancestors,
                              int32_t* accessibility, bool* no_cache) {
  const Any* found = find_own_member(name, key, accessibility, no_cache);
  if (!found->is_undefined()) return found;
  if (!has(CLASS_NO_LAZY)) {
    for (int k = 0; k < 2; ++k) {
      if (!run_lazy_stage(k)) continue;
      found = find_own_member(name, key, accessibility, no_cache);
      if (!found->is_undefined()) return found;
    }
  }
  if (!ancestors) return &k_undefined;
  // By index: a stage run below may give this class a new parent array.
  for (uint32_t i = 0; Class* p = inherited[i]; ++i) {
    found = p->find_member(name, key, true, accessibility, no_cache);
    if (!found->is_undefined()) return found;
  }
  return &k_undefined;
}

// ---- the caches ---------------------------------------------------------------

namespace {

// The uncached search behind both caches: only objects of tag 16 have
// members.  Answers undefined with accessibility -1 when nothing is found.
Any search_target(const Any& target, const Any& name, const Any& key, int32_t* access,
                  bool* no_cache) {
  *access = -1;
  *no_cache = false;
  if (target.tag() != TAG_BASE || !target.object) return k_undefined;
  RefCountingBase* o = target.object;
  Any found = *o->ops->lookup_member(o, name, key, true, access, no_cache);
  if (found.is_undefined()) *access = -1;
  return found;
}

// Fills the fields both kinds of entry share.  The generation is taken after
// the search: lazy stages that ran in it moved the generation on.
template <typename Entry>
void store_entry(Entry& e, const Any& target, const Any& name, const Any& found, int32_t access) {
  e.member = found;
  e.target = target;
  e.name = name;
  e.accessibility = access;
  e.generation = g_member_generation;
}

}  // namespace

Any MemberCache::miss(Entry& e, const Any& target, const Any& name, int32_t* accessibility) {
  int32_t access;
  bool no_cache;
  Any found = search_target(target, name, k_undefined, &access, &no_cache);
  if (!found.is_undefined() && !no_cache) store_entry(e, target, name, found, access);
  if (accessibility) *accessibility = access;
  return found;
}

void MemberCache::clear() {
  for (Entry& e : entries) {
    e.generation = 0;
    e.accessibility = 0;
    e.target.clear();
    e.name.clear();
    e.member.clear();
  }
}

Any SecondaryMemberCache::miss(Entry& e, const Any& target, const Any& name, const Any& key,
                               int32_t* accessibility) {
  int32_t access;
  bool no_cache;
  Any found = search_target(target, name, key, &access, &no_cache);
  if (!found.is_undefined() && !no_cache) {
    store_entry(e, target, name, found, access);
    e.key = key;
  }
  if (accessibility) *accessibility = access;
  return found;
}

void SecondaryMemberCache::clear() {
  for (Entry& e : entries) {
    e.generation = 0;
    e.accessibility = 0;
    e.target.clear();
    e.name.clear();
    e.key.clear();
    e.member.clear();
  }
}

void invalidate_member_caches() {
  g_member_generation += 2;
  g_inheritance_generation += 1;
  EngineState& state = engine();
  state.member_cache.clear();
  state.secondary_cache.clear();
  state.inheritance_cache.clear();
}

Any member_by_name(const Any& object, const Any& name) {
  int32_t access;
  return engine().member_cache.lookup(object, name, &access);
}

Any member(const Any& object, const Any& name, const Any& key, bool ancestors,
           int32_t* accessibility) {
  int32_t access = -1;
  if (!accessibility) accessibility = &access;
  if (ancestors) return engine().secondary_cache.lookup(object, name, key, accessibility);
  *accessibility = -1;
  if (!object.is_counted() || !object.object) return k_undefined;
  RefCountingBase* o = object.object;
  bool no_cache = false;
  const Any* found = o->ops->lookup_member(o, name, key, false, accessibility, &no_cache);
  if (found->is_undefined()) *accessibility = -1;
  return *found;
}

// ---- accessibility --------------------------------------------------------------

namespace {

bool refuse_access(Class* target_class, const Any& name, const Any& key, uint32_t level_id) {
  raise_error(&reg::AccessibilityError, "KRE1017",
              {{"object", target_class->name()},
               {"primary_key", name},
               {"secondary_key", key},
               {"accessibility", string_from_id(level_id)}});
  return false;
}

}  // namespace

bool check_accessibility(const Any& this_value, Class* target_class, const Any& name,
                         const Any& key, int32_t accessibility) {
  switch (accessibility) {
    case ACCESS_PRIVATE:
      if (value_class(this_value) == target_class) return true;
      return refuse_access(target_class, name, key, ID_PRIVATE);
    case ACCESS_PROTECTED:
      if (is_instance(this_value, target_class)) return true;
      return refuse_access(target_class, name, key, ID_PROTECTED);
    default:
      return true;
  }
}

// ---- edit distance ----------------------------------------------------------------

// The length of the longer text minus their longest common subsequence, by
// the O(NP) comparison of Wu, Manber, Myers and Miller: with the shorter
// text of length m, the longer of length n and delta = n - m, p counts the
// deletions from the longer text beyond delta, and the answer is delta + p.
uint32_t edit_distance(const char* a, uint32_t alen, const char* b, uint32_t blen) {
  if (alen > blen) {
    const char* t = a;
    a = b;
    b = t;
    uint32_t tl = alen;
    alen = blen;
    blen = tl;
  }
  const int32_t m = static_cast<int32_t>(alen);
  const int32_t n = static_cast<int32_t>(blen);
  const int32_t delta = n - m;
  // Diagonals -(m + 1) to n + 1, and a little room.
  const size_t words = static_cast<size_t>(m + 1) + static_cast<size_t>(n + 1) + 6;
  auto* block = static_cast<int32_t*>(engine_malloc(words * sizeof(int32_t)));
  if (!block) return blen;
  for (size_t i = 0; i < words; ++i) block[i] = -1;
  int32_t* fp = block + (m + 1);

  // The furthest row reached on diagonal k, following equal bytes.
  auto snake = [&](int32_t k, int32_t y) {
    int32_t x = y - k;
    while (x < m && y < n && a[x] == b[y]) {
      ++x;
      ++y;
    }
    return y;
  };
  auto step = [&](int32_t k) {
    int32_t down = fp[k - 1] + 1;
    int32_t right = fp[k + 1];
    fp[k] = snake(k, down > right ? down : right);
  };

  int32_t p = -1;
  do {
    ++p;
    for (int32_t k = -p; k < delta; ++k) step(k);
    for (int32_t k = delta + p; k > delta; --k) step(k);
    step(delta);
  } while (fp[delta] != n);

  engine_free(block, words * sizeof(int32_t));
  return static_cast<uint32_t>(delta + p);
}

uint32_t string_edit_distance(const Any& a, const Any& b) {
  return edit_distance(string_chars(a), string_length(a), string_chars(b), string_length(b));
}

// ---- undefined names ------------------------------------------------------------

Any find_near_name(Class* code, const Any& name) {
  Any pick;
  if (!code || !is_string(name)) return pick;
  uint32_t best = 0xFFFFFF;
  // Seam: the candidates are the members of the class and its ancestors as
  // the class prelude's `members_ancestors_too` yields them, which needs the
  // machine to run.  Until then the class's own public member names stand
  // in for them, by the same rule: the nearest wins, ties keep the first.
  code->table.each([&](MemberNode* node) {
    if ((node->flags & NODE_ACCESS_MASK) != ACCESS_PUBLIC || !is_string(node->name)) return;
    uint32_t d = string_edit_distance(name, node->name);
    if (d < best) {
      best = d;
      pick = node->name;
    }
  });
  // Then the variable names of the code's scope, class and function
  // records, where a distance of 0 is never picked.
  if (is_code(code->value()))
    static_cast<Code*>(code)->find_near_record_variable(name, &pick, &best);
  return pick;
}

Any make_undefined_error(Class* code, const Any& name) {
  Any pick = find_near_name(code, name);
  if (!pick.is_null())
    raise_error(&reg::UnsupportedError, "KRE1021", {{"object", name}, {"pick", pick}});
  else
    raise_error(&reg::UnsupportedError, "KRE1015", {{"object", name}});
  return pending_exception();
}

}  // namespace kelo
