/*
 * Draws a frame's sprites in one batch. Sprite2D::begin maps the vertex buffer and lends the
 * memory to the SpriteQueue, requests append records to it, and end takes the count back, unmaps
 * the buffer and draws that many points with the textures set in the four slots. Whether the queue
 * holds memory is the one sign that a frame is open, so begin, end and release all test it.
 * TextureCache supplies the textures and keeps ownership of their names.
 */
#include "mirel_lib/graphics/sprite2d.h"

#include <boost/format.hpp>

#include "game/logger.h"

namespace mirel {

// ---- the record queue ---------------------------------------------------------

void SpriteQueue::begin(SpriteRecord* records) {
  vertices_ = records;
  count_ = 0;
}

void SpriteQueue::request(float x, float y, float z, float r, float g, float b, float a, float w,
                          float h, float u, float v, float tw, float th, int32_t selector) {
  if (!vertices_ || count_ >= max_) return;
  vertices_[count_++] = SpriteRecord{x, y, z, r, g, b, a, w, h, u, v, tw, th, selector};
}

uint32_t SpriteQueue::end() {
  // The count is saved before the reset, and is 0 when no memory was handed over.
  uint32_t n = vertices_ ? count_ : 0;
  vertices_ = nullptr;
  count_ = 0;
  return n;
}

// ---- textures -------------------------------------------------------------------

void Texture::bind(int unit) const {
  glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
  // An empty handle goes to the rectangle target with name 0, which unbinds what an earlier frame
  // left there. The unit stays active afterwards, and draw relies on that.
  glBindTexture(kind == Rectangle || kind == Empty ? GL_TEXTURE_RECTANGLE : GL_TEXTURE_2D, name);
}

QImage textureImage(const QImage& image) {
  // ARGB32 keeps each pixel as the bytes B, G, R, A on a little-endian
  // machine, which is what the BGRA upload reads.
  return image.convertToFormat(QImage::Format_ARGB32);
}

TextureCache& TextureCache::instance() {
  static TextureCache cache;
  return cache;
}

TextureCache::~TextureCache() { clear(); }

void TextureCache::clear() {
  for (auto& entry : textures_) {
    if (entry.second.name) glDeleteTextures(1, &entry.second.name);
  }
  textures_.clear();
}

boost::optional<Texture> TextureCache::load(bool is2D, const std::string& path) {
  // The path alone is the key, so a texture already loaded comes back with its first kind whatever
  // is2D says now.
  auto found = textures_.find(path);
  if (found != textures_.end()) return found->second;

  QImage file(QString::fromUtf8(path.c_str()));
  if (file.isNull()) {
    Logger::error((boost::format("could not open image file %s") % path).str());
    return boost::none;
  }
  QImage image = textureImage(file);
  GLenum target = is2D ? GL_TEXTURE_2D : GL_TEXTURE_RECTANGLE;
  GLuint name = 0;
  glGenTextures(1, &name);
  glBindTexture(target, name);
  // Rows of 4-byte pixels always end on a multiple of 4, so this alignment adds no padding: a
  // width of 3 gives rows of 12 bytes.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexImage2D(target, 0, GL_RGBA, image.width(), image.height(), 0, GL_BGRA, GL_UNSIGNED_BYTE,
               image.constBits());
  if (checkGLError("Could not create texture")) {
    glDeleteTextures(1, &name);
    return boost::none;
  }
  Texture texture;
  texture.kind = is2D ? Texture::Plain2D : Texture::Rectangle;
  texture.name = name;
  textures_.emplace(path, texture);
  return texture;
}

// ---- the renderer ---------------------------------------------------------------

namespace {

constexpr int Stride = sizeof(SpriteRecord);
// Maps the 256 by 240 logical screen onto clip space.
constexpr float ScaleX = 2.0f / 256.0f;
// Half the screen is one clip unit: 120 rows times 2/240 is 1, as 128 columns times 2/256 is.
constexpr float ScaleY = 2.0f / 240.0f;

// A failure yields an Empty shader, which Program::attach skips, so the constructor can carry on
// to the link.
Shader loadShader(int32_t kind, const char* key, const char* path, const char* failure) {
  boost::optional<Shader> shader = ShaderCache::instance().load(kind, key, path);
  if (shader) return *shader;
  Logger::error(failure);
  return Shader();
}

}  // namespace

