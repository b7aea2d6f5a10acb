// Layout of the shared screen inside the GL view's drawable.
#include "vncvideorenderios.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using vncview::ViewRect;
using vncview::ios::ComputeLayout;
using vncview::ios::Layout;

struct LayoutCase {
  const char* name;
  int W, H, inW, inH;
  ViewRect dstIn;
  ViewRect dst, visible, src;
};

TEST(VncVideoRenderLayout, Table) {
  const std::vector<LayoutCase> cases = {
      // Fit 0.8: the picture fills the width and is centred vertically.
      {"1280x800 in 1024x768", 1024, 768, 1280, 800, {0, 0, 1024, 768},
       {0, 64, 1024, 704}, {0, 64, 1024, 704}, {0, 0, 1280, 800}},
      // Zoomed by the app: only the top-left part is visible.
      {"zoomed 1.6", 1024, 768, 1280, 800, {0, 0, 2048, 1280},
       {0, 0, 2048, 1280}, {0, 0, 1024, 768}, {0, 0, 640, 480}},
      // Entirely right of the drawable: the whole drawable instead.
      {"right of the drawable", 1024, 768, 1280, 800, {1024, 0, 2000, 768},
       {0, 64, 1024, 704}, {0, 64, 1024, 704}, {0, 0, 1280, 800}},
      {"below the drawable", 1024, 768, 1280, 800, {0, 768, 1024, 900},
       {0, 64, 1024, 704}, {0, 64, 1024, 704}, {0, 0, 1280, 800}},
      {"empty rectangle", 1024, 768, 1280, 800, {0, 0, 0, 0},
       {0, 64, 1024, 704}, {0, 64, 1024, 704}, {0, 0, 1280, 800}},
      // A small picture in a whole drawable is enlarged to fit.
      {"enlarged", 800, 600, 400, 200, {0, 0, 800, 600},
       {0, 100, 800, 500}, {0, 100, 800, 500}, {0, 0, 400, 200}},
      // A smaller rectangle never shrinks the picture below the fit.
      {"small rectangle", 800, 600, 400, 200, {100, 100, 300, 200},
       {0, 50, 400, 250}, {0, 50, 400, 250}, {0, 0, 400, 200}},
      // Half off the left edge.
      {"off the left", 1000, 1000, 1000, 1000, {-500, 0, 500, 1000},
       {-500, 0, 500, 1000}, {0, 0, 500, 1000}, {500, 0, 1000, 1000}},
      {"1:1", 64, 48, 64, 48, {0, 0, 64, 48}, {0, 0, 64, 48}, {0, 0, 64, 48}, {0, 0, 64, 48}},
  };
  for (const auto& c : cases) {
    Layout l;
    ASSERT_TRUE(ComputeLayout(c.W, c.H, c.inW, c.inH, c.dstIn, &l)) << c.name;
    EXPECT_EQ(l.dst, c.dst) << c.name;
    EXPECT_EQ(l.visible, c.visible) << c.name;
    EXPECT_EQ(l.src, c.src) << c.name;
  }
}

TEST(VncVideoRenderLayout, SizesBelowOneAreRefused) {
  Layout l;
  EXPECT_FALSE(ComputeLayout(0, 768, 1280, 800, ViewRect{}, &l));
  EXPECT_FALSE(ComputeLayout(1024, 768, 0, 800, ViewRect{}, &l));
  // A huge rectangle does not overflow.
  ASSERT_TRUE(ComputeLayout(1024, 768, 3, 3, ViewRect{0, 0, 2000000000, 2000000000}, &l));
  EXPECT_EQ(l.visible, (ViewRect{0, 0, 1024, 768}));
}

}  // namespace
