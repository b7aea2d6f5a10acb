/*
 * Draws I420 frames with OpenGL ES 2, converting them to RGB in a fragment shader.
 * resizeFromLayer() takes render storage from the layer, prepare() allocates three textures and
 * works out where the picture sits in them, and draw() uploads the planes, draws one quad and
 * presents it. Storage and frame size may arrive in either order, because a resize prepares a
 * known frame size again; it does so with lock_ held, so that mutex has to be recursive. Scale
 * mode and colour settings change only values in memory, which the next draw picks up.
 */
#include "wvideo/render/i420renderer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/video/nativeview.h"
#include "wvideo/render/renderlog.h"

namespace wvideo {

using platform::video::GLContext;
using platform::video::Size;

namespace {

// Positions pass through unchanged, so the quad's vertices are already in clip space, and the
// texture coordinates alone decide which part of the planes is seen.
const char* const kVertexShader =
    "attribute vec4 vPosition;\n"
    "attribute vec2 vTexCoord;\n"
    "varying vec2 texCoord;\n"
    "void main() {\n"
    "  texCoord = vTexCoord;\n"
    "  gl_Position = vPosition;\n"
    "}\n";

// The colour matrix holds twice the YUV-to-RGB conversion (offsets folded
// in) less a half, adjusted for brightness, contrast and saturation; halving
// its product and adding a quarter gives the picture's colour, and at the
// neutral settings exactly the plain conversion
// r = 1.164 Y' + 1.596 V', g = 1.164 Y' - 0.391 U' - 0.813 V', b = 1.164 Y' + 2.018 U'.
const char* const kFragmentShader =
    "precision highp float;\n"
    "varying vec2 texCoord;\n"
    "uniform sampler2D txture_y;\n"
    "uniform sampler2D txture_u;\n"
    "uniform sampler2D txture_v;\n"
    "uniform mat4 blendtest;\n"
    "uniform vec4 yCoord;\n"
    "uniform vec4 uCoord;\n"
    "uniform vec4 vCoord;\n"
    "uniform sampler2D txture;\n"
    "uniform int use_yuv;\n"
    "void main() {\n"
    "  float y = texture2D(txture_y, texCoord).a;\n"
    "  float u = texture2D(txture_u, texCoord).a;\n"
    "  float v = texture2D(txture_v, texCoord).a;\n"
    "  vec4 c = vec4(y, u, v, 1.0) * blendtest;\n"
    "  gl_FragColor = vec4(clamp(0.5 * c.rgb + 0.25, 0.0, 1.0), min(30.0 * y, 1.0));\n"
    "}\n";

// Texture units for the Y, U and V planes. The same numbers go to glActiveTexture and to the
// sampler uniforms, and the two must agree for the shader to read the right plane.
constexpr GLint kUnits[3] = {3, 4, 5};

// Returns 0 on failure with the shader already deleted, so the caller frees only non-zero results.
GLuint CompileShader(GLenum type, const char* text) {
  GLuint s = glCreateShader(type);
  glShaderSource(s, 1, &text, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    GLint len = 0;
    glGetShaderiv(s, GL_INFO_LOG_LENGTH, &len);
    // The reported length includes the terminating null, so 1 means an empty log.
    if (len > 1) {
      std::vector<char> log(static_cast<size_t>(len));
      glGetShaderInfoLog(s, len, nullptr, log.data());
      RenderViewLog("Error compiling shader:\n%s\n", log.data());
    }
    glDeleteShader(s);
    return 0;
  }
  return s;
}

// Doubles from a floor of 256: 100 gives 256 and 855 gives 1024.
int64_t PowerOfTwoAtLeast(int64_t v) {
  int64_t p = 256;
  while (p < v) p <<= 1;
  return p;
}

// NaN fails the first comparison, so like negative and oversized values it gives 0, which
// prepare() takes as no picture.
uint32_t TruncU32(double v) { return v > 0 && v < 4294967296.0 ? static_cast<uint32_t>(v) : 0; }

}  // namespace

std::unique_ptr<I420Renderer> I420Renderer::Create() {
  std::unique_ptr<I420Renderer> r(new I420Renderer);
  if (!r->init()) return nullptr;
  return r;
}

bool I420Renderer::init() {
  std::string why;
  context_ = GLContext::Create(2, &why);
  if (!context_) {
    RenderViewLog("ERR:I420Renderer::init no OpenGL ES 2.0 context (%s).", why.c_str());
    return false;
  }
  GLContext::ScopedCurrent cur(context_.get());
  if (!cur.ok() || !loadShaders()) return false;
  size_mode_ = kWholePicture;
  vec_ratio_ = 0;
  glGenFramebuffers(1, &defaultFramebuffer_);
  glGenRenderbuffers(1, &colorRenderbuffer_);
  glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebuffer_);
  glBindRenderbuffer(GL_RENDERBUFFER, colorRenderbuffer_);
  // The renderbuffer has no storage yet. resizeFromLayer() supplies it from the layer, and only
  // then can the framebuffer be complete.
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colorRenderbuffer_);
  glUseProgram(program_);
  // With no buffer object bound, GL keeps these addresses and reads the arrays at draw time. Both
  // are members, so they live as long as the renderer, and later edits to the coordinates are seen
  // without another copy.
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, spriteVertices_);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 0, spriteTexcoords_);
  glEnableVertexAttribArray(1);
  default_brightness_ = default_contrast_ = default_saturation_ = 100;
  computeColourMatrix();
  return true;
}

