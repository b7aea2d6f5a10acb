/*
 * Checks the picture files written for views: their exact bytes, the refusal of damaged ones, and
 * which of a layer's pictures reach the disk. Picture makes pixels that encode their own position
 * and a seed, so one pixel read back tells both which picture was written and whether its rows are
 * the right way up. The layer tests switch dumping on and off through an environment variable.
 */
#include "platform/video/viewdump.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/video/nativeview.h"
#include "platform/video/windowsystem.h"
#include "testing/temphome.h"

namespace {

using namespace platform::video;

// A picture whose pixel (x, y) has R = x, G = y, B = x + y + seed.
std::vector<uint8_t> Picture(int w, int h, int seed) {
  std::vector<uint8_t> p(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* q = p.data() + (static_cast<size_t>(y) * w + x) * 4;
      q[0] = static_cast<uint8_t>(x), q[1] = static_cast<uint8_t>(y), q[2] = static_cast<uint8_t>(x + y + seed);
      q[3] = 255;
    }
  return p;
}

// Bottom row first, as GL reads pictures back.
std::vector<uint8_t> BottomUp(const std::vector<uint8_t>& topDown, int w, int h) {
  std::vector<uint8_t> out(topDown.size());
  size_t row = static_cast<size_t>(w) * 4;
  // Output row y comes from input row h - 1 - y; with h = 4, row 0 is taken from row 3.
  for (int y = 0; y < h; ++y) std::copy_n(topDown.data() + row * (h - 1 - y), row, out.data() + row * y);
  return out;
}

TEST(ViewDumpFile, WrittenBytesMatchTheFormatAndReadBackAsBgra) {
  testing_support::TempHome home;
  const std::string path = home.path() + "v.ppm";
  auto pic = Picture(3, 2, 5);
  std::vector<uint8_t> row;
  ASSERT_TRUE(WriteViewDump(path, pic.data(), 3, 2, &row));
  // Header, then R, G, B per pixel, top row first.
  std::string want = "P6\n3 2\n255\n";
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) want += {static_cast<char>(x), static_cast<char>(y), static_cast<char>(x + y + 5)};
  EXPECT_EQ(testing_support::ReadFile(path), want);
  std::vector<uint8_t> bgra;
  int w = 0, h = 0;
  ASSERT_TRUE(ReadViewDump(path, &bgra, &w, &h));
  EXPECT_EQ(w, 3);
  EXPECT_EQ(h, 2);
  // Pixel (1, 1) of a picture 3 wide has index 1 * 3 + 1 = 4, at four bytes each.
  EXPECT_EQ(bgra[4 * 4 + 0], 1 + 1 + 5);  // pixel (1, 1): B
  EXPECT_EQ(bgra[4 * 4 + 2], 1);          // R
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The exact mode is expected whatever the umask of the test run.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(ViewDumpFile, MalformedFilesAreRefused) {
  testing_support::TempHome home;
  const std::string path = home.path() + "bad.ppm";
  // The cases fail at different checks: no header to parse, wrong magic, 3 of 6 pixel bytes, wrong
  // maximum, negative width, and sides above the limit of 16384, which is refused before any
  // buffer is sized.
  const std::string cases[] = {
      "",
      "P3\n1 1\n255\n\x01\x02\x03",                // text PPM
      "P6\n2 1\n255\n\x01\x02\x03",                // cut short
      "P6\n1 1\n65535\n\x01\x02\x03\x04\x05\x06",  // 16-bit
      "P6\n-1 1\n255\n\x01\x02\x03",
      "P6\n99999 99999\n255\n",
  };
  for (const std::string& c : cases) {
    ASSERT_TRUE(testing_support::WriteFile(path, c));
    std::vector<uint8_t> bgra;
    int w = 0, h = 0;
    EXPECT_FALSE(ReadViewDump(path, &bgra, &w, &h)) << c;
  }
  std::vector<uint8_t> bgra;
  int w = 0, h = 0;
  EXPECT_FALSE(ReadViewDump(home.path() + "missing.ppm", &bgra, &w, &h));
}

TEST(ViewDumpLayer, FirstEveryThirtiethAndLastPictureAreWritten) {
  testing_support::TempHome home;
  const std::string folder = home.path() + "dump";
  ASSERT_EQ(setenv("KORVANA_VIEW_DUMP", folder.c_str(), 1), 0);
  // Clears the variable even when an ASSERT leaves the test early, so later tests do not start
  // dumping.
  struct Unset {
    ~Unset() { unsetenv("KORVANA_VIEW_DUMP"); }
  } unset;
  auto ws = WindowSystem::Headless();
  const int w = 8, h = 4;
  std::string file;
  // Gives the seed of the picture in the file, -1 if it cannot be read and -2 if the first pixel's
  // red is wrong. An upside-down file would show up as well: its first pixel would have B = seed +
  // 3.
  auto seedInFile = [&]() -> int {
    std::vector<uint8_t> bgra;
    int fw = 0, fh = 0;
    if (!ReadViewDump(file, &bgra, &fw, &fh)) return -1;
    return (bgra[2 + 0] == 0) ? bgra[0] : -2;  // pixel (0, 0): R = 0, B = seed
  };
  {
    auto view = NativeView::Create({0, 0, w, h}, ws);
    view->layer().StorageAllocated(w, h);
    for (int i = 1; i <= 40; ++i) {
      // Present takes rows in GL order, bottom first, while the file must have the top row first.
      auto pic = BottomUp(Picture(w, h, i), w, h);
      view->layer().Present(pic.data(), w, h);
      if (i == 1) {
        // Found by its number: the process's views count from 1.
        std::string dir = folder + "/view-" + std::to_string(getpid()) + "-";
        // Earlier tests may have used up some numbers, so the first 99 are tried.
        for (int n = 1; n < 100 && file.empty(); ++n)
          if (testing_support::PathExists(dir + std::to_string(n) + ".ppm")) file = dir + std::to_string(n) + ".ppm";
        ASSERT_FALSE(file.empty());
      }
      // Pictures 1 and 31 are written as they come. Those in between, and 32 to 40, leave the file
      // as it was.
      int expected = i < 31 ? 1 : 31;
      ASSERT_EQ(seedInFile(), expected) << "after picture " << i;
    }
  }
  EXPECT_EQ(seedInFile(), 40) << "the last picture is written when the view goes";
}

TEST(ViewDumpLayer, WithoutTheVariableNothingIsWritten) {
  testing_support::TempHome home;
  unsetenv("KORVANA_VIEW_DUMP");
  EXPECT_EQ(ViewDumpFolder(), "");
  // With no folder set, the function returns before it creates a directory or takes a number.
  EXPECT_EQ(NextViewDumpPath(), "");
}

}  // namespace
