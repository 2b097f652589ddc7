// The batch sprite renderer.  Each sprite of a frame is one 56-byte point
// record written straight into the mapped vertex buffer; at the end of the
// frame all points are drawn in one call, and the geometry shader turns each
// into a textured quad.
#pragma once

#include <GL/glew.h>

#include <QImage>
#include <boost/optional.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "mirel_lib/graphics/program.h"
#include "mirel_lib/graphics/vertexarray.h"

namespace mirel {

// One sprite as the vertex stage reads it (attribute locations 0 to 4).
struct SpriteRecord {
  float x, y, z;         // top-left corner in logical pixels, and depth
  float r, g, b, a;      // colour multiplied into the texel
  float w, h;            // size in logical pixels
  float u, v, tw, th;    // texel rectangle (rectangle textures count texels)
  int32_t selector;      // texture slot 0 to 3; any other draws the colour
};
static_assert(sizeof(SpriteRecord) == 56, "the vertex layout has a stride of 56 bytes");
static_assert(offsetof(SpriteRecord, r) == 12 && offsetof(SpriteRecord, w) == 28 &&
                  offsetof(SpriteRecord, u) == 36 && offsetof(SpriteRecord, selector) == 52,
              "attribute offsets of the vertex layout");

// The records of one frame: written into memory that begin() hands over
// (the mapped buffer) up to a maximum count.  A request while nothing is
// mapped, or past the maximum, is dropped.
class SpriteQueue {
 public:
  explicit SpriteQueue(uint32_t maxCount) : max_(maxCount) {}

  void begin(SpriteRecord* records);
  void request(float x, float y, float z, float r, float g, float b, float a, float w, float h,
               float u, float v, float tw, float th, int32_t selector);
  // Answers the count written since begin() and forgets the memory.
  uint32_t end();

  bool mapped() const { return vertices_ != nullptr; }
  uint32_t count() const { return count_; }
  uint32_t maxCount() const { return max_; }

 private:
  SpriteRecord* vertices_ = nullptr;
  uint32_t count_ = 0;
  uint32_t max_;
};

struct Texture {
  enum Kind : int32_t { Rectangle = 0, Plain2D = 1, Empty = 3 };
  int32_t kind = Empty;
  GLuint name = 0;
  // Makes the unit active and binds the name (0 for an empty handle).
  void bind(int unit) const;
};

// Images as OpenGL uploads them: 32-bit ARGB, 4 bytes a pixel with no row
// padding, whatever the file's own format (palette, grey, 16-bit, ...).
QImage textureImage(const QImage& image);

// Textures by file path, each uploaded once; deleted by clear() or at exit.
class TextureCache {
 public:
  static TextureCache& instance();
  ~TextureCache();

  // The texture of the PNG file (a rectangle texture unless is2D); nothing,
  // after the error dialog, when it cannot be read or uploaded.
  boost::optional<Texture> load(bool is2D, const std::string& path);
  void clear();

 private:
  std::unordered_map<std::string, Texture> textures_;
};

class Sprite2D {
 public:
  static constexpr int TextureMax = 4;

  explicit Sprite2D(uint32_t maxCount);
  ~Sprite2D();
  Sprite2D(const Sprite2D&) = delete;
  Sprite2D& operator=(const Sprite2D&) = delete;

  // A slot outside 0 to 3 is ignored.
  void setTexture(int index, const Texture& texture);
  // Maps the vertex buffer for this frame's requests.  Without a linked
  // program, or when mapping fails, nothing is mapped and the requests of
  // the frame are dropped.
  void begin();
  void request(float x, float y, float z, float r, float g, float b, float a, float w, float h,
               float u, float v, float tw, float th, int32_t selector) {
    queue_.request(x, y, z, r, g, b, a, w, h, u, v, tw, th, selector);
  }
  // Unmaps the buffer and draws what was requested since begin().
  void end();
  // Deletes the OpenGL objects now (the context must be current).
  void release();

  // The queue the natives write into.
  SpriteQueue& queue() { return queue_; }

 private:
  VertexArray attributes_;
  VertexBuffer buffer_;
  Program program_;
  Shader vertexShader_, geometryShader_, fragmentShader_;
  GLint scaleLocation_ = -1;
  GLint samplerLocations_[TextureMax] = {-1, -1, -1, -1};
  Texture textures_[TextureMax];
  SpriteQueue queue_;

  void draw(uint32_t n);
};

}  // namespace mirel
