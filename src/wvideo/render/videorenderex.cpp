/*
 * Draws packed YUV 4:2:0 pictures into its view through OpenGL ES. renderTextures loads the three
 * planes into textures, a fragment shader turns them into RGB on a four-corner quad, and the
 * result is presented to the view's layer. GL objects and geometry are touched inside blocks that
 * run synchronously on the context's video queue, some of them nested. A frame change drops the
 * framebuffer and textures, and the next picture makes the textures again. Views come from the two
 * init factories, which run commonInit before use.
 */
#include "wvideo/render/videorenderex.h"

#include "wvideo/render/renderlog.h"

namespace wvideo {

using platform::video::Size;

namespace {

const char* const kVertexShader =
    "attribute vec4 aPosition;\n"
    "attribute vec2 aTextureCoord;\n"
    "varying vec2 vTextureCoord;\n"
    "void main() {\n"
    "  gl_Position = aPosition;\n"
    "  vTextureCoord = aTextureCoord;\n"
    "}\n";

// Each plane is an alpha texture, so samples are read from .a. Luma is limited range: byte 16
// comes out near 0 and byte 235 near 1.0, and chroma is centred on 0.5.
const char* const kFragmentShader =
    "precision mediump float;\n"
    "varying vec2 vTextureCoord;\n"
    "uniform sampler2D Ytex;\n"
    "uniform sampler2D Utex;\n"
    "uniform sampler2D Vtex;\n"
    "void main() {\n"
    "  float y = 1.1643 * (texture2D(Ytex, vTextureCoord).a - 0.0625);\n"
    "  float u = texture2D(Utex, vTextureCoord).a - 0.5;\n"
    "  float v = texture2D(Vtex, vTextureCoord).a - 0.5;\n"
    "  float r = y + 1.5958 * v;\n"
    "  float g = y - 0.39173 * u - 0.81290 * v;\n"
    "  float b = y + 2.017 * u;\n"
    "  gl_FragColor = vec4(r, g, b, 1.0);\n"
    "}\n";

// Texture units of the Y, U and V planes.
constexpr GLint kUnits[3] = {3, 4, 5};

// Texture corners for the quad's bottom-left, bottom-right, top-left and top-right vertices, in
// the order of imageVertices_. Row 0 gives the bottom vertices t = 1, the last uploaded row, so
// the picture stands upright. Row 1 puts the picture's right edge at the top, a quarter turn
// counter-clockwise; row 2 turns clockwise, row 3 flips top and bottom, row 4 mirrors left and
// right, row 5 swaps the axes and row 6 is a half turn.
const GLfloat kRotation[7][8] = {
    {0, 1, 1, 1, 0, 0, 1, 0},  // 0: as uploaded
    {0, 0, 0, 1, 1, 0, 1, 1},  // 1
    {1, 1, 1, 0, 0, 1, 0, 0},  // 2
    {0, 0, 1, 0, 0, 1, 1, 1},  // 3
    {1, 1, 0, 1, 1, 0, 0, 0},  // 4
    {1, 0, 1, 1, 0, 0, 0, 1},  // 5
    {1, 0, 0, 0, 1, 1, 0, 1},  // 6
};

// These rows exchange s and t, so a 320x180 picture covers a 180x320 shape.
bool SwapsSides(int32_t code) { return code == 1 || code == 2 || code == 5; }

// The autoresizing the view keeps to fill its parent: flexible width and
// height, flexible right and bottom margins.
constexpr uint32_t kFillParentMask = 54;

}  // namespace

// Codes outside 1..6 fall back to row 0. The pointer stays valid because the table is static,
// which the GL draw relies on.
const GLfloat* VideoRenderEx::textureCoordinatesForRotation(int32_t code) {
  return kRotation[code >= 1 && code <= 6 ? code : 0];
}

std::shared_ptr<VideoRenderEx> VideoRenderEx::initWithFrame(const Rect& frame,
                                                            std::shared_ptr<platform::video::WindowSystem> ws) {
  std::shared_ptr<VideoRenderEx> v(new VideoRenderEx(frame, std::move(ws)));
  v->commonInit();
  return v;
}

// Null only for a null parent; a view whose GL setup failed is still returned and then draws
// nothing.
std::shared_ptr<VideoRenderEx> VideoRenderEx::initWithParentView(const std::shared_ptr<NativeView>& parent) {
  if (!parent) return nullptr;
  auto v = initWithFrame(parent->bounds(), parent->windowSystem());
  v->setParentView(parent);
  return v;
}

VideoRenderEx::VideoRenderEx(const Rect& frame, std::shared_ptr<platform::video::WindowSystem> ws)
    : NativeView(frame, std::move(ws)) {}

void VideoRenderEx::commonInit() {
  setContentScaleFactor(windowSystem()->MainScreenScale());
  oldRect_ = {};
  oldImageSize_ = {};
  createBufferCount_ = 0;
  inputRotation_ = 0;
  setOpaque(true);
  setHidden(false);
  context_ = std::make_unique<OpenGLESContext>();
  context_->runSynchronouslyOnVideoProcessingQueue([&] {
    if (!context_->context()) return;  // logged by the context
    context_->useImageProcessingContext();
    displayProgram_ = context_->programForVertexShaderString(kVertexShader, kFragmentShader);
    if (!displayProgram_) return;
    if (!displayProgram_->initialized()) {
      displayProgram_->addAttribute("aPosition");
      displayProgram_->addAttribute("aTextureCoord");
      if (!displayProgram_->link()) {
        RenderViewLog("Program link log: %s", displayProgram_->programLog().value_or("").c_str());
        RenderViewLog("Fragment shader compile log: %s", displayProgram_->fragmentShaderLog().value_or("").c_str());
        RenderViewLog("Vertex shader compile log: %s", displayProgram_->vertexShaderLog().value_or("").c_str());
        RenderViewLog("ERR:VideoRenderEx Filter shader link failed");
        // A null program is the mark that makes clean and renderTextures return early.
        displayProgram_ = nullptr;
        return;
      }
    }
    displayPositionAttribute_ = static_cast<GLint>(displayProgram_->attributeIndex("aPosition"));
    displayTextureCoordinateAttribute_ = static_cast<GLint>(displayProgram_->attributeIndex("aTextureCoord"));
    context_->setActiveShaderProgram(displayProgram_);
    glUniform1i(static_cast<GLint>(displayProgram_->uniformIndex("Ytex")), kUnits[0]);
    glUniform1i(static_cast<GLint>(displayProgram_->uniformIndex("Utex")), kUnits[1]);
    glUniform1i(static_cast<GLint>(displayProgram_->uniformIndex("Vtex")), kUnits[2]);
    glEnableVertexAttribArray(static_cast<GLuint>(displayPositionAttribute_));
    glEnableVertexAttribArray(static_cast<GLuint>(displayTextureCoordinateAttribute_));
    setBackgroundColorRed(0, 0, 0, 1);
    fillMode_ = kFillAspectFill;
    bFillModeChanged_ = true;
    createDisplayFramebuffer();
  });
  // Set last, so frameDidChange does nothing while the view is still being set up.
  observingFrame_ = true;
}

// The GL objects go on the queue while the context still exists; clearing observingFrame_ first
// keeps a frame change from building new ones.
VideoRenderEx::~VideoRenderEx() {
  observingFrame_ = false;
  if (context_) {
    context_->runSynchronouslyOnVideoProcessingQueue([&] { destroyDisplayFramebuffer(); });
    context_.reset();
  }
}

// A null parent is stored but leaves the view under its present superview. The closing clean
// paints the background, so the view is not left unpainted until a picture arrives.
void VideoRenderEx::setParentView(const std::shared_ptr<NativeView>& parent) {
  if (!context_) return;
  context_->runSynchronouslyOnVideoProcessingQueue([&] {
    m_parentView = parent;
    setAutoresizingMask(kFillParentMask);
    // Our view layer may be changed from any thread, so the re-parenting runs
    // right here instead of hopping to the main thread and waiting for it
    // (the main thread may itself be waiting for this view).
    onSetParent(parent);
  });
  clean();
}

void VideoRenderEx::onSetParent(const std::shared_ptr<NativeView>& parent) {
  if (!parent) return;
  parent->addSubview(std::static_pointer_cast<NativeView>(shared_from_this()));
  Rect b = parent->bounds();
  setFrame(b);
}

void VideoRenderEx::layoutSubviews() {
  auto sv = superview();
  if (!sv) return;
  Rect pb = sv->bounds();
  if (!(pb == bounds())) setFrame(pb);
}

// A frame with both sides zero keeps the old framebuffer; otherwise the drawable is made anew,
// since its size came from the layer at creation.
void VideoRenderEx::frameDidChange(const Rect&, const Rect& newFrame) {
  if (!observingFrame_ || !context_) return;
  if (newFrame.width == 0 && newFrame.height == 0) return;
  context_->runSynchronouslyOnVideoProcessingQueue([&] {
    destroyDisplayFramebuffer();
    createDisplayFramebuffer();
  });
}

void VideoRenderEx::setFillMode(int32_t mode) {
  if (fillMode_.exchange(mode) != mode) bFillModeChanged_ = true;
}

void VideoRenderEx::setInputRotation(int32_t code, int32_t) { inputRotation_ = code; }

void VideoRenderEx::setBackgroundColorRed(float red, float green, float blue, float alpha) {
  backgroundColorRed_ = red;
  backgroundColorGreen_ = green;
  backgroundColorBlue_ = blue;
  backgroundColorAlpha_ = alpha;
}

Size VideoRenderEx::maximumOutputSize() const {
  Rect b = bounds();
  double s = contentScaleFactor();
  return {b.width * s, b.height * s};
}

Size VideoRenderEx::sizeInPixels() {
  Size s;
  if (context_) context_->runSynchronouslyOnVideoProcessingQueue([&] { s = sizeInPixels_; });
  if (s.width != 0 || s.height != 0) return s;
  return maximumOutputSize();
}

// Copied on the queue, where drawing writes it, so no half-written quad is seen.
std::array<GLfloat, 8> VideoRenderEx::imageVertices() {
  std::array<GLfloat, 8> v{};
  if (context_) context_->runSynchronouslyOnVideoProcessingQueue([&] { v = imageVertices_; });
  return v;
}

Size VideoRenderEx::inputImageSize() {
  Size s;
  if (context_) context_->runSynchronouslyOnVideoProcessingQueue([&] { s = inputImageSize_; });
  return s;
}

uint64_t VideoRenderEx::textureSetupCount() {
  uint64_t n = 0;
  if (context_) context_->runSynchronouslyOnVideoProcessingQueue([&] { n = textureSetupCount_; });
  return n;
}

int32_t VideoRenderEx::createBufferCount() {
  int32_t n = 0;
  if (context_) context_->runSynchronouslyOnVideoProcessingQueue([&] { n = createBufferCount_; });
  return n;
}

// setupTextures calls this from inside a queue block, so the context has to run a nested call at
// once; queueing it would wait for itself.
void VideoRenderEx::setInputSize(Size size) {
  if (!context_) return;
  context_->runSynchronouslyOnVideoProcessingQueue([&] {
    Size eff = size;
    if (SwapsSides(inputRotation_)) eff = {size.height, size.width};
    if (!(eff == inputImageSize_)) {
      inputImageSize_ = eff;
      recalculateViewGeometry();
    }
  });
}

void VideoRenderEx::recalculateViewGeometry() {
  Rect b = bounds();
  if (b == oldRect_ && oldImageSize_ == inputImageSize_ && !bFillModeChanged_) return;
  // Cleared before fillMode_ is read: a mode set in between raises the flag again, and the next
  // picture picks it up.
  bFillModeChanged_ = false;
  oldRect_ = b;
  oldImageSize_ = inputImageSize_;
  RenderViewLog("View Width:%f, view height:%f, input width:%f, input height:%f.\n", b.width, b.height,
                inputImageSize_.width, inputImageSize_.height);
  const float vw = static_cast<float>(b.width), vh = static_cast<float>(b.height);
  const double iw = inputImageSize_.width, ih = inputImageSize_.height;
  float sx = 1, sy = 1;
  // A view or picture without area keeps the full quad (nothing meaningful
  // to fit, and no division by zero).
  if (vw > 0 && vh > 0 && iw > 0 && ih > 0) {
    const float A = vw / vh;
    const float a = static_cast<float>(iw) / static_cast<float>(ih);
    switch (fillMode_.load()) {
      // Fill lets the quad reach beyond the view and be cropped: a 640x480 picture in a 320x180
      // view gets sy = 480*320 / (640*180) = 1.33, losing some of its top and bottom.
      case kFillAspectFill:
        if (a > A) sx = static_cast<float>(iw * vh) / static_cast<float>(ih * vw);
        else sy = static_cast<float>(ih * vw) / static_cast<float>(iw * vh);
        break;
      // Fit shrinks the other side: the same picture gets sx = 640*180 / (480*320) = 0.75, so it
      // is 240 of 320 wide with background on both sides.
      case kFillAspectFit:
        if (a > A) sy = static_cast<float>(ih * vw) / static_cast<float>(iw * vh);
        else sx = static_cast<float>(iw * vh) / static_cast<float>(ih * vw);
        break;
      // The box ignores the picture's own shape: a 320x180 view gives 240x180, so sx is 0.75 and
      // the picture is stretched into it.
      case kFillFourThreeBox: {
        const float fourThirds = 4.0f / 3.0f;
        float boxW, boxH;
        if (A < fourThirds) {
          boxW = vw;
          boxH = static_cast<float>(static_cast<int64_t>(vw / fourThirds));
        } else {
          boxH = vh;
          boxW = static_cast<float>(static_cast<int64_t>(vh * fourThirds));
        }
        sx = boxW / vw;
        sy = boxH / vh;
        break;
      }
      default:
        break;
    }
  }
  RenderViewLog("Width scaling:%f, Height scaling:%f.\n", sx, sy);
  imageVertices_ = {-sx, -sy, sx, -sy, -sx, sy, sx, sy};
}

void VideoRenderEx::createDisplayFramebuffer() {
  if (!context_->context()) return;
  context_->useImageProcessingContext();
  glGenFramebuffers(1, &displayFramebuffer_);
  glBindFramebuffer(GL_FRAMEBUFFER, displayFramebuffer_);
  glGenRenderbuffers(1, &displayRenderbuffer_);
  glBindRenderbuffer(GL_RENDERBUFFER, displayRenderbuffer_);
  // The layer decides the storage size, so width and height are read back below; a zero side means
  // no drawable, and everything made here is deleted.
  context_->renderbufferStorageFromLayer(layer());
  GLint w = 0, h = 0;
  glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &w);
  glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_HEIGHT, &h);
  if (w != 0 && h != 0) {
    sizeInPixels_ = {static_cast<double>(w), static_cast<double>(h)};
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, displayRenderbuffer_);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
      Rect b = bounds();
      RenderViewLog("ERR:VideoRenderEx Failure with display framebuffer generation for display of size: %f, %f",
                    b.width, b.height);
    }
  } else {
    destroyDisplayFramebuffer();
  }
}

