// A vertex array object with its attributes described one after another in
// record order, and the vertex buffer the records live in.
#pragma once

#include <GL/glew.h>

#include <cstdint>

namespace mirel {

class VertexArray {
 public:
  static constexpr int32_t attrib_count = 5;

  VertexArray();
  ~VertexArray();
  VertexArray(const VertexArray&) = delete;
  VertexArray& operator=(const VertexArray&) = delete;

  void bind() const;
  static void unbind();
  // The next attribute: components float values, not normalised, or one
  // 32-bit integer, at the next offset of a record of stride bytes.  An
  // attribute past attrib_count is ignored.
  void addFloat(int components, int stride);
  void addInt(int stride);
  void release();

 private:
  GLuint vao_ = 0;
  int32_t attrib_index_ = 0;
  int32_t offset_ = 0;
};

class VertexBuffer {
 public:
  // A stream-draw buffer of count records of recordSize bytes.
  VertexBuffer(uint32_t count, uint32_t recordSize);
  ~VertexBuffer();
  VertexBuffer(const VertexBuffer&) = delete;
  VertexBuffer& operator=(const VertexBuffer&) = delete;

  GLuint name() const { return buffer_; }
  uint32_t count() const { return count_; }
  void bind() const;
  static void unbind();
  void release();

 private:
  GLuint buffer_ = 0;
  uint32_t count_ = 0;
};

}  // namespace mirel
