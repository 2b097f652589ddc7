// The sprite renderer on a real OpenGL context.  These tests need an X
// display (run the unit tests under xvfb-run); without one they skip.
// GLEW must come before any other OpenGL header (Qt's included).
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QGLWidget>
#include <QImage>
#include <QTemporaryDir>
#include <string>
#include <vector>

#include "game/logger.h"
#include "game/main_window.h"
#include "mirel_lib/graphics/program.h"
#include "mirel_lib/graphics/sprite2d.h"
#include "tests/game/qt_application.h"

namespace {

std::vector<std::string> g_errors;
bool recordError(const std::string& text) {
  g_errors.push_back(text);
  return true;  // Ignore
}

class RendererTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!zanbeli_test::haveDisplay()) GTEST_SKIP() << "no X display";
    zanbeli_test::application();
    Logger::setDialog(recordError);
    g_errors.clear();
    widget_ = std::make_unique<QGLWidget>(gameGLFormat());
    widget_->resize(256, 240);
    widget_->show();
    QCoreApplication::processEvents();
    widget_->makeCurrent();
    glewExperimental = GL_TRUE;
    ASSERT_EQ(glewInit(), static_cast<GLenum>(GLEW_OK));
    glGetError();
    glViewport(0, 0, 256, 240);
  }
  void TearDown() override {
    if (widget_) {
      widget_->makeCurrent();
      mirel::TextureCache::instance().clear();
      mirel::ShaderCache::instance().clear();
      widget_->doneCurrent();
      widget_.reset();
    }
    Logger::setDialog(nullptr);
    Logger::resetAbort();
  }

  // The colour at logical pixel (x, y) of the back buffer, as 0xAARRGGBB.
  static uint32_t pixel(int x, int y) {
    unsigned char rgba[4];
    glReadBuffer(GL_BACK);
    glReadPixels(x, 239 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    return (uint32_t(rgba[3]) << 24) | (uint32_t(rgba[0]) << 16) | (uint32_t(rgba[1]) << 8) |
           rgba[2];
  }

  std::unique_ptr<QGLWidget> widget_;
};

// A 4 x 1 palette image: opaque red, fully transparent, opaque white, and
// blue at half alpha.  A palette PNG is what used to be uploaded unconverted.
std::string writeTexture(const QTemporaryDir& dir) {
  QImage image(4, 1, QImage::Format_Indexed8);
  image.setColorTable({qRgba(255, 0, 0, 255), qRgba(0, 0, 0, 0), qRgba(255, 255, 255, 255),
                       qRgba(0, 0, 255, 128)});
  for (int x = 0; x < 4; ++x) image.setPixel(x, 0, static_cast<uint>(x));
  std::string path = QDir(dir.path()).filePath("strip.png").toStdString();
  EXPECT_TRUE(image.save(QString::fromStdString(path), "PNG"));
  return path;
}

