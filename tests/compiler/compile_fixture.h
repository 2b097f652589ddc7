// Test support for whole compilations: compile a source text through the
// entry points, list the resulting Code, run it on the machine and read
// what it left pending.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kelo/compiler/compile.h"
#include "kelo/lib/stream.h"
#include "kelo/object/exception.h"
#include "tests/compiler/codegen_test_support.h"
#include "tests/vm/vm_fixture.h"

namespace kelo::test {

class CompileTest : public VmTest {
 protected:
  // The source compiled under the name "test"; null with an error pending
  // when it does not compile.  The Code of the run before is let go first:
  // a Code held only from native code does not survive the collection a
  // compilation ends with.
  Any compile_text(const std::string& source) {
    code_value_.clear();
    return compile(make_string(source.data(), static_cast<uint32_t>(source.size())),
                   KELO_NAME("test"));
  }
  // The listing of the compiled source ("" when it did not compile).
  std::string listing_of(const std::string& source) {
    Any code = compile_text(source);
    return is_code(code) ? joined(listing(as_code(code))) : "";
  }
  // Compiles and runs the source; the first result of its top level.
  Any run_text(const std::string& source) {
    Any code = compile_text(source);
    if (!is_code(code)) return Any();
    code_value_ = code;
    return call0(code);
  }
  // The message of the pending exception, taken.
  std::string take_message() {
    std::string m = pending_message();
    take_pending_exception();
    return m;
  }
};

// True when the listing holds the instructions of `part` in a row.
inline bool has_run(const std::string& listing, const std::string& part) {
  return listing.find(part) != std::string::npos;
}

}  // namespace kelo::test
