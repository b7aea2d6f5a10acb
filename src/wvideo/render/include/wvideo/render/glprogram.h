#pragma once
// Shader programs of the video views. GLProgram compiles a vertex and
// fragment shader pair and links it with attributes bound by position;
// GLShader is the dictionary-driven variant whose uniform and attribute
// locations are looked up by name. Both are used on the thread where their
// GL context is current, and delete their GL objects there.
#include <GLES2/gl2.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wvideo {

class GLProgram {
 public:
  GLProgram(const std::string& vertexShaderString, const std::string& fragmentShaderString);
  ~GLProgram();
  GLProgram(const GLProgram&) = delete;
  GLProgram& operator=(const GLProgram&) = delete;

  // Appends a new name and binds it to its position (first name: location 0).
  void addAttribute(const std::string& name);
  // The name's position in the attribute list (all bits set when absent).
  GLuint attributeIndex(const std::string& name) const;
  // The uniform's location in the linked program.
  GLuint uniformIndex(const std::string& name) const;
  // On success the shaders are deleted and the program is initialised; on
  // failure they are kept so their logs can be read.
  bool link();
  void use();
  void validate();

  std::optional<std::string> programLog() const;
  std::optional<std::string> vertexShaderLog() const;
  std::optional<std::string> fragmentShaderLog() const;

  bool initialized() const { return initialized_; }
  GLuint program() const { return program_; }
  const std::vector<std::string>& attributes() const { return attributes_; }

 private:
  bool compileShader(GLuint* shader, GLenum type, const std::string& source);

  std::vector<std::string> attributes_;
  std::vector<std::string> uniforms_;  // created empty and kept empty
  GLuint program_ = 0;
  GLuint vertShader_ = 0;
  GLuint fragShader_ = 0;
  bool initialized_ = false;
};

class GLShader {
 public:
  // Compiles and links; empty (with the failure logged) when either fails.
  // uniforms names the uniforms to look up (values ignored); attributes gives
  // the location each attribute name is bound to.
  static std::unique_ptr<GLShader> initWithText(const std::string& vsh, const std::string& fsh,
                                                const std::map<std::string, GLuint>& attributes,
                                                const std::map<std::string, GLuint>& uniforms);
  ~GLShader();
  GLShader(const GLShader&) = delete;
  GLShader& operator=(const GLShader&) = delete;

  GLuint program() const { return program_; }
  // The stored number, or all bits set for a name not given at creation.
  GLuint getUniform(const std::string& name) const;
  GLuint getAttribute(const std::string& name) const;

  static bool linkProgram(GLuint program);
  static bool validateProgram(GLuint program);

 private:
  GLShader() = default;
  bool loadShadersText(const std::string& vsh, const std::string& fsh);
  static bool compileShaderText(GLuint* shader, GLenum type, const std::string& text);

  GLuint fragment_ = 0;
  GLuint vertex_ = 0;
  GLuint program_ = 0;
  std::map<std::string, GLuint> uniforms_;
  std::map<std::string, GLuint> attributes_;
};

}  // namespace wvideo
