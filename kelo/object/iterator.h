// The block protocol and the iterators of the built-in kinds.
//
// Every loop runs three messages: block_first to the iterated value, then
// block_next to each iterator it answers, each reply being (next, values...)
// where a falsy next ends the loop; a loop left early sends block_break to
// its live iterator.  Native code iterates script values with the cursors
// below, which step Arrays and Maps (and their iterators) directly and send
// the messages to anything else.
//
// Each iterator kind's block_next writes its results into out[] and answers
// how many it wrote; out must hold ITER_MAX_RESULTS values.
#pragma once

#include <cstdint>

#include "kelo/object/object.h"

namespace kelo {

struct Array;
struct Arguments;
struct Map;
struct MapNode;
struct MemberNode;
class Class;
class Frame;

constexpr uint32_t ITER_MAX_RESULTS = 4;

// ---- sends of the protocol ----------------------------------------------------

// Sends of block_first, block_next and block_break to values no native
// step knows.  The virtual machine installs these (native_sends.cpp): sends
// on the current machine that run the frame they push to completion.
//  - send: sends name with no arguments and writes the first `wanted`
//    results to out (missing ones null); a receiver without the member
//    raises the undefined-member error of the send.
//  - send_quiet: the same with no results, skipped silently when the
//    receiver has no such member (block_break).
// While they are null such values yield nothing and a break is dropped.
struct IterationHooks {
  void (*send)(const Any& receiver, const Any& name, Any* out, uint32_t wanted) = nullptr;
  void (*send_quiet)(const Any& receiver, const Any& name) = nullptr;
};
extern IterationHooks g_iteration_hooks;

// block_first (first = true) or block_next to v, wanting `wanted` results
// (1 to ITER_MAX_RESULTS) in out.  The built-in kinds whose class is their
// own native class are stepped natively, without a send: arrays, maps,
// ranges and Arguments (through the iterator their each makes) and every
// iterator kind of this file; anything else goes through the hooks.
void block_step(const Any& v, bool first, Any* out, uint32_t wanted);
// block_break to v, quietly: a receiver without the member is no error.
void block_break(const Any& v);

// ---- native cursors -------------------------------------------------------------

// One, two or three values per step.  Open reports whether the value is
// truthy (a falsy one is not iterated at all); each step answers whether it
// yielded.  A cursor discarded while its iterator is live sends block_break
// to it.
//
//   BlockCursor1 cursor;
//   if (cursor.open(v)) while (cursor.step()) use(cursor.value());

// What the three cursors share: the value being walked, the values of the
// last step, and the walk through block_first/block_next for anything not
// stepped natively.  `fast_` is a native iterator stepped directly, or null;
// while it is set the target is set too.
template <uint32_t N>
class BlockCursorCore {
 public:
  BlockCursorCore() = default;
  BlockCursorCore(const BlockCursorCore&) = delete;
  BlockCursorCore& operator=(const BlockCursorCore&) = delete;
  ~BlockCursorCore() { discard(); }

  // Ends the walk now: block_break to a live iterator, then nothing more.
  void discard();

 protected:
  // Drops the walk in progress and starts one over v, with no values yet and
  // no fast iterator.
  void restart(const Any& v);
  // One step through block_first/block_next, the target live.
  bool step_protocol();
  // The fast iterator ran out: the walk is over.
  bool fast_ended();

  Any target_;
  Any values_[N];
  Any fast_;
  bool started_ = false;
};
extern template class BlockCursorCore<1>;
extern template class BlockCursorCore<2>;
extern template class BlockCursorCore<3>;

class BlockCursor1 : public BlockCursorCore<1> {
 public:
  bool open(const Any& v);
  // The variant for a value already known to be an Array or falsy.
  bool open_array(const Any& v);
  bool step();
  const Any& value() const { return values_[0]; }
};

class BlockCursor2 : public BlockCursorCore<2> {
 public:
  bool open(const Any& v);
  // The variant for a value already known to be a Map or falsy.
  bool open_map(const Any& v);
  bool step();
  const Any& first() const { return values_[0]; }
  const Any& second() const { return values_[1]; }
};

class BlockCursor3 : public BlockCursorCore<3> {
 public:
  bool open(const Any& v);
  bool step();
  const Any& value(uint32_t i) const { return values_[i]; }
};

// ---- iterator kinds ---------------------------------------------------------------

// Int steps from begin up to end (exclusive), counted in 64 bits so the
// ranges reaching the Int limits end.
struct IntRangeIter : Base {
  int64_t current;
  int64_t end;