Sprite2D::Sprite2D(uint32_t maxCount)
    : buffer_(maxCount, sizeof(SpriteRecord)), queue_(maxCount) {
  // The calls follow the field order of SpriteRecord, whose groups start at bytes 0, 12, 28, 36
  // and 52; a changed field needs a matching change here.
  attributes_.addFloat(3, Stride);  // position
  attributes_.addFloat(4, Stride);  // color
  attributes_.addFloat(2, Stride);  // size
  attributes_.addFloat(4, Stride);  // UV
  attributes_.addInt(Stride);       // selector

  vertexShader_ = loadShader(Shader::Vertex, "mirel/vert/def_sprite2d",
                             ":/res/shader/sprite2d.vert",
                             "failed to compile sprite2d default vertex shader");
  geometryShader_ = loadShader(Shader::Geometry, "mirel/geom/def_sprite2d",
                               ":/res/shader/sprite2d.geom",
                               "failed to compile sprite2d default geometry shader");
  fragmentShader_ = loadShader(Shader::Fragment, "mirel/frag/def_sprite2d",
                               ":/res/shader/sprite2d.frag",
                               "failed to compile sprite2d default fragment shader");
  program_.attach(vertexShader_);
  program_.attach(geometryShader_);
  program_.attach(fragmentShader_);
  // After a failed link the locations stay -1 and begin refuses to open a frame.
  if (program_.link()) {
    scaleLocation_ = program_.uniformLocation("gScale");
    for (int i = 0; i < TextureMax; ++i) {
      samplerLocations_[i] =
          program_.uniformLocation((boost::format("gSampler%d") % i).str().c_str());
    }
  }
  VertexArray::unbind();
  VertexBuffer::unbind();
}

Sprite2D::~Sprite2D() { release(); }

void Sprite2D::release() {
  // An open frame is closed first: glUnmapBuffer acts on the bound buffer, and ending the queue
  // stops later requests from writing to memory that is no longer mapped.
  if (queue_.mapped()) {
    buffer_.bind();
    glUnmapBuffer(GL_ARRAY_BUFFER);
    VertexBuffer::unbind();
    queue_.end();
  }
  program_.release();
  buffer_.release();
  attributes_.release();
}

void Sprite2D::setTexture(int index, const Texture& texture) {
  if (index < 0 || index >= TextureMax) return;
  textures_[index] = texture;
}

void Sprite2D::begin() {
  if (queue_.mapped() || !program_.valid() || !buffer_.name()) return;
  // Errors left by other code are dropped here, or the next check would take them for a failed
  // bind and lose the frame.
  clearGLError();
  buffer_.bind();
  if (checkGLError("glBindBuffer failed")) return;
  void* memory = glMapBuffer(GL_ARRAY_BUFFER, GL_WRITE_ONLY);
  if (checkGLError("glMapBuffer failed") || !memory) {
    if (memory) glUnmapBuffer(GL_ARRAY_BUFFER);
    VertexBuffer::unbind();
    return;
  }
  queue_.begin(static_cast<SpriteRecord*>(memory));
}

void Sprite2D::end() {
  if (!queue_.mapped()) return;
  // The queue lets go of the memory before draw unmaps it.
  draw(queue_.end());
}

void Sprite2D::draw(uint32_t n) {
  glEnable(GL_DEPTH_TEST);
  glEnable(GL_TEXTURE_RECTANGLE);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glDepthFunc(GL_LESS);
  // Depth starts afresh, so the batch is tested against itself alone. With GL_LESS, where two
  // sprites overlap at equal depth the one requested first stays on top.
  glClear(GL_DEPTH_BUFFER_BIT);

  clearGLError();
  buffer_.bind();
  // OpenGL refuses to draw from a buffer that is still mapped, so this must come before
  // glDrawArrays.
  glUnmapBuffer(GL_ARRAY_BUFFER);

  program_.use();
  glUniform2f(scaleLocation_, ScaleX, ScaleY);
  checkGLError("glUniform2f gScale failed");
  for (int i = 0; i < TextureMax; ++i) {
    // Binding makes unit i active, which the two filter calls need since they change the texture
    // bound there. The sampler is given the unit number, not the texture name.
    textures_[i].bind(i);
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glUniform1i(samplerLocations_[i], i);
    checkGLError("glUniform1i failed");
  }
  attributes_.bind();
  // One record is one point; a frame without requests still clears the depth buffer but draws
  // nothing.
  glDrawArrays(GL_POINTS, 0, static_cast<GLsizei>(n));
  checkGLError("glDrawArrays failed");
  VertexArray::unbind();
  VertexBuffer::unbind();
}

}  // namespace mirel
