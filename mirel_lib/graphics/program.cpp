/*
 * Turns GLSL source into OpenGL shader objects and links them into programs. ShaderCache compiles
 * a source once per key and hands out Shader values, which are plain copies of the object's name;
 * the cache keeps ownership, while each Program owns its program object. A Program is used in the
 * order attach, link, then use and uniformLocation. Failures delete the half-made object and come
 * back as an empty optional, false or a zero name.
 */
#include "mirel_lib/graphics/program.h"

#include <GL/glu.h>

#include <QByteArray>
#include <QFile>
#include <boost/format.hpp>
#include <vector>

#include "game/logger.h"

namespace mirel {

namespace {
// A context without errors answers GL_NO_ERROR at once; the bound only
// guards against a lost context that keeps answering an error.
constexpr int ErrorDrainMax = 32;
}  // namespace

// OpenGL can hold several error flags and gives out one per call, so the first is kept for the
// message and the rest are drained; otherwise a later check would blame its own call for them.
// gluErrorString may answer null for a code it does not know.
bool checkGLError(const char* what) {
  GLenum error = glGetError();
  if (error == GL_NO_ERROR) return false;
  for (int i = 0; i < ErrorDrainMax && glGetError() != GL_NO_ERROR; ++i) {
  }
  const GLubyte* text = gluErrorString(error);
  Logger::error((boost::format("%s : %s") % what %
                 (text ? reinterpret_cast<const char*>(text) : "unknown error"))
                    .str());
  return true;
}

void clearGLError() {
  for (int i = 0; i < ErrorDrainMax && glGetError() != GL_NO_ERROR; ++i) {
  }
}

// ---- shaders ------------------------------------------------------------------

ShaderCache& ShaderCache::instance() {
  static ShaderCache cache;
  return cache;
}

ShaderCache::~ShaderCache() { clear(); }

// Shader copies handed out earlier keep the deleted names and must not be attached afterwards.
// OpenGL holds back the deletion of a shader still attached to a program, so linked programs go on
// working.
void ShaderCache::clear() {
  for (auto& entry : shaders_) {
    if (entry.second.name) glDeleteShader(entry.second.name);
  }
  shaders_.clear();
}

boost::optional<std::string> ShaderCache::loadFile(const std::string& path) {
  QFile file(QString::fromUtf8(path.c_str()));
  if (!file.open(QIODevice::ReadOnly)) return boost::none;
  QByteArray bytes = file.readAll();
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

boost::optional<Shader> ShaderCache::load(int32_t kind, const std::string& key,
                                          const std::string& path) {
  // The key alone decides: once it is cached, neither kind nor path is looked at, so each kind and
  // source needs its own key.
  auto found = shaders_.find(key);
  if (found != shaders_.end()) return found->second;
  boost::optional<std::string> source = loadFile(path);
  if (!source) return boost::none;
  return compile(kind, key, *source);
}

boost::optional<Shader> ShaderCache::compile(int32_t kind, const std::string& key,
                                             const std::string& source) {
  auto found = shaders_.find(key);
  if (found != shaders_.end()) return found->second;
  // Indexed by Shader::Kind, so the order must follow its values 0 to 2; Empty, which is 4, is
  // refused below.
  static const GLenum stages[] = {GL_VERTEX_SHADER, GL_GEOMETRY_SHADER, GL_FRAGMENT_SHADER};
  if (kind < 0 || kind > 2) return boost::none;

  GLuint name = glCreateShader(stages[kind]);
  if (!name) {
    checkGLError("Could not Create Shader");
    return boost::none;
  }
  const GLchar* text = source.c_str();
  GLint length = static_cast<GLint>(source.size());
  glShaderSource(name, 1, &text, &length);
  glCompileShader(name);
  GLint status = GL_FALSE;
  GLint logLength = 0;
  glGetShaderiv(name, GL_COMPILE_STATUS, &status);
  glGetShaderiv(name, GL_INFO_LOG_LENGTH, &logLength);
  if (status != GL_TRUE) {
    // A failed compile is never cached, whether or not the driver wrote a
    // log; the caller reports which shader it was.
    if (logLength > 1) {
      // The reported length includes the closing zero byte, so a length of 1 is an empty log.
      std::vector<GLchar> log(static_cast<size_t>(logLength));
      glGetShaderInfoLog(name, logLength, nullptr, log.data());
      Logger::error(std::string(log.data()));
    }
    glDeleteShader(name);
    return boost::none;
  }
  if (checkGLError("Could not Create Shader")) {
    glDeleteShader(name);
    return boost::none;
  }
  Shader shader;
  shader.kind = kind;
  shader.name = name;
  shaders_.emplace(key, shader);
  return shader;
}

// ---- the program ----------------------------------------------------------------

Program::Program() : program_(glCreateProgram()) {}

Program::~Program() { release(); }

void Program::release() {
  if (program_) glDeleteProgram(program_);
  // Zero makes a second release harmless, such as the destructor's after a failed link, and turns
  // the other methods into no-ops.
  program_ = 0;
}

void Program::attach(const Shader& shader) {
  if (!program_ || !shader.valid()) return;
  glAttachShader(program_, shader.name);
}

bool Program::link() {
  if (!program_) return false;
  glLinkProgram(program_);
  GLint status = GL_FALSE;
  GLint logLength = 0;
  glGetProgramiv(program_, GL_LINK_STATUS, &status);
  glGetProgramiv(program_, GL_INFO_LOG_LENGTH, &logLength);
  // Drivers may write a log for a successful link too, so it is shown as a warning before the
  // status is judged.
  if (logLength > 1) {
    std::vector<GLchar> log(static_cast<size_t>(logLength));
    glGetProgramInfoLog(program_, logLength, nullptr, log.data());
    Logger::warn(std::string(log.data()));
  }
  if (status != GL_TRUE) {
    Logger::error("failed to link program");
    release();
    return false;
  }
  return true;
}

void Program::use() {
  if (!program_) return;
  glUseProgram(program_);
  checkGLError("glUseProgram failed");
}

GLint Program::uniformLocation(const char* name) {
  if (!program_) return -1;
  // OpenGL also answers -1 for a name that is not an active uniform, and setting a uniform at -1
  // is silently ignored.
  GLint location = glGetUniformLocation(program_, name);
  checkGLError((boost::format("Could not get uniform %s") % name).str().c_str());
  return location;
}

}  // namespace mirel