bool I420Renderer::loadShaders() {
  GLuint vs = CompileShader(GL_VERTEX_SHADER, kVertexShader);
  GLuint fs = CompileShader(GL_FRAGMENT_SHADER, kFragmentShader);
  if (!vs || !fs) {
    if (vs) glDeleteShader(vs);
    if (fs) glDeleteShader(fs);
    return false;
  }
  program_ = glCreateProgram();
  glAttachShader(program_, vs);
  glAttachShader(program_, fs);
  // The locations are fixed before linking, to match the indices 0 and 1 used in the
  // glVertexAttribPointer calls.
  glBindAttribLocation(program_, 0, "vPosition");
  glBindAttribLocation(program_, 1, "vTexCoord");
  glLinkProgram(program_);
  // Attached shaders are only marked here and go away with the program.
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint ok = 0;
  glGetProgramiv(program_, GL_LINK_STATUS, &ok);
  if (!ok) {
    RenderViewLog("ERR:I420Renderer::loadShaders link failed");
    glDeleteProgram(program_);
    program_ = 0;
    return false;
  }
  uniforms_ = glGetUniformLocation(program_, "texture");
  static const char* const kSamplers[3] = {"txture_y", "txture_u", "txture_v"};
  for (int i = 0; i < 3; ++i) yuv_ctx_.uniform_yuv[i] = glGetUniformLocation(program_, kSamplers[i]);
  return true;
}

I420Renderer::~I420Renderer() {
  if (!context_) return;
  {
    // GL names can be deleted only with their context current. The inner block ends the guard
    // before the context itself is released.
    GLContext::ScopedCurrent cur(context_.get());
    if (cur.ok()) {
      deleteTextures();
      if (program_) glDeleteProgram(program_);
      if (defaultFramebuffer_) glDeleteFramebuffers(1, &defaultFramebuffer_);
      if (colorRenderbuffer_) glDeleteRenderbuffers(1, &colorRenderbuffer_);
    }
  }
  context_.reset();
}

// The three names are generated together, so the first tells whether there are textures to delete.
// Zeroing them lets this be called again without effect. The caller must have the context current.
void I420Renderer::deleteTextures() {
  if (yuv_ctx_.yuvTexture[0]) glDeleteTextures(3, yuv_ctx_.yuvTexture);
  yuv_ctx_.yuvTexture[0] = yuv_ctx_.yuvTexture[1] = yuv_ctx_.yuvTexture[2] = 0;
}

bool I420Renderer::setCurrentContext() {
  GLContext::ScopedCurrent cur(context_.get());
  return cur.ok();
}

