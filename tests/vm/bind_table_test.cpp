// The binding table of the built-in classes held as data: every row's
// class, name, secondary key, receiver class, parameter classes and flags,
// checked against what the classes' binding stages define.  Rows that share
// one descriptor are checked to share it.  A few behaviours that the table
// alone cannot show (the forwarding op_at of Arguments, TreeNode's
// indexing, find_near_member) are called through the machine.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "kelo/compiler/tree_node.h"
#include "kelo/object/array.h"
#include "kelo/object/class.h"
#include "kelo/object/intern.h"
#include "kelo/object/map.h"
#include "kelo/object/registration.h"
#include "kelo/object/values.h"
#include "kelo/vm/adapter.h"
#include "kelo/vm/call.h"
#include "kelo/vm/code.h"
#include "kelo/vm/native.h"
#include "tests/object/text_fixture.h"

namespace kelo::test {
namespace {

// Compares two static lists of expectations with the descriptors that native members carry at run
// time. A lookup goes from a registration to its runtime class, runs that class's binding stage,
// finds the member under an interned name and an optional key, and takes the descriptor out of it.
// Row order is part of the data, since sharing is judged against the row just before; rows that
// lie apart have a list of their own. The tests of behaviour send messages to live objects
// instead, then read and clear the pending error code, so that one call's error is not taken for
// the next one's.
#define R(x) (&reg::x)

// The values are separate bits, so a row can carry several at once: the block_next row of Fiber is
// MACHINE | SHARED. Zero means a plain native with a fixed parameter list and a descriptor
// different from that of the row before.
enum RowFlag : uint32_t {
  MACHINE = 1,   // takes the machine; no parameter classes
  // The trailing Arguments is not listed in params and not counted in param_count: Stream's printf
  // lists just its String, so its expected count is 1.
  VARIADIC = 2,  // the rest of the arguments as one Arguments
  // This makes the order of the table matter. A run of shared rows works by chaining: Int's "F" is
  // compared with "f", and "f" with "to_f", so all three must have one descriptor. A row put
  // between them breaks the chain.
  SHARED = 4,    // the same descriptor as the row before it
};

// One expected binding. The classes are held as pointers to their registration objects, so a check
// is a comparison of addresses and needs no runtime class to exist when the table is built.
struct Row {
  // This says where the member is looked up, which can differ from the receiver class the native
  // tests for; see self.
  ClassRegistration* cls;   // the class the row is bound on
  const char* name;
  // A null key stands for a member defined without a secondary key and is looked up with the
  // undefined value. The key need not be the class of the first parameter: Any's op_in under Set
  // takes a Map.
  ClassRegistration* key;   // secondary key, or null
  // Compared with entry 0 of the descriptor's class list. It may be wider than cls: the Math rows
  // accept Any as receiver, and TreeNode's op_at requires just an Array because the native is
  // Array's own.
  ClassRegistration* self;  // the receiver's required class
  // Parameter i is compared with entry i + 1 of the descriptor's class list, since the receiver
  // takes entry 0. For Array's op_set_at the full list is therefore Array, Int, Any.
  std::vector<ClassRegistration*> params;
  // A plain integer and not a RowFlag, because the flags are combined with | in the table and an
  // unscoped enum's combination is an integer.
  uint32_t flags;
  // The kind the row's class or its result needs, when it does not exist
  // yet; such rows are listed and skipped.
  const char* missing;
};

// Rows of the classes whose kinds are not built yet name the kind in
// `missing`: Fiber, HookInfo, Entries (the directory listing that
// Filesystem's `entries` returns), Kpeg, Element and the Executor kinds.
const std::vector<Row>& binding_table() {
  // A local static is built on the first call and lives to the end of the program, so the
  // reference returned stays valid and the tests see the same rows. When adding a row, keep a
  // SHARED row directly below the one it shares with, and change the two totals at the end of the
  // first test along with it.
  static const std::vector<Row> rows = {
      // Range
      {R(Range), "left", nullptr, R(Range), {}, 0, nullptr},
      {R(Range), "right", nullptr, R(Range), {}, 0, nullptr},
      {R(Range), "kind", nullptr, R(Range), {}, 0, nullptr},
      // Code
      {R(Code), "filelocal", nullptr, R(Code), {}, 0, nullptr},
      {R(Code), "inspect", nullptr, R(Code), {}, 0, nullptr},
      // StringStream
      {R(StringStream), "to_s", nullptr, R(StringStream), {}, 0, nullptr},
      // Math
      {R(Math), "acos", nullptr, R(Any), {R(Float)}, 0, nullptr},
      {R(Math), "asin", nullptr, R(Any), {R(Float)}, 0, nullptr},
      {R(Math), "atan", nullptr, R(Any), {R(Float)}, 0, nullptr},
      {R(Math), "atan2", nullptr, R(Any), {R(Float), R(Float)}, 0, nullptr},
      {R(Math), "ceil", nullptr, R(Any), {R(Float)}, 0, nullptr},
      {R(Math), "cos", nullptr, R(Any), {R(Float)}, 0, nullptr},
      {R(Math), "exp", nullptr, R(Any), {R(Float)}, 0, nullptr},
      {R(Math), "floor", nullptr, R(Any), {R(Float)}, 0, nullptr},
      {R(Math), "log", nullptr, R(Any), {R(Float)}, 0, nullptr},
      {R(Math), "pow", nullptr, R(Any), {R(Float), R(Float)}, 0, nullptr},
      {R(Math), "sin", nullptr, R(Any), {R(Float)}, 0, nullptr},
      {R(Math), "sqrt", nullptr, R(Any), {R(Float)}, 0, nullptr},
      {R(Math), "tan", nullptr, R(Any), {R(Float)}, 0, nullptr},
      {R(Math), "abs", nullptr, R(Any), {R(Any)}, 0, nullptr},
      {R(Math), "max", nullptr, R(Any), {R(Any), R(Any)}, 0, nullptr},
      {R(Math), "min", nullptr, R(Any), {R(Any), R(Any)}, 0, nullptr},
      {R(Math), "random", nullptr, R(Any), {}, 0, nullptr},
      {R(Math), "random_range", nullptr, R(Any), {R(Float), R(Float)}, 0, nullptr},
      // TreeNode: indexing is Array's (checked below to be its descriptors).
      {R(TreeNode), "tag", nullptr, R(TreeNode), {}, 0, nullptr},
      {R(TreeNode), "lineno", nullptr, R(TreeNode), {}, 0, nullptr},
      {R(TreeNode), "set_tag", nullptr, R(TreeNode), {R(Any)}, 0, nullptr},
      {R(TreeNode), "set_lineno", nullptr, R(TreeNode), {R(Int)}, 0, nullptr},
      {R(TreeNode), "op_at", nullptr, R(Array), {R(Int)}, 0, nullptr},
      {R(TreeNode), "op_set_at", nullptr, R(Array), {R(Int), R(Any)}, 0, nullptr},
      // AutoLoader
      {R(AutoLoader), "append_load_path", nullptr, R(AutoLoader), {R(String)}, 0, nullptr},
      // the iterators' block_next
      {R(IntRangeIter), "block_next", nullptr, R(IntRangeIter), {}, MACHINE, nullptr},
      {R(MapIter), "block_next", nullptr, R(MapIter), {}, MACHINE, nullptr},
      {R(ArgumentsIter), "block_next", nullptr, R(ArgumentsIter), {}, MACHINE, nullptr},
      {R(ArrayIter), "block_next", nullptr, R(ArrayIter), {}, MACHINE, nullptr},
      {R(MembersIter), "block_next", nullptr, R(MembersIter), {}, MACHINE, nullptr},
      {R(MembersIter2), "block_next", nullptr, R(MembersIter2), {}, MACHINE, nullptr},
      {R(InheritedClassesIter), "block_next", nullptr, R(InheritedClassesIter), {}, MACHINE,
       nullptr},
      // Debug
      {R(Debug), "enable", nullptr, R(Any), {}, 0, nullptr},
      {R(Debug), "disable", nullptr, R(Any), {}, 0, nullptr},
      {R(Debug), "enable_force", nullptr, R(Any), {R(Int)}, 0, nullptr},
      {R(Debug), "disable_force", nullptr, R(Any), {}, 0, nullptr},
      {R(Debug), "is_enabled", nullptr, R(Any), {}, 0, nullptr},
      {R(Debug), "breakpoint_hook", nullptr, R(Any), {}, 0, nullptr},
      {R(Debug), "call_hook", nullptr, R(Any), {}, 0, nullptr},
      {R(Debug), "return_hook", nullptr, R(Any), {}, 0, nullptr},
      {R(Debug), "throw_hook", nullptr, R(Any), {}, 0, nullptr},
      {R(Debug), "assert_hook", nullptr, R(Any), {}, 0, nullptr},
      {R(Debug), "set_breakpoint_hook", nullptr, R(Any), {R(Any)}, 0, nullptr},
      {R(Debug), "set_call_hook", nullptr, R(Any), {R(Any)}, 0, nullptr},
      {R(Debug), "set_return_hook", nullptr, R(Any), {R(Any)}, 0, nullptr},
      {R(Debug), "set_throw_hook", nullptr, R(Any), {R(Any)}, 0, nullptr},
      {R(Debug), "set_assert_hook", nullptr, R(Any), {R(Any)}, 0, nullptr},
      // ChRange
      {R(ChRange), "each", nullptr, R(ChRange), {}, 0, nullptr},
      // Frame
      {R(Frame), "members", nullptr, R(Frame), {}, 0, nullptr},
      {R(Frame), "outer", nullptr, R(Frame), {}, 0, nullptr},
      // IntRange
      {R(IntRange), "begin", nullptr, R(IntRange), {}, 0, nullptr},
      {R(IntRange), "end", nullptr, R(IntRange), {}, 0, nullptr},
      {R(IntRange), "each", nullptr, R(IntRange), {}, 0, nullptr},
      // Filesystem
      {R(Filesystem), "open", nullptr, R(Any), {R(String), R(String)}, 0, nullptr},
      {R(Filesystem), "entries", nullptr, R(Any), {R(String)}, 0, "Entries"},
      {R(Filesystem), "is_directory", nullptr, R(Any), {R(String)}, 0, nullptr},
      // Int
      {R(Int), "to_i", nullptr, R(Int), {}, 0, nullptr},
      {R(Int), "to_f", nullptr, R(Int), {}, 0, nullptr},
      {R(Int), "f", nullptr, R(Int), {}, SHARED, nullptr},
      {R(Int), "F", nullptr, R(Int), {}, SHARED, nullptr},
      // One to_s serves Int and Float (see the shared pairs below); an Int
      // is a Float, so the receiver is tested against Float.
      {R(Int), "to_s", nullptr, R(Float), {}, 0, nullptr},
      {R(Int), "op_range", R(Int), R(Int), {R(Int), R(Int)}, 0, nullptr},
      {R(Int), "op_range", R(Float), R(Int), {R(Float), R(Int)}, 0, nullptr},
      {R(Int), "op_in", R(IntRange), R(Int), {R(IntRange)}, 0, nullptr},
      {R(Int), "op_in", R(FloatRange), R(Int), {R(FloatRange)}, 0, nullptr},
      // Float
      {R(Float), "to_i", nullptr, R(Float), {}, 0, nullptr},
      {R(Float), "to_f", nullptr, R(Float), {}, 0, nullptr},
      {R(Float), "f", nullptr, R(Float), {}, SHARED, nullptr},
      {R(Float), "F", nullptr, R(Float), {}, SHARED, nullptr},
      {R(Float), "to_s", nullptr, R(Float), {}, 0, nullptr},
      {R(Float), "op_range", R(Int), R(Float), {R(Int), R(Int)}, 0, nullptr},
      {R(Float), "op_range", R(Float), R(Float), {R(Float), R(Int)}, 0, nullptr},
      {R(Float), "op_in", R(IntRange), R(Float), {R(IntRange)}, 0, nullptr},
      {R(Float), "op_in", R(FloatRange), R(Float), {R(FloatRange)}, 0, nullptr},
      // HookInfo
      {R(HookInfo), "clone", nullptr, R(HookInfo), {}, 0, "HookInfo"},
      {R(HookInfo), "kind", nullptr, R(HookInfo), {}, 0, "HookInfo"},
      {R(HookInfo), "fun", nullptr, R(HookInfo), {}, 0, "HookInfo"},
      {R(HookInfo), "lineno", nullptr, R(HookInfo), {}, 0, "HookInfo"},
      {R(HookInfo), "fun_name", nullptr, R(HookInfo), {}, 0, "HookInfo"},
      {R(HookInfo), "file_name", nullptr, R(HookInfo), {}, 0, "HookInfo"},
      {R(HookInfo), "exception", nullptr, R(HookInfo), {}, 0, "HookInfo"},
      {R(HookInfo), "variables_frame", nullptr, R(HookInfo), {}, 0, "HookInfo"},
      // Any
      {R(Any), "class", nullptr, R(Any), {}, 0, nullptr},
      {R(Any), "get_class", nullptr, R(Any), {}, SHARED, nullptr},
      {R(Any), "object_name", nullptr, R(Any), {}, 0, nullptr},
      {R(Any), "object_name_list", nullptr, R(Any), {}, 0, nullptr},
      {R(Any), "p", nullptr, R(Any), {}, 0, nullptr},
      {R(Any), "to_s", nullptr, R(Any), {}, 0, nullptr},
      {R(Any), "op_in", R(Array), R(Any), {R(Array)}, 0, nullptr},
      {R(Any), "op_in", R(Set), R(Any), {R(Map)}, 0, nullptr},
      {R(Any), "op_eq", R(Any), R(Any), {R(Any)}, 0, nullptr},
      // ZipIter
      {R(ZipIter), "block_first", nullptr, R(ZipIter), {}, MACHINE, nullptr},
      {R(ZipIter), "block_next", nullptr, R(ZipIter), {}, MACHINE, nullptr},
      {R(ZipIter), "block_break", nullptr, R(ZipIter), {}, MACHINE, nullptr},
      // Iterator
      {R(Iterator), "each", nullptr, R(Any), {}, MACHINE, nullptr},
      {R(Iterator), "block_first", nullptr, R(Any), {}, MACHINE, nullptr},
      // Fiber
      {R(Fiber), "reset", nullptr, R(Fiber), {}, 0, "Fiber"},
      {R(Fiber), "block_first", nullptr, R(Fiber), {}, MACHINE, "Fiber"},
      {R(Fiber), "block_next", nullptr, R(Fiber), {}, MACHINE | SHARED, "Fiber"},
      {R(Fiber), "block_break", nullptr, R(Fiber), {}, 0, "Fiber"},
      {R(Fiber), "halt", nullptr, R(Fiber), {}, SHARED, "Fiber"},
      {R(Fiber), "is_alive", nullptr, R(Fiber), {}, 0, "Fiber"},
      {R(Fiber), "to_fiber", nullptr, R(Any), {}, MACHINE, "Fiber"},
      // Text
      {R(Text), "to_s", nullptr, R(Text), {}, MACHINE, nullptr},
      {R(Text), "serial_save", nullptr, R(Text), {}, 0, nullptr},
      {R(Text), "serial_load", nullptr, R(Text), {R(String)}, 0, nullptr},
      // ChRangeIter
      {R(ChRangeIter), "block_next", nullptr, R(ChRangeIter), {}, MACHINE, nullptr},
      // Values
      {R(Values), "block_next", nullptr, R(Values), {}, MACHINE, nullptr},
      {R(Values), "op_at", nullptr, R(Values), {R(Int)}, 0, nullptr},
      {R(Values), "size", nullptr, R(Values), {}, 0, nullptr},
      {R(Values), "op_eq", nullptr, R(Values), {R(Values)}, 0, nullptr},
      {R(Values), "to_s", nullptr, R(Values), {}, 0, nullptr},
      // String
      {R(String), "op_call", nullptr, R(String), {}, MACHINE, nullptr},
      {R(String), "to_i", nullptr, R(String), {}, 0, nullptr},
      {R(String), "to_f", nullptr, R(String), {}, 0, nullptr},
      {R(String), "to_s", nullptr, R(String), {}, 0, nullptr},
      {R(String), "clone", nullptr, R(String), {}, SHARED, nullptr},
      {R(String), "length", nullptr, R(String), {}, 0, nullptr},
      {R(String), "data_size", nullptr, R(String), {}, 0, nullptr},
      {R(String), "intern", nullptr, R(String), {}, 0, nullptr},
      {R(String), "is_interned", nullptr, R(String), {}, 0, nullptr},
      {R(String), "is_ch", nullptr, R(String), {}, 0, nullptr},
      {R(String), "ascii", nullptr, R(String), {}, 0, nullptr},
      {R(String), "cat", nullptr, R(String), {R(String)}, 0, nullptr},
      {R(String), "op_range", R(String), R(String), {R(String), R(Int)}, 0, nullptr},
      {R(String), "op_cat", R(String), R(String), {R(String)}, 0, nullptr},
      {R(String), "op_cat_assign", R(String), R(String), {R(String)}, SHARED, nullptr},
      {R(String), "op_eq", R(String), R(String), {R(String)}, 0, nullptr},
      {R(String), "op_lt", R(String), R(String), {R(String)}, 0, nullptr},
      {R(String), "op_in", R(ChRange), R(String), {R(ChRange)}, 0, nullptr},
      {R(String), "p", nullptr, R(Any), {}, 0, nullptr},
      // Arguments (the unkeyed op_at is a forwarder, tested below)
      {R(Arguments), "size", nullptr, R(Arguments), {}, 0, nullptr},
      {R(Arguments), "length", nullptr, R(Arguments), {}, SHARED, nullptr},
      {R(Arguments), "ordered_arguments", nullptr, R(Arguments), {}, 0, nullptr},
      {R(Arguments), "named_arguments", nullptr, R(Arguments), {}, 0, nullptr},
      {R(Arguments), "op_at", R(Int), R(Arguments), {R(Int)}, 0, nullptr},
      {R(Arguments), "op_at", R(String), R(Arguments), {R(String)}, 0, nullptr},
      {R(Arguments), "each", nullptr, R(Arguments), {}, 0, nullptr},
      {R(Arguments), "pairs", nullptr, R(Arguments), {}, SHARED, nullptr},
      {R(Arguments), "to_s", nullptr, R(Arguments), {}, 0, nullptr},
      // MemoryStream
      {R(MemoryStream), "to_s", nullptr, R(MemoryStream), {}, 0, nullptr},
      {R(MemoryStream), "resize", nullptr, R(MemoryStream), {R(Int)}, 0, nullptr},
      // Array
      {R(Array), "size", nullptr, R(Array), {}, 0, nullptr},
      {R(Array), "length", nullptr, R(Array), {}, SHARED, nullptr},
      {R(Array), "resize", nullptr, R(Array), {R(Int)}, 0, nullptr},
      {R(Array), "upsize", nullptr, R(Array), {R(Int)}, 0, nullptr},
      {R(Array), "downsize", nullptr, R(Array), {R(Int)}, 0, nullptr},
      {R(Array), "empty", nullptr, R(Array), {}, 0, nullptr},
      {R(Array), "is_empty", nullptr, R(Array), {}, SHARED, nullptr},
      {R(Array), "slice", nullptr, R(Array), {R(Int), R(Int)}, 0, nullptr},
      {R(Array), "splice", nullptr, R(Array), {R(Int), R(Int)}, 0, nullptr},
      {R(Array), "pop_back", nullptr, R(Array), {}, 0, nullptr},
      {R(Array), "pop_front", nullptr, R(Array), {}, 0, nullptr},
      {R(Array), "push_back", nullptr, R(Array), {R(Any)}, 0, nullptr},
      {R(Array), "push_front", nullptr, R(Array), {R(Any)}, 0, nullptr},
      {R(Array), "erase", nullptr, R(Array), {R(Int), R(Int)}, 0, nullptr},
      {R(Array), "insert", nullptr, R(Array), {R(Int), R(Any)}, 0, nullptr},
      {R(Array), "each", nullptr, R(Array), {}, 0, nullptr},
      {R(Array), "clone", nullptr, R(Array), {}, 0, nullptr},
      {R(Array), "front", nullptr, R(Array), {}, 0, nullptr},
      {R(Array), "back", nullptr, R(Array), {}, 0, nullptr},
      {R(Array), "clear", nullptr, R(Array), {}, 0, nullptr},
      {R(Array), "reverse", nullptr, R(Array), {}, 0, nullptr},
      {R(Array), "assign", nullptr, R(Array), {R(Any)}, 0, nullptr},
      {R(Array), "append", nullptr, R(Array), {R(Any)}, 0, nullptr},
      {R(Array), "op_to_array", nullptr, R(Array), {}, 0, nullptr},
      {R(Array), "op_cat", R(Array), R(Array), {R(Array)}, 0, nullptr},
      {R(Array), "op_cat_assign", R(Array), R(Array), {R(Array)}, 0, nullptr},
      {R(Array), "op_eq", R(Array), R(Array), {R(Array)}, 0, nullptr},
      {R(Array), "op_at", R(Int), R(Array), {R(Int)}, 0, nullptr},
      {R(Array), "op_call", R(Int), R(Array), {R(Int)}, SHARED, nullptr},
      {R(Array), "op_set_at", R(Int), R(Array), {R(Int), R(Any)}, 0, nullptr},
      {R(Array), "join", nullptr, R(Array), {R(String)}, 0, nullptr},
      {R(Array), "to_s", nullptr, R(Array), {}, 0, nullptr},
      {R(Array), "block_first", nullptr, R(Array), {}, MACHINE, nullptr},
      // Map
      {R(Map), "size", nullptr, R(Map), {}, 0, nullptr},
      {R(Map), "length", nullptr, R(Map), {}, SHARED, nullptr},
      {R(Map), "insert", nullptr, R(Map), {R(Any), R(Any)}, 0, nullptr},
      {R(Map), "each", nullptr, R(Map), {}, 0, nullptr},
      {R(Map), "pairs", nullptr, R(Map), {}, 0, nullptr},
      {R(Map), "keys", nullptr, R(Map), {}, 0, nullptr},
      {R(Map), "values", nullptr, R(Map), {}, 0, nullptr},
      {R(Map), "clone", nullptr, R(Map), {}, 0, nullptr},
      {R(Map), "clear", nullptr, R(Map), {}, 0, nullptr},
      {R(Map), "erase", nullptr, R(Map), {R(Any)}, 0, nullptr},
      {R(Map), "empty", nullptr, R(Map), {}, 0, nullptr},
      {R(Map), "is_empty", nullptr, R(Map), {}, SHARED, nullptr},
      {R(Map), "assign", nullptr, R(Map), {R(Any)}, 0, nullptr},
      {R(Map), "append", nullptr, R(Map), {R(Any)}, 0, nullptr},
      {R(Map), "default_value", nullptr, R(Map), {}, 0, nullptr},
      {R(Map), "set_default_value", nullptr, R(Map), {R(Any)}, 0, nullptr},
      {R(Map), "op_to_map", nullptr, R(Map), {}, 0, nullptr},
      {R(Map), "op_at", R(Any), R(Map), {R(Any)}, 0, nullptr},
      {R(Map), "op_call", R(Any), R(Map), {R(Any)}, SHARED, nullptr},
      {R(Map), "op_set_at", R(Any), R(Map), {R(Any), R(Any)}, 0, nullptr},
      {R(Map), "op_cat", R(Map), R(Map), {R(Map)}, 0, nullptr},
      {R(Map), "op_cat_assign", R(Map), R(Map), {R(Map)}, 0, nullptr},
      {R(Map), "block_first", nullptr, R(Map), {}, MACHINE, nullptr},
      {R(Map), "to_s", nullptr, R(Map), {}, 0, nullptr},
      // Set
      {R(Set), "each", nullptr, R(Set), {}, 0, nullptr},
      {R(Set), "to_s", nullptr, R(Set), {}, 0, nullptr},
      // Class
      {R(Class), "inherit", nullptr, R(Class), {R(Class)}, 0, nullptr},
      {R(Class), "overwrite", nullptr, R(Class), {R(Class)}, 0, nullptr},
      {R(Class), "s_new", nullptr, R(Class), {}, MACHINE, nullptr},
      {R(Class), "inherited_classes", nullptr, R(Class), {}, 0, nullptr},
      {R(Class), "is_inherited", nullptr, R(Class), {R(Any)}, 0, nullptr},
      {R(Class), "find_near_member", nullptr, R(Class), {R(String), R(Any)}, 0, nullptr},
      // Exception
      {R(Exception), "initialize", nullptr, R(Exception), {R(Any)}, 0, nullptr},
      {R(Exception), "to_s", nullptr, R(Exception), {}, 0, nullptr},
      {R(Exception), "message", nullptr, R(Exception), {}, 0, nullptr},
      {R(Exception), "backtrace", nullptr, R(Exception), {}, 0, nullptr},
      {R(Exception), "append_backtrace", nullptr, R(Exception), {R(Any), R(Int), R(Any)}, 0,
       nullptr},
      // Entries
      {R(Entries), "block_next", nullptr, R(Entries), {}, MACHINE, "Entries"},
      {R(Entries), "block_break", nullptr, R(Entries), {}, 0, "Entries"},
      // Kpeg
      {R(Kpeg), "elem", nullptr, R(Any), {R(Any)}, 0, "Kpeg"},
      // Element
      {R(Element), "type", nullptr, R(Element), {}, 0, "Element"},
      {R(Element), "set_type", nullptr, R(Element), {R(Int)}, 0, "Element"},
      {R(Element), "param1", nullptr, R(Element), {}, 0, "Element"},
      {R(Element), "set_param1", nullptr, R(Element), {R(Any)}, 0, "Element"},
      {R(Element), "param2", nullptr, R(Element), {}, 0, "Element"},
      {R(Element), "set_param2", nullptr, R(Element), {R(Any)}, 0, "Element"},
      {R(Element), "param3", nullptr, R(Element), {}, 0, "Element"},
      {R(Element), "set_param3", nullptr, R(Element), {R(Int)}, 0, "Element"},
      {R(Element), "op_com", nullptr, R(Element), {}, 0, "Element"},
      // Stream
      {R(Stream), "get_s", nullptr, R(Stream), {R(Int)}, 0, nullptr},
      {R(Stream), "get_s_all", nullptr, R(Stream), {}, 0, nullptr},
      {R(Stream), "put_s", nullptr, R(Stream), {R(String)}, 0, nullptr},
      {R(Stream), "print", nullptr, R(Stream), {R(Any)}, 0, nullptr},
      {R(Stream), "println", nullptr, R(Stream), {R(Any)}, 0, nullptr},
      {R(Stream), "printf", nullptr, R(Stream), {R(String)}, VARIADIC, nullptr},
      {R(Stream), "seek", nullptr, R(Stream), {R(Int)}, 0, nullptr},
      {R(Stream), "tell", nullptr, R(Stream), {}, 0, nullptr},
      {R(Stream), "pour", nullptr, R(Stream), {R(Stream), R(Int)}, 0, nullptr},
      {R(Stream), "pour_all", nullptr, R(Stream), {R(Stream)}, 0, nullptr},
      {R(Stream), "size", nullptr, R(Stream), {}, 0, nullptr},
      {R(Stream), "close", nullptr, R(Stream), {}, 0, nullptr},
      {R(Stream), "flush", nullptr, R(Stream), {}, 0, nullptr},
      {R(Stream), "eos", nullptr, R(Stream), {}, 0, nullptr},
      {R(Stream), "serialize", nullptr, R(Stream), {R(Any)}, 0, nullptr},
      {R(Stream), "deserialize", nullptr, R(Stream), {}, 0, nullptr},
      {R(Stream), "block_first", nullptr, R(Stream), {}, MACHINE, nullptr},
      {R(Stream), "block_next", nullptr, R(Stream), {}, MACHINE, nullptr},
      {R(Stream), "block_break", nullptr, R(Stream), {}, MACHINE, nullptr},
      {R(Stream), "put_i8", nullptr, R(Stream), {R(Int)}, 0, nullptr},
      {R(Stream), "put_u8", nullptr, R(Stream), {R(Int)}, 0, nullptr},
      {R(Stream), "put_i16be", nullptr, R(Stream), {R(Int)}, 0, nullptr},
      {R(Stream), "put_u16be", nullptr, R(Stream), {R(Int)}, SHARED, nullptr},
      {R(Stream), "put_i32be", nullptr, R(Stream), {R(Int)}, 0, nullptr},
      {R(Stream), "put_u32be", nullptr, R(Stream), {R(Int)}, SHARED, nullptr},
      {R(Stream), "put_f32be", nullptr, R(Stream), {R(Float)}, 0, nullptr},
      {R(Stream), "put_i16le", nullptr, R(Stream), {R(Int)}, 0, nullptr},
      {R(Stream), "put_u16le", nullptr, R(Stream), {R(Int)}, SHARED, nullptr},
      {R(Stream), "put_i32le", nullptr, R(Stream), {R(Int)}, 0, nullptr},
      {R(Stream), "put_u32le", nullptr, R(Stream), {R(Int)}, SHARED, nullptr},
      {R(Stream), "put_f32le", nullptr, R(Stream), {R(Float)}, 0, nullptr},
      {R(Stream), "get_u8", nullptr, R(Stream), {}, 0, nullptr},
      {R(Stream), "get_i8", nullptr, R(Stream), {}, 0, nullptr},
      {R(Stream), "get_i16be", nullptr, R(Stream), {}, 0, nullptr},
      {R(Stream), "get_i32be", nullptr, R(Stream), {}, 0, nullptr},
      {R(Stream), "get_u32be", nullptr, R(Stream), {}, SHARED, nullptr},
      {R(Stream), "get_u16be", nullptr, R(Stream), {}, 0, nullptr},
      {R(Stream), "get_f32be", nullptr, R(Stream), {}, 0, nullptr},
      {R(Stream), "get_i16le", nullptr, R(Stream), {}, 0, nullptr},
      {R(Stream), "get_i32le", nullptr, R(Stream), {}, 0, nullptr},
      {R(Stream), "get_u32le", nullptr, R(Stream), {}, SHARED, nullptr},
      {R(Stream), "get_u16le", nullptr, R(Stream), {}, 0, nullptr},
      {R(Stream), "get_f32le", nullptr, R(Stream), {}, 0, nullptr},
      // Executor
      {R(Executor), "parse", nullptr, R(Executor), {R(Any)}, 0, "Executor"},
      {R(Executor), "match", nullptr, R(Executor), {R(Any)}, 0, "Executor"},
      {R(Executor), "captures", nullptr, R(Executor), {}, 0, "Executor"},
      {R(Executor), "captures_values", nullptr, R(Executor), {}, 0, "Executor"},
      {R(Executor), "op_at", R(String), R(Executor), {R(String)}, 0, "Executor"},
      {R(Executor), "op_call", R(String), R(Executor), {R(String)}, 0, "Executor"},
      {R(Executor), "prefix", nullptr, R(Executor), {}, 0, "Executor"},
      {R(Executor), "suffix", nullptr, R(Executor), {}, 0, "Executor"},
      {R(Executor), "prefix_values", nullptr, R(Executor), {}, 0, "Executor"},
      {R(Executor), "suffix_values", nullptr, R(Executor), {}, 0, "Executor"},
      {R(Executor), "errors", nullptr, R(Executor), {}, 0, "Executor"},
      {R(Executor), "read", nullptr, R(Executor), {}, 0, "Executor"},
      {R(Executor), "peek", nullptr, R(Executor), {R(Int)}, 0, "Executor"},
      {R(Executor), "tree", nullptr, R(Executor), {}, 0, "Executor"},
      {R(Executor), "bos", nullptr, R(Executor), {}, 0, "Executor"},
      {R(Executor), "eos", nullptr, R(Executor), {}, 0, "Executor"},
      // Builtin
      {R(Builtin), "assign_text_map", nullptr, R(Any), {R(Any)}, 0, nullptr},
      {R(Builtin), "append_text_map", nullptr, R(Any), {R(Any)}, 0, nullptr},
      {R(Builtin), "format", nullptr, R(Any), {R(String)}, 0, nullptr},
      {R(Builtin), "text", nullptr, R(Any), {R(String)}, 0, nullptr},
      {R(Builtin), "current_context", nullptr, R(Any), {}, MACHINE, nullptr},
      {R(Builtin), "require", nullptr, R(Any), {R(String)}, 0, nullptr},
      {R(Builtin), "require_source", nullptr, R(Any), {R(String)}, 0, nullptr},
      {R(Builtin), "gc", nullptr, R(Any), {}, 0, nullptr},
      {R(Builtin), "full_gc", nullptr, R(Any), {}, 0, nullptr},
      {R(Builtin), "disable_gc", nullptr, R(Any), {}, 0, nullptr},
      {R(Builtin), "enable_gc", nullptr, R(Any), {}, 0, nullptr},
      {R(Builtin), "set_gc_stress", nullptr, R(Any), {R(Bool)}, 0, nullptr},
      {R(Builtin), "print", nullptr, R(Any), {R(Any)}, 0, nullptr},
      {R(Builtin), "println", nullptr, R(Any), {R(Any)}, 0, nullptr},
      {R(Builtin), "printf", nullptr, R(Any), {R(String)}, VARIADIC, nullptr},
      {R(Builtin), "open", nullptr, R(Any), {R(String), R(String)}, 0, nullptr},
      {R(Builtin), "load", nullptr, R(Any), {R(String)}, VARIADIC, nullptr},
      {R(Builtin), "compile_file", nullptr, R(Any), {R(String)}, 0, nullptr},
      {R(Builtin), "compile", nullptr, R(Any), {R(Any), R(String)}, 0, nullptr},
      {R(Builtin), "eval_compile", nullptr, R(Any), {R(Any)}, 0, nullptr},
      {R(Builtin), "eval", nullptr, R(Any), {}, MACHINE, nullptr},
  };
  // Returned by reference, since each row owns a vector and the test asks for the table again just
  // to take its size.
  return rows;
}

// Rows of different classes (or of one class, apart) bound with one
// descriptor: (class, name, key) of each side.
struct Place {
  // The class that defines the member itself; the lookup made from it is the same as for a Row.
  ClassRegistration* cls;
  const char* name;
  // Null for an unkeyed member. The two sides of a pair may differ here: Map's insert is unkeyed
  // while its op_set_at is keyed by Any.
  ClassRegistration* key;
};
// SHARED can express sharing with the row directly above and nothing else. A pair states it for
// places separated by other rows, such as String's "cat" and "op_cat", which have op_range between
// them.
struct SharedPair {
  Place a;
  Place b;
};
// Pairs are checked for identity of the descriptor and for nothing else. The receiver, parameters
// and flags of both sides are covered by their rows in the binding table, so a place named here
// needs a row there too.
const std::vector<SharedPair>& shared_pairs() {
  // The TreeNode sides have no key although the Array sides are keyed by Int: the native is the
  // same, but it is bound in a different way. Copying the key from one side to the other would
  // make the lookup miss.
  static const std::vector<SharedPair> pairs = {
      {{R(Map), "insert", nullptr}, {R(Map), "op_set_at", R(Any)}},
      {{R(Array), "op_at", R(Int)}, {R(TreeNode), "op_at", nullptr}},
      {{R(Array), "op_set_at", R(Int)}, {R(TreeNode), "op_set_at", nullptr}},
      {{R(Int), "to_s", nullptr}, {R(Float), "to_s", nullptr}},
      {{R(String), "cat", nullptr}, {R(String), "op_cat", R(String)}},
  };
  return pairs;
}

#undef R

// Makes the label used in failure messages, with the key added after a # when there is one. Int's
// op_range under Float reads "Int::op_range#Float", which tells it apart from the op_range of the
// same class under Int.
std::string place_name(ClassRegistration* cls, const char* name, ClassRegistration* key) {
  std::string s = std::string(cls->name) + "::" + name;
  // Without this test an unkeyed row would read the name of a null registration.
  if (key) s += std::string("#") + key->name;
  return s;
}

// Adds to the text fixture the lookup used by the table tests and the message sending used by the
// behaviour tests. Its helpers keep no state of their own; what passes from one call to the next
// is the machine's state and its pending exception.
class BindTableTest : public TextTest {
 protected:
  // A fatal assertion returns from the test body at once, possibly before the error of the last
  // call was read.
  void TearDown() override {
    // Drops the exception before the base fixture tears down, so that this step does not start
    // with one still pending. The value taken is of no interest here.
    take_pending_exception();
    TextTest::TearDown();
  }

