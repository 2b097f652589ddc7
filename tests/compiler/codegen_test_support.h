// Test support for the code generator: parse a source, run the scope
// passes, compile the top level into a fresh Code and give back its
// instruction listing.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kelo/compiler/codegen.h"
#include "kelo/lib/kpeg/executor.h"
#include "kelo/object/map.h"
#include "kelo/vm/debug_state.h"
#include "tests/compiler/parser_test_support.h"

namespace kelo::test {

// The listing of a Code's instructions, one per entry: the opcode's name
// and its operands in field order; jump operands as absolute targets
// ("@12").
inline std::vector<std::string> listing(const Code* code) {
  std::vector<std::string> out;
  const CodeUnit* units = code->units();
  uint32_t pos = 0;
  while (pos < code->unit_count()) {
    const CodeUnit* at = units + pos;
    uint32_t opcode = opcode_of(at);
    if (opcode >= OPCODE_COUNT) {
      out.push_back("?" + std::to_string(opcode));
      ++pos;
      continue;
    }
    std::string line = opcode_name(opcode);
    const OpcodeLayout& layout = k_opcode_layout[opcode];
    for (uint32_t i = 0; i < layout.count; ++i) {
      OperandSlot slot = layout.operands[i];
      if (slot.kind == Operand::Jump) {
        line += " @" + std::to_string(jump_target(pos, at, slot.offset));
      } else {
        line += " " + std::to_string(read_operand(at, slot));
      }
    }
    out.push_back(line);
    pos += layout.units;
  }
  return out;
}

inline std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) {
    if (!out.empty()) out += "; ";
    out += l;
  }
  return out;
}

// The codes of the errors recorded on an executor, separated by spaces.
inline std::string error_codes(const Any& executor) {
  std::string out;
  Executor* ex = to_executor(executor);
  if (!ex || ex->errors.tag() != TAG_ARRAY) return out;
  Array* errors = static_cast<Array*>(ex->errors.object);
  for (uint32_t i = 0; i < errors->items.size; ++i) {
    std::string e(string_chars(errors->items.data[i]), string_length(errors->items.data[i]));
    if (!out.empty()) out += " ";
    out += error_code_of(e);
  }
  return out;
}

// One generator around one parsed source.  begin() parses and runs the
// collection, resolution, frame and layout passes and opens the hidden
// top-level function; compile_source() also compiles the top level.
class GeneratorHarness {
 public:
  CodeGenerator gen;
  Any tree;

  void begin(const std::string& source) {
    gen.source = parse_to_executor(source, false);
    tree = to_executor(gen.source)->tree_back();
    gen.code = new_code();
    gen.value_map = Map::new_map();
    gen.identifier_map = Map::new_map();
    gen.code_object()->add_identifier(KELO_NAME(""));
    gen.code_object()->add_value(Any());
    gen.last_opcode = -1;
    gen.push_compile_frame();
    gen.push_line(0);
    gen.collect_variables(tree);
    gen.resolve_variables(tree);
    gen.mark_frame_scopes(gen.scope_root);
    gen.layout_scopes(gen.scope_root, gen.scope_root, 0);
    gen.enter_block_scope(Any());
  }

  // Compiles the top level, closes the hidden function, patches the labels
  // and threads the jumps.
  void compile_source(const std::string& source) {
    begin(source);
    gen.compile_node(tree, 0, 0, 0);
    finish();
  }

  void finish() {
    gen.leave_block_scope(Any());
    gen.resolve_labels();
    if (gen.error_count() == 0) gen.thread_jumps();
  }

  // The statements of the top level.
  Any statement(uint32_t i) const { return tree_child(tree_child(tree, 0), i); }
  std::string listing_text() const { return joined(listing(gen.code_object())); }
  std::string errors() const { return error_codes(gen.source); }

  ~GeneratorHarness() {
    while (!gen.scopes.empty()) gen.scopes.pop();
    gen.free_scope_tree(gen.scope_root);
  }
};

class CodegenTest : public ParserTest {};

// A case table row: a source that compiles without errors and the listing
// of its top level.
struct ListingCase {
  const char* source;
  const char* listing;
};

inline void expect_listings(const std::vector<ListingCase>& cases) {
  for (const ListingCase& c : cases) {
    GeneratorHarness h;
    h.compile_source(c.source);
    EXPECT_EQ(h.listing_text(), c.listing) << "source: " << c.source;
    EXPECT_EQ(h.errors(), "") << "source: " << c.source;
  }
}

// Debugging on for the span of one test scope.
struct DebuggingOn {
  DebuggingOn() { ++debug_state().enable_counter; }
  ~DebuggingOn() { --debug_state().enable_counter; }
};

}  // namespace kelo::test