void VideoRenderEx::destroyDisplayFramebuffer() {
  if (!context_->context()) return;
  context_->useImageProcessingContext();
  if (displayFramebuffer_) {
    glDeleteFramebuffers(1, &displayFramebuffer_);
    displayFramebuffer_ = 0;
  }
  if (displayRenderbuffer_) {
    glDeleteRenderbuffers(1, &displayRenderbuffer_);
    displayRenderbuffer_ = 0;
  }
  // inputImageSize_ is left as it was, so the next picture of that size goes to updateTextures,
  // which finds no textures and makes them.
  if (textureIds_[0]) {
    glDeleteTextures(3, textureIds_);
    textureIds_[0] = textureIds_[1] = textureIds_[2] = 0;
  }
}

// Retries creation when there is no framebuffer. It can still be 0 afterwards, so callers check
// displayFramebuffer_ before drawing.
void VideoRenderEx::setDisplayFramebuffer() {
  if (!displayFramebuffer_) createDisplayFramebuffer();
  glBindFramebuffer(GL_FRAMEBUFFER, displayFramebuffer_);
  Size s = sizeInPixels_;
  if (s.width == 0 && s.height == 0) s = maximumOutputSize();
  glViewport(0, 0, static_cast<GLint>(s.width), static_cast<GLint>(s.height));
}

