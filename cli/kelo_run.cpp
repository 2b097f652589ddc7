// kelo-run FILE: runs one Kelo file on a freshly started engine.  The file
// is compiled (source text or compiled code) and its top level run; an
// exception left pending is written to standard error by its to_s and the
// exit status is 1, otherwise 0.
#include <cstdio>
#include <string>

#include "kelo/compiler/compile.h"
#include "kelo/lib/setup.h"
#include "kelo/object/exception.h"
#include "kelo/object/string.h"
#include "kelo/object/text_form.h"
#include "kelo/vm/machine.h"

namespace {

void write_line(const char* chars, size_t length) {
  std::fwrite(chars, 1, length, stderr);
  std::fputc('\n', stderr);
}

// Writes the exception's text to stderr.  Its own to_s comes first; when
// that fails or answers no String the native form stands in, so that a
// broken to_s still leaves a message.
void report(kelo::VirtualMachine* vm, const kelo::Any& exception) {
  kelo::Any text = kelo::value_to_s(exception);
  bool rendered = !vm->has_pending() && kelo::is_string(text);
  kelo::Any dropped = vm->take_exception();
  (void)dropped;
  if (!rendered) {
    if (kelo::Exception* e = kelo::to_exception(exception)) {
      text = kelo::exception_to_s(e);
    } else {
      text = kelo::native_to_s(exception);
    }
  }
  if (kelo::is_string(text)) {
    write_line(kelo::string_chars(text), kelo::string_length(text));
  } else {
    static const char kFallback[] = "an exception was raised";
    write_line(kFallback, sizeof kFallback - 1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argc > 0 ? argv[0] : "kelo-run");
    return 2;
  }
  int status = 0;
  kelo::EngineSetup setup;
  setup.start();
  {
    kelo::Any name = kelo::make_string_cstr(argv[1]);
    kelo::Any result = kelo::load_file(name);
    (void)result;
    std::fflush(stdout);
    kelo::VirtualMachine* vm = kelo::current_vm();
    if (vm) {
      kelo::Any exception = vm->take_exception();
      if (exception.type > kelo::TAG_FALSE) {
        report(vm, exception);
        status = 1;
      }
    }
  }
  std::fflush(stdout);
  setup.stop();
  return status;
}
