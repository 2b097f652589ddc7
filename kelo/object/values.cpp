// The Values and Arguments kinds' operations.
#include "kelo/object/values.h"

#include "kelo/object/array.h"
#include "kelo/object/map.h"
#include "kelo/object/registration.h"
#include "kelo/object/text_form.h"

namespace kelo {

// ---- Values ---------------------------------------------------------------

namespace {

// Head and tail are emptied before they are released, so a release that
// reached this chain would find nothing dangling.
void values_destroy(RefCountingBase* object) {
  auto* values = static_cast<Values*>(object);
  // The two locals take over the references and give them up on return, tail first because locals
  // are destroyed in reverse order.
  Any head(values->head.take());
  Any tail(values->tail.take());
}

// Both links are visited, since a head may hold a container that leads back to this chain. There
// is no visit_base call as in arguments_visit, because Values derives from RefCountingBase
// directly and not from Base.
void values_visit(RefCountingBase* object, int32_t delta) {
  auto* values = static_cast<Values*>(object);
  visit_value(values->head, delta);
  visit_value(values->tail, delta);
}

}  // namespace

const ClassOps Values::ops =
    plain_kind_ops<Values>(&reg::Values, TAG_VALUES, values_destroy, values_visit);

// The undefined tail is the end mark that values_eq tests for, so a one-value chain must not carry
// null there.
Any new_values(const Any& v) { return new_object<Values>(v, Any(TAG_UNDEFINED, 0)); }

Any make_values(const Any& head, const Any& tail) { return new_object<Values>(head, tail); }

// The tail is counted before the chain's head link is made, so the
// allocation of the second link cannot lose the first.
Any make_values2(const Any& a, const Any& b) {
  Any tail = new_values(b);
  return make_values(a, tail);
}

int32_t values_size(const Values* values) {
  // Counting starts at 1 because a chain has at least its head; the chain (a, b) follows one tail
  // and gives 2.
  int32_t n = 1;
  for (const Values* v = to_values(values->tail); v; v = to_values(v->tail)) ++n;
  return n;
}

Any values_at(const Values* values, int32_t i) {
  const Values* v = values;
  // For the chain (a, b), index 0 or below skips the loop and gives a, 1 gives b, and 2 finds no
  // further link and gives undefined.
  for (int32_t k = 0; k < i; ++k) {
    v = to_values(v->tail);
    if (!v) return Any(TAG_UNDEFINED, 0);
  }
  return v->head;
}

bool values_eq(const Values* x, const Values* y) {
  // Heads may be chains themselves, so comparing them can come back here. Past the nesting limit
  // the false answer comes with a raised RuntimeError and doesn't mean that the chains differ.
  NestingGuard guard;
  if (!guard.ok()) return false;
  // The chains are immutable, but a head's op_eq is script code: both
  // chains are held while their heads are compared.
  Any hold_x = const_cast<Values*>(x)->value();
  Any hold_y = const_cast<Values*>(y)->value();
  // Tails are followed in this loop rather than by recursion, so a long chain uses one nesting
  // level and only nested heads use more.
  while (true) {
    if (!values_equal(x->head, y->head)) return false;
    // Comparing (1, 2) with (1, 2, 3), the second step finds x at its end while y still has a
    // tail, so the answer is false.
    if (x->tail.is_undefined()) return y->tail.is_undefined();
    if (!y->tail.truthy()) return false;
    const Values* xs = to_values(x->tail);
    const Values* ys = to_values(y->tail);
    if (!xs || !ys) return false;
    x = xs;
    y = ys;
  }
}

uint32_t values_block_next(const Values* values, Any* out) {
  // Walking (a, b) first writes (tail, a), then, called on that tail, (0, b). The caller's out
  // must have room for two values.
  if (to_values(values->tail))
    out[0] = values->tail;
  else
    out[0] = make_int(0);
  out[1] = values->head;
  return 2;
}

// ---- Arguments ------------------------------------------------------------

namespace {

void arguments_destroy(RefCountingBase* object) {
  auto* args = static_cast<Arguments*>(object);
  Any ordered(args->ordered.take());
  Any named(args->named.take());
}

void arguments_visit(RefCountingBase* object, int32_t delta) {
  auto* args = static_cast<Arguments*>(object);
  args->visit_base(delta);
  visit_value(args->ordered, delta);
  visit_value(args->named, delta);
}

}  // namespace

// Arguments has no tag of its own: its objects carry tag 16, and to_arguments recognizes them by
// the address of this table.
const ClassOps Arguments::ops =
    plain_kind_ops<Arguments>(&reg::Arguments, 0, arguments_destroy, arguments_visit);

Any new_arguments() { return new_object<Arguments>(); }

void arguments_init(Arguments* args, const Any& ordered, const Any& named) {
  // A kept part is the caller's own object, not a copy, so a later arguments_add_ordered appends
  // to the Array that was passed in.
  args->ordered = ordered.truthy() && to_array(ordered) ? ordered : Any();
  args->named = named.truthy() && is_map(named) ? named : Any();
}

void arguments_add_ordered(Arguments* args, const Any& v) {
  if (!to_array(args->ordered)) args->ordered = new_array();
  array_push_back(to_array(args->ordered), v);
}

int32_t arguments_size(const Arguments* args) {
  const Array* ordered = to_array(args->ordered);
  return ordered ? array_length(ordered) : 0;
}

Any arguments_at(const Arguments* args, int32_t i) {
  const Array* ordered = to_array(args->ordered);
  if (!ordered) return Any(TAG_UNDEFINED, 0);
  // The cast turns -1 into 4294967295, so a negative index never counts back from the end.
  return array_at(ordered, static_cast<uint32_t>(i));
}

Any arguments_ordered(const Arguments* args) {
  Array* ordered = to_array(args->ordered);
  return ordered ? new_array_iter(ordered, false) : Any();
}

Any arguments_at_name(const Arguments* args, const Any& name) {
  if (!is_map(args->named)) return Any(TAG_UNDEFINED, 0);
  return *as_map(args->named)->op_at(name);
}

Any arguments_named(const Arguments* args) {
  return is_map(args->named) ? as_map(args->named)->pairs() : Any();
}

}  // namespace kelo
