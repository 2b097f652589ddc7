// The block protocol's native side: the steps of the built-in kinds, the
// cursors, the iterator kinds, op_in over an Array and the ancestor list.
#include "kelo/object/iterator.h"

#include "kelo/object/array.h"
#include "kelo/object/class.h"
#include "kelo/object/intern.h"
#include "kelo/object/lookup.h"
#include "kelo/object/map.h"
#include "kelo/object/range.h"
#include "kelo/object/registration.h"
#include "kelo/object/stages.h"
#include "kelo/object/string.h"
#include "kelo/object/text_form.h"
#include "kelo/object/values.h"
#include "kelo/lib/platform.h"
#include "kelo/object/engine.h"
#include "kelo/vm/code.h"

namespace kelo {

// Drives the block protocol: block_step first tries native_step, which advances the built-in kinds
// in place, and falls back to these hooks for any other receiver. The cursors sit on top of it,
// keeping the iterator of the latest reply as their target and breaking it when they are dropped
// early. BlockCursor1 and BlockCursor2 also bypass the protocol for Arrays, Maps and their
// iterators through a fast iterator. Each iterator kind supplies a step that puts itself in out[0]
// while it yields and null there at its end, and the functions that release and visit its counted
// fields. Steps and breaks can run script code, so shared state is copied or re-read around them.
IterationHooks g_iteration_hooks;

namespace {

// Kinds are told apart by the address of their ops table. The class is not looked at, so an
// instance of a script class sharing that table also matches; block_break pairs this with
// native_class for that reason.
template <typename T>
T* base_of_kind(const Any& v) {
  if (v.tag() != TAG_BASE || !v.object || v.object->ops != &T::ops) return nullptr;
  return static_cast<T*>(v.object);
}

// An object of a built-in kind answers the protocol natively only while its
// class is the kind's own native class: an instance of a script class
// deriving from it may define the messages anew, and gets the send.
bool native_class(const Any& v) {
  // Reads the object without a check: v must already be known to carry TAG_BASE and a non-null
  // object.
  Class* cls = static_cast<Base*>(v.object)->klass;
  return cls && cls->is_native();
}

// A null out[0] is what ends a loop; the slots after it are cleared too so that no value of an
// earlier step lingers.
void fill_end(Any* out, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) out[i].clear();
}

// Writes the results of block_first or block_next of v into out (which
// holds ITER_MAX_RESULTS nulls) and answers true when v is a kind stepped
// natively; false leaves out untouched.
bool native_step(const Any& v, bool first, Any* out) {
  switch (v.tag()) {
    case TAG_ARRAY:
      // An Array is natively only the start of a walk. A block_next addressed to the Array itself
      // goes to the hooks, because the stepping belongs to the iterator that block_first answers.
      if (!first) return false;
      array_block_first(static_cast<Array*>(v.object), out);
      return true;
    case TAG_VALUES:
      values_block_next(static_cast<Values*>(v.object), out);
      return true;
    case TAG_BASE:
      break;
    default:
      return false;
  }
  // The object must be tested before native_class, which dereferences it.
  if (!v.object || !native_class(v)) return false;
  const ClassOps* ops = v.object->ops;
  if (ops == &ArrayIter::ops) {
    array_iter_block_next(static_cast<ArrayIter*>(v.object), out);
  } else if (ops == &MapIter::ops) {
    static_cast<MapIter*>(v.object)->block_next(out);
  } else if (ops == &IntRangeIter::ops) {
    int_range_iter_block_next(static_cast<IntRangeIter*>(v.object), out);
  } else if (ops == &ChRangeIter::ops) {
    ch_range_iter_block_next(static_cast<ChRangeIter*>(v.object), out);
  } else if (ops == &ArgumentsIter::ops) {
    arguments_iter_block_next(static_cast<ArgumentsIter*>(v.object), out);
  } else if (ops == &MembersIter::ops) {
    members_iter_block_next(static_cast<MembersIter*>(v.object), out);
  } else if (ops == &MembersIter2::ops) {
    members_iter2_block_next(static_cast<MembersIter2*>(v.object), out);
  } else if (ops == &InheritedClassesIter::ops) {
    inherited_classes_iter_block_next(static_cast<InheritedClassesIter*>(v.object), out);
  } else if (ops == &ZipIter::ops) {
    // The one iterator kind that needs to know which message came, since it passes the same
    // message on to the values it zips. The iterators above advance alike for both.
    zip_iter_step(static_cast<ZipIter*>(v.object), first, out);
  } else if (!first) {
    // What follows are the iterated things rather than iterators, so they answer block_first only.
    return false;
  } else if (ops == &Map::ops || ops == &Map::set_ops) {
    // A Set takes Map's block_first: (key, value) pairs of every node.
    map_block_first(static_cast<Map*>(v.object), out);
  } else if (ops == &IntRange::ops) {
    // Iterable's block_first: each, then block_first of the iterator.
    Any iter = int_range_each(static_cast<Range*>(v.object));
    // The step puts the new iterator into out[0] when it yields, which keeps it alive after the
    // local iter goes. For an empty range out[0] stays null and the iterator is dropped here.
    int_range_iter_block_next(static_cast<IntRangeIter*>(iter.object), out);
  } else if (ops == &ChRange::ops) {
    Any iter = ch_range_each(static_cast<Range*>(v.object));
    ch_range_iter_block_next(static_cast<ChRangeIter*>(iter.object), out);
  } else if (ops == &Arguments::ops) {
    Any iter = arguments_each(static_cast<Arguments*>(v.object));
    arguments_iter_block_next(static_cast<ArgumentsIter*>(iter.object), out);
  } else {
    return false;
  }
  return true;
}

// The built-in kinds that define no block_break of their own.
bool breaks_natively_to_nothing(const Any& v) {
  switch (v.tag()) {
    case TAG_ARRAY:
    case TAG_VALUES:
      return true;
    case TAG_BASE:
      break;
    default:
      return false;
  }
  if (!v.object || !native_class(v)) return false;
  const ClassOps* ops = v.object->ops;
  // ZipIter is left out on purpose of this list: it has live iterators of its own to break, which
  // block_break handles separately.
  return ops == &ArrayIter::ops || ops == &MapIter::ops || ops == &IntRangeIter::ops ||
         ops == &ChRangeIter::ops || ops == &ArgumentsIter::ops || ops == &MembersIter::ops ||
         ops == &MembersIter2::ops || ops == &InheritedClassesIter::ops ||
         ops == &Map::ops || ops == &Map::set_ops || ops == &IntRange::ops ||
         ops == &ChRange::ops || ops == &Arguments::ops;
}

}  // namespace