bool I420Renderer::resizeFromLayer(platform::video::Layer& layer) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  GLContext::ScopedCurrent cur(context_.get());
  if (!cur.ok()) return false;
  // Only the address is kept, so the layer must outlive further drawing by this renderer.
  layer_ = &layer;
  glBindRenderbuffer(GL_RENDERBUFFER, colorRenderbuffer_);
  context_->renderbufferStorageFromLayer(layer);
  // The size in pixels is read back from GL, and prepare() fits the picture to it rather than to
  // the view's bounds.
  glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &backingWidth_);
  glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_HEIGHT, &backingHeight_);
  glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebuffer_);
  const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  // The placement depends on the drawable's shape: a frame size already
  // prepared is prepared again for the new drawable.
  if (video_src_rect_[2] > 0 && video_src_rect_[3] > 0)
    prepare({0, 0}, {video_src_rect_[2], video_src_rect_[3]}, size_mode_);
  return complete;
}

// Sizes the textures to cover the whole drawable at the picture's scale, so the margins around the
// picture are part of the textures. The first argument is ignored. The numbers in the comments
// below follow a 640 by 480 frame in a 1280 by 720 drawable.
void I420Renderer::prepare(Size, Size frameSize, int64_t mode) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  GLContext::ScopedCurrent cur(context_.get());
  if (!cur.ok()) return;
  const uint32_t fw = TruncU32(frameSize.width), fh = TruncU32(frameSize.height);
  const int32_t bw = backingWidth_, bh = backingHeight_;
  size_mode_ = mode;
  video_rect_[0] = 0, video_rect_[1] = 0, video_rect_[2] = bw, video_rect_[3] = bh;
  // Recorded before the early returns, so a frame size given while the drawable is still empty is
  // used by the next resizeFromLayer().
  video_src_rect_[0] = 0, video_src_rect_[1] = 0, video_src_rect_[2] = fw, video_src_rect_[3] = fh;
  glViewport(0, 0, bw, bh);
  // draw() skips frames until this is set again near the end, so an early return below cannot lead
  // to drawing with deleted textures.
  prepared_ = false;
  deleteTextures();
  // Without a picture or a drawable there is nothing to fit (and nothing to
  // divide by).
  if (fw == 0 || fh == 0 || bw <= 0 || bh <= 0) return;
  const float sx = static_cast<float>(bw) / static_cast<float>(fw);
  const float sy = static_cast<float>(bh) / static_cast<float>(fh);
  float scale;
  // The tighter axis sets the scale, compared by integer cross-multiplication to avoid rounding.
  // Here 480 * 1280 = 614400 is not below 720 * 640 = 460800, so the height limits: the scale is
  // 1.5 and vec_ratio_, the smaller scale over the larger, is 1.5 / 2 = 0.75.
  if (static_cast<uint64_t>(fh) * static_cast<uint64_t>(bw) < static_cast<uint64_t>(bh) * fw) {
    scale = sx;
    vec_ratio_ = sx / sy;
  } else {
    scale = sy;
    vec_ratio_ = sy / sx;
  }
  // The drawable measured in picture texels: 720 / 1.5 gives 480 and 1280 / 1.5 gives 853.
  sub_img_height_ = static_cast<int64_t>(static_cast<float>(bh) / scale);
  sub_img_width_ = static_cast<int64_t>(static_cast<float>(bw) / scale);
  // The picture must fit where it is placed, however the division rounded.
  sub_img_width_ = std::max<int64_t>(sub_img_width_, fw);
  sub_img_height_ = std::max<int64_t>(sub_img_height_, fh);
  GLint maxTex = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTex);
  // The two extra texels hold the shift applied below when the picture touches an edge, so its far
  // side still lies inside the texture.
  if (sub_img_width_ + 2 > maxTex || sub_img_height_ + 2 > maxTex) {
    RenderViewLog("ERR:I420Renderer::prepare a %ux%u picture in a %dx%d drawable needs textures beyond %d", fw, fh,
                  bw, bh, maxTex);
    return;
  }
  texture_size_x_ = PowerOfTwoAtLeast(sub_img_width_ + 2);
  texture_size_y_ = PowerOfTwoAtLeast(sub_img_height_ + 2);
  picture_linesize_y_ = picture_linesize_u_ = picture_linesize_v_ = static_cast<int32_t>(sub_img_width_ + 2);
  texture_size_x_real_ = static_cast<int32_t>(PowerOfTwoAtLeast(picture_linesize_y_));
  // The share of the texture that the drawable covers, here 853 / 1024 across and 480 / 512 down.
  sprite_tex_x_ = static_cast<float>(sub_img_width_) / static_cast<float>(texture_size_x_);
  sprite_tex_y_ = static_cast<float>(sub_img_height_) / static_cast<float>(texture_size_y_);
  g_magnify_ratio_ = scale;

  // Placement: centred, at least two luma texels (one chroma texel) in, so
  // that filtering at the picture's edge reads the black fill.
  const int64_t mx = std::max<int64_t>((sub_img_width_ - static_cast<int64_t>(fw)) >> 1, 0);
  const int64_t my = std::max<int64_t>((sub_img_height_ - static_cast<int64_t>(fh)) >> 1, 0);
  // The margins are (853 - 640) >> 1 = 106 across and 0 down. Luma then starts at column 106 and
  // row 2, and chroma, at half the resolution, at column 53 and row 1.
  lumaX_ = static_cast<int32_t>(mx >= 3 ? mx : 2);
  lumaY_ = static_cast<int32_t>(my >= 3 ? my : 2);
  chromaX_ = static_cast<int32_t>(mx > 1 ? mx >> 1 : 1);
  chromaY_ = static_cast<int32_t>(my > 1 ? my >> 1 : 1);
  // The quad shows the drawable's area of the textures starting where the
  // placed picture's margin starts, so a picture nudged in from the edge is
  // still shown whole and centred.
  sprite_origin_x_ = static_cast<float>(lumaX_ - mx) / static_cast<float>(texture_size_x_);
  // The example's picture was pushed down by 2 rows, so the quad starts at 2 / 512 and still
  // covers 480 rows.
  sprite_origin_y_ = static_cast<float>(lumaY_ - my) / static_cast<float>(texture_size_y_);

  glUseProgram(program_);
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, spriteVertices_);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 0, spriteTexcoords_);

  yuv_ctx_.uv_pix_type = GL_ALPHA;
  glGenTextures(3, yuv_ctx_.yuvTexture);
  for (int i = 0; i < 3; ++i) glUniform1i(yuv_ctx_.uniform_yuv[i], kUnits[i]);
  const int32_t tw = texture_size_x_real_, th = static_cast<int32_t>(texture_size_y_);
  std::vector<uint8_t> fill(static_cast<size_t>(tw) * th * 2);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  for (int i = 0; i < 3; ++i) {
    const bool luma = i == 0;
    // The whole texture starts as near-black, so draw() has to upload only the picture itself.
    // Luma 16 gives the shader an alpha of min(30 * 16 / 255, 1) = 1, which keeps the margins
    // opaque.
    std::fill(fill.begin(), fill.end(), luma ? 16 : 127);
    glActiveTexture(GL_TEXTURE0 + kUnits[i]);
    glBindTexture(GL_TEXTURE_2D, yuv_ctx_.yuvTexture[i]);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA, luma ? tw : tw / 2, luma ? th : th / 2, 0, GL_ALPHA, GL_UNSIGNED_BYTE,
                 fill.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  }
  yuv_ctx_.raw_yuv_width = tw;
  yuv_ctx_.raw_yuv_height = th;
  yuv_ctx_.sub_yuv_x = lumaX_;
  yuv_ctx_.sub_yuv_y = lumaY_;
  yuv_ctx_.sub_yuv_w = static_cast<int32_t>(fw);
  yuv_ctx_.sub_yuv_h = static_cast<int32_t>(fh);
  prepared_ = true;
  // Mode 0's coordinates; the scale mode then picks its part of them.
  const float ox = sprite_origin_x_, oy = sprite_origin_y_, tx = sprite_tex_x_, ty = sprite_tex_y_;
  const GLfloat c[8] = {ox, oy, ox + tx, oy, ox, oy + ty, ox + tx, oy + ty};
  std::memcpy(spriteTexcoords_, c, sizeof c);
  updateScaleMode();
}

