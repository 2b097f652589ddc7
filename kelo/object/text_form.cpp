// Text forms and value conversions.  Every container form is written into a
// new MemoryStream element by element through stream_print, so an element
// is always shown by its own value_to_s.  An element's to_s is script code
// that may change the container being written: the loops below re-read the
// size (or walk a live MapIter) at every step and hold their own reference
// to the element they are printing.
#include "kelo/object/text_form.h"

#include <cstring>

#include "kelo/lib/stream.h"
#include "kelo/object/array.h"
#include "kelo/object/class.h"
#include "kelo/object/engine.h"
#include "kelo/object/error.h"
#include "kelo/object/exception.h"
#include "kelo/object/format.h"
#include "kelo/object/intern.h"
#include "kelo/object/map.h"
#include "kelo/object/string.h"
#include "kelo/object/text.h"
#include "kelo/object/values.h"

namespace kelo {

SendHooks g_send_hooks;
RecordNameHooks g_record_name_hooks;

namespace {

// %-formatting hands every value that is not a number, a string or a
// constant to these: "%s" writes its value_to_s, the numeric directives use
// value_to_i and value_to_f.
void format_append_text(Bytes& out, const Any& value) {
  Any text = value_to_s(value);
  if (is_string(text)) out.append(string_chars(text), string_length(text));
}

}  // namespace

FormatConversions g_format_conversions{format_append_text, value_to_i, value_to_f};

// ---- sends ------------------------------------------------------------------

Any send0(const Any& receiver, const Any& name) {
  if (g_send_hooks.send0) return g_send_hooks.send0(receiver, name);
  return k_undefined;
}

Any send_each(const Any& receiver) { return send0(receiver, string_from_id(ID_EACH)); }

// ---- nesting guard ----------------------------------------------------------

namespace {

uint32_t g_nesting = 0;

}  // namespace

NestingGuard::NestingGuard() : ok_(++g_nesting <= NESTING_LIMIT) {
  if (!ok_ && g_nesting == NESTING_LIMIT + 1) raise_nesting_too_deep();
}

NestingGuard::~NestingGuard() { --g_nesting; }

// ---- value_to_s ---------------------------------------------------------------

namespace {

// The text of a number as "%d" or "%g" render it.
Any number_text(const Any& value) {
  Bytes out;
  if (value.is_int())
    append_int_text(out, value.i);
  else
    append_float_text(out, value.f);
  return make_string(out.data(), out.size());
}

// The constants, numbers and strings, whose text needs no send; null for
// every other value.
Any simple_text(const Any& value) {
  switch (value.tag()) {
    case TAG_NULL: return string_from_id(ID_NULL);
    case TAG_UNDEFINED: return string_from_id(ID_UNDEFINED);
    case TAG_FALSE: return string_from_id(ID_FALSE);
    case TAG_TRUE: return string_from_id(ID_TRUE);
    case TAG_INT:
    case TAG_FLOAT: return number_text(value);
    default: break;
  }
  if (is_string(value)) return value;
  return k_null;
}

inline bool is_simple(const Any& value) {
  return value.tag() <= TAG_FLOAT || is_string(value);
}

}  // namespace

Any value_to_s(const Any& value) {
  if (is_simple(value)) return simple_text(value);
  NestingGuard guard;
  if (!guard.ok()) return k_null;
  Any text = g_send_hooks.send0 ? g_send_hooks.send0(value, string_from_id(ID_TO_S))
                                : native_to_s(value);
  return is_string(text) ? text : k_null;
}

Any native_to_s(const Any& value) {
  if (is_simple(value)) return simple_text(value);
  if (Array* array = to_array(value)) return array_to_s(array);
  if (Values* values = to_values(value)) return values_to_s(values);
  if (is_map(value)) {
    Map* map = as_map(value);
    return map->is_set() ? set_to_s(map) : map_to_s(map);
  }
  if (Arguments* args = to_arguments(value)) return arguments_to_s(args);
  if (Exception* exception = to_exception(value)) return exception_to_s(exception);
  if (Text* text = to_text(value)) return text_call(text, FormatArgs{});
  return object_name(value);
}

// ---- object_name --------------------------------------------------------------

namespace {

// The member of the frame that holds the value: its node, or null.
const MemberNode* member_holding(const Frame* frame, const Any& value) {
  const MemberNode* found = nullptr;
  frame->table.each([&](const MemberNode* node) {
    if (!found && node->index < frame->members.size &&
        Any::raw_eq(frame->members.data[node->index], value))
      found = node;
  });
  return found;
}

void append_text_of(Bytes& out, const Any& value) {
  Any text = value_to_s(value);
  if (is_string(text)) out.append(string_chars(text), string_length(text));
}

// "P::N" or "P::N#K" when the value's parent holds it as a member; the
// empty string otherwise.
Any member_path(const Any& value) {
  Any parent = value.parent();
  if (!is_frame_object(parent)) return empty_string();
  const MemberNode* node = member_holding(static_cast<const Frame*>(parent.object), value);
  if (!node) return empty_string();
  Bytes out;
  append_text_of(out, object_name(parent));
  out.append("::", 2);
  append_text_of(out, node->name);
  if ((node->flags & NODE_HAS_KEY) && !node->key.is_undefined()) {
    out.push('#');
    append_text_of(out, node->key);
  }
  return make_string(out.data(), out.size());
}

inline bool is_empty_text(const Any& s) { return !is_string(s) || string_length(s) == 0; }

}  // namespace

Any object_name(const Any& value) {
  if (is_simple(value)) return simple_text(value);
  NestingGuard guard;
  if (!guard.ok()) return empty_string();
  Any name = member_path(value);
  if (!is_empty_text(name)) return name;
  if (is_class_object(value)) {
    const Class* cls = static_cast<const Class*>(value.object);
    name = cls->name();
    if (!is_empty_text(name)) return name;
    if (cls->code && g_record_name_hooks.class_name) return g_record_name_hooks.class_name(cls);
    return record_name(false, k_undefined, k_undefined, 0);
  }
  if (value.tag() == TAG_METHOD && g_record_name_hooks.method_name) {
    name = g_record_name_hooks.method_name(value);
    if (!is_empty_text(name)) return name;
  }
  Bytes out;
  out.append("(instance of ", 13);
  Class* cls = value_class(value);
  if (cls) append_text_of(out, object_name(cls->value()));
  out.push(')');
  return make_string(out.data(), out.size());
}

Any record_name(bool has_code, const Any& identifier, const Any& source_name, uint32_t line) {
  if (!has_code) return make_string("?", 1);
  if (!is_empty_text(identifier)) return identifier;
  Bytes out;
  append_text_of(out, source_name);
  out.push('(');
  append_int_text(out, static_cast<int32_t>(line));
  out.push(')');
  return make_string(out.data(), out.size());
}

Any object_name_list(const Any& value) {
  Any parent = value.parent();
  if (!is_frame_object(parent)) {
    Any list = new_array();
    if (is_class_object(value)) array_push(to_array(list), make_values2(object_name(value), k_null));
    return list;
  }
  NestingGuard guard;
  if (!guard.ok()) return new_array();
  Any list = object_name_list(parent);
  if (const MemberNode* node = member_holding(static_cast<const Frame*>(parent.object), value)) {
    Any key = (node->flags & NODE_HAS_KEY) ? node->key : k_undefined;
    array_push(to_array(list), make_values2(node->name, key));
  }
  return list;
}

// ---- equality -----------------------------------------------------------------

bool values_equal(const Any& a, const Any& b) {
  if (Any::raw_eq(a, b)) return true;
  NestingGuard guard;
  if (!guard.ok()) return false;
  if (g_send_hooks.send1)
    return g_send_hooks.send1(a, string_from_id(ID_OP_EQ), b).truthy();
  return native_equal(a, b);
}

bool native_equal(const Any& a, const Any& b) {
  if (Any::raw_eq(a, b)) return true;
  if (is_string(a) && is_string(b)) return string_compare(a, b) == 0;
  Array* x = to_array(a);
  Array* y = to_array(b);
  if (x && y) return array_eq(x, y);
  Values* vx = to_values(a);
  Values* vy = to_values(b);
  if (vx && vy) return values_eq(vx, vy);
  return false;
}

// ---- numeric conversions ------------------------------------------------------

double value_to_f(const Any& value) {
  switch (value.tag()) {
    case TAG_NULL: return 0.0;
    case TAG_INT: return value.i;
    case TAG_FLOAT: return value.f;
    default: break;
  }
  Any result = send0(value, string_from_id(ID_TO_F));
  return result.is_float() ? result.f : 0.0;
}

int32_t value_to_i(const Any& value) {
  switch (value.tag()) {
    case TAG_NULL: return 0;
    case TAG_INT: return value.i;
    case TAG_FLOAT: return float_to_int(value.f);
    default: break;
  }
  Any result = send0(value, string_from_id(ID_TO_I));
  return result.is_int() ? result.i : 0;
}

Any value_to_array(const Any& value) {
  if (value.tag() == TAG_ARRAY) return value;
  Any result = send0(value, string_from_id(ID_OP_TO_ARRAY));
  return result.tag() == TAG_ARRAY ? result : k_null;
}

// ---- printing -------------------------------------------------------------------

void stream_print(Stream* stream, const Any& value) {
  Any text = value_to_s(value);
  if (is_string(text)) stream->write(string_chars(text), string_length(text));
}

void stream_println(Stream* stream, const Any& value) {
  stream_print(stream, value);
  stream->write("\n", 1);
}

Any any_p(const Any& value) {
  if (Stream* out = engine().std_out.truthy() ? to_stream(engine().std_out) : nullptr)
    stream_println(out, value);
  return value;
}

// ---- container forms ----------------------------------------------------------

namespace {

// A MemoryStream to write a form into, and the String of its bytes.
struct FormWriter {
  Any stream_value = new_memory_stream();
  MemoryStream* stream = static_cast<MemoryStream*>(to_stream(stream_value));
  // An exception raised by an element's to_s stops the form, which then
  // answers null; one already pending when the form began does not.
  bool pending_before = has_pending_exception();