  static const ClassOps ops;
  IntRangeIter(int64_t begin, int64_t stop);
};
Any new_int_range_iter(int64_t begin, int64_t end);
uint32_t int_range_iter_block_next(IntRangeIter* iter, Any* out);
// One native step: true and the Int, or false and null at the end.
bool int_range_iter_next(IntRangeIter* iter, Any* out);

// One-character texts from the left bound up to the right one by the
// character-code library's order and increment.  A code the library cannot
// advance past ends the walk instead of yielding it forever.
struct ChRangeIter : Base {
  Any current;  // counted; null once the walk is over
  Any last;     // counted

  static const ClassOps ops;
  ChRangeIter(const Any& from, const Any& to);
};
Any new_ch_range_iter(const Any& from, const Any& to);
uint32_t ch_range_iter_block_next(ChRangeIter* iter, Any* out);

// The ordered arguments as (index, value), then the named ones as
// (name, value).
struct ArgumentsIter : Base {
  Any ordered;  // an ArrayIter, or null once exhausted
  Any named;    // a MapIter, or null once exhausted
  uint32_t index = 0;

  static const ClassOps ops;
  explicit ArgumentsIter(const Arguments* args);
};
// Arguments each and pairs.
Any arguments_each(const Arguments* args);
uint32_t arguments_iter_block_next(ArgumentsIter* iter, Any* out);

// The public members of a class's (or frame's) member table as (name, key or
// undefined, value).  The table's nodes stay put while the class lives
// (growth only relinks them), and the bucket index is checked against the
// current bucket count, so a table that grows meanwhile is never read past.
struct MembersIter : Base {
  Frame* frame;  // counted: the class or frame whose table is walked
  MemberNode* node;  // the node to yield next, null at the end
  uint32_t bucket;   // the next bucket to take a node from

  static const ClassOps ops;
  explicit MembersIter(Frame* walked);
};
uint32_t members_iter_block_next(MembersIter* iter, Any* out);

// The variables of a frame whose names are not entered in its member
// table, named from its code's identifier table.
struct MembersIter2 : Base {
  Frame* frame;  // counted
  uint32_t index = 0;

  static const ClassOps ops;
  explicit MembersIter2(Frame* walked);
};
uint32_t members_iter2_block_next(MembersIter2* iter, Any* out);
// Frame members: a MembersIter when the frame's names live in its member
// table, else a MembersIter2 over its scope's variables.
Any frame_members(Frame* frame);

// A class's inherited-classes list, newest first.
struct InheritedClassesIter : Base {
  Class* cls;  // counted
  uint32_t index = 0;

  static const ClassOps ops;
  explicit InheritedClassesIter(Class* walked);
};
Any class_inherited_classes(Class* cls);
uint32_t inherited_classes_iter_block_next(InheritedClassesIter* iter, Any* out);

// Several iterables stepped together; each step yields one Values of their
// current values in zip order, and the walk ends at the first step where
// any of them ends (all of them are stepped first).
struct ZipIter : Base {
  Any zipped;  // an Array: the iterables, then their next iterators

  static const ClassOps ops;
  explicit ZipIter(const Any& values_array);
};
// zip (values...): a new ZipIter over counted copies of the values.
Any new_zip_iter(const Any* first, const Any* end);
// block_first (first = true) and block_next share one body.
uint32_t zip_iter_step(ZipIter* iter, bool first, Any* out);
// block_break to every zipped value that defines it; no results.
void zip_iter_block_break(ZipIter* iter);

// ---- Iterator, Iterable and op_in -----------------------------------------------

// Iterator each (and Fiber to_fiber): the receiver itself.
inline Any iterator_each(const Any& self) { return self; }
// Iterator block_first: block_next to the receiver, whose results are the
// caller's.
uint32_t iterator_block_first(const Any& self, Any* out, uint32_t wanted);

// Any op_in keyed Array (x in a): some element is raw-equal to x or answers
// op_eq with x truthily.
bool any_in_array(const Any& x, const Any& array);

// ---- class helpers -------------------------------------------------------------

// For a class other than Any: each inherited class (newest first) followed
// by its own ancestor list, and finally Any; null for Any.  The list is
// cached on the class until the inheritance generation moves on; callers
// read it and must not change it.
Any ancestor_list(Class* cls);

// The (name, key or undefined) of the first member of the class whose value
// is raw-equal to v, as a Values; null when none holds it.
Any member_name_of(Class* cls, const Any& v);

}  // namespace kelo