// A mode other than the two handled here leaves the coordinates as they were; after prepare() that
// means the whole picture.
void I420Renderer::updateScaleMode() {
  const float ox = sprite_origin_x_, oy = sprite_origin_y_, tx = sprite_tex_x_, ty = sprite_tex_y_, r = vec_ratio_;
  // Crops by shrinking the window about its centre by vec_ratio_. In the 640 by 480 example, 0.75
  // keeps about 640 of 853 columns and 360 of 480 rows. The side margins vanish, 60 picture rows
  // are cut from each end, and 640 by 360 matches the drawable's shape.
  if (size_mode_ == kCropToFill) {
    const float l = ox + (tx - tx * r) / 2, rt = ox + (tx + tx * r) / 2;
    const float t = oy + (ty - ty * r) / 2, b = oy + (ty + ty * r) / 2;
    const GLfloat c[8] = {l, t, rt, t, l, b, rt, b};
    std::memcpy(spriteTexcoords_, c, sizeof c);
  } else if (size_mode_ == kWholePicture) {
    const GLfloat c[8] = {ox, oy, ox + tx, oy, ox, oy + ty, ox + tx, oy + ty};
    std::memcpy(spriteTexcoords_, c, sizeof c);
  }
}

// Touches no GL state, so it needs no current context. The new coordinates show at the next draw()
// or refresh().
void I420Renderer::setScaleMode(int64_t mode) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (mode == size_mode_) return;
  size_mode_ = mode;
  updateScaleMode();
}

