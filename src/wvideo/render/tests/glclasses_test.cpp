/*
 * Tests the OpenGL ES helper classes against a real context: the program cache, shader compiling
 * and linking, name lookups, the texture size limit and the 4x4 matrix functions. GL work is
 * passed to the context's own queue with a synchronous call, so the lambdas can use the test's
 * local variables and their results are in before the test goes on. The size and matrix tests need
 * no context.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "rendertestutil.h"
#include "wvideo/render/glprogram.h"
#include "wvideo/render/matrix4.h"
#include "wvideo/render/openglescontext.h"

namespace {

using wvideo::GLProgram;
using wvideo::OpenGLESContext;

// The vertex source is shared and the two fragment sources differ, so a cache keyed by the vertex
// source alone would return the same program for both pairs.
const char* kVsh = "attribute vec4 pos; attribute vec2 tc; varying vec2 v; void main(){ gl_Position = pos; v = tc; }";
const char* kFshA = "precision mediump float; varying vec2 v; uniform float k; void main(){ gl_FragColor = vec4(v, k, 1.0); }";
const char* kFshB = "precision mediump float; varying vec2 v; void main(){ gl_FragColor = vec4(v, 0.5, 1.0); }";

TEST(OpenGLESContext, ProgramCacheIsKeyedByBothSourcesAndRunsOnItsOwnQueue) {
  OpenGLESContext ctx;
  ASSERT_TRUE(ctx.context()) << "no OpenGL ES 2.0 context on this machine";
  EXPECT_EQ(ctx.contextQueue().label(), "com.korvana.openGLESContextQueue");
  ctx.runSynchronouslyOnVideoProcessingQueue([&] {
    EXPECT_TRUE(ctx.context()->isCurrent());
    GLProgram* a1 = ctx.programForVertexShaderString(kVsh, kFshA);
    GLProgram* a2 = ctx.programForVertexShaderString(kVsh, kFshA);
    GLProgram* b = ctx.programForVertexShaderString(kVsh, kFshB);
    ASSERT_TRUE(a1);
    EXPECT_EQ(a1, a2);
    EXPECT_NE(a1, b);
    // Attribute positions take effect only at link time, so the cache has to leave linking to the
    // caller.
    EXPECT_FALSE(a1->initialized()) << "handed out unlinked the first time";

    // Attributes take their position; a repeated name changes nothing.
    a1->addAttribute("pos");
    a1->addAttribute("pos");
    a1->addAttribute("tc");
    EXPECT_EQ(a1->attributeIndex("pos"), 0u);
    EXPECT_EQ(a1->attributeIndex("tc"), 1u);
    ASSERT_TRUE(a1->link());
    EXPECT_TRUE(a1->initialized());
    EXPECT_EQ(glGetAttribLocation(a1->program(), "tc"), 1) << "bound before linking";
    // The uniform is used by the fragment shader; the linker may drop an unused one, and its
    // location would then be -1.
    EXPECT_NE(static_cast<GLint>(a1->uniformIndex("k")), -1);

    ctx.setActiveShaderProgram(a1);
    GLint current = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    // Checks both the GL state and the context's own record, which have to agree.
    EXPECT_EQ(static_cast<GLuint>(current), a1->program());
    EXPECT_EQ(ctx.currentShaderProgram(), a1);
  });
  // Work given to the context runs on its queue thread.
  ctx.runSynchronouslyOnVideoProcessingQueue([&] { EXPECT_TRUE(ctx.contextQueue().IsCurrent()); });
  EXPECT_GE(ctx.maximumTextureSizeForThisDevice(), 2048);
  EXPECT_GE(ctx.maximumTextureUnitsForThisDevice(), 6) << "the YUV planes use units 3 to 5";
}

// Each failure must produce its own log line, and a constructor that failed must still leave an
// object on which link() can be called and returns false.
TEST(GLProgram, CompileFailuresAreLoggedAndLeaveAProgramThatCannotLink) {
  rendertest::LogCapture log;
  OpenGLESContext ctx;
  ASSERT_TRUE(ctx.context());
  ctx.runSynchronouslyOnVideoProcessingQueue([&] {
    GLProgram p(kVsh, "void main() { this is not GLSL; }");
    EXPECT_EQ(log.Count("Failed to compile fragment shader"), 1);
    EXPECT_EQ(log.Count("Failed to compile vertex shader"), 0);
    EXPECT_EQ(log.Count("Shader compile log:"), 1);
    EXPECT_TRUE(p.fragmentShaderLog().has_value());
    EXPECT_FALSE(p.vertexShaderLog().has_value());
    EXPECT_FALSE(p.link());
    EXPECT_FALSE(p.initialized());

    // A source that is not UTF-8 is not even compiled.
    GLProgram q(std::string("void main(){}\xff\xfe"), kFshB);
    EXPECT_EQ(log.Count("Failed to load vertex shader"), 1);
    EXPECT_FALSE(q.link());
  });
}

TEST(GLShader, LocationsByNameAndAllBitsForUnknownNames) {
  OpenGLESContext ctx;
  ASSERT_TRUE(ctx.context());
  ctx.runSynchronouslyOnVideoProcessingQueue([&] {
    // Positions 3 and 5 are ones a linker would hardly choose for two attributes, so finding tc at
    // 5 shows that the requested binding was applied.
    auto s = wvideo::GLShader::initWithText(kVsh, kFshA, {{"pos", 3}, {"tc", 5}}, {{"k", 0}});
    ASSERT_TRUE(s);
    EXPECT_EQ(s->getAttribute("tc"), 5u);
    EXPECT_EQ(glGetAttribLocation(s->program(), "tc"), 5);
    EXPECT_EQ(static_cast<GLint>(s->getUniform("k")), glGetUniformLocation(s->program(), "k"));
    // GL reports an unknown name as -1, which is all bits set in the unsigned result.
    EXPECT_EQ(s->getUniform("missing"), 0xFFFFFFFFu);
    EXPECT_EQ(s->getAttribute("missing"), 0xFFFFFFFFu);
    EXPECT_TRUE(wvideo::GLShader::validateProgram(s->program()));
    EXPECT_FALSE(wvideo::GLShader::initWithText(kVsh, "broken", {}, {}));
  });
}

// The longer side is brought down to 4096 and the other by the same factor: 100x5000 is scaled by
// 4096 / 5000 = 0.8192 to 81.92x4096. Sizes at or under the limit must come back unchanged.
TEST(OpenGLESContext, SizeThatFitsWithinATexture) {
  struct Case {
    double w, h, ew, eh;
  } cases[] = {
      {8192, 2048, 4096, 1024}, {2048, 8192, 1024, 4096}, {4095, 4095, 4095, 4095},
      {4096, 4096, 4096, 4096}, {4096, 100, 4096, 100},   {100, 5000, 81.92, 4096},
  };
  for (const auto& c : cases) {
    auto s = OpenGLESContext::sizeThatFitsWithinATexture({c.w, c.h}, 4096);
    EXPECT_DOUBLE_EQ(s.width, c.ew) << c.w << "x" << c.h;
    EXPECT_DOUBLE_EQ(s.height, c.eh) << c.w << "x" << c.h;
  }
}

TEST(Matrix4, ProjectionRotationAndProduct) {
  wvideo::Matrix4 p, r, out;
  wvideo::mat4Projection(&p, -1, 1, 1, -1, -1, 1);
  const float expected[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, -1, 0, 0, 0, 1};
  for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(p.m[i], expected[i]) << i;
  // A rotation by zero is the identity, so the product must equal the projection.
  wvideo::mat4RotationZ(&r, 0);
  wvideo::mat4Multiply(&out, &r, &p);
  for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(out.m[i], p.m[i]) << "identity first gives the second";

  // A quarter turn: m[1] = -sin, m[4] = sin; its product with itself is a
  // half turn; out may alias an operand.
  wvideo::mat4RotationZ(&r, static_cast<float>(M_PI / 2));
  EXPECT_NEAR(r.m[1], -1, 1e-6);
  EXPECT_NEAR(r.m[4], 1, 1e-6);
  wvideo::mat4Multiply(&r, &r, &r);
  EXPECT_NEAR(r.m[0], -1, 1e-6);
  EXPECT_NEAR(r.m[5], -1, 1e-6);
  EXPECT_NEAR(r.m[1], 0, 1e-6);

  // Row-by-column products of two general matrices.
  wvideo::Matrix4 a, b;
  // a holds 1 to 16 and b holds 16 down to 1, so swapped operands show up: a times b starts with
  // 80, b times a with 386.
  for (int i = 0; i < 16; ++i) {
    a.m[i] = static_cast<float>(i + 1);
    b.m[i] = static_cast<float>(16 - i);
  }
  wvideo::mat4Multiply(&out, &a, &b);
  EXPECT_FLOAT_EQ(out.m[0], 1 * 16 + 2 * 12 + 3 * 8 + 4 * 4);
  // Index 7 is row 1, column 3: the second row of a, 5 6 7 8, times the last column of b, 13 9 5
  // 1, which is 162.
  EXPECT_FLOAT_EQ(out.m[7], 5 * 13 + 6 * 9 + 7 * 5 + 8 * 1);
}

}  // namespace
