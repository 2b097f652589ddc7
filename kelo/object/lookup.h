// Member lookup through the 127-entry caches, the generation counters that
// invalidate them, the is-inherited cache, and errors for undefined names.
#pragma once

#include <cstdint>

#include "kelo/object/object.h"

namespace kelo {

class Class;

constexpr uint32_t CACHE_SIZE = 127;

// Bumped by every definition and inheritance change; entries of an older
// generation never hit.
extern uint32_t g_member_generation;
extern uint32_t g_inheritance_generation;

inline uint32_t fold(uint64_t bits) {
  return static_cast<uint32_t>(bits) ^ static_cast<uint32_t>(bits >> 32);
}

struct MemberCache {
  struct Entry {
    uint32_t generation = 0;
    int32_t accessibility = 0;
    Any target;
    Any name;
    Any member;
  };
  Entry entries[CACHE_SIZE];

  static uint32_t index(const Any& target, const Any& name) {
    uint32_t t = fold(target.bits), n = fold(name.bits);
    return ((((n >> 21) ^ t) >> 3) ^ (target.type & 31) ^ t ^ n) % CACHE_SIZE;
  }
  // The member or undefined; accessibility -1 when not found.  A hit costs
  // the index and one comparison; everything else is the miss path.
  Any lookup(const Any& target, const Any& name, int32_t* accessibility) {
    Entry& e = entries[index(target, name)];
    if (e.generation == g_member_generation && Any::raw_eq(e.target, target) &&
        Any::raw_eq(e.name, name)) {
      if (accessibility) *accessibility = e.accessibility;
      return e.member;
    }
    return miss(e, target, name, accessibility);
  }
  void clear();

 private:
  Any miss(Entry& e, const Any& target, const Any& name, int32_t* accessibility);
};

struct SecondaryMemberCache {
  struct Entry {
    uint32_t generation = 0;
    int32_t accessibility = 0;
    Any target;
    Any name;
    Any key;
    Any member;
  };
  Entry entries[CACHE_SIZE];

  static uint32_t index(const Any& target, const Any& name, const Any& key) {
    uint32_t t = fold(target.bits), n = fold(name.bits), k = fold(key.bits);
    return ((((n >> 21) ^ t) >> 3) ^ (target.type & 31) ^ t ^ n ^ k) % CACHE_SIZE;
  }
  Any lookup(const Any& target, const Any& name, const Any& key, int32_t* accessibility) {
    Entry& e = entries[index(target, name, key)];
    if (e.generation == g_member_generation && Any::raw_eq(e.target, target) &&
        Any::raw_eq(e.name, name) && Any::raw_eq(e.key, key)) {
      if (accessibility) *accessibility = e.accessibility;
      return e.member;
    }
    return miss(e, target, name, key, accessibility);
  }
  void clear();

 private:
  Any miss(Entry& e, const Any& target, const Any& name, const Any& key,
           int32_t* accessibility);
};

struct InheritanceCache {
  struct Entry {
    uint32_t generation = 0;
    Any cls;
    Any other;
    uint8_t result = 0;
  };
  Entry entries[CACHE_SIZE];

  static uint32_t index(const Class* c, const Class* p) {
    uint32_t cp = fold(reinterpret_cast<uintptr_t>(c));
    uint32_t pp = fold(reinterpret_cast<uintptr_t>(p));
    return (((cp >> 1) ^ pp) >> 2) % CACHE_SIZE;
  }
  bool is_inherited(Class* c, Class* p);
  void clear();
};

// Adds 2 to the member generation and 1 to the inheritance generation and
// empties the three caches.
void invalidate_member_caches();

// Cached lookup on any value (undefined for values that are not tag 16).
Any member_by_name(const Any& object, const Any& name);
// With ancestors through the secondary cache, else straight through the
// object's lookup operation without ancestors.
Any member(const Any& object, const Any& name, const Any& key, bool ancestors,
           int32_t* accessibility = nullptr);

// The access test of a send: private members only from the target's own
// class, protected ones from its instances.  On refusal an
// AccessibilityError (KRE1017) is made pending and false answered.
bool check_accessibility(const Any& this_value, Class* target_class, const Any& name,
                         const Any& key, int32_t accessibility);

// The exception for an undefined name in a code: an UnsupportedError with
// KRE1021 and the nearest defined name when one is found, else KRE1015.  It
// is made pending on the current machine (unless one is pending already)
// and the pending exception is answered.
Any make_undefined_error(Class* code, const Any& name);
// The nearest defined name by edit distance, or null when there is none.
Any find_near_name(Class* code, const Any& name);

}  // namespace kelo