// Percentages come in with 100 as neutral. A value outside 0 to 200 acts as neutral, not as the
// nearest limit.
void I420Renderer::computeColourMatrix() {
  float B = default_brightness_ / 100, C = default_contrast_ / 100, S = default_saturation_ / 100;
  if (B < 0) B = 1;
  if (C < 0 || C > 2) C = 1;
  if (S < 0 || S > 2) S = 1;
  // The shader halves its product, so brightness 150 gives D0 = 0.5 and adds 0.25 to each colour
  // channel.
  const float D0 = B > 2 ? 0 : B - 1;
  // k weighs the coloured part and m the grey part. At saturation 0, k is 0 and the first three
  // rows become equal, so red, green and blue match. At neutral settings k is 2, m is 0 and D is
  // -0.5.
  const float k = 2 * S * C, m = (1 - S) * C;
  // Subtracting C makes contrast pivot about mid grey: at full saturation and neutral brightness,
  // a channel at 0.5 stays at 0.5 for each contrast in range.
  const float D = D0 - C + 0.5f + 0.2312f * m;
  const float rows[16] = {
      1.164f * k + 2.328f * m, -0.2684f * m,              1.596f * k - 0.4849f * m, D - 0.8708f * k,
      1.164f * k + 2.328f * m, -0.2684f * m - 0.391f * k, -0.4849f * m - 0.813f * k, D + 0.5293f * k,
      1.164f * k + 2.328f * m, -0.2684f * m + 2.018f * k, -0.4849f * m,              D - 1.0818f * k,
      0,                       0,                         0,                         1,
  };
  std::memcpy(mask_, rows, sizeof rows);
}

// The raw percentage is stored, and the limits are applied in computeColourMatrix(). Nothing is
// redrawn here.
void I420Renderer::setBrightness(int32_t percent) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (static_cast<float>(percent) == default_brightness_) return;
  default_brightness_ = static_cast<float>(percent);
  computeColourMatrix();
}

void I420Renderer::setContrast(int32_t percent) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (static_cast<float>(percent) == default_contrast_) return;
  default_contrast_ = static_cast<float>(percent);
  computeColourMatrix();
}

void I420Renderer::setSaturation(int32_t percent) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (static_cast<float>(percent) == default_saturation_) return;
  default_saturation_ = static_cast<float>(percent);
  computeColourMatrix();
}

void I420Renderer::renderData(const uint8_t* bytes, size_t length) {
  if (!bytes) return;
  // A frame takes 1.5 bytes per pixel, 460800 for 640 by 480. A shorter buffer is dropped without
  // drawing, because the upload would read past its end.
  const double need = video_src_rect_[2] * video_src_rect_[3] * 3 * 0.5;
  if (need > static_cast<double>(length)) return;
  std::lock_guard<std::recursive_mutex> g(lock_);
  draw(bytes);
}

void I420Renderer::render(const uint8_t* bytes, int32_t length) {
  // A negative length would turn into a huge size_t and pass the length check in renderData(), so
  // it is refused first.
  if (length < 0) return;
  renderData(bytes, static_cast<size_t>(length));
}

