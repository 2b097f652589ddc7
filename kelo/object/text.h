// Texts: a message that is not yet a string.  A Text holds a key (an error
// code, interned) and renders through the engine's text map, a Map from
// keys to templates: the key's template, or the key itself when the map
// has none, is %-formatted with the values the text is called with.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "kelo/object/error.h"
#include "kelo/object/format.h"
#include "kelo/object/object.h"

namespace kelo {

struct Text : Base {
  Any key;  // a String in interned form

  static const ClassOps ops;
  explicit Text(const Any& interned_key);
};

inline Text* to_text(const Any& v) {
  return v.tag() == TAG_BASE && v.object && v.object->ops == &Text::ops
             ? static_cast<Text*>(v.object)
             : nullptr;
}

// A new Text (counted) whose key is the interned key.
Any text_from_key(const char* key);
// A new Text whose key is the interned form of the string value (inline and
// interned strings as they are, the other forms interned).  The Builtin
// function text.
Any text_from_string(const Any& string);

// Calling a Text (also its to_s): the key's template from the text map,
// converted with value_to_s, or else the key itself, %-formatted with the
// call's ordered and named values.  Answers the rendered String.
Any text_call(const Text* text, const FormatArgs& args);
// text_call over the arguments of the machine's current call, delivering
// the rendered String as the call's result.
void text_call_frame(const Text* text, VirtualMachine* vm);

// Serialization: a Text saves its key and loads the interned form of the
// saved value as its key.
Any text_serial_save(const Text* text);
void text_serial_load(Text* text, const Any& value);

// Finished message strings.  With is_text the source is text_from_key
// (key_or_format); otherwise it is the constant string of the format text.
// The source is called with the pairs as named values (names interned) and
// the result converted with value_to_s into *out.
void format_text0(Any* out, bool is_text, const char* key_or_format);
void format_text1(Any* out, bool is_text, const char* key_or_format, const char* name1,
                  const Any& value1);
void format_text2(Any* out, bool is_text, const char* key_or_format, const char* name1,
                  const Any& value1, const char* name2, const Any& value2);
void format_text3(Any* out, bool is_text, const char* key_or_format, const char* name1,
                  const Any& value1, const char* name2, const Any& value2, const char* name3,
                  const Any& value3);
void format_text4(Any* out, bool is_text, const char* key_or_format, const char* name1,
                  const Any& value1, const char* name2, const Any& value2, const char* name3,
                  const Any& value3, const char* name4, const Any& value4);
// The worker of the five: any number of pairs.
Any format_text(bool is_text, const char* key_or_format, std::initializer_list<NamedValue> pairs);

// The Builtin functions assign_text_map and append_text_map: the text map
// cleared and filled from the iterable's (key, value) pairs, or the pairs
// added to it (a key already present takes the new value).  False when the
// source is an iterable that only sends can walk, which inserts nothing.
bool assign_text_map(const Any& iterable);
bool append_text_map(const Any& iterable);

}  // namespace kelo
