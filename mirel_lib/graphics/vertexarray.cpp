/*
 * Wraps an OpenGL vertex array object and the array buffer that feeds it. Each attribute added
 * takes the next index and byte offset, both kept in the object, so the calls must follow the
 * record's layout. The attribute calls record the buffer then bound to GL_ARRAY_BUFFER, so the
 * VertexBuffer has to be bound first; its constructor leaves it bound.
 */
#include "mirel_lib/graphics/vertexarray.h"

namespace mirel {

VertexArray::VertexArray() {
  glGenVertexArrays(1, &vao_);
  glBindVertexArray(vao_);
  for (GLuint i = 0; i < static_cast<GLuint>(attrib_count); ++i) glEnableVertexAttribArray(i);
}

VertexArray::~VertexArray() { release(); }

void VertexArray::release() {
  if (vao_) glDeleteVertexArrays(1, &vao_);
  // Zeroing the name turns a second release, such as the destructor's, into a no-op.
  vao_ = 0;
}

void VertexArray::bind() const { glBindVertexArray(vao_); }

void VertexArray::unbind() { glBindVertexArray(0); }

void VertexArray::addFloat(int components, int stride) {
  bind();
  if (attrib_index_ >= attrib_count) return;
  glVertexAttribPointer(static_cast<GLuint>(attrib_index_), components, GL_FLOAT, GL_FALSE,
                        stride, reinterpret_cast<const void*>(static_cast<intptr_t>(offset_)));
  ++attrib_index_;
  // Two floats and then an int get offsets 0 and 8, and leave 12.
  offset_ += components * static_cast<int32_t>(sizeof(float));
}

void VertexArray::addInt(int stride) {
  bind();
  if (attrib_index_ >= attrib_count) return;
  glVertexAttribIPointer(static_cast<GLuint>(attrib_index_), 1, GL_INT, stride,
                         reinterpret_cast<const void*>(static_cast<intptr_t>(offset_)));
  ++attrib_index_;
  offset_ += static_cast<int32_t>(sizeof(int32_t));
}

VertexBuffer::VertexBuffer(uint32_t count, uint32_t recordSize) : count_(count) {
  glGenBuffers(1, &buffer_);
  glBindBuffer(GL_ARRAY_BUFFER, buffer_);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(count) * recordSize, nullptr,
               GL_STREAM_DRAW);
}

VertexBuffer::~VertexBuffer() { release(); }

void VertexBuffer::release() {
  if (buffer_) glDeleteBuffers(1, &buffer_);
  buffer_ = 0;
}

void VertexBuffer::bind() const { glBindBuffer(GL_ARRAY_BUFFER, buffer_); }

void VertexBuffer::unbind() { glBindBuffer(GL_ARRAY_BUFFER, 0); }

}  // namespace mirel