void block_step(const Any& v, bool first, Any* out, uint32_t wanted) {
  // v may be one of the slots written below.
  Any receiver = v;
  // Always full size, because a native step writes as many results as its kind has, whatever was
  // wanted: a members iterator fills four slots even for a caller that passed room for two.
  Any results[ITER_MAX_RESULTS];
  if (native_step(receiver, first, results)) {
    for (uint32_t i = 0; i < wanted && i < ITER_MAX_RESULTS; ++i) out[i] = std::move(results[i]);
    return;
  }
  // Done before the send so that with no hook installed the caller finds a null out[0] and ends
  // its loop. This may overwrite v, hence the copy in receiver.
  fill_end(out, wanted);
  if (g_iteration_hooks.send)
    g_iteration_hooks.send(receiver, string_from_id(first ? ID_BLOCK_FIRST : ID_BLOCK_NEXT), out,
                           wanted);
}

// An object of a script class derived from a built-in iterator fails both native tests and gets
// the quiet send, so a block_break it defines is honoured.
void block_break(const Any& v) {
  if (breaks_natively_to_nothing(v)) return;
  if (ZipIter* zip = base_of_kind<ZipIter>(v); zip && native_class(v)) {
    zip_iter_block_break(zip);
    return;
  }
  if (g_iteration_hooks.send_quiet) g_iteration_hooks.send_quiet(v, string_from_id(ID_BLOCK_BREAK));
}

