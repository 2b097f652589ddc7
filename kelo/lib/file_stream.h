// The stream over a file of the engine's FilesystemLib.  A stream whose
// file could not be opened holds no handle and behaves as an empty stream
// at its end: reads give nothing, writes are dropped, eos is true.
#pragma once

#include <cstdint>

#include "kelo/lib/platform.h"
#include "kelo/lib/stream.h"

namespace kelo {

// Room for a rewritten mode: its kept characters, a possible "b" and the
// zero byte.
constexpr uint32_t FILE_MODE_BUFFER_SIZE = 256;

class FileStream : public Stream {
 public:
  Handle handle = nullptr;

  static const ClassOps ops;
  FileStream() : Stream(&ops) {}

  // Closes what was open, then opens path with the mode rewritten by
  // rewrite_file_mode.  Raises nothing when the file cannot be opened (the
  // handle stays null); a path that is not a String or holds a zero byte is
  // refused with an error, since the system would read it cut short.
  void open(const Any& path, const Any& mode);

  void dispose() override { close(); }
  uint32_t write(const void* bytes, uint32_t n) override;
  uint32_t read(void* buffer, uint32_t n) override;
  uint32_t tell() override;
  void seek(uint32_t position) override;
  uint32_t available() override;
  void close() override;
  void flush() override;
  uint32_t size() override;
  bool eos() override;
};

// A new FileStream opened on path with mode (the script constructor).
Any new_file_stream(const Any& path, const Any& mode);

// The script function open: the stream when its file opened; otherwise
// KRE1032 with the name is made pending (unless an exception is) and the
// answer is null.  mode defaults to "r" at the binding.
Any open_file(const Any& name, const Any& mode);

// Rewrites a C mode for the filesystem: every "t" is dropped and, when
// there was none, "b" is appended (r -> rb, w+ -> w+b, rt -> r, "" -> b).
// The mode ends at its length or its first zero byte.  False, with out
// untouched, when the result would not fit FILE_MODE_BUFFER_SIZE.
bool rewrite_file_mode(const char* mode, uint32_t length, char out[FILE_MODE_BUFFER_SIZE]);

// The zero-terminated form of a path value for the platform libraries.
// False, with an error pending, when the value is not a String or holds a
// zero byte.
bool checked_path(const Any& path, const char** out);

}  // namespace kelo
