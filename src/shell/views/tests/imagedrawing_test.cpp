// Images from colours, widgets and other images; the button helpers.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include <filesystem>
#include <fstream>

#include "shell/views/imagedrawing.h"
#include "testing/qtwidgets.h"

namespace {

using namespace shell::views;

// Most checks here sample single pixels well inside a flat area, so that smoothing along an edge
// cannot decide the result.
class ImageDrawingTest : public testing_support::QtWidgetsTest {};

// A w x h image of four quadrant colours: red top left, green top right,
// blue bottom left, white bottom right.
QImage ImageQuadrants(int w, int h) {
  // RGB32 carries no alpha channel, which the alpha test relies on when it expects HasAlpha to be
  // false for this image.
  QImage image(w, h, QImage::Format_RGB32);
  QPainter p(&image);
  p.fillRect(0, 0, w / 2, h / 2, Qt::red);
  // The right and lower parts take the remainder, so odd sizes leave no unpainted pixels: a width
  // of 5 splits into 2 and 3.
  p.fillRect(w / 2, 0, w - w / 2, h / 2, Qt::green);
  p.fillRect(0, h / 2, w / 2, h - h / 2, Qt::blue);
  p.fillRect(w / 2, h / 2, w - w / 2, h - h / 2, Qt::white);
  return image;
}

// The build folder's screens/ (the test program lives under the build
// folder, which holds CMakeCache.txt); "" when not found.
std::string ImageScreensDir() {
  std::error_code ec;
  // If the link cannot be read, the error code is set, the loop does not run and the result is the
  // empty string.
  std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
  // Climbs from the program's folder towards the root and stops at the first folder that holds the
  // cache file.
  for (; !ec && !p.empty() && p != p.root_path(); p = p.parent_path())
    if (std::filesystem::exists(p / "CMakeCache.txt")) {
      std::filesystem::create_directories(p / "screens", ec);
      return (p / "screens").string();
    }
  return "";
}

QColor ImagePixel(const QImage& image, int x, int y) { return image.pixelColor(x, y); }

// Compares channel by channel, alpha included, so a transparent pixel does not match an opaque one
// of the same colour. Where full transparency is expected, the tests look at alpha alone.
bool ImageSame(const QColor& a, const QColor& b, int tol = 8) {
  return std::abs(a.red() - b.red()) <= tol && std::abs(a.green() - b.green()) <= tol &&
         std::abs(a.blue() - b.blue()) <= tol && std::abs(a.alpha() - b.alpha()) <= tol;
}

TEST_F(ImageDrawingTest, ColoursAndColourImages) {
  EXPECT_EQ(QColor(0x32, 0x90, 0xF6), RgbByHexString("#3290f6"));
  // Without the leading # and six digits the text is not taken as a colour: the result is black,
  // and fully opaque despite the 0.2.
  EXPECT_EQ(QColor(0, 0, 0, 255), RgbByHexString("fff", 0.2));
  const QImage one = ImageByColor(QColor(1, 2, 3));
  EXPECT_EQ(QSize(1, 1), one.size());
  EXPECT_EQ(1.0, one.devicePixelRatio());
  EXPECT_EQ(QColor(1, 2, 3), ImagePixel(one, 0, 0));
  const QImage half = ImageByColor(QColor(255, 0, 0, 128), QSize(7, 3));
  EXPECT_EQ(QSize(7, 3), half.size());
  EXPECT_TRUE(half.hasAlphaChannel());
  EXPECT_TRUE(ImageSame(QColor(255, 0, 0, 128), ImagePixel(half, 6, 2), 2));
  // One zero side is enough to give a null image.
  EXPECT_TRUE(ImageByColor(Qt::red, QSize(0, 5)).isNull());
}

TEST_F(ImageDrawingTest, ResizeKeepsTheImageForItsOwnSizeOrAnEmptyOne) {
  const QImage image = ImageQuadrants(40, 20);
  const QImage same = ResizeImageWithNewSize(image, QSize(40, 20));
  EXPECT_EQ(image.cacheKey(), same.cacheKey());  // the image itself, not a copy
  const QImage empty;
  EXPECT_TRUE(ResizeImageWithNewSize(empty, QSize(5, 5)).isNull());
  // The sides scale independently: width doubles and height halves, so the red quadrant becomes 40
  // x 5 and still holds (2, 1).
  const QImage big = ResizeImageWithNewSize(image, QSize(80, 10));
  EXPECT_EQ(QSize(80, 10), big.size());
  EXPECT_TRUE(ImageSame(Qt::red, ImagePixel(big, 2, 1)));
  EXPECT_TRUE(ImageSame(Qt::white, ImagePixel(big, 78, 8)));
}

TEST_F(ImageDrawingTest, CircleImageClipsToHalfTheShorterSide) {
  const QImage circle = CircleImageWithOriginalImage(ImageByColor(Qt::red, QSize(40, 20)));
  EXPECT_EQ(QSize(40, 20), circle.size());
  EXPECT_EQ(0, ImagePixel(circle, 0, 0).alpha());    // corner cut
  EXPECT_EQ(0, ImagePixel(circle, 39, 19).alpha());
  // The centre of pixel (1, 1) is 8.5 from the arc's centre (10, 10) on both axes, about 12 away
  // in all, so it falls outside the radius of 10.
  EXPECT_EQ(0, ImagePixel(circle, 1, 1).alpha());    // inside the corner's radius 10
  EXPECT_TRUE(ImageSame(Qt::red, ImagePixel(circle, 20, 10)));
  EXPECT_TRUE(ImageSame(Qt::red, ImagePixel(circle, 10, 1)));  // straight edge past the radius
}

TEST_F(ImageDrawingTest, AlphaBorderMaskAndCorners) {
  const QImage opaque = ImageQuadrants(20, 20);
  EXPECT_FALSE(HasAlpha(opaque));
  const QImage withAlpha = ImageWithAlpha(opaque);
  EXPECT_TRUE(HasAlpha(withAlpha));
  // An image that already has alpha comes back with the same cache key, so no conversion or copy
  // took place.
  EXPECT_EQ(withAlpha.cacheKey(), ImageWithAlpha(withAlpha).cacheKey());

  // A border of 3 on 10 x 8 leaves columns 3 to 6 and rows 3 to 4 white; the pixels below sit on
  // either side of those limits.
  const QImage mask = NewBorderMask(3, QSize(10, 8));
  EXPECT_EQ(QImage::Format_Grayscale8, mask.format());
  EXPECT_EQ(0, qGray(mask.pixel(2, 2)));
  EXPECT_EQ(255, qGray(mask.pixel(3, 3)));
  EXPECT_EQ(255, qGray(mask.pixel(6, 4)));
  EXPECT_EQ(0, qGray(mask.pixel(7, 4)));

  const QImage framed = TransparentBorderImage(opaque, 4);
  // The border is added outside the picture: 20 + 2 * 4 = 28. The picture then covers 4 to 23 on
  // both axes, and its first and last pixels are checked below.
  EXPECT_EQ(QSize(28, 28), framed.size());
  EXPECT_EQ(0, ImagePixel(framed, 3, 10).alpha());
  EXPECT_TRUE(ImageSame(Qt::red, ImagePixel(framed, 4, 4)));
  EXPECT_TRUE(ImageSame(Qt::white, ImagePixel(framed, 23, 23)));

  const QImage rounded = RoundedCornerImage(opaque, 10, 2);
  // Unlike the transparent border above, this one is taken from inside the image, so the size
  // stays 20 x 20.
  EXPECT_EQ(QSize(20, 20), rounded.size());
  EXPECT_EQ(0, ImagePixel(rounded, 1, 10).alpha());  // the border
  EXPECT_EQ(0, ImagePixel(rounded, 2, 2).alpha());   // the corner oval
  EXPECT_TRUE(ImageSame(Qt::red, ImagePixel(rounded, 6, 6)));

  QPainterPath plain, round;
  // An oval width of 0 gives square corners even though the height is 4; only the second path
  // loses the point near its corner.
  AddRoundedRectToPath(plain, QRectF(0, 0, 10, 10), 0, 4);
  AddRoundedRectToPath(round, QRectF(0, 0, 10, 10), 4, 4);
  EXPECT_TRUE(plain.contains(QPointF(0.1, 0.1)));
  EXPECT_FALSE(round.contains(QPointF(0.1, 0.1)));
}

TEST_F(ImageDrawingTest, RadiusAndBorderedRadius) {
  const QImage red = ImageByColor(Qt::red, QSize(20, 20));
  // The canvas is 30 x 24 but the 20 x 20 image is not stretched to it, which is why column 25
  // stays transparent.
  const QImage r = ImageWithRadius(red, 5, 30, 24);
  EXPECT_EQ(QSize(30, 24), r.size());
  EXPECT_EQ(0, ImagePixel(r, 0, 0).alpha());
  EXPECT_TRUE(ImageSame(Qt::red, ImagePixel(r, 10, 10)));
  EXPECT_EQ(0, ImagePixel(r, 25, 10).alpha());  // beyond the drawn image
  const QImage b = ImageWithRadiusBorder(red, 8, 3, Qt::blue);
  // The border widens the canvas on both sides, 20 + 2 * 3 = 26, so row 1 is border and (13, 13)
  // is picture.
  EXPECT_EQ(QSize(26, 26), b.size());
  EXPECT_EQ(0, ImagePixel(b, 0, 0).alpha());
  EXPECT_TRUE(ImageSame(Qt::blue, ImagePixel(b, 13, 1)));
  EXPECT_TRUE(ImageSame(Qt::red, ImagePixel(b, 13, 13)));
}

TEST_F(ImageDrawingTest, ShadowGrowsTheCanvasAndSitsAtItsOffset) {
  const QImage red = ImageByColor(Qt::red, QSize(20, 10));
  // With neither offset nor blur there is nothing to draw, and the very same image is handed back.
  EXPECT_EQ(red.cacheKey(), ImageWithShadow(red, QColor(), QSizeF(0, 0), 0).cacheKey());
  // The canvas grows by the offset, 20 + 5 by 10 + 4. The shadow covers columns 5 to 24 and rows 4
  // to 13, so (24, 0) is touched by neither shadow nor image.
  const QImage s = ImageWithShadow(red, QColor(), QSizeF(5, 4), 0);
  EXPECT_EQ(QSize(25, 14), s.size());
  EXPECT_TRUE(ImageSame(Qt::red, ImagePixel(s, 0, 0)));
  EXPECT_TRUE(ImageSame(Qt::black, ImagePixel(s, 24, 13)));  // black when no colour is given
  EXPECT_EQ(0, ImagePixel(s, 24, 0).alpha());
  // A negative offset moves the image instead: it starts at column 6 and the shadow at 0, so
  // column 25 is the image's last.
  const QImage neg = ImageWithShadow(red, Qt::green, QSizeF(-6, 0), 0);
  EXPECT_EQ(QSize(26, 10), neg.size());
  EXPECT_TRUE(ImageSame(Qt::green, ImagePixel(neg, 0, 5)));
  EXPECT_TRUE(ImageSame(Qt::red, ImagePixel(neg, 25, 5)));
  const QImage blurred = ImageWithShadow(red, Qt::black, QSizeF(0, 0), 3);
  // A blur of 3 adds 3 pixels on every side, giving 20 + 6 by 10 + 6 with the image in the middle.
  EXPECT_EQ(QSize(26, 16), blurred.size());
  EXPECT_TRUE(ImageSame(Qt::red, ImagePixel(blurred, 13, 8)));
  const int edge = ImagePixel(blurred, 1, 8).alpha();  // the blur's fringe left of the image
  EXPECT_GT(edge, 0);
  EXPECT_LT(edge, 255);
}

TEST_F(ImageDrawingTest, MaskFillsTheShapeOnALargerCanvas) {
  QImage shape(10, 10, QImage::Format_ARGB32_Premultiplied);
  shape.fill(Qt::transparent);
  {
    // The inner block ends the painter before the shape is read; an image should not be used as a
    // source while a painter is still active on it.
    QPainter p(&shape);
    p.fillRect(0, 0, 5, 10, Qt::red);
  }
  const QImage m = MaskWithColor(shape, Qt::blue);
  EXPECT_EQ(QSize(20, 20), m.size());
  // The samples fit a shape placed 5 pixels in on its doubled canvas: its filled half covers
  // columns 5 to 9, its clear half 10 to 14. Only the shape's alpha counts, since its red is
  // replaced by blue.
  EXPECT_TRUE(ImageSame(Qt::blue, ImagePixel(m, 5, 5)));
  EXPECT_EQ(0, ImagePixel(m, 12, 10).alpha());  // the shape's transparent half
  EXPECT_EQ(0, ImagePixel(m, 2, 2).alpha());
}

TEST_F(ImageDrawingTest, CropAndThumbnail) {
  const QImage image = ImageQuadrants(40, 20);
  // The quadrants meet at (20, 10), inside this rectangle: crop pixel (0, 0) is source (15, 5) in
  // red and (9, 9) is source (24, 14) in white.
  const QImage crop = CroppedImage(image, QRect(15, 5, 10, 10));
  EXPECT_EQ(QSize(10, 10), crop.size());
  EXPECT_TRUE(ImageSame(Qt::red, ImagePixel(crop, 0, 0)));
  EXPECT_TRUE(ImageSame(Qt::white, ImagePixel(crop, 9, 9)));
  // A rectangle running past the edge is cut to the image, leaving 40 - 35 by 20 - 15; one wholly
  // outside gives a null image.
  EXPECT_EQ(QSize(5, 5), CroppedImage(image, QRect(35, 15, 50, 50)).size());
  EXPECT_TRUE(CroppedImage(image, QRect(50, 50, 5, 5)).isNull());

  // The centre 20 x 20 square is reduced to 10 x 10 and gets a border of 2 all round, hence 14.
  // The wide tolerance allows for blending as the image shrinks.
  const QImage thumb = ThumbnailImage(image, 10, 2, 3, InterpolationQuality::High);
  EXPECT_EQ(QSize(14, 14), thumb.size());
  EXPECT_EQ(0, ImagePixel(thumb, 1, 7).alpha());                 // the transparent border
  EXPECT_TRUE(ImageSame(Qt::red, ImagePixel(thumb, 4, 4), 40));  // the centre square's top left
  EXPECT_TRUE(ImageSame(Qt::white, ImagePixel(thumb, 9, 9), 40));
}

TEST_F(ImageDrawingTest, ContentModesScaleByOneFactorAndAnUnknownModeGivesNoImage) {
  const QImage image = ImageQuadrants(40, 20);
  // Mode 1 takes the smaller of the factors 30 / 40 and 30 / 20, so 0.75 fits the image inside the
  // bounds. Mode 2 takes the larger, 1.5, and covers them, so the result may exceed the requested
  // size.
  EXPECT_EQ(QSize(30, 15), ResizedImageWithContentMode(image, 1, QSize(30, 30), InterpolationQuality::High).size());
  EXPECT_EQ(QSize(60, 30), ResizedImageWithContentMode(image, 2, QSize(30, 30), InterpolationQuality::High).size());
  for (int mode : {0, 3, -1, 100})
    EXPECT_TRUE(ResizedImageWithContentMode(image, mode, QSize(30, 30), InterpolationQuality::High).isNull()) << mode;
}

TEST_F(ImageDrawingTest, RotationTurnsAndMirrors) {
  const QImage image = ImageQuadrants(40, 20);  // red TL, green TR, blue BL, white BR
  EXPECT_TRUE(Rotate(image, 0).isNull());
  EXPECT_TRUE(Rotate(image, 8).isNull());
  // Each row gives the expected size and three corner colours. As the four quadrants differ, three
  // corners are enough to tell every turn and mirroring apart.
  struct Case {
    int orientation;
    QSize size;
    Qt::GlobalColor topLeft, topRight, bottomLeft;
  } cases[] = {
      {1, {40, 20}, Qt::white, Qt::blue, Qt::green},  // down: half a turn
      {2, {20, 40}, Qt::green, Qt::white, Qt::red},   // left: a quarter turn counter-clockwise
      {3, {20, 40}, Qt::blue, Qt::red, Qt::white},    // right: a quarter turn clockwise
      {4, {40, 20}, Qt::green, Qt::red, Qt::white},   // up mirrored
      {5, {40, 20}, Qt::blue, Qt::white, Qt::red},    // down mirrored
      {6, {20, 40}, Qt::red, Qt::blue, Qt::green},    // left mirrored: transposed
      {7, {20, 40}, Qt::white, Qt::green, Qt::blue},  // right mirrored: transposed the other way
  };
  for (const Case& c : cases) {
    const QImage r = Rotate(image, c.orientation);
    // The size is asserted first because the corner samples below are placed from the result's own
    // width and height.
    ASSERT_EQ(c.size, r.size()) << c.orientation;
    const int w = r.width(), h = r.height();
    EXPECT_TRUE(ImageSame(c.topLeft, ImagePixel(r, 2, 2))) << c.orientation;
    EXPECT_TRUE(ImageSame(c.topRight, ImagePixel(r, w - 3, 2))) << c.orientation;
    EXPECT_TRUE(ImageSame(c.bottomLeft, ImagePixel(r, 2, h - 3))) << c.orientation;
  }
  // Resizing an image shown turned draws it upright at the new size.
  const QImage upright = ResizedImage(image, ImageOrientation::Right, QSize(10, 20), InterpolationQuality::High);
  // Turned clockwise the 40 x 20 image is 20 x 40, so 10 x 20 is an even half; blue at the top
  // left matches orientation 3 in the table.
  EXPECT_EQ(QSize(10, 20), upright.size());
  EXPECT_TRUE(ImageSame(Qt::blue, ImagePixel(upright, 1, 1), 40));
}

TEST_F(ImageDrawingTest, ViewSnapshotHasTheViewsSizeAndPixels) {
  QWidget view;
  view.resize(60, 30);
  view.setAutoFillBackground(true);
  QPalette palette = view.palette();
  palette.setColor(QPalette::Window, QColor(0x32, 0x90, 0xF6));
  view.setPalette(palette);
  auto* child = new QWidget(&view);
  child->setGeometry(40, 10, 10, 10);
  child->setAutoFillBackground(true);
  QPalette cp = child->palette();
  cp.setColor(QPalette::Window, Qt::yellow);
  child->setPalette(cp);
  // The view was never shown, so the snapshot has to render it, child included, without relying on
  // a window on screen.
  const QImage shot = ImageByView(&view);
  EXPECT_EQ(QSize(60, 30), shot.size());
  EXPECT_EQ(1.0, shot.devicePixelRatio());
  EXPECT_TRUE(ImageSame(QColor(0x32, 0x90, 0xF6), ImagePixel(shot, 5, 5)));
  EXPECT_TRUE(ImageSame(Qt::yellow, ImagePixel(shot, 45, 15)));
  EXPECT_TRUE(ImageByView(nullptr).isNull());
}

TEST_F(ImageDrawingTest, NamedImagesAndButtonStates) {
  const std::string folder = testing_support::QtWidgetsState::Get().home() + "res/";
  std::filesystem::create_directories(folder + "images");
  ASSERT_TRUE(ImageByColor(Qt::red, QSize(8, 6)).save(QString::fromStdString(folder + "images/btn_n.png")));
  ASSERT_TRUE(ImageByColor(Qt::green, QSize(8, 6)).save(QString::fromStdString(folder + "images/btn_f.png")));
  ASSERT_TRUE(ImageByColor(Qt::blue, QSize(8, 6)).save(QString::fromStdString(folder + "images/btn_d.png")));
  // The folder must be named before the first lookup. The names used below leave out both the
  // images/ folder and the .png ending.
  setenv("KORVANA_RESOURCES", folder.c_str(), 1);

  EXPECT_EQ(QSize(8, 6), NamedImage("btn_n").size());
  // The second name would lead back to a real picture if it were joined to the folder as a path,
  // so its null result shows that such names are refused and not just missing.
  for (const char* bad : {"", "../images/btn_n", "images/btn_n", ".hidden", "missing"})
    EXPECT_TRUE(NamedImage(bad).isNull()) << bad;
  const StretchableImage stretch = ResizableImageWithName("btn_n");
  // The caps are half of the 8 x 6 picture on each side: 4 left and right, 3 top and bottom.
  EXPECT_EQ(QMargins(4, 3, 4, 3), stretch.caps);

  QPushButton button;
  // Asks the icon for the picture of one state and reads its middle pixel, which identifies the
  // file that was used.
  auto colourOf = [&](QIcon::Mode mode) { return button.icon().pixmap(QSize(8, 6), mode).toImage().pixelColor(4, 3); };
  SetButtonImages(&button, "btn_n", "btn_f", "btn_d");
  EXPECT_TRUE(ImageSame(Qt::red, colourOf(QIcon::Normal)));
  EXPECT_TRUE(ImageSame(Qt::green, colourOf(QIcon::Active)));
  EXPECT_TRUE(ImageSame(Qt::blue, colourOf(QIcon::Disabled)));
  // Only the first name: only the normal state changes.
  SetButtonImages(&button, "btn_f", "", "");
  EXPECT_TRUE(ImageSame(Qt::green, colourOf(QIcon::Normal)));
  EXPECT_TRUE(ImageSame(Qt::green, colourOf(QIcon::Active)));
  // Blue shows that the earlier disabled picture was kept; an icon built anew from the green one
  // would have nothing blue in it.
  EXPECT_TRUE(ImageSame(Qt::blue, colourOf(QIcon::Disabled)));
  unsetenv("KORVANA_RESOURCES");
}

TEST_F(ImageDrawingTest, GradientButtonPaintsItsColoursAcross) {
  QWidget host;
  host.resize(240, 80);
  host.setStyleSheet("background: white;");
  auto* button = new QPushButton(&host);
  button->setGeometry(20, 10, 200, 40);
  GradientWithColors(button, {QColor(255, 0, 0), QColor(0, 0, 255)}, QColor(0, 0, 0));
  host.show();
  const QImage shot = testing_support::GrabImage(&host);
  const std::string screens = ImageScreensDir();
  ASSERT_FALSE(screens.empty());
  EXPECT_TRUE(shot.save(QString::fromStdString(screens + "/imagedrawing_gradient_button.png"), "PNG"));
  // The button covers columns 20 to 219 and rows 10 to 49. Both samples are taken 20 pixels in
  // from an end at mid height, clear of the rounded corners, and compare channels instead of exact
  // shades.
  const QColor left = shot.pixelColor(40, 30), right = shot.pixelColor(200, 30);
  EXPECT_GT(left.red(), left.blue()) << testing_support::ColorText(left);
  EXPECT_GT(right.blue(), right.red()) << testing_support::ColorText(right);
  // Corners of half the height: the button's top-left corner shows the host.
  EXPECT_TRUE(testing_support::ColorNear(Qt::white, shot.pixelColor(21, 11), 40))
      << testing_support::ColorText(shot.pixelColor(21, 11));
  // The shadow falls below the button.
  const QColor below = shot.pixelColor(120, 53);
  // Row 53 is four rows below the button's last row on a white host, so a red value under 250 can
  // only come from something darker drawn there.
  EXPECT_LT(below.red(), 250) << testing_support::ColorText(below);
}

}  // namespace