// ---- cursors ---------------------------------------------------------------------

template <uint32_t N>
void BlockCursorCore<N>::discard() {
  // Clearing the target is what marks the walk as over, so a repeated discard, such as the
  // destructor's, sends nothing. A cursor opened but never stepped still has the iterated value
  // itself as target, and the break then goes to that value.
  fast_.clear();
  if (!target_.truthy()) return;
  Any live = target_.take();
  block_break(live);
}

// Reopening a cursor in mid-walk breaks the old iterator before the new value is taken. With
// started_ false, the next protocol step sends block_first.
template <uint32_t N>
void BlockCursorCore<N>::restart(const Any& v) {
  discard();
  target_ = v;
  for (Any& value : values_) value.clear();
  started_ = false;
}

// Asks for N + 1 results: the next iterator, then the N values. For BlockCursor1 over a range
// walking 0 and 1, the first step sends block_first to the range and gets (iterator, 0), the
// second sends block_next to that iterator and gets (iterator, 1), and the third gets null and
// answers false.
template <uint32_t N>
bool BlockCursorCore<N>::step_protocol() {
  Any out[N + 1];
  block_step(target_, !started_, out, N + 1);
  started_ = true;
  // The reply replaces the target, so later steps address the answered iterator and no longer the
  // original value. A falsy reply also means discard has nothing left to break.
  target_ = std::move(out[0]);
  for (uint32_t i = 0; i < N; ++i) values_[i] = std::move(out[i + 1]);
  return target_.truthy();
}

// The target goes as well as the fast iterator: a walk that ran to its end must not get a
// block_break, and further calls of step must answer false.
template <uint32_t N>
bool BlockCursorCore<N>::fast_ended() {
  target_.clear();
  fast_.clear();
  return false;
}

// The member templates are defined in this file only, and the header declares these instances
// extern, so each cursor width needs its line here. Width 3 is the limit, as N + 1 results must
// fit ITER_MAX_RESULTS.
template class BlockCursorCore<1>;
template class BlockCursorCore<2>;
template class BlockCursorCore<3>;

bool BlockCursor1::open(const Any& v) {
  if (v.tag() == TAG_ARRAY) return open_array(v);
  restart(v);
  // The iterator is both target and fast iterator, so stepping the cursor advances the caller's
  // own iterator object, not a copy of its position.
  if (base_of_kind<ArrayIter>(v)) fast_ = v;
  return target_.truthy();
}

// The Array stays the target and merely marks the walk as live, while a new ArrayIter does the
// stepping. Leaving early then breaks the Array, which is a no-op.
bool BlockCursor1::open_array(const Any& v) {
  restart(v);
  if (v.tag() == TAG_ARRAY) fast_ = new_array_iter(static_cast<Array*>(v.object), false);
  return target_.truthy();
}

bool BlockCursor1::step() {
  if (!target_.truthy()) return false;
  // fast_ is tested only after the target, and only open_array or open can have set it, so the
  // cast to ArrayIter holds.
  if (fast_.truthy()) {
    if (array_iter_next(static_cast<ArrayIter*>(fast_.object), &values_[0])) return true;
    return fast_ended();
  }
  return step_protocol();
}

bool BlockCursor2::open(const Any& v) {
  if (is_map(v)) return open_map(v);
  restart(v);
  if (base_of_kind<MapIter>(v)) fast_ = v;
  return target_.truthy();
}

// Works as open_array does, with a new MapIter as fast iterator and the Map as target. A falsy
// value leaves both unset and the answer is false.
bool BlockCursor2::open_map(const Any& v) {
  restart(v);
  if (is_map(v)) fast_ = as_map(v)->make_iterator(0);
  return target_.truthy();
}