  void put(const char* bytes, uint32_t n) { stream->write(bytes, n); }
  void put(const Any& string) { stream->write(string_chars(string), string_length(string)); }
  void print(const Any& value) { stream_print(stream, value); }
  bool failed() const { return !pending_before && has_pending_exception(); }
  Any result() { return failed() ? k_null : stream->to_s(); }
};

}  // namespace

Any array_join(Array* array, const Any& separator) {
  FormWriter w;
  Any sep = is_string(separator) ? separator : value_to_s(separator);
  bool has_sep = is_string(sep) && string_length(sep) > 0;
  // The size is read again at every step: an element's to_s may shrink or
  // grow the array, and the element is held here while it prints.
  for (uint32_t k = 0; k < array->items.size && !w.failed(); ++k) {
    if (k > 0 && has_sep) w.put(sep);
    Any element = array->items.data[k];
    w.print(element);
  }
  return w.result();
}

Any array_to_s(Array* array) {
  NestingGuard guard;
  if (!guard.ok()) return k_null;
  FormWriter w;
  w.put("[", 1);
  for (uint32_t k = 0; k < array->items.size && !w.failed(); ++k) {
    if (k > 0) w.put(", ", 2);
    Any element = array->items.data[k];
    w.print(element);
  }
  w.put("]", 1);
  return w.result();
}

namespace {

// Walks the map with a live iterator, which moves on when the node it
// stands on is erased and ends when the map is cleared, so a key's or a
// value's to_s may change the map freely.
Any map_form(Map* map, bool set) {
  NestingGuard guard;
  if (!guard.ok()) return k_null;
  FormWriter w;
  if (!set && map->empty()) {
    w.put("[:]", 3);
    return w.result();
  }
  w.put("[", 1);
  Any iter_value = map->make_iterator(set ? 3 : 0);
  MapIter* iter = static_cast<MapIter*>(iter_value.object);
  Any key, value;
  for (bool first = true; !w.failed() && iter->next(&key, &value); first = false) {
    if (!first) w.put(", ", 2);
    w.print(key);
    if (set) continue;
    w.put(":", 1);
    w.print(value);
  }
  w.put("]", 1);
  return w.result();
}

}  // namespace

Any map_to_s(Map* map) { return map_form(map, false); }

Any set_to_s(Map* set) { return map_form(set, true); }

Any values_to_s(Values* values) {
  NestingGuard guard;
  if (!guard.ok()) return k_null;
  FormWriter w;
  w.put("(", 1);
  // The chain is immutable, but each link is held while its head prints.
  Any link = values->value();
  for (bool first = true; to_values(link) && !w.failed(); first = false) {
    if (!first) w.put(", ", 2);
    Values* v = to_values(link);
    w.print(v->head);
    Any tail = v->tail;
    link = tail;
  }
  w.put(")", 1);
  return w.result();
}

Any arguments_to_s(Arguments* args) {
  NestingGuard guard;
  if (!guard.ok()) return k_null;
  FormWriter w;
  w.put("(", 1);
  bool first = true;
  // Both parts are held for the walk: an element's to_s may replace them.
  Any ordered = args->ordered;
  if (Array* array = to_array(ordered)) {
    for (uint32_t k = 0; k < array->items.size && !w.failed(); ++k, first = false) {
      if (!first) w.put(", ", 2);
      Any element = array->items.data[k];
      w.print(make_int(static_cast<int32_t>(k)));
      w.put(":", 1);
      w.print(element);
    }
  }
  Any named = args->named;
  if (is_map(named) && !w.failed()) {
    Any iter_value = as_map(named)->make_iterator(0);
    MapIter* iter = static_cast<MapIter*>(iter_value.object);
    Any key, value;
    for (; !w.failed() && iter->next(&key, &value); first = false) {
      if (!first) w.put(", ", 2);
      w.print(key);
      w.put(":", 1);
      w.print(value);
    }
  }
  w.put(")", 1);
  return w.result();
}

// ---- Math comparisons -----------------------------------------------------------

namespace {

inline bool is_number(const Any& v) { return v.is_int() || v.is_float(); }
inline double number_of(const Any& v) { return v.is_int() ? v.i : v.f; }

}  // namespace

Any math_abs(const Any& x) {
  if (x.is_int()) return make_int(x.i < 0 ? static_cast<int32_t>(0u - static_cast<uint32_t>(x.i)) : x.i);
  if (x.is_float()) return make_float(x.f < 0 ? -x.f : x.f);
  return make_int(0);
}

Any math_max(const Any& a, const Any& b) {
  if (a.is_int() && b.is_int()) return b.i > a.i ? b : a;
  if (!is_number(a) || !is_number(b)) return k_null;
  return number_of(b) > number_of(a) ? b : a;
}

Any math_min(const Any& a, const Any& b) {
  if (a.is_int() && b.is_int()) return a.i < b.i ? a : b;
  if (!is_number(a) || !is_number(b)) return k_null;
  return number_of(a) < number_of(b) ? a : b;
}

}  // namespace kelo