void I420Renderer::draw(const uint8_t* bytes) {
  GLContext::ScopedCurrent cur(context_.get());
  if (!cur.ok() || !prepared_) return;
  const int32_t fw = yuv_ctx_.sub_yuv_w, fh = yuv_ctx_.sub_yuv_h;
  glUseProgram(program_);
  // The matrix is uploaded as it is laid out (row by row), so the shader
  // multiplies it from the left by the row vector.
  glUniformMatrix4fv(glGetUniformLocation(program_, "blendtest"), 1, GL_FALSE, mask_);
  glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebuffer_);
  glViewport(0, 0, backingWidth_, backingHeight_);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  picture_linesize_y_ = fw;
  picture_linesize_u_ = picture_linesize_v_ = fw / 2;
  // The planes follow one another without padding. For 640 by 480, U starts at 307200 and V at
  // 307200 + 76800 = 384000.
  const uint8_t* planes[3] = {bytes, bytes + static_cast<size_t>(fh) * fw,
                              bytes + static_cast<size_t>(fh) * fw + static_cast<size_t>(fh) * (fw / 2) / 2};
  const int32_t xs[3] = {lumaX_, chromaX_, chromaX_}, ys[3] = {lumaY_, chromaY_, chromaY_};
  const int32_t ws[3] = {fw, fw / 2, fw / 2}, hs[3] = {fh, fh >> 1, fh >> 1};
  // Rows are tightly packed. GL's default alignment of 4 would skip bytes after each row whose
  // width is not a multiple of 4 and skew the picture.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  for (int i = 0; i < 3; ++i) {
    glUniform1i(yuv_ctx_.uniform_yuv[i], kUnits[i]);
    glActiveTexture(GL_TEXTURE0 + kUnits[i]);
    glBindTexture(GL_TEXTURE_2D, yuv_ctx_.yuvTexture[i]);
    // A frame one pixel wide or high has empty chroma planes, which are not uploaded.
    if (ws[i] > 0 && hs[i] > 0)
      glTexSubImage2D(GL_TEXTURE_2D, 0, xs[i], ys[i], ws[i], hs[i], GL_ALPHA, GL_UNSIGNED_BYTE, planes[i]);
  }
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, spriteVertices_);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 0, spriteTexcoords_);
  glEnableVertexAttribArray(0);
  glEnableVertexAttribArray(1);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glBindRenderbuffer(GL_RENDERBUFFER, colorRenderbuffer_);
  if (layer_) context_->presentRenderbuffer(*layer_);
}

// Draws again from the planes already in the textures, with the current matrix and coordinates, so
// a colour or scale change can show without a new frame.
void I420Renderer::refresh() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  GLContext::ScopedCurrent cur(context_.get());
  if (!cur.ok()) return;
  glUseProgram(program_);
  glUniformMatrix4fv(glGetUniformLocation(program_, "blendtest"), 1, GL_FALSE, mask_);
  glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebuffer_);
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, spriteVertices_);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 0, spriteTexcoords_);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glBindRenderbuffer(GL_RENDERBUFFER, colorRenderbuffer_);
  if (layer_) context_->presentRenderbuffer(*layer_);
}

// Leaves the textures and the placement alone, so the next frame can be drawn without another
// prepare().
void I420Renderer::clean() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  GLContext::ScopedCurrent cur(context_.get());
  if (!cur.ok()) return;
  glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebuffer_);
  glViewport(0, 0, backingWidth_, backingHeight_);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glBindRenderbuffer(GL_RENDERBUFFER, colorRenderbuffer_);
  if (layer_) context_->presentRenderbuffer(*layer_);
}

// Copies the values under the lock, so the result is a consistent snapshot that a later prepare()
// does not change.
I420Renderer::Layout I420Renderer::layout() const {
  std::lock_guard<std::recursive_mutex> g(lock_);
  Layout l;
  l.scale = g_magnify_ratio_;
  l.vecRatio = vec_ratio_;
  l.subWidth = sub_img_width_;
  l.subHeight = sub_img_height_;
  l.textureWidth = texture_size_x_;
  l.textureHeight = texture_size_y_;
  l.lumaX = lumaX_;
  l.lumaY = lumaY_;
  l.chromaX = chromaX_;
  l.chromaY = chromaY_;
  std::memcpy(l.texcoords, spriteTexcoords_, sizeof l.texcoords);
  return l;
}

}  // namespace wvideo