// Yields key and value together; the two slots must stay in this order, as first() and second()
// read them by position.
bool BlockCursor2::step() {
  if (!target_.truthy()) return false;
  if (fast_.truthy()) {
    if (static_cast<MapIter*>(fast_.object)->next(&values_[0], &values_[1])) return true;
    return fast_ended();
  }
  return step_protocol();
}

// Has no fast iterator, so every step goes through block_step, which still handles the built-in
// kinds natively.
bool BlockCursor3::open(const Any& v) {
  restart(v);
  return target_.truthy();
}

bool BlockCursor3::step() {
  if (!target_.truthy()) return false;
  return step_protocol();
}

// ---- IntRangeIter ------------------------------------------------------------------

namespace {

// For kinds whose own fields hold no counted references. A kind that gains a counted field needs
// its own visit and destroy functions that cover it.
void plain_iter_visit(RefCountingBase* object, int32_t delta) {
  static_cast<Base*>(object)->visit_base(delta);
}
void nothing_to_destroy(RefCountingBase*) {}

}  // namespace

const ClassOps IntRangeIter::ops =
    plain_kind_ops<IntRangeIter>(&reg::IntRangeIter, 0, nothing_to_destroy, plain_iter_visit);

IntRangeIter::IntRangeIter(int64_t begin, int64_t stop) : current(begin), end(stop) {
  init_base(&ops);
}

Any new_int_range_iter(int64_t begin, int64_t end) { return new_object<IntRangeIter>(begin, end); }

// With current 3 and end 5 this yields 3, then 4, then answers false on each further call. The
// bounds must be such that every yielded number fits 32 bits, since current is narrowed on the way
// out.
bool int_range_iter_next(IntRangeIter* iter, Any* out) {
  if (iter->current >= iter->end) {
    out->clear();
    return false;
  }
  *out = make_int(static_cast<int32_t>(iter->current));
  // May step beyond the Int range: after yielding 2147483647, current is 2147483648, which still
  // compares as reached with an end of 2147483648 instead of wrapping to a negative number.
  ++iter->current;
  return true;
}

uint32_t int_range_iter_block_next(IntRangeIter* iter, Any* out) {
  // The value goes to out[1] first, and the outcome then decides out[0]. At the end out[1] has
  // been cleared by the step itself.
  if (int_range_iter_next(iter, &out[1]))
    out[0] = iter->value();
  else
    out[0].clear();
  return 2;
}

// ---- ChRangeIter -----------------------------------------------------------------

namespace {

void ch_range_iter_destroy(RefCountingBase* object) {
  auto* iter = static_cast<ChRangeIter*>(object);
  iter->current.clear();
  iter->last.clear();
}

void ch_range_iter_visit(RefCountingBase* object, int32_t delta) {
  auto* iter = static_cast<ChRangeIter*>(object);
  iter->visit_base(delta);
  visit_value(iter->current, delta);
  visit_value(iter->last, delta);
}

// Orders two texts by the library's comparison; above zero means a comes after b. Both must be
// strings, as their characters are read unchecked.
int32_t ch_compare(ChCodeLib* lib, const Any& a, const Any& b) {
  return lib->ch_cmp(reinterpret_cast<const uint8_t*>(string_chars(a)),
                     static_cast<int32_t>(string_length(a)),
                     reinterpret_cast<const uint8_t*>(string_chars(b)),
                     static_cast<int32_t>(string_length(b)));
}

}  // namespace

const ClassOps ChRangeIter::ops =
    plain_kind_ops<ChRangeIter>(&reg::ChRangeIter, 0, ch_range_iter_destroy, ch_range_iter_visit);

ChRangeIter::ChRangeIter(const Any& from, const Any& to) : current(from), last(to) {
  init_base(&ops);
}

Any new_ch_range_iter(const Any& from, const Any& to) { return new_object<ChRangeIter>(from, to); }

