// The bundled pictures the shared views use: the back button's arrow and
// the drop-down rows' delete button come from resources/images, not from
// the drawings kept for an installation without them.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QTest>
#include <QWidget>

#include <string>

#include "platform/resources.h"
#include "shell/views/dropdownlists.h"
#include "shell/views/viewhelpers.h"
#include "viewstest_support.h"

namespace {

using namespace shell::views;

QImage ViewsBundledPng(const char* name) {
  QImage img(QString::fromStdString(platform::ResourcesFolder() + "images/" + name + ".png"), "PNG");
  return img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

class ViewsBundledImagesTest : public shell_views_test::ViewsWidgetTest {};

TEST_F(ViewsBundledImagesTest, BackArrowIsTheBundledPicture) {
  const QImage png = ViewsBundledPng("BackArrow");
  ASSERT_FALSE(png.isNull());
  EXPECT_EQ(png.size(), QSize(12, 21));
  EXPECT_FALSE(ImageNamed("BackArrow").isNull());

  QWidget bar;
  bar.resize(375, 44);
  bar.setStyleSheet("background: #3290f6");
  QAbstractButton* back = createBackBtnWithTitle("back", [] {}, &bar);
  QLabel* arrow = back->findChild<QLabel*>("BackArrow");
  ASSERT_NE(arrow, nullptr);
  // The label shows exactly the file's pixels.
  const QImage shown = arrow->pixmap().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
  EXPECT_EQ(shown, png);
  EXPECT_EQ(arrow->size(), QSize(12, 21));
  bar.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
  const QImage img = shell_views_test::SaveScreen(&bar, "backarrow_png");
  // On the blue bar: the chevron's stroke is white where the file is opaque
  // white, the bar's blue where it is transparent.
  const QPoint at = arrow->mapTo(&bar, QPoint(0, 0));
  const int sx = img.width() / bar.width();
  struct Sample {
    int x, y;
    QColor expect;
  } samples[] = {{6, 6, QColor("#ffffff")}, {3, 10, QColor("#ffffff")}, {11, 10, QColor("#3290f6")}, {0, 0, QColor("#3290f6")}};
  for (const Sample& s : samples)
    EXPECT_TRUE(shell_views_test::Near(img.pixelColor((at.x() + s.x) * sx, (at.y() + s.y) * sx), s.expect))
        << s.x << "," << s.y << " " << img.pixelColor((at.x() + s.x) * sx, (at.y() + s.y) * sx).name().toStdString();
}

TEST_F(ViewsBundledImagesTest, DeleteButtonDrawsTheBundledPicture) {
  const QImage png = ViewsBundledPng("deleteServer");
  ASSERT_FALSE(png.isNull());
  EXPECT_EQ(png.size(), QSize(18, 18));
  QWidget holder;
  holder.setStyleSheet("background: #ffffff");
  holder.setAutoFillBackground(true);
  holder.resize(36, 36);
  auto* button = new DropDownDeleteButton(&holder);
  holder.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&holder));
  const QImage img = shell_views_test::SaveScreen(button, "deleteserver_png");
  // The picture sits centred: (36 - 18) / 2 = 9 from each side. Its
  // circle's grey is the file's own (the drawn stand-in is lighter), the
  // cross white, the corners the background.
  const int sx = img.width() / button->width();
  struct Sample {
    int x, y;
  } samples[] = {{9, 3}, {3, 9}, {9, 9}, {5, 5}, {0, 0}, {14, 14}};
  for (const Sample& s : samples) {
    QColor file = png.pixelColor(s.x, s.y);
    QColor expect = shell_views_test::Over(file, file.alphaF(), QColor("#ffffff"));
    QColor got = img.pixelColor((9 + s.x) * sx, (9 + s.y) * sx);
    EXPECT_TRUE(shell_views_test::Near(got, expect)) << s.x << "," << s.y << " got " << got.name().toStdString()
                                                     << " file " << expect.name().toStdString();
  }
  EXPECT_TRUE(shell_views_test::Near(png.pixelColor(9, 3), QColor("#b4b9be")));
}

}  // namespace
