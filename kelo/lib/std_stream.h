// The three standard streams over the engine's StdStreamLib.  Each keeps
// the handle its library's new_ operation gave when it was made and hands
// it back to the matching delete_ operation when it is destroyed.  What a
// standard stream cannot do (writing stdin, reading stdout, positions and
// sizes) is the Stream default: not supported.
#pragma once

#include "kelo/lib/platform.h"
#include "kelo/lib/stream.h"

namespace kelo {

class StdinStream : public Stream {
 public:
  Handle handle;

  static const ClassOps ops;
  StdinStream();

  void dispose() override;
  uint32_t read(void* buffer, uint32_t n) override;
};

class StdoutStream : public Stream {
 public:
  Handle handle;

  static const ClassOps ops;
  StdoutStream();

  void dispose() override;
  uint32_t write(const void* bytes, uint32_t n) override;
};

class StderrStream : public Stream {
 public:
  Handle handle;

  static const ClassOps ops;
  StderrStream();

  void dispose() override;
  uint32_t write(const void* bytes, uint32_t n) override;
};

}  // namespace kelo