// The walk ends when current passes last.  The range's constructor lets in
// only single characters, and an empty pair (a failed construction) yields
// nothing; a code that the library's increment does not move forward also
// ends the walk after it is yielded, so no step can repeat forever.
uint32_t ch_range_iter_block_next(ChRangeIter* iter, Any* out) {
  ChCodeLib* lib = engine().ch_code;
  // A null current, left by a finished walk, fails the first test, so the iterator keeps answering
  // the end. The string tests must precede the length and the comparison, which read the
  // characters. Bounds in reverse order, such as "d" to "a", yield nothing.
  if (!is_string(iter->current) || !is_string(iter->last) || string_length(iter->current) == 0 ||
      ch_compare(lib, iter->current, iter->last) > 0) {
    out[0].clear();
    out[1].clear();
    return 2;
  }
  uint8_t buffer[8];
  int32_t n = lib->ch_inc(reinterpret_cast<const uint8_t*>(string_chars(iter->current)),
                          static_cast<int32_t>(string_length(iter->current)), buffer, 8);
  // A negative count from the library becomes an empty text here, so its length is never taken as
  // a huge unsigned number; the test of n below then drops it.
  Any next = make_string(reinterpret_cast<const char*>(buffer), static_cast<uint32_t>(n < 0 ? 0 : n));
  out[1] = iter->current;
  // From "a" to "c" the walk yields "a", "b" and "c", leaving current at "d", which is past last
  // on the following call. When next is cleared instead, the present character is still yielded
  // and the end is reported one call later.
  if (n <= 0 || ch_compare(lib, next, iter->current) <= 0) next.clear();
  iter->current = std::move(next);
  out[0] = iter->value();
  return 2;
}

// ---- ArgumentsIter --------------------------------------------------------------

namespace {

void arguments_iter_destroy(RefCountingBase* object) {
  auto* iter = static_cast<ArgumentsIter*>(object);
  iter->ordered.clear();
  iter->named.clear();
}

void arguments_iter_visit(RefCountingBase* object, int32_t delta) {
  auto* iter = static_cast<ArgumentsIter*>(object);
  iter->visit_base(delta);
  visit_value(iter->ordered, delta);
  visit_value(iter->named, delta);
}

}  // namespace

const ClassOps ArgumentsIter::ops = plain_kind_ops<ArgumentsIter>(
    &reg::ArgumentsIter, 0, arguments_iter_destroy, arguments_iter_visit);

ArgumentsIter::ArgumentsIter(const Arguments* args)
    : ordered(arguments_ordered(args)), named(arguments_named(args)) {
  init_base(&ops);
}

Any arguments_each(const Arguments* args) { return new_object<ArgumentsIter>(args); }

// For ordered arguments 10 and 20 and a named k of 5 the steps give (0, 10), (1, 20) and (k, 5).
// When the ordered part runs out, control falls through to the named part in the same call, so no
// empty step shows between them.
uint32_t arguments_iter_block_next(ArgumentsIter* iter, Any* out) {
  if (iter->ordered.truthy()) {
    if (array_iter_next(static_cast<ArrayIter*>(iter->ordered.object), &out[2])) {
      out[0] = iter->value();
      out[1] = make_int(static_cast<int32_t>(iter->index++));
      return 3;
    }
    // Dropping the exhausted iterator makes later calls go straight to the named part, even if the
    // array has grown since.
    iter->ordered.clear();
  }
  if (iter->named.truthy()) {
    if (static_cast<MapIter*>(iter->named.object)->next(&out[1], &out[2])) {
      out[0] = iter->value();
      return 3;
    }
    iter->named.clear();
  }
  fill_end(out, 3);
  return 2;
}

// ---- MembersIter and MembersIter2 -------------------------------------------------

