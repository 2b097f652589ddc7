/*
 * Checks the tables a Code keeps beside its instructions: the lines of its positions, the members
 * that prepare creates, the suggestion for a misspelt name and the list of names still to be
 * found. The tables are filled directly or through the Assembler. Order matters when filling them:
 * a line entry is stamped with the number of units reserved so far, and scopes and their names go
 * in before finish and prepare.
 */
#include <gtest/gtest.h>

#include <string>

#include "kelo/object/array.h"
#include "kelo/object/lookup.h"
#include "kelo/vm/code.h"
#include "tests/object/text_fixture.h"
#include "tests/vm/assembler.h"

namespace kelo::test {
namespace {

using CodeTest = TextTest;

// Lines of a code with units 0..9 and entries (2, 10), (5, 20), (8, 30).
TEST_F(CodeTest, LineOfAPosition) {
  Any value = new_code();
  Code* code = as_code(value);
  EXPECT_EQ(code->line_at(0), 0u) << "an empty table answers 0";
  // Entries land at the units reserved so far: 2, then 2 + 3 = 5, then 5 + 3 = 8. The last two
  // units bring the total to 10.
  code->reserve_units(2);
  EXPECT_TRUE(code->add_line_entry(10));
  code->reserve_units(3);
  EXPECT_TRUE(code->add_line_entry(20));
  code->reserve_units(3);
  EXPECT_TRUE(code->add_line_entry(30));
  code->reserve_units(2);
  struct Case {
    uint32_t position, line;
  };
  // An entry holds from its position up to the next one. Positions before the first entry take its
  // line too, so 0 gives 10. From the last entry on the answer is 0, so that entry acts as an end
  // mark and its 30 is not returned.
  const Case cases[] = {{0, 10}, {1, 10}, {2, 10}, {4, 10}, {5, 20},
                        {7, 20}, {8, 0},  {9, 0},  {100, 0}};
  for (const Case& c : cases) EXPECT_EQ(code->line_at(c.position), c.line) << c.position;
  // line_of takes an address inside the instruction array.
  EXPECT_EQ(code->line_of(code->units() + 6), 20u);
}

TEST_F(CodeTest, AddLineEntryKeepsOnePerPositionAndLine) {
  Any value = new_code();
  Code* code = as_code(value);
  EXPECT_TRUE(code->add_line_entry(3));
  EXPECT_FALSE(code->add_line_entry(4)) << "same position: the first line stays";
  code->reserve_units(1);
  EXPECT_FALSE(code->add_line_entry(3)) << "same line: one entry";
  EXPECT_TRUE(code->add_line_entry(5));
  ASSERT_EQ(code->lines.count, 2u);
  EXPECT_EQ(code->line_entry(0)->line, 3u);
  EXPECT_EQ(code->line_entry(0)->position, 0u);
  EXPECT_EQ(code->line_entry(1)->line, 5u);
  EXPECT_EQ(code->line_entry(1)->position, 1u);
}

TEST_F(CodeTest, NewCodeIsAFilelocalSingleton) {
  Any value = new_code();
  Code* code = as_code(value);
  EXPECT_TRUE(is_code(value));
  EXPECT_TRUE(is_class_object(value));
  EXPECT_TRUE(code->has(CLASS_SINGLETON));
  EXPECT_EQ(code->klass, code);
  EXPECT_EQ(code->force, 500);
  EXPECT_EQ(text_of(code->name()), "filelocal");
  EXPECT_TRUE(code->source_name.is_null());
  EXPECT_TRUE(code->toplevel.is_null());
  EXPECT_TRUE(code->extra.is_null());
  EXPECT_FALSE(is_code(new_script_class()));
}

TEST_F(CodeTest, PrepareWithOnlyATopLevel) {
  Assembler a;
  a.fun(0, 2);
  a.op(Op::Return, 0, 0);
  a.code()->add_scope_info();
  Any value = a.finish();
  Code* code = as_code(value);
  // With no scope recorded for filelocal variables, prepare adds the fixed members and leaves the
  // class records empty.
  code->prepare();
  EXPECT_EQ(code->class_info_count(), 0u) << "no filelocal record";
  // No filelocal variables: the members are the methods inherit and
  // check_implicit_lookup and "filelocal" itself.
  EXPECT_EQ(code->members.size, 3u);
  EXPECT_EQ(code->code, code);
  EXPECT_TRUE(Class::is_inherited(code, builtin_class(&reg::Builtin)));
  Any filelocal = member(value, KELO_NAME("filelocal"), k_undefined, false);
  EXPECT_TRUE(Any::raw_eq(filelocal, value));
}

TEST_F(CodeTest, PrepareMakesTheFilelocals) {
  Assembler a;
  a.fun(0, 2);
  a.op(Op::Return, 0, 0);
  a.code()->add_scope_info();
  // The scope refers to its names by first index and count, so the two must be neighbours in the
  // identifier table.
  uint32_t first = a.names({"alpha", "beta"});
  a.scope(0, static_cast<uint16_t>(first), 2, 0);
  Any value = a.finish();
  Code* code = as_code(value);
  code->prepare();
  ASSERT_EQ(code->class_info_count(), 1u);
  const Code::ClassInfo* filelocal = code->class_info(0);
  EXPECT_EQ(filelocal->scope.variable_count, 2u);
  EXPECT_EQ(filelocal->scope.first_name, first);
  EXPECT_EQ(filelocal->ivar_count, 0u);
  EXPECT_EQ(filelocal->name, 0u);
  // The two variables first, then inherit, check_implicit_lookup and
  // filelocal.
  ASSERT_EQ(code->members.size, 5u);
  EXPECT_TRUE(Any::raw_eq(code->members.data[4], value));
  int32_t access = 9;
  bool no_cache = false;
  // The lookup answers with a pointer into members, so beta, the second variable, is the slot at
  // index 1. The variable has no value yet: the slot exists and holds null, which differs from
  // getting a null pointer.
  const Any* slot =
      code->find_own_member(intern_cstr("beta"), k_undefined, &access, &no_cache);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot, &code->members.data[1]);
  EXPECT_TRUE(slot->is_null());
  EXPECT_TRUE(no_cache) << "filelocal names are not cached";
}

TEST_F(CodeTest, FindNearVariable) {
  Assembler a;
  uint32_t first = a.names({"counter", "count", "total"});
  Code::ScopeInfo scope{0, 0, 0, static_cast<uint16_t>(first), 3, 0};
  Any best;
  // Both a bound and a result: a candidate must come in below it, and it is then lowered. counter
  // is count with two letters added, so the search ends at 2.
  uint32_t distance = 100;
  a.code()->find_near_variable(intern_cstr("count"), &scope, &best, &distance);
  // "count" itself (distance 0) is never suggested.
  EXPECT_EQ(text_of(best), "counter");
  EXPECT_EQ(distance, 2u);
  // Only a distance below the best so far replaces it.
  a.code()->find_near_variable(intern_cstr("countess"), &scope, &best, &distance);
  // counter is 2 away from countess as well, a tie that leaves best and distance alone.
  EXPECT_EQ(text_of(best), "counter");
  distance = 100;
  // After the reset to 100, counter is 4 away from cou and count 2, so count wins although counter
  // comes first.
  a.code()->find_near_variable(intern_cstr("cou"), &scope, &best, &distance);
  EXPECT_EQ(text_of(best), "count");
  EXPECT_EQ(distance, 2u);
}

TEST_F(CodeTest, CheckImplicitLookupListsEveryMiss) {
  Assembler a;
  a.fun(0, 0);
  a.op(Op::Return, 0, 0);
  uint16_t missing1 = static_cast<uint16_t>(a.ident("nowhere_one"));
  uint16_t known = static_cast<uint16_t>(a.ident("known_name"));
  uint16_t missing2 = static_cast<uint16_t>(a.ident("nowhere_two"));
  a.code()->add_implicit_lookup(missing1, 4);
  a.code()->add_implicit_lookup(known, 5);
  a.code()->add_implicit_lookup(missing2, 9);
  Any value = a.finish();
  Code* code = as_code(value);
  // Defined after the entries were added: what counts is whether the member exists at the time of
  // the check.
  code->define_member(intern_cstr("known_name"), make_int(1));
  EXPECT_FALSE(code->check_implicit_lookup());
  EXPECT_STREQ(pending_error_code(), "KRE1030");
  std::string message = pending_message();
  size_t one = message.find("nowhere_one");
  size_t two = message.find("nowhere_two");
  EXPECT_NE(one, std::string::npos) << message;
  EXPECT_NE(two, std::string::npos) << message;
  EXPECT_LT(one, two) << "in table order";
  EXPECT_NE(message.find("(4)"), std::string::npos) << message;
  EXPECT_NE(message.find("(9)"), std::string::npos) << message;
  // The defined name is no miss, only the suggestion of both.
  EXPECT_EQ(message.find("(5)"), std::string::npos) << message;
  EXPECT_NE(message.find("KRE1021"), std::string::npos) << message;
  take_pending_exception();

  code->define_member(intern_cstr("nowhere_one"), make_int(1));
  code->define_member(intern_cstr("nowhere_two"), make_int(2));
  EXPECT_TRUE(code->check_implicit_lookup());
  EXPECT_FALSE(has_pending_exception());
}

}  // namespace
}  // namespace kelo::test
