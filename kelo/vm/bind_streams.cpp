// The constructors of the stream classes whose objects the library makes
// (MemoryStream empty, StringStream over a String, FileStream on a path
// with a mode), and the Filesystem module's functions over the engine's
// FilesystemLib.
#include <cstring>

#include "kelo/lib/file_stream.h"
#include "kelo/lib/platform.h"
#include "kelo/lib/stream.h"
#include "kelo/object/engine.h"
#include "kelo/object/stages.h"
#include "kelo/vm/adapter.h"
#include "kelo/vm/bind.h"

namespace kelo {

namespace {

Any construct_memory_stream(const Any&) {
  before_native_allocation();
  return new_memory_stream();
}
Any construct_string_stream(const Any&, Str text) {
  before_native_allocation();
  return new_string_stream(text.value);
}
Any construct_file_stream(const Any&, Str path, Str mode) {
  before_native_allocation();
  return new_file_stream(path.value, mode.value);
}

// Filesystem open: a FileStream in every case, closed when the file could
// not be opened.
Any filesystem_open(const Any&, Str path, Str mode) { return new_file_stream(path.value, mode.value); }

// The library wants a zero-terminated path.
bool filesystem_is_directory(const Any&, Str path) {
  FilesystemLib* lib = engine().filesystem;
  if (!lib) return false;
  uint32_t n = string_length(path.value);
  char* buffer = static_cast<char*>(engine_malloc(n + 1));
  if (!buffer) return false;
  std::memcpy(buffer, string_chars(path.value), n);
  buffer[n] = 0;
  bool directory = lib->is_directory(buffer);
  engine_free(buffer, n + 1);
  return directory;
}

}  // namespace

// The listing function entries waits for its Entries kind.
void stages::bind_Filesystem(Class* cls) {
  bind_rows(cls, {
                     {"open", nullptr, native_of<filesystem_open>()},
                     {"is_directory", nullptr, native_of<filesystem_is_directory>()},
                 });
}

void install_ctor_MemoryStream(Class* cls) {
  install_constructor(cls, native_of<construct_memory_stream>());
}
void install_ctor_StringStream(Class* cls) {
  install_constructor(cls, native_of<construct_string_stream>());
}
void install_ctor_FileStream(Class* cls) {
  install_constructor(cls, native_of<construct_file_stream>());
}

}  // namespace kelo