namespace {

// The node belongs to the frame's table and is not counted, so it is forgotten before the
// reference that keeps the frame is released.
void members_iter_destroy(RefCountingBase* object) {
  auto* iter = static_cast<MembersIter*>(object);
  iter->node = nullptr;
  clear_ptr(iter->frame);
}

// Only the frame is visited; node is a borrowed pointer into it.
void members_iter_visit(RefCountingBase* object, int32_t delta) {
  auto* iter = static_cast<MembersIter*>(object);
  iter->visit_base(delta);
  visit_ptr(iter->frame, delta);
}

// Moves to the first public node from the current one (itself included
// unless skip_current), taking bucket heads while no node is at hand.
void members_seek(MembersIter* iter, bool skip_current) {
  // The nodes of a destroyed frame must not be followed, so this test comes before any use of
  // iter->node.
  if (!iter->frame || iter->frame->destroyed()) {
    iter->node = nullptr;
    return;
  }
  const MemberTable& table = iter->frame->table;
  MemberNode* n = iter->node;
  if (n && skip_current) n = n->next;
  // bucket is one past the chain being walked. With an empty bucket 0 and bucket 1 holding a
  // private node followed by a public one, the first seek passes the private node and stops on the
  // public one with bucket at 2.
  for (;;) {
    while (!n) {
      if (iter->bucket >= table.bucket_count) {
        iter->node = nullptr;
        return;
      }
      n = table.buckets[iter->bucket++];
    }
    if ((n->flags & NODE_ACCESS_MASK) == ACCESS_PUBLIC) {
      iter->node = n;
      return;
    }
    n = n->next;
  }
}

void members_iter2_destroy(RefCountingBase* object) {
  clear_ptr(static_cast<MembersIter2*>(object)->frame);
}

void members_iter2_visit(RefCountingBase* object, int32_t delta) {
  auto* iter = static_cast<MembersIter2*>(object);
  iter->visit_base(delta);
  visit_ptr(iter->frame, delta);
}

// An index without a slot reads as undefined. The reference points into the frame's members and
// must be copied before anything can resize them.
const Any& frame_value_at(const Frame* frame, uint32_t index) {
  return index < frame->members.size ? frame->members.data[index] : k_undefined;
}

}  // namespace

const ClassOps MembersIter::ops =
    plain_kind_ops<MembersIter>(&reg::MembersIter, 0, members_iter_destroy, members_iter_visit);

// The seek comes last because it reads all three fields. It leaves node on the first public
// member, so block_next can yield first and move afterwards.
MembersIter::MembersIter(Frame* walked) : frame(nullptr), node(nullptr), bucket(0) {
  init_base(&ops);
  assign_ptr(frame, walked);
  members_seek(this, false);
}

uint32_t members_iter_block_next(MembersIter* iter, Any* out) {
  // The frame can be destroyed between two steps while this iterator still holds it, leaving node
  // stale.
  if (iter->frame && iter->frame->destroyed()) iter->node = nullptr;
  MemberNode* node = iter->node;
  if (!node) {
    fill_end(out, 4);
    return 4;
  }
  out[1] = node->name;
  out[2] = (node->flags & NODE_HAS_KEY) ? node->key : k_undefined;
  out[3] = frame_value_at(iter->frame, node->index);
  // Moves on only after name, key and value are copied out. out[0] is the iterator even if no
  // member follows; the next call then reports the end.
  members_seek(iter, true);
  out[0] = iter->value();
  return 4;
}

const ClassOps MembersIter2::ops = plain_kind_ops<MembersIter2>(
    &reg::MembersIter2, 0, members_iter2_destroy, members_iter2_visit);

MembersIter2::MembersIter2(Frame* walked) : frame(nullptr) {
  init_base(&ops);
  assign_ptr(frame, walked);
}

uint32_t members_iter2_block_next(MembersIter2* iter, Any* out) {
  Frame* frame = iter->frame;
  // Read anew at each step; a frame gone or without a scope counts as having no variables.
  uint32_t count = frame && frame->scope ? frame->scope->count : 0;
  if (iter->index >= count) {
    fill_end(out, 4);
    return 4;
  }
  // A scope's names are one run of the identifier table, in the order of the variables. With
  // first_identifier 12, variable 2 is named by identifier 14 and its value is in member slot 2.
  uint32_t name_index = frame->scope->first_identifier + iter->index;
  Code* code = frame->code;
  out[1] = code && name_index < code->identifier_count() ? code->identifier(name_index)
                                                           : k_undefined;
  // These variables have no key; the slot is filled to keep the same (name, key, value) shape as
  // MembersIter.
  out[2] = k_undefined;
  out[3] = frame_value_at(frame, iter->index);
  ++iter->index;
  out[0] = iter->value();
  return 4;
}

