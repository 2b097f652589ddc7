// The built-in class table: every set-up stage's name, container, parents
// and flags, checked row by row after start-up.
#include "tests/object/engine_fixture.h"

#include <vector>

#include "kelo/object/class.h"
#include "kelo/object/error.h"
#include "kelo/object/intern.h"
#include "kelo/object/registration.h"

namespace kelo {
namespace {

using ClassTableTest = test::EngineTest;

// Bits that a row can combine. NONE is an expectation too: the class must be native and must not
// be final, because the test compares both properties in either direction.
enum RowFlag : unsigned { NONE = 0, FINAL = 1, ORDINARY = 2 };

// One expected class. It refers to registrations rather than class objects, which the test looks
// up through builtin_class once the engine has started.
struct Row {
  ClassRegistration* cls;
  const char* name;              // null: not defined by the table here
  ClassRegistration* container;  // null: Builtin
  std::vector<ClassRegistration*> parents;  // in the order inherited
  unsigned flags;
};

// The member the container holds under the name with undefined key.
const Any* own_member(Class* container, const char* name) {
  // The table maps name and key to an index, and the value itself sits in the members array. The
  // returned pointer goes into that array, so it should be used before the container gains another
  // member.
  MemberNode* node = container->table.find(intern_cstr(name), k_undefined);
  return node ? &container->members.data[node->index] : nullptr;
}

// The names are those under which the container holds the class, which can differ from the
// registration's: Debug is found as debug and ZipIter as zip. A null name skips the member check,
// but parents and flags are still compared.
std::vector<Row> table_rows() {
  return {
      // Roots.
      {&reg::Any, "Any", nullptr, {}, NONE},
      {&reg::Undefined, "Undefined", nullptr, {}, FINAL},
      {&reg::ImmediateValue, "ImmediateValue", nullptr, {}, FINAL},
      {&reg::Float, "Float", nullptr, {}, FINAL},
      {&reg::NativeMethod, "NativeMethod", nullptr, {}, NONE},
      {&reg::Stream, "Stream", nullptr, {}, NONE},
      {&reg::Iterable, "Iterable", nullptr, {}, ORDINARY},
      {&reg::Text, "Text", nullptr, {}, NONE},
      {&reg::Exception, "Exception", nullptr, {}, NONE},
      {&reg::Debug, "debug", nullptr, {}, NONE},
      {&reg::Filesystem, "filesystem", nullptr, {}, NONE},
      {&reg::Math, "math", nullptr, {}, NONE},
      {&reg::Kpeg, "kpeg", nullptr, {}, ORDINARY},
      {&reg::HookInfo, "HookInfo", &reg::Debug, {}, NONE},
      {&reg::KpegOperator, "KpegOperator", &reg::Kpeg, {}, ORDINARY},
      {&reg::Element, "Element", &reg::Kpeg, {}, NONE},
      {&reg::Executor, "Executor", &reg::Kpeg, {}, NONE},
      // Children of Iterable.
      {&reg::String, "String", nullptr, {&reg::Iterable}, FINAL},
      {&reg::Range, "Range", nullptr, {&reg::Iterable}, NONE},
      {&reg::Array, "Array", nullptr, {&reg::Iterable}, FINAL},
      {&reg::Map, "Map", nullptr, {&reg::Iterable}, NONE},
      {&reg::Arguments, "Arguments", nullptr, {&reg::Iterable}, NONE},
      {&reg::Iterator, "Iterator", nullptr, {&reg::Iterable}, ORDINARY},
      // Children of Iterator.
      {&reg::ChRangeIter, "ChRangeIter", nullptr, {&reg::Iterator}, NONE},
      {&reg::Values, "Values", nullptr, {&reg::Iterator}, FINAL},
      {&reg::Bool, "Bool", nullptr, {&reg::Iterator}, FINAL},
      {&reg::Null, "Null", nullptr, {&reg::Iterator}, FINAL},
      {&reg::ZipIter, "zip", nullptr, {&reg::Iterator}, NONE},
      {&reg::Entries, "Entries", &reg::Filesystem, {&reg::Iterator}, NONE},
      {&reg::IntRangeIter, nullptr, nullptr, {&reg::Iterator}, NONE},
      {&reg::ArrayIter, nullptr, nullptr, {&reg::Iterator}, NONE},
      {&reg::MapIter, nullptr, nullptr, {&reg::Iterator}, NONE},
      {&reg::ArgumentsIter, nullptr, nullptr, {&reg::Iterator}, NONE},
      {&reg::MembersIter, nullptr, nullptr, {&reg::Iterator}, NONE},
      {&reg::MembersIter2, nullptr, nullptr, {&reg::Iterator}, NONE},
      {&reg::InheritedClassesIter, nullptr, nullptr, {&reg::Iterator}, NONE},
      // Children of Range.
      {&reg::ChRange, "ChRange", nullptr, {&reg::Range}, NONE},
      {&reg::IntRange, "IntRange", nullptr, {&reg::Range}, NONE},
      {&reg::FloatRange, "FloatRange", nullptr, {&reg::Range}, NONE},
      // Other parents.
      {&reg::Int, "Int", nullptr, {&reg::Float}, FINAL},
      {&reg::Set, "Set", nullptr, {&reg::Map}, NONE},
      {&reg::TreeNode, "TreeNode", nullptr, {&reg::Array}, FINAL},
      {&reg::Fun, "Fun", nullptr, {&reg::Method}, NONE},
      {&reg::Lambda, "Lambda", nullptr, {&reg::Fun}, NONE},
      {&reg::Fiber, "Fiber", nullptr, {&reg::Fun, &reg::Iterator}, NONE},
      {&reg::NativeFun, "NativeFun", nullptr, {&reg::NativeMethod}, NONE},
      {&reg::Class, "Class", nullptr, {&reg::Frame}, NONE},
      {&reg::Code, "Code", nullptr, {&reg::Class}, NONE},
      {&reg::AutoLoader, "AutoLoader", nullptr, {&reg::Class}, NONE},
      {&reg::PointerStream, nullptr, nullptr, {&reg::Stream}, NONE},
      {&reg::MemoryStream, "MemoryStream", nullptr, {&reg::PointerStream}, NONE},
      {&reg::StringStream, "StringStream", nullptr, {&reg::Stream}, NONE},
      {&reg::FileStream, "FileStream", nullptr, {&reg::Stream}, NONE},
      {&reg::CompressEncoder, "CompressEncoder", nullptr, {&reg::Stream}, NONE},
      {&reg::CompressDecoder, "CompressDecoder", nullptr, {&reg::Stream}, NONE},
      {&reg::StdinStream, "StdinStream", nullptr, {&reg::Stream}, NONE},
      {&reg::StdoutStream, "StdoutStream", nullptr, {&reg::Stream}, NONE},
      {&reg::StderrStream, "StderrStream", nullptr, {&reg::Stream}, NONE},
      {&reg::StreamExecutor, "StreamExecutor", &reg::Kpeg, {&reg::Executor}, NONE},
      {&reg::IteratorExecutor, "IteratorExecutor", &reg::Kpeg, {&reg::Executor}, NONE},
      {&reg::StandardError, "StandardError", nullptr, {&reg::Exception}, ORDINARY},
      {&reg::AssertionFailed, "AssertionFailed", nullptr, {&reg::Exception}, ORDINARY},
      // Children of StandardError.
      {&reg::RuntimeError, "RuntimeError", nullptr, {&reg::StandardError}, ORDINARY},
      {&reg::IOError, "IOError", nullptr, {&reg::StandardError}, ORDINARY},
      {&reg::EOSError, "EOSError", nullptr, {&reg::StandardError}, ORDINARY},
      {&reg::LogicError, "LogicError", nullptr, {&reg::StandardError}, ORDINARY},
      {&reg::CastError, "CastError", nullptr, {&reg::StandardError}, ORDINARY},
      {&reg::ArgumentError, "ArgumentError", nullptr, {&reg::StandardError}, ORDINARY},
      {&reg::YieldError, "YieldError", nullptr, {&reg::StandardError}, ORDINARY},
      {&reg::InstanceVariableError, "InstanceVariableError", nullptr, {&reg::StandardError},
       ORDINARY},
      {&reg::UnsupportedError, "UnsupportedError", nullptr, {&reg::StandardError}, ORDINARY},
      {&reg::RedefinedError, "RedefinedError", nullptr, {&reg::StandardError}, ORDINARY},
      {&reg::AccessibilityError, "AccessibilityError", nullptr, {&reg::StandardError}, ORDINARY},
      {&reg::CompileError, "CompileError", nullptr, {&reg::StandardError}, ORDINARY},
  };
}

TEST_F(ClassTableTest, EveryRowHasItsNameParentsAndFlags) {
  std::vector<Row> rows = table_rows();
  // Keeps the table complete: a set-up stage added or removed without its row is not noticed by
  // the loop, so this number has to be changed together with the rows.
  EXPECT_EQ(rows.size(), 74u);  // every set-up stage but Builtin's
  for (const Row& row : rows) {
    Class* cls = builtin_class(row.cls);
    // A registration may have no name, and a null character pointer must not be streamed into a
    // message.
    const char* label = row.cls->name ? row.cls->name : "?";
    // This stops the test instead of merely recording a failure, since the lines below dereference
    // the class.
    ASSERT_NE(cls, nullptr) << label;
    EXPECT_TRUE(cls->has(CLASS_SETUP_DONE)) << label;

    if (row.name) {
      // A null container in the row stands for Builtin. Containers such as Filesystem and Kpeg are
      // built-in classes themselves and are looked up in the same way.
      Class* container = builtin_class(row.container ? row.container : &reg::Builtin);
      const Any* member = own_member(container, row.name);
      ASSERT_NE(member, nullptr) << label << " as " << row.name;
      // Compares identity: the member must be the very class object that the registration leads
      // to.
      EXPECT_EQ(member->object, cls) << label;
    }

    // The inherited array lists the parents newest first.
    ASSERT_EQ(cls->parent_count(), row.parents.size()) << label;
    // Rows list parents in the order they were inherited, so the index is mirrored. For Fiber,
    // with Fun and then Iterator, i = 0 expects Fun at inherited[1] and i = 1 expects Iterator at
    // inherited[0]. The size check before the loop keeps these indexes in range.
    for (size_t i = 0; i < row.parents.size(); ++i) {
      Class* parent = builtin_class(row.parents[i]);
      EXPECT_EQ(cls->inherited[row.parents.size() - 1 - i], parent) << label;
      EXPECT_TRUE(Class::is_inherited(cls, parent)) << label;
    }

    // Comparing with != 0 turns the masked bit into a bool, so a flag that is set without being
    // listed fails as surely as one that is missing.
    EXPECT_EQ(cls->has(CLASS_FINAL), (row.flags & FINAL) != 0) << label;
    // ORDINARY is the opposite of native, hence the comparison with 0. The rows that carry it
    // include Iterable, Iterator and the error classes.
    EXPECT_EQ(cls->is_native(), (row.flags & ORDINARY) == 0) << label;
    // None of these classes is a singleton; Builtin, which is one, has no row and is checked in
    // its own test.
    EXPECT_FALSE(cls->has(CLASS_SINGLETON)) << label;
  }
}

// The classes reached only through their values are not members anywhere
// scripts could name them.
TEST_F(ClassTableTest, HiddenClassesAreNotDefinedOnBuiltin) {
  // The names fall into two groups. Some classes have no name in any row, such as ArrayIter and
  // PointerStream. Others are held elsewhere or under another name: HookInfo in Debug, Entries in
  // Filesystem, Element in Kpeg, and Debug itself as debug.
  Class* builtin = builtin_class(&reg::Builtin);
  for (const char* name : {"IntRangeIter", "ArrayIter", "MapIter", "ArgumentsIter",
                           "MembersIter", "MembersIter2", "InheritedClassesIter",
                           "PointerStream", "ZipIter", "Debug", "HookInfo", "Entries",
                           "Element"})
    EXPECT_EQ(own_member(builtin, name), nullptr) << name;
}

TEST_F(ClassTableTest, BuiltinIsAnOrdinarySingletonOverGlobal) {
  Class* builtin = builtin_class(&reg::Builtin);
  // The registration and the engine's own field must lead to one object, or natives and scripts
  // could end up defining members on different ones.
  EXPECT_EQ(builtin, static_cast<Class*>(engine().builtin.object));
  EXPECT_TRUE(builtin->has(CLASS_SINGLETON));
  EXPECT_FALSE(builtin->is_native());
  // Builtin is its own class, so members defined on it are also what a lookup through its class
  // finds.
  EXPECT_EQ(builtin->klass, builtin);
  EXPECT_TRUE(Class::is_inherited(builtin, builtin_class(&reg::Global)));
  EXPECT_TRUE(Class::is_inherited(builtin, builtin_class(&reg::Class)));

  // Builtin can be reached by name from two places, as a member of itself and as a member of Lib,
  // and both must give the same object.
  const Any* self = own_member(builtin, "builtin");
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(self->object, builtin);
  const Any* in_lib = own_member(builtin_class(&reg::Lib), "builtin");
  ASSERT_NE(in_lib, nullptr);
  EXPECT_EQ(in_lib->object, builtin);
}

// Int inherits Float, so an Int value is a Float; the reverse is not so.
TEST_F(ClassTableTest, IntValuesAreFloats) {
  // Follows from Int's row, which lists Float as its parent. An instance check accepts heirs of
  // the class asked for, but never goes from the parent down to the heir.
  EXPECT_TRUE(is_instance(make_int(3), builtin_class(&reg::Float)));
  EXPECT_FALSE(is_instance(make_float(1.5f), builtin_class(&reg::Int)));
  // A script class may inherit an ordinary error class, never Array.
  Any script = new_script_class();
  // Borrowed from script, which holds the reference that keeps the class alive for the checks
  // below.
  Class* cls = static_cast<Class*>(script.object);
  // StandardError is marked ordinary in the table, while Array is native and final. The refused
  // call returns false and also leaves KRE1029 pending, so a caller has to deal with both.
  EXPECT_TRUE(class_inherit_method(cls, builtin_class(&reg::StandardError)));
  EXPECT_FALSE(class_inherit_method(cls, builtin_class(&reg::Array)));
  EXPECT_STREQ(pending_error_code(), "KRE1029");
  // The expected error is taken here so that it is not still pending when the engine is torn down.
  take_pending_exception();
}

}  // namespace
}  // namespace kelo
