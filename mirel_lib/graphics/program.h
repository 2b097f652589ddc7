// GLSL shaders, their cache, and the linked program that uses them.  Every
// call here needs the window's OpenGL context current.
#pragma once

#include <GL/glew.h>

#include <boost/optional.hpp>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace mirel {

// Reads and clears the OpenGL error state; on an error shows "what : text"
// in the error dialog and answers true.
bool checkGLError(const char* what);
// Drops any pending OpenGL error without a report.
void clearGLError();

struct Shader {
  enum Kind : int32_t { Vertex = 0, Geometry = 1, Fragment = 2, Empty = 4 };
  int32_t kind = Empty;
  GLuint name = 0;
  bool valid() const { return kind != Empty && name != 0; }
};

// Compiled shaders by key, each compiled once; deleted by clear() or at exit.
class ShaderCache {
 public:
  static ShaderCache& instance();
  ~ShaderCache();

  // The cached shader of the key, else the resource compiled as the kind;
  // nothing when the resource cannot be read or does not compile.
  boost::optional<Shader> load(int32_t kind, const std::string& key, const std::string& path);
  boost::optional<Shader> compile(int32_t kind, const std::string& key, const std::string& source);
  static boost::optional<std::string> loadFile(const std::string& path);
  void clear();

 private:
  std::unordered_map<std::string, Shader> shaders_;
};

class Program {
 public:
  Program();
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // 0 once linking failed: such a program is not used and draws nothing.
  GLuint name() const { return program_; }
  bool valid() const { return program_ != 0; }

  void attach(const Shader& shader);
  // Links; a failure is reported once ("failed to link program") and the
  // program is deleted.
  bool link();
  void use();
  GLint uniformLocation(const char* name);
  void release();

 private:
  GLuint program_ = 0;
};

}  // namespace mirel
