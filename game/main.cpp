// Zanbeli: opens the game window, loads the game script and runs its update
// and draw functions once per frame.
#include <QApplication>
#include <memory>

#include "game/input_state.h"
#include "game/logger.h"
#include "game/main_window.h"
#include "game/natives.h"
#include "game/script_host.h"
#include "game/sound.h"
#include "mirel_lib/graphics/sprite2d.h"

namespace {

constexpr uint32_t SpriteMax = 1024;
constexpr int KeyLeft = 0x01000012;
constexpr int KeyRight = 0x01000014;
constexpr int KeyZ = 0x5A;

std::unique_ptr<mirel::Sprite2D> g_renderer;
bool g_drawing = false;
// The window may be exposed before the first frame; until that frame's
// update has run (and shown what the script's top level left pending),
// paint events only clear.
bool g_updated = false;

void reportScriptError() {
  if (boost::optional<std::string> text = ScriptHost::takeError()) Logger::error(*text);
}

void onUpdate(double /*milliseconds*/) {
  ScriptHost::call("update");
  reportScriptError();
  natives_end_update();
  ScriptHost::collect();
  g_updated = true;
}

void onDraw() {
  // A paint event delivered while the error dialog of this draw is open
  // must not draw again.
  if (g_drawing) return;
  g_drawing = true;
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  if (!g_updated) {
    g_drawing = false;
    return;
  }
  if (g_renderer) g_renderer->begin();
  ScriptHost::call("draw");
  reportScriptError();
  if (g_renderer) g_renderer->end();
  g_drawing = false;
}

uint32_t loadSound(const char* path) {
  boost::optional<uint32_t> buffer = SoundBufferCache::instance().load(path);
  return buffer ? *buffer : 0;
}

void loadTexture(int slot, const char* path) {
  if (boost::optional<mirel::Texture> texture = mirel::TextureCache::instance().load(false, path)) {
    g_renderer->setTexture(slot, *texture);
  }
}

// Releases the OpenGL objects while the window's context is still there,
// and the sounds in the order OpenAL needs: sources, buffers, device.
void releaseMedia(MainWindow& window) {
  window.makeCurrent();
  g_natives.sprites = nullptr;
  g_renderer.reset();
  mirel::TextureCache::instance().clear();
  mirel::ShaderCache::instance().clear();
  window.doneCurrent();

  g_natives.sound = nullptr;
  SoundPlayer::instance().releaseSources();
  SoundBufferCache::instance().clear();
  SoundPlayer::instance().closeDevice();
}

}  // namespace

int main(int argc, char** argv) {
  // The sound device first, then the engine, as before any window exists.
  SoundPlayer& sound = SoundPlayer::instance();
  ScriptHost::start();

  auto app = std::make_unique<QApplication>(argc, argv);
  auto window = std::make_unique<MainWindow>(QString::fromUtf8("Zanbeli"), onUpdate, onDraw);

  g_natives.sound = &sound;
  g_natives.input = &InputState::instance();
  if (sound.deviceOpen()) {
    g_natives.shotBuffer = loadSound("resource/shot.wav");
    g_natives.hitBuffer = loadSound("resource/hit.wav");
    g_natives.comboBuffer = loadSound("resource/combo.wav");
  }

  InputState::instance().bind(2, KeyLeft);
  InputState::instance().bind(3, KeyRight);
  InputState::instance().bind(4, KeyZ);

  ScriptHost::load("resource/main.kelo");
  ScriptHost::defineNatives();

  // Without a working OpenGL set-up there is no renderer and nothing is
  // drawn; the script still runs.
  if (window->glReady()) {
    window->makeCurrent();
    g_renderer = std::make_unique<mirel::Sprite2D>(SpriteMax);
    g_natives.sprites = &g_renderer->queue();
    loadTexture(0, "resource/font.png");
    loadTexture(1, "resource/chara.png");
  }

  // An Abort answered before the event loop runs cannot quit a loop that
  // has not started: end here instead.
  int code = 1;
  if (!Logger::abortRequested()) {
    window->showAndStart();
    code = app->exec();
  }

  window->stopFrames();
  ScriptHost::stop();
  releaseMedia(*window);
  window.reset();
  app.reset();
  return code;
}