  // The member the class defines itself under (name, key), after its
  // binding stage has run; undefined when there is none.
  static Any own_member(ClassRegistration* cls, const char* name, ClassRegistration* key) {
    // The registration is static data; the runtime class belonging to it has to be fetched at each
    // lookup and may be absent.
    Class* c = builtin_class(cls);
    // An absent class gives the same undefined result as an absent member, so the caller's
    // descriptor check fails with the row's name instead of crashing here.
    if (!c) return Any();
    // This must come before the search: members are defined by the stage, so a class not used so
    // far in the test would appear to have none. The helper is called for many rows of one class,
    // so the stage is requested again each time.
    c->run_lazy_stage(0);
    // The secondary key is the runtime class value, not the registration. With no key the
    // undefined value is passed, which is how an unkeyed definition is told from a keyed one of
    // the same name, as with Arguments' op_at.
    Any k = key ? builtin_class(key)->value() : Any(k_undefined);
    // The name is interned first because the table holds plain C strings. The member is returned
    // by value, so the caller does not hold a pointer into the class.
    return *c->find_own_member(intern_cstr(name), k, nullptr, nullptr);
  }

  // The descriptor of a native member (immediate or NativeMethod), or null.
  static const NativeDescriptor* descriptor_in(const Any& v) {
    // A native can be stored in the value itself, with no object behind it. This form has to be
    // told by its tag before the other test, and its descriptor is read from the value.
    if (v.tag() == TAG_NATIVE_METHOD_IMMEDIATE) return descriptor_of(v);
    // The cast is valid just because the test before it has established the kind of the object.
    if (is_native_method(v)) return static_cast<NativeMethod*>(v.object)->descriptor;
    // Undefined values and members that are not natives, such as a forwarder, both end here. A
    // null result therefore means "not bound as a native", not merely "not found".
    return nullptr;
  }

