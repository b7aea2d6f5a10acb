// Shrinking pictures of the whiteboard cache: the size rules (received
// pictures under the screen limit, picked photos), real JPEG and PNG files of
// known sizes rewritten at the expected size with their content kept, and
// damaged or hostile files refused with a reason and left as they were.
#include <gtest/gtest.h>

#include <png.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "services/pictureshrink.h"
#include "testing/temphome.h"

namespace {

using services::PictureSize;
using services::RgbPicture;

// Left half red, right half blue; the top eighth of rows transparent in PNG.
RgbPicture PictureshrinkHalves(int w, int h) {
  RgbPicture p;
  p.width = w;
  p.height = h;
  // Three bytes a pixel, rows without padding. The cast comes first so that the product is worked
  // out in size_t and not in int.
  p.pixels.resize(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* px = &p.pixels[(static_cast<size_t>(y) * w + x) * 3];
      px[0] = x < w / 2 ? 230 : 10;
      px[1] = 20;
      px[2] = x < w / 2 ? 10 : 230;
    }
  return p;
}

std::string PictureshrinkJpeg(int w, int h) {
  std::string out, why;
  EXPECT_TRUE(services::EncodeJpeg(PictureshrinkHalves(w, h), 90, &out, &why)) << why;
  return out;
}

// An RGBA PNG written by libpng.
std::string PictureshrinkPng(int w, int h) {
  const RgbPicture rgb = PictureshrinkHalves(w, h);
  std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) {
    std::memcpy(&rgba[i * 4], &rgb.pixels[i * 3], 3);
    // h / 8 is a whole number of rows: 300 rows give 37, so the first 900 * 37 = 33300 pixels get
    // alpha 0. Their red and blue stay in the file, so a reader that ignores alpha would show
    // them.
    rgba[i * 4 + 3] = i < static_cast<size_t>(w) * (h / 8) ? 0 : 255;
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = w;
  image.height = h;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // The first call has no buffer and only fills in the size needed; the second writes into a
  // string of that size, which is then cut to what was really written.
  EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr));
  std::string out(size, '\0');
  EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr));
  out.resize(size);
  return out;
}

uint32_t PictureshrinkCrc(const std::string& bytes) {
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    c ^= b;
    // One bit at a time: 0u - (c & 1u) is all ones when the low bit is set and 0 otherwise, so the
    // polynomial is applied only for a set bit.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return c ^ 0xFFFFFFFFu;
}

std::string PictureshrinkBigEndian(uint32_t v) {
  return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
}