// The frame must not be null, as its flags are read at once. Both kinds answer four results, so
// callers need not know which one they got.
Any frame_members(Frame* frame) {
  if (frame->flags & CLASS_NAMES_MAPPED) return new_object<MembersIter>(frame);
  return new_object<MembersIter2>(frame);
}

// ---- InheritedClassesIter -------------------------------------------------------

namespace {

void inherited_iter_destroy(RefCountingBase* object) {
  clear_ptr(static_cast<InheritedClassesIter*>(object)->cls);
}

void inherited_iter_visit(RefCountingBase* object, int32_t delta) {
  auto* iter = static_cast<InheritedClassesIter*>(object);
  iter->visit_base(delta);
  visit_ptr(iter->cls, delta);
}

}  // namespace

const ClassOps InheritedClassesIter::ops = plain_kind_ops<InheritedClassesIter>(
    &reg::InheritedClassesIter, 0, inherited_iter_destroy, inherited_iter_visit);

InheritedClassesIter::InheritedClassesIter(Class* walked) : cls(nullptr) {
  init_base(&ops);
  assign_ptr(cls, walked);
}

Any class_inherited_classes(Class* cls) { return new_object<InheritedClassesIter>(cls); }

// The list is read afresh at every step (inheriting reallocates it) and the
// index checked against its current length.
uint32_t inherited_classes_iter_block_next(InheritedClassesIter* iter, Any* out) {
  Class* cls = iter->cls;
  if (!cls || iter->index >= cls->parent_count()) {
    fill_end(out, 2);
    return 2;
  }
  out[1] = cls->inherited[iter->index++]->value();
  out[0] = iter->value();
  return 2;
}

// ---- ZipIter --------------------------------------------------------------------------

namespace {

void zip_iter_destroy(RefCountingBase* object) { static_cast<ZipIter*>(object)->zipped.clear(); }

void zip_iter_visit(RefCountingBase* object, int32_t delta) {
  auto* iter = static_cast<ZipIter*>(object);
  iter->visit_base(delta);
  visit_value(iter->zipped, delta);
}

}  // namespace

const ClassOps ZipIter::ops = plain_kind_ops<ZipIter>(&reg::ZipIter, 0, zip_iter_destroy, zip_iter_visit);

ZipIter::ZipIter(const Any& values_array) : zipped(values_array) { init_base(&ops); }

Any new_zip_iter(const Any* first, const Any* end) {
  // The iterator needs an array of its own, because stepping overwrites the items with their next
  // iterators.
  Any values = make_array_from(first, end);
  return new_object<ZipIter>(values);
}

// The zipped values are stepped from the last to the first, so the gathered
// Values chain is built head first and ends in zip order.  Every value is
// stepped even after one has ended.  The array is re-read at each step: a
// step is script code that may change it.
uint32_t zip_iter_step(ZipIter* iter, bool first, Any* out) {
  // This second reference keeps the array alive through the loop even if script code run by a step
  // changes or drops the iterator's.
  Any zipped = iter->zipped;
  Array* array = to_array(zipped);
  uint32_t n = array ? array->items.size : 0;
  Any acc;
  bool gathered = false;
  bool ended = false;
  // Zipping [1, 2] with [3, 4] steps the second array first: 3 starts the chain and 1 is put
  // before it, giving (1, 3), and the next step gives (2, 4).
  for (uint32_t k = n; k-- > 0;) {
    if (k >= array->items.size) continue;
    // Copied out of the array, since the step may run code that reallocates the items.
    Any value = array->items.data[k];
    Any results[2];
    block_step(value, first, results, 2);
    // The reply takes the place of the value it came from, so the following block_next reaches the
    // iterator. The bound is tested again because the step may have shortened the array.
    if (k < array->items.size) array->items.data[k] = results[0];
    if (!results[0].truthy()) ended = true;
    if (!gathered) {
      // The chain must start as a Values for the others to be put in front of it; a reply that
      // already is one is used as it is rather than wrapped again.
      acc = to_values(results[1]) ? results[1] : new_values(results[1]);
      gathered = true;
    } else {
      acc = make_values(results[1], acc);
    }
  }
  // Values gathered in this round from those that had not ended are dropped, although their
  // iterators have advanced.
  if (ended) {
    fill_end(out, 2);
    return 2;
  }
  out[0] = iter->value();
  out[1] = std::move(acc);
  return 2;
}