  // Sends name under key to the receiver with ordered arguments, as the
  // machine does from bytecode; answers the first result.
  Any send(const Any& receiver, const char* name, std::initializer_list<Any> ordered,
           const Any& k = k_undefined) {
    // The steps below must keep their order: begin opens the call and gives the depth, the
    // arguments are pushed, the message is sent, and finish closes the call with that same depth.
    VirtualMachine* vm = current_vm();
    // Keep this value until the end; it pairs the opening of the call with its closing.
    uint32_t depth = begin_native_call(vm, 1);
    // Arguments go in from left to right, so in op_set_at the index comes first and the value
    // second. An empty list pushes nothing.
    for (const Any& a : ordered) push_ordered_arg(vm, a);
    // The default k is undefined, so a test that names no key reaches the unkeyed definition. That
    // is what makes op_at on an Arguments go through its forwarder.
    send_value(receiver, vm, intern_cstr(name), k, true, false);
    // No error is checked here. A call that raised leaves its exception pending, and the test has
    // to read it with code_and_clear before it sends again.
    return finish_native_call(vm, depth);
  }

  // Gives the code of the pending exception, or an empty string when there is none, and leaves
  // nothing pending. Comparing with "" is thus the way to assert that the calls since the last
  // clearing raised nothing.
  static std::string code_and_clear() {
    // The text is copied into a string before the exception is taken on the next line, so the
    // result does not depend on the exception staying alive.
    std::string code = pending_error_code() ? pending_error_code() : "";
    // Clearing lets one test check several failures in turn: the next code read belongs to a later
    // call.
    take_pending_exception();
    return code;
  }
};

// Walks the table in order, carrying the last descriptor along for the sharing check. Fatal
// assertions guard the pointers and the count that later lines rely on; the other checks let the
// loop go on, so one run can report several wrong rows.
TEST_F(BindTableTest, EveryRowIsBoundWithItsDescriptor) {
  // Null before the first row, so a first row without SHARED passes the "differs" check once its
  // descriptor is known to be non-null.
  const NativeDescriptor* previous = nullptr;
  // Counts the rows really looked up, so that a row skipped by mistake shows up in the total at
  // the end.
  size_t checked = 0;
  for (const Row& row : binding_table()) {
    // Built before the row is examined because the messages of all the checks below use it.
    const std::string where = place_name(row.cls, row.name, row.key);
    // The kinds named in `missing` are not built: their binding stages are
    // still empty, so their rows cannot be looked for yet.
    if (row.missing) {
      // Forgets the descriptor from before the gap. The next row then has nothing to share with,
      // so a SHARED row placed right after a skipped one would fail.
      previous = nullptr;
      continue;
    }
    ++checked;
    // Kept in a local for the whole iteration, since the failure message below also reads its tag.
    Any m = own_member(row.cls, row.name, row.key);
    const NativeDescriptor* d = descriptor_in(m);
    // Fatal, because the lines below read through d. The tag in the message helps to tell an
    // undefined member from one bound as some other kind of value.
    ASSERT_NE(d, nullptr) << where << " is not bound as a native (tag " << m.tag() << ")";
    // The class list is needed for MACHINE rows too: they have no parameter classes, but entry 0
    // still names the receiver.
    ASSERT_NE(d->classes, nullptr) << where;
    // Registrations are compared by address. The name is read just for the message, with a guard
    // for a null entry.
    EXPECT_EQ(d->classes[0], row.self)
        << where << ": receiver " << (d->classes[0] ? d->classes[0]->name : "null");
    // Both sides are reduced to true or false first, since the flag's bit value and the
    // descriptor's field need not be the same number.
    EXPECT_EQ(d->takes_machine != 0, (row.flags & MACHINE) != 0) << where;
    EXPECT_EQ(d->variadic != 0, (row.flags & VARIADIC) != 0) << where;
    // Must be fatal and must precede the loop: the loop is bounded by the row's count, and a
    // descriptor with fewer parameters would be read past its list. MACHINE rows have empty
    // params, so this also requires a count of 0 for them.
    ASSERT_EQ(d->param_count, row.params.size()) << where;
    // The shift by one skips the receiver. For Int's op_range under Float, i = 0 compares entry 1
    // with Float and i = 1 compares entry 2 with Int.
    for (size_t i = 0; i < row.params.size(); ++i)
      EXPECT_EQ(d->classes[i + 1], row.params[i])
          << where << ": parameter " << i + 1 << " is "
          << (d->classes[i + 1] ? d->classes[i + 1]->name : "null");
    // Both directions are checked. A row without the flag must differ from its neighbour, so two
    // neighbours that come to share a descriptor need the flag even if they otherwise behave
    // alike.
    if (row.flags & SHARED)
      EXPECT_EQ(d, previous) << where << " does not share the descriptor of the row before";
    else
      EXPECT_NE(d, previous) << where << " shares the descriptor of the row before";
    // Set after the comparison, and for shared rows as well, so a run of three or more is compared
    // link by link.
    previous = d;
  }
  // A fixed total catches a row lost from the table, which no check inside the loop could notice.
  // Update it whenever a row is added or removed.
  EXPECT_EQ(binding_table().size(), 310u) << "every row but the two of each Code object";
  // The 44 rows are one of Filesystem, eight of HookInfo, seven of Fiber, two of Entries, one of
  // Kpeg, nine of Element and sixteen of Executor, which leaves 266 checked. When a kind is built,
  // clear missing in its rows and lower the 44 by their number.
  EXPECT_EQ(checked, 310u - 44u) << "rows skipped for missing kinds";
  // Running the binding stages is part of what this test exercises, so none of them may have left
  // an exception behind.
  EXPECT_FALSE(has_pending_exception());
}

// Looks up both sides on their own, each with its own class and key, and requires the very same
// descriptor object. Two descriptors with equal contents would fail.
TEST_F(BindTableTest, RowsOfDifferentPlacesShareOneDescriptor) {
  for (const SharedPair& pair : shared_pairs()) {
    const NativeDescriptor* a = descriptor_in(own_member(pair.a.cls, pair.a.name, pair.a.key));
    const NativeDescriptor* b = descriptor_in(own_member(pair.b.cls, pair.b.name, pair.b.key));
    const std::string where = place_name(pair.a.cls, pair.a.name, pair.a.key) + " and " +
                              place_name(pair.b.cls, pair.b.name, pair.b.key);
    // Checking one side is enough. If both lookups failed, two nulls would compare equal and the
    // pair would pass; with a known to be non-null, a null b fails the comparison.
    ASSERT_NE(a, nullptr) << where;
    EXPECT_EQ(a, b) << where;
  }
}

// Every prepared Code defines inherit and check_implicit_lookup on itself.
TEST_F(BindTableTest, EveryCodeObjectBindsItsOwnRows) {
  // These two members belong to the Code object itself, not to the built-in Code class. They are
  // searched for on a fresh object and not through own_member, which starts from a registration.
  Any code = new_code();
  // Has to run before the searches below, which expect the members to be defined already.
  as_code(code)->prepare();
  struct {
    const char* name;
    size_t params;
  } rows[] = {{"inherit", 1}, {"check_implicit_lookup", 0}};
  // The two rows have no class or key column, because the owner is always this object and the
  // lookup is always unkeyed. Neither may take the machine.
  for (const auto& row : rows) {
    const Any* m = as_code(code)->find_own_member(intern_cstr(row.name), k_undefined, nullptr,
                                                  nullptr);
    const NativeDescriptor* d = descriptor_in(*m);
    // Fatal for the same reason as in the table test: the next lines read the descriptor.
    ASSERT_NE(d, nullptr) << row.name;
    EXPECT_EQ(d->param_count, row.params) << row.name;
    EXPECT_EQ(d->takes_machine, 0) << row.name;
  }
  const NativeDescriptor* inherit =
      descriptor_in(*as_code(code)->find_own_member(intern_cstr("inherit"), k_undefined,
                                                    nullptr, nullptr));
  // Entry 1 is the first parameter, after the receiver in entry 0. The loop has already required
  // inherit to have exactly one parameter, so this entry exists.
  EXPECT_EQ(inherit->classes[1], &reg::Class);
}

// Arguments' unkeyed op_at forwards to the keyed definitions by the class
// of the index: an Int reads the ordered part, a String the named part.
TEST_F(BindTableTest, ArgumentsOpAtForwardsByTheIndexClass) {
  // Looked up without a key. The keyed definitions under Int and String are separate members and
  // have their own rows in the table.
  Any fwd = own_member(&reg::Arguments, "op_at", nullptr);
  // Tags from TAG_BASE upwards mark values that refer to an object, so this excludes undefined and
  // the immediate form of a native. The next line excludes a native held as an object.
  EXPECT_GE(fwd.tag(), TAG_BASE) << "a forwarder object";
  EXPECT_EQ(descriptor_in(fwd), nullptr) << "not a native";

  // The ordered part becomes "first" at index 0 and the integer 2 at index 1; the named part has
  // the single entry name = "value". The values differ in every place, so a result shows which
  // part was read.
  Any ordered = make_array();
  array_push(to_array(ordered), str("first"));
  array_push(to_array(ordered), make_int(2));
  Any named = Map::new_map();
  as_map(named)->insert(intern_cstr("name"), str("value"));
  Any args = new_arguments();
  // Both parts are filled before they are handed over, so the Arguments is complete when the first
  // message is sent.
  arguments_init(to_arguments(args), ordered, named);

  // No key is passed in these sends. The choice between the Int and the String definition is thus
  // left to the forwarder, which is the point of the test.
  EXPECT_EQ(text_of(send(args, "op_at", {make_int(0)})), "first");
  EXPECT_TRUE(Any::raw_eq(send(args, "op_at", {make_int(1)}), make_int(2)));
  EXPECT_EQ(text_of(send(args, "op_at", {str("name")})), "value");
  // Index 5 is beyond the two ordered values. Reading it gives undefined and raises nothing,
  // unlike a TreeNode, where an index out of range is an error.
  EXPECT_TRUE(send(args, "op_at", {make_int(5)}).is_undefined()) << "past the end: no value";
  // One check at the end covers all four sends, since none of them cleared an exception that an
  // earlier one might have raised.
  EXPECT_EQ(code_and_clear(), "");
}

// A TreeNode indexes as an Array: a negative index counts from the end,
// an index out of range raises KRE1020 and never grows the node.
TEST_F(BindTableTest, TreeNodeIndexesAsAnArray) {
  // The 3 given here is not a length: the node starts with no elements, and the three pushes below
  // bring its size to 3.
  Any node = new_object<TreeNode>(make_int(3), 1);
  // The elements become 10, 11 and 12, so a value read back tells its index.
  for (int i = 0; i < 3; ++i) array_push(to_tree_node(node), make_int(10 + i));
  // -1 stands for 3 - 1 = 2, the last element, which is 12.
  EXPECT_TRUE(Any::raw_eq(send(node, "op_at", {make_int(-1)}), make_int(12)));
  // 3 equals the size and is the first index past the end. The result is ignored because the error
  // code is what counts.
  send(node, "op_at", {make_int(3)});
  EXPECT_EQ(code_and_clear(), "KRE1020");
  // Checked after the failed read, to show that the access did not extend the node to make the
  // index valid.
  EXPECT_EQ(to_tree_node(node)->size(), 3u) << "no growth";
  // -4 becomes -4 + 3 = -1, just below the range; -3 would still name the first element. This
  // covers the lower bound, and the write path instead of the read path.
  send(node, "op_set_at", {make_int(-4), make_int(0)});
  EXPECT_EQ(code_and_clear(), "KRE1020");
  // A valid write after two failures: it replaces the 10 at index 0 and shows that the node is
  // still usable once the errors are cleared.
  send(node, "op_set_at", {make_int(0), str("x")});
  EXPECT_EQ(text_of(send(node, "op_at", {make_int(0)})), "x");
  EXPECT_EQ(code_and_clear(), "");
}

// find_near_member: with no `members_ancestors_too` on the class of the
// class the search finds nothing and answers its start, interned when it
// is a string.
TEST_F(BindTableTest, FindNearMemberAnswersItsStartWhenNothingIsNearer) {
  // The receiver is the Array class itself as a value, so the method is found on Class, and the
  // members in question would be Array's.
  Any cls = builtin_class(&reg::Array)->value();
  // "sise" is one letter away from Array's "size", so an answer of "none" shows that nothing was
  // searched, not that nothing was near enough.
  Any found = send(cls, "find_near_member", {str("sise"), str("none")});
  // The tag is checked apart from the text, because reading the text alone would not show that the
  // answer was interned.
  EXPECT_EQ(found.tag(), TAG_INTERNED_STRING);
  EXPECT_EQ(text_of(found), "none");
  // A start that is not a string comes back as it is, so a caller can pass null and take a null
  // answer to mean that no name was found.
  EXPECT_TRUE(send(cls, "find_near_member", {str("sise"), k_null}).is_null());
  // The first parameter is declared as String in the table, so an Int there is refused with an
  // error instead of being treated as an unknown name.
  send(cls, "find_near_member", {make_int(1), k_null});
  EXPECT_EQ(code_and_clear(), "KRE1001") << "the name must be a String";
}

// The member list a class prelude would give, as (name, value) steps; one
// step that is no name is passed over.
Any member_list(const Any&) {
  Any list = make_array();
  // "size" and "siza" are close rivals for the search for "sise": the first differs from it in one
  // letter, the second in two. "length" serves the second search, and "push_back" is far from
  // both.
  const char* names[] = {"length", "size", "siza", "push_back"};
  // Each step is a pair whose first part is the name. The second part is a filler of 0, since the
  // results expected below depend on the names alone.
  for (const char* n : names) array_push(to_array(list), make_values2(str(n), make_int(0)));
  // A fifth step with an Int where the name belongs. It must neither stop the search nor raise,
  // which the last check of the next test confirms.
  array_push(to_array(list), make_values2(make_int(7), make_int(0)));
  return list;
}

// With the list method on the class of the class, the nearest name wins
// and a tie keeps the earlier one.
TEST_F(BindTableTest, FindNearMemberPicksTheNearestListedName) {
  // Array's class value is itself an instance of Class, so a method meant to answer for it has to
  // be defined here and not on Array.
  Class* meta = builtin_class(&reg::Class);
  // Binds the built-in members of Class first, find_near_member among them, so the extra method is
  // added to a class that is already filled.
  meta->run_lazy_stage(0);
  // The name must match the one find_near_member looks for. The test before this one needs Class
  // without such a method, so the definition belongs in this test and not in the fixture's shared
  // set-up.
  def_native_method(meta, intern_cstr("members_ancestors_too"), native_of<member_list>());
  Any cls = builtin_class(&reg::Array)->value();
  // The start is null, so a string answer can come from the list and from nowhere else.
  EXPECT_EQ(text_of(send(cls, "find_near_member", {str("sise"), k_null})), "size");
  // "lenght" has two letters of "length" swapped. The expected name is the first in the list here
  // and the second in the search above, so always answering one fixed position would fail one of
  // them.
  EXPECT_EQ(text_of(send(cls, "find_near_member", {str("lenght"), k_null})), "length");
  // Covers both searches, including the step that passes over the entry whose name is an Int.
  EXPECT_EQ(code_and_clear(), "");
}

}  // namespace
}  // namespace kelo::test