void VideoRenderEx::presentFramebuffer() {
  glBindRenderbuffer(GL_RENDERBUFFER, displayRenderbuffer_);
  context_->presentBufferForDisplay(layer());
}

void VideoRenderEx::clean() {
  if (!context_) return;
  context_->runSynchronouslyOnVideoProcessingQueue([&] {
    if (!context_->context() || !displayProgram_) return;
    context_->setActiveShaderProgram(displayProgram_);
    setDisplayFramebuffer();
    if (!displayFramebuffer_) return;  // no drawable (zero-sized view)
    glClearColor(backgroundColorRed_, backgroundColorGreen_, backgroundColorBlue_, backgroundColorAlpha_);
    glClear(GL_COLOR_BUFFER_BIT);
    presentFramebuffer();
  });
}

// Planes follow one another: for 320x180, Y takes 57600 bytes, U starts at 57600 and V at 72000,
// 86400 in all. With replace the textures must already have storage of this size.
void VideoRenderEx::uploadPlanes(const uint8_t* data, int iw, int ih, bool replace) {
  const size_t ySize = static_cast<size_t>(iw) * static_cast<size_t>(ih);
  const int cw = iw / 2, ch = ih / 2;
  const uint8_t* planes[3] = {data, data + ySize, data + ySize + ySize / 4};
  const int widths[3] = {iw, cw, cw}, heights[3] = {ih, ch, ch};
  // Rows are packed without padding, whatever their width.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  for (int i = 0; i < 3; ++i) {
    glActiveTexture(GL_TEXTURE0 + kUnits[i]);
    glBindTexture(GL_TEXTURE_2D, textureIds_[i]);
    if (replace) {
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, widths[i], heights[i], GL_ALPHA, GL_UNSIGNED_BYTE, planes[i]);
    } else {
      // The default minifying filter wants mipmaps, and OpenGL ES 2 samples textures whose sides
      // are not powers of two only with edge clamping.
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA, widths[i], heights[i], 0, GL_ALPHA, GL_UNSIGNED_BYTE, planes[i]);
    }
  }
}

