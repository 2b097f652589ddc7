// The standard streams, and their making at engine start-up.
#include "kelo/lib/std_stream.h"

#include "kelo/object/class.h"
#include "kelo/object/engine.h"
#include "kelo/object/intern.h"
#include "kelo/object/registration.h"

namespace kelo {

const ClassOps StdinStream::ops = stream_kind_ops<StdinStream>(&reg::StdinStream);
const ClassOps StdoutStream::ops = stream_kind_ops<StdoutStream>(&reg::StdoutStream);
const ClassOps StderrStream::ops = stream_kind_ops<StderrStream>(&reg::StderrStream);

// Dispose takes the handle off before giving it back, so nothing can reach
// the released handle through the stream afterwards.

StdinStream::StdinStream() : Stream(&ops), handle(engine().std_stream->new_stdin()) {}

void StdinStream::dispose() {
  Handle h = handle;
  handle = nullptr;
  engine().std_stream->delete_stdin(h);
}

uint32_t StdinStream::read(void* buffer, uint32_t n) {
  return engine().std_stream->read_stdin(handle, buffer, n);
}

StdoutStream::StdoutStream() : Stream(&ops), handle(engine().std_stream->new_stdout()) {}

void StdoutStream::dispose() {
  Handle h = handle;
  handle = nullptr;
  engine().std_stream->delete_stdout(h);
}

uint32_t StdoutStream::write(const void* bytes, uint32_t n) {
  return engine().std_stream->write_stdout(handle, bytes, n);
}

StderrStream::StderrStream() : Stream(&ops), handle(engine().std_stream->new_stderr()) {}

void StderrStream::dispose() {
  Handle h = handle;
  handle = nullptr;
  engine().std_stream->delete_stderr(h);
}

uint32_t StderrStream::write(const void* bytes, uint32_t n) {
  return engine().std_stream->write_stderr(handle, bytes, n);
}

// Start-up makes them in the order stdin, stdout, stderr and defines them
// on builtin under their predefined names.
void engine_make_std_streams() {
  EngineState& e = engine();
  e.std_in = new_object<StdinStream>();
  e.std_out = new_object<StdoutStream>();
  e.std_err = new_object<StderrStream>();
  Class* builtin = static_cast<Class*>(e.builtin.object);
  builtin->define_member(string_from_id(ID_STDIN), e.std_in);
  builtin->define_member(string_from_id(ID_STDOUT), e.std_out);
  builtin->define_member(string_from_id(ID_STDERR), e.std_err);
}

}  // namespace kelo
