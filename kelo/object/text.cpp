// Texts and the helpers that render engine messages.
#include "kelo/object/text.h"

#include <cstring>

#include "kelo/object/engine.h"
#include "kelo/object/intern.h"
#include "kelo/object/map.h"
#include "kelo/object/registration.h"
#include "kelo/object/string.h"
#include "kelo/object/text_form.h"
#include "kelo/vm/machine.h"

namespace kelo {

namespace {

// The formatted bytes as a String (an empty buffer holds no storage).
Any string_of(const Bytes& out) {
  return out.empty() ? empty_string() : make_string(out.data(), out.size());
}

void text_destroy(RefCountingBase* object) { static_cast<Text*>(object)->key.clear(); }

// The key is the one reference a Text adds to those that visit_base covers. An Any field added to
// Text has to be visited here and cleared in text_destroy as well.
void text_visit(RefCountingBase* object, int32_t delta) {
  Text* text = static_cast<Text*>(object);
  text->visit_base(delta);
  visit_value(text->key, delta);
}

// Calling a Text value renders it with the call's arguments.
void text_ops_call(RefCountingBase* object, VirtualMachine* vm) {
  text_call_frame(static_cast<Text*>(object), vm);
}

// Starts from the plain table for the kind and replaces only the call entry, so invoking a Text
// value reaches text_call_frame.
ClassOps text_kind_ops() {
  ClassOps ops = plain_kind_ops<Text>(&reg::Text, 0, text_destroy, text_visit);
  ops.call = text_ops_call;
  return ops;
}

}  // namespace

// to_text recognises a Text by the address of this table, so each Text has to carry this very
// object and not a copy of it.
const ClassOps Text::ops = text_kind_ops();

// Stores the key as given. Interning is the caller's part: text_from_key uses intern_cstr,
// text_from_string uses to_interned.
Text::Text(const Any& interned_key) : key(interned_key) { init_base(&ops); }

Any text_from_key(const char* key) { return new_object<Text>(intern_cstr(key)); }

Any text_from_string(const Any& string) { return new_object<Text>(to_interned(string)); }

// The named values lie directly behind the ordered ones in the registers, as name and value in
// turn. With 2 ordered values and 1 named pair, the ordered ones are registers 0 and 1, the name
// is register 2 and its value register 3; named_count is then 1, since it counts pairs and not
// slots.
void text_call_frame(const Text* text, VirtualMachine* vm) {
  FormatArgs args;
  args.ordered = vm->register_base;
  args.ordered_count = vm->frame->ordered;
  args.named = vm->register_base + vm->frame->ordered;
  args.named_count = vm->frame->named;
  Any rendered = text_call(text, args);
  // Formatting can run a to_s that raises; the rendered text is then dropped and what is pending
  // stands in place of a result.
  if (!vm->has_pending()) vm->return_result(rendered);
}

Any text_call(const Text* text, const FormatArgs& args) {
  // The template is held while it is formatted: its characters may be the
  // payload of this very value, and a to_s may replace the map meanwhile.
  Any source = text->key;
  const Any& map = engine().text_map;
  if (!map.is_null_like() && is_map(map)) {
    const Any* found = as_map(map)->op_at(text->key);
    // A null-like entry counts as no template, so the key itself stays the source.
    if (!found->is_null_like()) {
      // Copied out of the map first, because value_to_s may run script code that changes the map
      // and leaves found dangling.
      Any stored = *found;
      source = value_to_s(stored);
    }
  }
  // value_to_s answers null when a template's to_s yields no string; the message is then empty and
  // does not fall back to the key.
  if (!is_string(source)) return empty_string();
  Bytes out;
  format_into(out, string_chars(source), string_length(source), args);
  return string_of(out);
}

Any text_serial_save(const Text* text) { return text->key; }

void text_serial_load(Text* text, const Any& value) { text->key = to_interned(value); }

// ---- finished messages ----------------------------------------------------------

Any format_text(bool is_text, const char* key_or_format, std::initializer_list<NamedValue> pairs) {
  // The named values as the machine lays them out: name, value, ...
  constexpr uint32_t MAX_PAIRS = 8;
  Any named[2 * MAX_PAIRS];
  uint32_t count = 0;
  for (const NamedValue& pair : pairs) {
    // Pairs after the eighth are dropped without notice, which keeps the writes inside the 16
    // slots; the wrappers below pass at most four.
    if (count == MAX_PAIRS) break;
    named[2 * count] = intern_cstr(pair.name);
    named[2 * count + 1] = pair.value;
    ++count;
  }
  FormatArgs args;
  args.named = named;
  args.named_count = count;
  Any rendered;
  if (is_text) {
    // This local keeps the new Text alive while text_call works through the bare pointer from
    // to_text.
    Any text = text_from_key(key_or_format);
    rendered = text_call(to_text(text), args);
  } else {
    Bytes out;
    format_into(out, key_or_format, static_cast<uint32_t>(std::strlen(key_or_format)), args);
    rendered = string_of(out);
  }
  return value_to_s(rendered);
}

void format_text0(Any* out, bool is_text, const char* key_or_format) {
  *out = format_text(is_text, key_or_format, {});
}
// The assignment happens only after rendering is done, so out may point at the same Any as value1.
void format_text1(Any* out, bool is_text, const char* key_or_format, const char* name1,
                  const Any& value1) {
  *out = format_text(is_text, key_or_format, {{name1, value1}});
}
void format_text2(Any* out, bool is_text, const char* key_or_format, const char* name1,
                  const Any& value1, const char* name2, const Any& value2) {
  *out = format_text(is_text, key_or_format, {{name1, value1}, {name2, value2}});
}
void format_text3(Any* out, bool is_text, const char* key_or_format, const char* name1,
                  const Any& value1, const char* name2, const Any& value2, const char* name3,
                  const Any& value3) {
  *out = format_text(is_text, key_or_format, {{name1, value1}, {name2, value2}, {name3, value3}});
}
void format_text4(Any* out, bool is_text, const char* key_or_format, const char* name1,
                  const Any& value1, const char* name2, const Any& value2, const char* name3,
                  const Any& value3, const char* name4, const Any& value4) {
  *out = format_text(is_text, key_or_format,
                     {{name1, value1}, {name2, value2}, {name3, value3}, {name4, value4}});
}

// ---- the text map -------------------------------------------------------------------

namespace {

// Puts a new map in the engine's slot when it holds anything but a map. text_call only reads the
// slot, so rendering never creates one.
Map* text_map() {
  Any& map = engine().text_map;
  if (!is_map(map)) map = Map::new_map();
  return as_map(map);
}

}  // namespace

bool assign_text_map(const Any& iterable) {
  // The map is held: a key's release may run a finalizer that reaches it.
  Any map = text_map()->value();
  return map_assign(as_map(map), iterable);
}

bool append_text_map(const Any& iterable) {
  // Held as in assign_text_map, since replacing the value of a present key releases the old one.
  Any map = text_map()->value();
  return map_append(as_map(map), iterable);
}

}  // namespace kelo
