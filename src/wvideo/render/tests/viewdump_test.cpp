// The view dump end to end: a GL view draws the pattern camera's picture and
// the file named after the view holds it, readable by the pattern check.
#include "platform/video/viewdump.h"

#include <dirent.h>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <libyuv.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/camera/testpattern.h"
#include "platform/video/windowsystem.h"
#include "rendertestutil.h"
#include "testing/temphome.h"
#include "servers/videopattern/videopattern.h"
#include "wvideo/render/glvideorender.h"

namespace {

using platform::video::NativeView;
using platform::video::WindowSystem;
using wvideo::GLVideoRender;

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.' || (std::string(e->d_name) != "." && std::string(e->d_name) != ".."))
        names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

// The pattern of a seed as an RGB 5-6-5 picture.
std::vector<uint8_t> Pattern565(uint32_t seed, int w, int h) {
  std::vector<uint8_t> bgra(static_cast<size_t>(w) * h * 4);
  EXPECT_TRUE(platform::camera::RenderTestPattern(seed, 0, bgra.data(), w, h, w * 4));
  std::vector<uint8_t> rgb565(static_cast<size_t>(w) * h * 2);
  libyuv::ARGBToRGB565(bgra.data(), w * 4, rgb565.data(), w * 2, w, h);
  return rgb565;
}

servers::videopattern::PatternCheckResult CheckFile(const std::string& path, uint32_t seed) {
  std::vector<uint8_t> bgra;
  int w = 0, h = 0;
  if (!platform::video::ReadViewDump(path, &bgra, &w, &h)) return {false, 0, "unreadable dump " + path};
  return servers::videopattern::CheckTestPattern(seed, bgra.data(), w, h, w * 4);
}

TEST(ViewDump, TheFileHoldsTheLastPictureDrawnAndIsWrittenOnlyNowAndThen) {
  testing_support::TempHome home;
  const std::string folder = home.path() + "dump";
  ASSERT_EQ(setenv("KORVANA_VIEW_DUMP", folder.c_str(), 1), 0);
  struct Unset {
    ~Unset() { unsetenv("KORVANA_VIEW_DUMP"); }
  } unset;
  rendertest::LogCapture log;
  auto ws = WindowSystem::Headless();
  auto tile = NativeView::Create({0, 0, 320, 240}, ws);
  std::string path;
  {
    auto view = GLVideoRender::initWithParentView(tile, true);
    ASSERT_TRUE(view);
    view->setParentView(tile);
    // The tile itself never shows a picture, so only the view's file comes.
    auto first = Pattern565(7, 320, 240);
    view->render(first.data(), {320, 240}, static_cast<int32_t>(first.size()));
    auto files = FilesIn(folder);
    ASSERT_EQ(files.size(), 1u) << "one file for the view";
    path = folder + "/" + files[0];
    EXPECT_EQ(files[0].rfind("view-" + std::to_string(getpid()) + "-", 0), 0u) << files[0];
    auto r = CheckFile(path, 7);
    EXPECT_TRUE(r.pass) << r.reason << " psnr " << r.psnr;

    // The next pictures are not written each time...
    auto second = Pattern565(11, 320, 240);
    for (int i = 0; i < 5; ++i) view->render(second.data(), {320, 240}, static_cast<int32_t>(second.size()));
    EXPECT_TRUE(CheckFile(path, 7).pass) << "rewritten before its time";
    view->removeFromSuperview();
  }
  // ...but the last one is when the view goes.
  auto r = CheckFile(path, 11);
  EXPECT_TRUE(r.pass) << r.reason << " psnr " << r.psnr;
  EXPECT_FALSE(CheckFile(path, 7).pass);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(FilesIn(folder).size(), 1u) << "no temporary file left";
}

}  // namespace