void VideoRenderEx::setupTextures(const uint8_t* data, Size size) {
  const int iw = static_cast<int>(size.width), ih = static_cast<int>(size.height);
  if (textureIds_[0]) {
    glDeleteTextures(3, textureIds_);
    textureIds_[0] = textureIds_[1] = textureIds_[2] = 0;
  }
  glGenTextures(3, textureIds_);
  glUniform1i(static_cast<GLint>(displayProgram_->uniformIndex("Ytex")), kUnits[0]);
  glUniform1i(static_cast<GLint>(displayProgram_->uniformIndex("Utex")), kUnits[1]);
  glUniform1i(static_cast<GLint>(displayProgram_->uniformIndex("Vtex")), kUnits[2]);
  uploadPlanes(data, iw, ih, false);
  ++textureSetupCount_;
  // Records the size for the next comparison and refits the quad before renderTextures hands it to
  // GL.
  setInputSize(size);
}

void VideoRenderEx::updateTextures(const uint8_t* data, Size size) {
  if (!textureIds_[0]) {
    setupTextures(data, size);
    return;  // just uploaded
  }
  uploadPlanes(data, static_cast<int>(size.width), static_cast<int>(size.height), true);
}

// data is read only before this returns, since the block runs synchronously. A 320x180 picture
// needs 320 * 180 * 1.5 = 86400 bytes; a longer buffer is accepted.
void VideoRenderEx::renderTextures(const uint8_t* data, size_t length, Size size) {
  const double w = size.width, h = size.height;
  if (!data || w * h * 3 * 0.5 > static_cast<double>(length)) {
    RenderViewLog("renderTextures data error,must yuv420! ");
    return;
  }
  // A picture without a whole pixel has nothing to draw (and sizes that are
  // not numbers would pass the length check).
  if (!(w >= 1 && h >= 1)) return;
  if (!context_) return;
  context_->runSynchronouslyOnVideoProcessingQueue([&] {
    if (!context_->context() || !displayProgram_) return;
    recalculateViewGeometry();
    context_->setActiveShaderProgram(displayProgram_);
    setDisplayFramebuffer();
    if (!displayFramebuffer_) return;  // no drawable (zero-sized view)
    glClearColor(backgroundColorRed_, backgroundColorGreen_, backgroundColorBlue_, backgroundColorAlpha_);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // inputImageSize_ holds the last size as setInputSize stored it: with rotation code 0 a second
    // 320x180 picture matches and reuses the textures.
    if (inputImageSize_ == size) updateTextures(data, size);
    else setupTextures(data, size);
    // Both arrays stay in our memory and GL reads them at glDrawArrays, so they must stay
    // unchanged until then.
    glVertexAttribPointer(static_cast<GLuint>(displayPositionAttribute_), 2, GL_FLOAT, GL_FALSE, 0,
                          imageVertices_.data());
    glVertexAttribPointer(static_cast<GLuint>(displayTextureCoordinateAttribute_), 2, GL_FLOAT, GL_FALSE, 0,
                          textureCoordinatesForRotation(inputRotation_));
    GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status == GL_FRAMEBUFFER_COMPLETE) {
      createBufferCount_ = 0;
    } else if (status == GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT) {
      // At most ten rebuilds in a row, counts 0 to 9; a complete framebuffer sets the count back.
      if (createBufferCount_ <= 9) {
        destroyDisplayFramebuffer();
        createDisplayFramebuffer();
        ++createBufferCount_;
      }
    }
    // A pending GL error skips both the draw and the present, so the layer keeps what it was last
    // given.
    if (glGetError() == GL_NO_ERROR) {
      glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
      presentFramebuffer();
    }
  });
}

}  // namespace wvideo