void zip_iter_block_break(ZipIter* iter) {
  Any zipped = iter->zipped;
  Array* array = to_array(zipped);
  // The size is read again on each turn, and each item copied before its break, since a break may
  // run script code that alters the array.
  for (uint32_t k = 0; array && k < array->items.size; ++k) {
    Any value = array->items.data[k];
    block_break(value);
  }
}

// ---- Iterator and op_in ---------------------------------------------------------

uint32_t iterator_block_first(const Any& self, Any* out, uint32_t wanted) {
  // Passes false so the receiver gets block_next. Sending block_first here would come back to this
  // same method for a receiver that inherits it.
  block_step(self, false, out, wanted);
  return wanted;
}

bool any_in_array(const Any& x, const Any& array) {
  BlockCursor1 cursor;
  if (!cursor.open_array(array)) return false;
  while (cursor.step()) {
    // Raw equality settles the matter without calling op_eq. Otherwise the element, not x, is the
    // left operand, and the first match stops the walk.
    if (Any::raw_eq(cursor.value(), x)) return true;
    Any element = cursor.value();
    if (values_equal(element, x)) return true;
  }
  return false;
}

// ---- ancestor list and member names ----------------------------------------------

Any ancestor_list(Class* cls) {
  Class* any = builtin_class(&reg::Any);
  if (!cls || cls == any) return k_null;
  // Any change of inheritance moves the generation, so a cached list counts only while both
  // numbers agree.
  if (cls->ancestors.truthy() && cls->ancestors_generation == g_inheritance_generation)
    return cls->ancestors;
  Any list = new_array();
  Array* array = to_array(list);
  // The inherited array ends with a null pointer, which stops the loop.
  for (uint32_t i = 0; Class* parent = cls->inherited[i]; ++i) {
    Any parent_value = parent->value();
    array_push(array, parent_value);
    BlockCursor1 cursor;
    // The recursion ends at Any, whose null list does not open. Repeats are kept: if C inherits
    // only P, and P inherits nothing, P's list is [Any] and C's is [P, Any, Any].
    if (cursor.open_array(ancestor_list(parent)))
      while (cursor.step()) array_push(array, cursor.value());
  }
  Any any_value = any->value();
  array_push(array, any_value);
  cls->ancestors = list;
  // Must be stored along with the list; a list left with an older generation would be rebuilt on
  // every call.
  cls->ancestors_generation = g_inheritance_generation;
  return list;
}

// Scans the whole table in bucket order, so among several members holding the same value the one
// found first there wins. Access flags are not checked, so private members are found too.
Any member_name_of(Class* cls, const Any& v) {
  const MemberTable& table = cls->table;
  for (uint32_t b = 0; b < table.bucket_count; ++b)
    for (MemberNode* n = table.buckets[b]; n; n = n->next)
      if (Any::raw_eq(frame_value_at(cls, n->index), v))
        return make_values2(n->name, (n->flags & NODE_HAS_KEY) ? n->key : k_undefined);
  return k_null;
}

// ---- stages -----------------------------------------------------------------------

namespace stages {

// Iterable's methods are Iterator's, forwarded: binding Iterable runs both
// lazy stages of Iterator, whose prelude installs the forwarding members.
void bind_Iterable(Class*) { builtin_class(&reg::Iterator)->run_lazy_stage(-1); }

}  // namespace stages

}  // namespace kelo
