/*
 * Builds OpenGL ES shader programs from source text, with two classes that own the GL objects.
 * GLProgram compiles in its constructor and lets the caller register attributes before link(),
 * where an earlier compile failure surfaces as a failed link. GLShader does the whole job in one
 * factory call and yields either a linked program or null. Both use the info-log helpers at the
 * top, and both need a current GL context for construction, use and destruction alike.
 */
#include "wvideo/render/glprogram.h"

#include "wvideo/render/renderlog.h"

namespace wvideo {

namespace {

// Whether text is well-formed UTF-8 (shader sources must be).
bool IsUtf8(const std::string& text) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size(), i = 0;
  while (i < n) {
    unsigned char c = s[i];
    // The lead byte gives the sequence length: 0xC3 has top bits 110 and means 2 bytes, 0xE2 has
    // 1110 and means 3. A stray continuation byte such as 0x80 matches no pattern and yields 0,
    // which fails the text.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > n) return false;
    for (size_t k = 1; k < len; ++k)
      if ((s[i + k] & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

// Asks for the length first, then reads the log into a buffer of that size. Object 0 and an empty
// log both give nullopt, so callers need a single test before printing.
std::optional<std::string> LogFor(GLuint object, void (*lengthQuery)(GLuint, GLenum, GLint*),
                                  void (*reader)(GLuint, GLsizei, GLsizei*, GLchar*)) {
  if (object == 0) return std::nullopt;
  GLint len = 0;
  lengthQuery(object, GL_INFO_LOG_LENGTH, &len);
  if (len <= 0) return std::nullopt;
  std::string log(static_cast<size_t>(len), '\0');
  GLsizei got = 0;
  reader(object, len, &got, log.data());
  // The queried length counts the terminating null while the count read back does not, so this
  // drops the trailing null. A length of 1 shrinks to nothing and is reported as no log.
  log.resize(static_cast<size_t>(got > 0 ? got : 0));
  if (log.empty()) return std::nullopt;
  return log;
}

std::optional<std::string> ShaderLog(GLuint s) {
  return LogFor(s, [](GLuint o, GLenum p, GLint* v) { glGetShaderiv(o, p, v); },
                [](GLuint o, GLsizei l, GLsizei* g, GLchar* b) { glGetShaderInfoLog(o, l, g, b); });
}

std::optional<std::string> ProgramLog(GLuint p) {
  return LogFor(p, [](GLuint o, GLenum q, GLint* v) { glGetProgramiv(o, q, v); },
                [](GLuint o, GLsizei l, GLsizei* g, GLchar* b) { glGetProgramInfoLog(o, l, g, b); });
}

}  // namespace

GLProgram::GLProgram(const std::string& vertexShaderString, const std::string& fragmentShaderString) {
  program_ = glCreateProgram();
  if (!compileShader(&vertShader_, GL_VERTEX_SHADER, vertexShaderString))
    RenderViewLog("Failed to compile vertex shader");
  if (!compileShader(&fragShader_, GL_FRAGMENT_SHADER, fragmentShaderString))
    RenderViewLog("Failed to compile fragment shader");
  if (vertShader_) glAttachShader(program_, vertShader_);
  if (fragShader_) glAttachShader(program_, fragShader_);
}

GLProgram::~GLProgram() {
  if (vertShader_) glDeleteShader(vertShader_);
  if (fragShader_) glDeleteShader(fragShader_);
  if (program_) glDeleteProgram(program_);
}

// After a compile error the shader object is kept in *shader, so its log can still be read through
// vertexShaderLog() or fragmentShaderLog(). Text that is not UTF-8 returns before a shader is
// created and leaves *shader untouched.
bool GLProgram::compileShader(GLuint* shader, GLenum type, const std::string& source) {
  if (!IsUtf8(source)) {
    RenderViewLog("Failed to load vertex shader");
    return false;
  }
  *shader = glCreateShader(type);
  const GLchar* src = source.c_str();
  glShaderSource(*shader, 1, &src, nullptr);
  glCompileShader(*shader);
  GLint status = 0;
  glGetShaderiv(*shader, GL_COMPILE_STATUS, &status);
  if (status != GL_TRUE) {
    if (auto log = ShaderLog(*shader)) RenderViewLog("Shader compile log:\n%s", log->c_str());
    return false;
  }
  return true;
}

// An attribute's location is its position in attributes_: the first name gets 0, the second 1. A
// repeated name keeps its first location. GL applies these bindings at the next link, so names
// have to be added before link().
void GLProgram::addAttribute(const std::string& name) {
  for (const auto& a : attributes_)
    if (a == name) return;
  attributes_.push_back(name);
  glBindAttribLocation(program_, static_cast<GLuint>(attributes_.size() - 1), name.c_str());
}

GLuint GLProgram::attributeIndex(const std::string& name) const {
  for (size_t i = 0; i < attributes_.size(); ++i)
    if (attributes_[i] == name) return static_cast<GLuint>(i);
  // All bits set marks a name that was not added. It equals -1 cast to GLuint, which is also what
  // uniformIndex() gives for an unknown uniform.
  return 0xFFFFFFFFu;
}

GLuint GLProgram::uniformIndex(const std::string& name) const {
  return static_cast<GLuint>(glGetUniformLocation(program_, name.c_str()));
}

bool GLProgram::link() {
  glLinkProgram(program_);
  GLint status = 0;
  glGetProgramiv(program_, GL_LINK_STATUS, &status);
  if (status != GL_TRUE) return false;
  // Deleting an attached shader only marks it, and GL frees it with the program. Zeroing the
  // handles keeps the destructor from deleting them again and makes the shader logs read as
  // nullopt from here on. After a failed link the shaders are kept, so their logs stay available.
  if (vertShader_) {
    glDeleteShader(vertShader_);
    vertShader_ = 0;
  }
  if (fragShader_) {
    glDeleteShader(fragShader_);
    fragShader_ = 0;
  }
  initialized_ = true;
  return true;
}

void GLProgram::use() { glUseProgram(program_); }

// Validation judges the program against the GL state at the moment of the call, so it tells most
// just before drawing.
void GLProgram::validate() {
  glValidateProgram(program_);
  if (auto log = ProgramLog(program_)) RenderViewLog("Program validate log:\n%s", log->c_str());
}

std::optional<std::string> GLProgram::programLog() const { return ProgramLog(program_); }
std::optional<std::string> GLProgram::vertexShaderLog() const { return ShaderLog(vertShader_); }
std::optional<std::string> GLProgram::fragmentShaderLog() const { return ShaderLog(fragShader_); }

// ---------------------------------------------------------------------------

std::unique_ptr<GLShader> GLShader::initWithText(const std::string& vsh, const std::string& fsh,
                                                 const std::map<std::string, GLuint>& attributes,
                                                 const std::map<std::string, GLuint>& uniforms) {
  std::unique_ptr<GLShader> s(new GLShader);
  s->attributes_ = attributes;
  s->uniforms_ = uniforms;
  // On failure the unique_ptr runs the destructor, which frees whatever loadShadersText() left in
  // the members.
  if (!s->loadShadersText(vsh, fsh)) return nullptr;
  return s;
}

GLShader::~GLShader() {
  if (vertex_) glDeleteShader(vertex_);
  if (fragment_) glDeleteShader(fragment_);
  if (program_) glDeleteProgram(program_);
}

bool GLShader::compileShaderText(GLuint* shader, GLenum type, const std::string& text) {
  *shader = glCreateShader(type);
  const GLchar* src = text.c_str();
  glShaderSource(*shader, 1, &src, nullptr);
  glCompileShader(*shader);
  GLint status = 0;
  glGetShaderiv(*shader, GL_COMPILE_STATUS, &status);
  if (status != GL_TRUE) {
    if (auto log = ShaderLog(*shader)) RenderViewLog("Shader compile log:\n%s", log->c_str());
    // Unlike in GLProgram, a failed shader is removed at once, so its log has to be printed before
    // this.
    glDeleteShader(*shader);
    *shader = 0;
    return false;
  }
  return true;
}

// Attribute locations are chosen by the caller and bound before linking. Uniform locations are
// known only after a successful link, and they overwrite the values the caller passed in the map.
bool GLShader::loadShadersText(const std::string& vsh, const std::string& fsh) {
  program_ = glCreateProgram();
  if (!compileShaderText(&vertex_, GL_VERTEX_SHADER, vsh)) return false;
  if (!compileShaderText(&fragment_, GL_FRAGMENT_SHADER, fsh)) return false;
  glAttachShader(program_, vertex_);
  glAttachShader(program_, fragment_);
  for (const auto& [name, loc] : attributes_) glBindAttribLocation(program_, loc, name.c_str());
  bool ok = linkProgram(program_);
  if (ok) {
    for (auto& [name, loc] : uniforms_) loc = static_cast<GLuint>(glGetUniformLocation(program_, name.c_str()));
  }
  glDeleteShader(vertex_);
  glDeleteShader(fragment_);
  vertex_ = fragment_ = 0;
  if (!ok) {
    glDeleteProgram(program_);
    program_ = 0;
  }
  return ok;
}

GLuint GLShader::getUniform(const std::string& name) const {
  auto it = uniforms_.find(name);
  return it == uniforms_.end() ? 0xFFFFFFFFu : it->second;
}

GLuint GLShader::getAttribute(const std::string& name) const {
  auto it = attributes_.find(name);
  return it == attributes_.end() ? 0xFFFFFFFFu : it->second;
}

bool GLShader::linkProgram(GLuint program) {
  glLinkProgram(program);
  GLint status = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &status);
  return status == GL_TRUE;
}

bool GLShader::validateProgram(GLuint program) {
  glValidateProgram(program);
  (void)ProgramLog(program);
  GLint status = 0;
  glGetProgramiv(program, GL_VALIDATE_STATUS, &status);
  return status == GL_TRUE;
}

}  // namespace wvideo
