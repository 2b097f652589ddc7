// FileStream: every operation forwards to the engine's FilesystemLib with
// the stream's handle, and does nothing (or answers the end) without one.
#include "kelo/lib/file_stream.h"

#include <cstring>

#include "kelo/object/class.h"
#include "kelo/object/engine.h"
#include "kelo/object/error.h"
#include "kelo/object/registration.h"
#include "kelo/object/string.h"

namespace kelo {

const ClassOps FileStream::ops = stream_kind_ops<FileStream>(&reg::FileStream);

bool rewrite_file_mode(const char* mode, uint32_t length, char out[FILE_MODE_BUFFER_SIZE]) {
  char kept[FILE_MODE_BUFFER_SIZE];
  uint32_t n = 0;
  bool text = false;
  for (uint32_t i = 0; i < length && mode[i] != '\0'; ++i) {
    if (mode[i] == 't') {
      text = true;
      continue;
    }
    // Room must stay for a possible "b" and the zero byte.
    if (n + 2 >= FILE_MODE_BUFFER_SIZE) return false;
    kept[n++] = mode[i];
  }
  if (!text) kept[n++] = 'b';
  kept[n] = '\0';
  std::memcpy(out, kept, n + 1);
  return true;
}

bool checked_path(const Any& path, const char** out) {
  if (!is_string(path)) {
    raise_for_code("KRE1004", {{"required", make_string_cstr("String")},
                               {"type", value_class(path)->name()}});
    return false;
  }
  const char* chars = string_chars(path);
  uint32_t length = string_length(path);
  if (std::memchr(chars, '\0', length)) {
    set_runtime_error("KRE1032", {{"name", path}});
    return false;
  }
  *out = chars;
  return true;
}

void FileStream::open(const Any& path, const Any& mode) {
  close();
  const char* name;
  if (!checked_path(path, &name)) return;
  if (!is_string(mode)) {
    raise_for_code("KRE1004", {{"required", make_string_cstr("String")},
                               {"type", value_class(mode)->name()}});
    return;
  }
  char rewritten[FILE_MODE_BUFFER_SIZE];
  // A mode too long for the buffer opens nothing rather than a cut mode,
  // which could mean another access.
  if (!rewrite_file_mode(string_chars(mode), string_length(mode), rewritten)) return;
  handle = engine().filesystem->open(name, rewritten);
}

uint32_t FileStream::write(const void* bytes, uint32_t n) {
  return handle ? engine().filesystem->write(handle, bytes, n) : 0;
}

uint32_t FileStream::read(void* buffer, uint32_t n) {
  return handle ? engine().filesystem->read(handle, buffer, n) : 0;
}

uint32_t FileStream::tell() { return handle ? engine().filesystem->tell(handle) : 0; }

void FileStream::seek(uint32_t position) {
  if (handle) engine().filesystem->seek(handle, position);
}

uint32_t FileStream::available() {
  if (!handle) return 0;
  FilesystemLib* fs = engine().filesystem;
  uint32_t end = fs->size(handle);
  uint32_t here = fs->tell(handle);
  return end > here ? end - here : 0;
}

void FileStream::close() {
  // The handle is taken off first, so a second close finds nothing.
  Handle h = handle;
  handle = nullptr;
  if (h) engine().filesystem->close(h);
}

void FileStream::flush() {
  if (handle) engine().filesystem->flush(handle);
}

uint32_t FileStream::size() { return handle ? engine().filesystem->size(handle) : 0; }

bool FileStream::eos() { return handle ? engine().filesystem->eos(handle) : true; }

Any new_file_stream(const Any& path, const Any& mode) {
  Any stream = new_object<FileStream>();
  static_cast<FileStream*>(to_stream(stream))->open(path, mode);
  return stream;
}

Any open_file(const Any& name, const Any& mode) {
  Any stream = new_file_stream(name, mode);
  if (static_cast<FileStream*>(to_stream(stream))->handle) return stream;
  set_runtime_error("KRE1032", {{"name", name}});
  return k_null;
}

}  // namespace kelo