TEST_F(RendererTest, SpritesAreDrawnTexturedPlainDiscardedAndCapped) {
  QTemporaryDir dir;
  std::string path = writeTexture(dir);
  boost::optional<mirel::Texture> texture = mirel::TextureCache::instance().load(false, path);
  ASSERT_TRUE(texture);
  boost::optional<mirel::Texture> again = mirel::TextureCache::instance().load(false, path);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->name, texture->name);

  mirel::Sprite2D sprites(4);
  sprites.setTexture(1, *texture);
  sprites.setTexture(9, *texture);  // not a slot: ignored
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  sprites.begin();
  // The strip 1:1 at (40, 10), one texel a pixel, four rows high.
  sprites.request(40, 10, 0.5f, 1, 1, 1, 1, 4, 4, 0, 0, 4, 1, 1);
  // A plain green block: selector 7 has no texture.
  sprites.request(10, 10, 0.5f, 0, 1, 0, 1, 8, 8, 0, 0, 8, 8, 7);
  // The transparent texel, stretched over (60..68, 10..18) in front; then a
  // blue block behind it: the discarded texels write no depth, so the blue
  // shows through.
  sprites.request(60, 10, 0.1f, 1, 1, 1, 1, 8, 8, 1, 0, 1, 1, 1);
  sprites.request(60, 10, 0.9f, 0, 0, 1, 1, 8, 8, 0, 0, 8, 8, 7);
  // The fifth request of a renderer for four is dropped.
  sprites.request(100, 100, 0.5f, 1, 0, 0, 1, 8, 8, 0, 0, 8, 8, 7);
  sprites.end();
  glFinish();

  EXPECT_EQ(pixel(40, 10), 0xFFFF0000u);   // red texel
  EXPECT_EQ(pixel(41, 12), 0xFF000000u);   // transparent texel: background
  EXPECT_EQ(pixel(42, 13), 0xFFFFFFFFu);   // white texel
  uint32_t blended = pixel(43, 11);        // blue at half alpha over black
  EXPECT_EQ(blended >> 8 & 0xFFFF, 0u);
  EXPECT_NEAR(static_cast<int>(blended & 0xFF), 128, 2);
  EXPECT_EQ(pixel(44, 10), 0xFF000000u);   // right of the sprite
  EXPECT_EQ(pixel(10, 10), 0xFF00FF00u);
  EXPECT_EQ(pixel(17, 17), 0xFF00FF00u);
  EXPECT_EQ(pixel(18, 18), 0xFF000000u);
  EXPECT_EQ(pixel(64, 14), 0xFF0000FFu);
  EXPECT_EQ(pixel(103, 103), 0xFF000000u);
  EXPECT_TRUE(g_errors.empty()) << g_errors.front();

  // The next frame draws again from an empty queue.
  sprites.begin();
  sprites.request(100, 100, 0.5f, 1, 0, 0, 1, 8, 8, 0, 0, 8, 8, 7);
  EXPECT_EQ(sprites.queue().count(), 1u);
  sprites.end();
  glFinish();
  EXPECT_EQ(pixel(103, 103), 0xFFFF0000u);
  sprites.release();
}

TEST_F(RendererTest, FailedShadersAreNeverCachedAndAFailedLinkLeavesNoProgram) {
  mirel::ShaderCache& cache = mirel::ShaderCache::instance();
  const std::string broken = "#version 330 core\nvoid main() { this is not glsl }\n";
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_FALSE(cache.compile(mirel::Shader::Vertex, "test/broken", broken)) << attempt;
  }
  // Each attempt reported the compile log once.
  EXPECT_EQ(g_errors.size(), 2u);
  EXPECT_FALSE(cache.compile(7, "test/kind", broken));

  // Two stages that disagree on the type of what they pass between them.
  boost::optional<mirel::Shader> vertex = cache.compile(
      mirel::Shader::Vertex, "test/vert",
      "#version 330 core\nout float shade;\nvoid main() { shade = 1.0; gl_Position = vec4(0.0); }\n");
  boost::optional<mirel::Shader> fragment = cache.compile(
      mirel::Shader::Fragment, "test/frag",
      "#version 330 core\nflat in int shade;\nout vec4 color;\n"
      "void main() { color = vec4(float(shade)); }\n");
  ASSERT_TRUE(vertex && fragment);
  EXPECT_EQ(cache.compile(mirel::Shader::Vertex, "test/vert", "ignored: cached")->name,
            vertex->name);
  g_errors.clear();
  testing::internal::CaptureStdout();
  mirel::Program program;
  program.attach(*vertex);
  program.attach(*fragment);
  EXPECT_FALSE(program.link());
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(g_errors, (std::vector<std::string>{"failed to link program"}));
  EXPECT_FALSE(program.valid());
  // Nothing further is reported: the program is simply not there.
  program.use();
  EXPECT_EQ(program.uniformLocation("gScale"), -1);
  EXPECT_EQ(g_errors.size(), 1u);
}

TEST_F(RendererTest, EveryBuiltInShaderCompiles) {
  struct Case {
    int32_t kind;
    const char* resource;
  };
  const Case cases[] = {
      {mirel::Shader::Vertex, ":/res/shader/sprite2d.vert"},
      {mirel::Shader::Geometry, ":/res/shader/sprite2d.geom"},
      {mirel::Shader::Fragment, ":/res/shader/sprite2d.frag"},
      {mirel::Shader::Vertex, ":/res/shader/osprite2d.vert"},
      {mirel::Shader::Geometry, ":/res/shader/osprite2d.geom"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(mirel::ShaderCache::instance().load(c.kind, c.resource, c.resource)) << c.resource;
  }
  EXPECT_FALSE(mirel::ShaderCache::instance().load(0, "test/missing", ":/res/shader/none.vert"));
  EXPECT_TRUE(g_errors.empty()) << g_errors.front();
}

}  // namespace