// A PNG signature and a well-formed header chunk claiming w x h, nothing
// after it: written byte by byte.
std::string PictureshrinkPngHeaderOnly(uint32_t w, uint32_t h) {
  // The length 5 is given because the literal contains zero bytes, at which a plain string would
  // end. The chunk's length of 13 counts the two sizes and these five bytes (4 + 4 + 5) but not
  // the type, whereas the checksum covers the type too.
  const std::string body = std::string("IHDR") + PictureshrinkBigEndian(w) + PictureshrinkBigEndian(h) +
                           std::string("\x08\x02\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + PictureshrinkBigEndian(13) + body +
         PictureshrinkBigEndian(PictureshrinkCrc(body));
}

TEST(PictureShrinkSizes, ReceivedPicturesUnderTheScreenLimit) {
  struct Case {
    int w, h, limit;
    std::optional<PictureSize> want;
  } cases[] = {
      {4000, 3000, 2208, PictureSize{2208, 1656}},
      {3000, 4000, 2208, PictureSize{1656, 2208}},
      {1200, 3000, 2208, PictureSize{883, 2208}},
      {2000, 2000, 2208, std::nullopt},
      {4000, 4000, 2208, std::nullopt},  // square: never shrunk
      {2208, 1000, 2208, std::nullopt},  // not above the limit
      {0, 100, 2208, std::nullopt},
  };
  // The longer side becomes the limit and the other follows, rounded down: 1200 * 2208 / 3000 =
  // 883.2 gives 883.
  for (const auto& c : cases)
    EXPECT_EQ(services::ReceivedPictureSize(c.w, c.h, c.limit), c.want) << c.w << "x" << c.h << " " << c.limit;
  // The longer side times the third argument: 1920 * 2 would be 3840, so the last but one case
  // lands on the cap.
  EXPECT_EQ(services::ScreenPixelLimit(1242, 2208, 1), 2208);
  EXPECT_EQ(services::ScreenPixelLimit(1920, 1080, 1), 1920);
  EXPECT_EQ(services::ScreenPixelLimit(1920, 1080, 2), 3000);  // the cap
  EXPECT_EQ(services::ScreenPixelLimit(0, 0, 1), 0);
}

TEST(PictureShrinkSizes, PickedPhotos) {
  // An upright photo gets the width 640, the others the height 1136, with the other side rounded
  // down: 4032 * 640 / 3024 = 853.3 gives 853, and 4032 * 1136 / 3024 = 1514.7 gives 1514. The
  // square one is made larger.
  EXPECT_EQ(services::PhotoSize(3024, 4032), (PictureSize{640, 853}));
  EXPECT_EQ(services::PhotoSize(4032, 3024), (PictureSize{1514, 1136}));
  EXPECT_EQ(services::PhotoSize(1000, 1000), (PictureSize{1136, 1136}));
  EXPECT_EQ(services::PhotoSize(8000, 1000), (PictureSize{9088, 1136}));  // the long side is not limited
  EXPECT_EQ(services::PhotoSize(0, 1000), (PictureSize{0, 0}));
}

class PictureShrinkFileTest : public ::testing::Test {
 protected:
  std::string Put(const std::string& name, const std::string& bytes) {
    // The name is joined on directly, so this relies on the home path ending in a separator.
    const std::string path = home_.path() + name;
    EXPECT_TRUE(testing_support::WriteFile(path, bytes));
    return path;
  }
  testing_support::TempHome home_;
};

TEST_F(PictureShrinkFileTest, LargePicturesAreRewrittenAsJpegOfTheExpectedSize) {
  struct Case {
    const char* name;
    std::string bytes;
    int limit;
    PictureSize want;
  } cases[] = {
      {"landscape.jpg", PictureshrinkJpeg(4000, 3000), 2208, {2208, 1656}},
      {"portrait.jpg", PictureshrinkJpeg(600, 1500), 1000, {400, 1000}},
      {"transparent.png", PictureshrinkPng(900, 300), 600, {600, 200}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Put(c.name, c.bytes);
    std::string why;
    ASSERT_EQ(services::ShrinkPictureFile(path, c.limit, &why), services::ShrinkResult::kShrunk) << why;
    const std::string written = testing_support::ReadFile(path);
    ASSERT_GE(written.size(), 3u);
    EXPECT_EQ(static_cast<unsigned char>(written[0]), 0xFF);  // JPEG now, whatever the name
    RgbPicture back;
    ASSERT_TRUE(services::DecodePicture(written, &back, &why)) << why;
    EXPECT_EQ(back.width, c.want.width);
    EXPECT_EQ(back.height, c.want.height);
    // The halves are still where they were.
    const int y = back.height - 5;
    // Sampled five pixels in from each side and near the bottom, away from the rows that were
    // transparent in the PNG. JPEG does not keep exact values, hence bounds of 180 and 60 for the
    // 230 and 10 drawn.
    const uint8_t* left = &back.pixels[(static_cast<size_t>(y) * back.width + 5) * 3];
    const uint8_t* right = &back.pixels[(static_cast<size_t>(y) * back.width + back.width - 6) * 3];
    EXPECT_GT(left[0], 180);
    EXPECT_LT(left[2], 60);
    EXPECT_LT(right[0], 60);
    EXPECT_GT(right[2], 180);
    // Nothing is left beside it.
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(home_.path())) files += e.path().filename() == c.name;
    EXPECT_EQ(files, 1);
  }
  // Transparent rows lie on black.
  RgbPicture back;
  std::string why;
  ASSERT_TRUE(services::LoadPictureFile(home_.path() + "transparent.png", &back, &why));
  // Shrunk from 300 rows to 200, the 37 transparent rows become about 24, so row 5 lies among
  // them. The red stored there was 230; a value under 40 shows that alpha was applied.
  EXPECT_LT(back.pixels[(5 * back.width + 5) * 3], 40);
}

TEST_F(PictureShrinkFileTest, SmallAndSquarePicturesStayAsTheyAre) {
  // The square's 800 is over the limit of 400, so it is its shape that keeps it; the other picture
  // is simply small enough.
  for (const auto& [name, bytes] : {std::pair<std::string, std::string>{"square.jpg", PictureshrinkJpeg(800, 800)},
                                    {"small.png", PictureshrinkPng(300, 200)}}) {
    const std::string path = Put(name, bytes);
    std::string why;
    EXPECT_EQ(services::ShrinkPictureFile(path, 400, &why), services::ShrinkResult::kUnchanged) << name;
    EXPECT_TRUE(testing_support::ReadFile(path) == bytes) << name;
  }
}

TEST_F(PictureShrinkFileTest, BadFilesAreRefusedWithAReasonAndLeftAlone) {
  // Both sources are 800 wide against a limit of 100, so a whole file would be shrunk and only the
  // damage can explain a refusal.
  const std::string png = PictureshrinkPng(800, 200);
  const std::string jpeg = PictureshrinkJpeg(800, 200);
  std::string noise(5000, '\0');
  // A fixed formula gives the same bytes on every run; they begin 13, 252, which starts neither a
  // JPEG nor a PNG.
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 7919 + 13) & 0xFF);
  // Signature and header chunk take 33 bytes, so the cut at 40 falls inside the next chunk. The
  // huge case claims 100000 * 100000 pixels, 30 GB as RGB, from just those 33 bytes.
  const std::pair<const char*, std::string> cases[] = {
      {"empty.jpg", ""},
      {"noise.jpg", noise},
      {"truncated.png", png.substr(0, png.size() / 2)},
      {"header.png", png.substr(0, 40)},
      {"huge.png", PictureshrinkPngHeaderOnly(100000, 100000)},
      {"jpegstart.jpg", jpeg.substr(0, 20)},
      {"zerowidth.png", PictureshrinkPngHeaderOnly(0, 10)},
  };
  for (const auto& [name, bytes] : cases) {
    const std::string path = Put(name, bytes);
    std::string why;
    EXPECT_EQ(services::ShrinkPictureFile(path, 100, &why), services::ShrinkResult::kFailed) << name;
    EXPECT_FALSE(why.empty()) << name;
    EXPECT_TRUE(testing_support::ReadFile(path) == bytes) << name;
  }
  std::string why;
  EXPECT_EQ(services::ShrinkPictureFile(home_.path() + "missing.jpg", 100, &why), services::ShrinkResult::kFailed);
  EXPECT_FALSE(why.empty());
}

}  // namespace
