/*
 * Tests the popup sheet from its data up to its closing. The fixture draws its own icons into a
 * temporary folder, points KORVANA_RESOURCES there and opens a white 375 by 667 window, so
 * geometry and pixel checks have known inputs. MakeSheet builds a parentless sheet from two item
 * models and a cancel cell; a test then places it by hand or hands it to PopoverAnimation, which
 * puts it over a mask. From there a click or Esc runs the cancel callback and later deletes the
 * sheet, which the tests follow through a QPointer.
 */
#include "shell/views/popsheet.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>

#include "shell/views/viewhelpers.h"
#include "viewstest_support.h"

namespace {

using namespace shell::views;
using shell_views_test::Near;
using shell_views_test::SaveScreen;

// Missing keys must give empty strings and false, as the "Leave" row shows. The second row passes
// isSelected as the string "0", which has to count as false although the string is not empty.
TEST(ViewsPopSheetModel, FromDictionaries) {
  struct Row {
    QVariantMap dict;
    QString img, title;
    bool selected;
    std::string selector;
  } rows[] = {
      {{{"imgName", "meeting_mic"}, {"title", "Mute"}, {"isSelected", true}, {"selector", "muteAction"}},
       "meeting_mic", "Mute", true, "muteAction"},
      {{{"imgName", "share"}, {"title", "Share"}, {"isSelected", "0"}}, "share", "Share", false, ""},
      {{{"title", "Leave"}}, "", "Leave", false, ""},
  };
  for (const Row& r : rows) {
    PopSheetItemModel m(r.dict);
    EXPECT_EQ(m.imgName, r.img);
    EXPECT_EQ(m.title, r.title);
    EXPECT_EQ(m.isSelected, r.selected);
    EXPECT_EQ(m.selector, r.selector);
  }
}

class ViewsPopSheetTest : public shell_views_test::ViewsWidgetTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(images_.isValid());
    // Draw saves into this subfolder, and saving a pixmap does not create missing folders.
    QDir(images_.path()).mkpath("images");
    Draw("mic", QColor("#9aa0a6"));
    // Of the two icons just "mic" gets a "_focus" twin, so one sheet covers both the highlighted
    // picture and the fallback to the plain one.
    Draw("mic_focus", QColor("#3290f6"));
    Draw("share", QColor("#9aa0a6"));
    // The old value is copied into a string because the setenv below may invalidate the pointer
    // that getenv returned.
    const char* old = std::getenv("KORVANA_RESOURCES");
    oldResources_ = old != nullptr ? old : "";
    setenv("KORVANA_RESOURCES", (images_.path() + "/").toUtf8().constData(), 1);
    window_ = std::make_unique<QWidget>();
    QPalette pal = window_->palette();
    pal.setColor(QPalette::Window, Qt::white);
    window_->setPalette(pal);
    // Without the fill the white palette colour would not be painted, and the mask check blends
    // black over exactly this white.
    window_->setAutoFillBackground(true);
    window_->resize(375, 667);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  }
  void TearDown() override {
    // The widgets go first, while the resource path they were built with is still set.
    window_.reset();
    if (oldResources_.empty()) unsetenv("KORVANA_RESOURCES");
    else setenv("KORVANA_RESOURCES", oldResources_.c_str(), 1);
    // Set by the tablet test; cleared here so that it cannot leak into later tests even when an
    // assertion ends that test early.
    unsetenv("KORVANA_DEVICE");
  }
  void Draw(const QString& name, const QColor& c) {
    QPixmap p(42, 42);
    p.fill(Qt::transparent);
    QPainter painter(&p);
    painter.setBrush(c);
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QRect(0, 0, 42, 42));
    // Painting has to end before the pixmap is saved.
    painter.end();
    p.save(images_.path() + "/images/" + name + ".png");
  }
  // The sheet the room screen would present: a row of actions over a cancel row.
  QWidget* MakeSheet() {
    // Created without a parent, so the caller must give it one, directly or through present, or
    // else delete it.
    auto* sheet = new QWidget;
    sheet->setObjectName("sheet");
    sheet->setAutoFillBackground(true);
    QPalette pal = sheet->palette();
    pal.setColor(QPalette::Window, ColorFromHex("f7f7f7"));
    sheet->setPalette(pal);
    const QVariantMap actions[] = {
        {{"imgName", "mic"}, {"title", "Unmute"}, {"isSelected", true}},
        {{"imgName", "share"}, {"title", "Share screen"}, {"isSelected", true}},
    };
    // Items are 80 wide and 100 apart, at x 20 and 120; the pixel checks count from these.
    int x = 20;
    for (const QVariantMap& a : actions) {
      auto* item = new PopSheetViewItem(sheet);
      item->setGeometry(x, 15, 80, 90);
      item->layoutUIWithModel(PopSheetItemModel(a));
      x += 100;
    }
    auto* cancel = new PopSheetCancelCell(sheet);
    cancel->setGeometry(0, 120, 375, 50);
    cancel->setText("Cancel");
    return sheet;
  }
  QTemporaryDir images_;
  std::string oldResources_;
  std::unique_ptr<QWidget> window_;
};

TEST_F(ViewsPopSheetTest, ItemAndCancelCellLayout) {
  QWidget* sheet = MakeSheet();
  sheet->setParent(window_.get());
  sheet->setGeometry(0, 497, 375, 170);
  // Setting a parent hides a widget, so the sheet must be shown again.
  sheet->show();
  std::vector<PopSheetViewItem*> items;
  PopSheetCancelCell* cancel = nullptr;
  for (QWidget* w : subviews(sheet)) {
    if (auto* item = dynamic_cast<PopSheetViewItem*>(w)) items.push_back(item);
    if (auto* c = dynamic_cast<PopSheetCancelCell*>(w)) cancel = c;
  }
  ASSERT_EQ(items.size(), 2u);
  ASSERT_NE(cancel, nullptr);
  // The 42 wide picture is centred in the 80 wide item: (80 - 42) / 2 = 19.
  EXPECT_EQ(items[0]->imgView()->geometry(), QRect(19, 1, 42, 42));
  EXPECT_EQ(items[0]->titleLabel()->geometry().top(), 53);
  EXPECT_EQ(items[0]->titleLabel()->width(), 80);
  EXPECT_EQ(items[0]->shownImageName(), "mic_focus");
  EXPECT_EQ(items[1]->shownImageName(), "share");  // no "_focus" picture: the plain icon
  // Centred in the 375 by 50 cell: (375 - 100) / 2 is 137.5, kept as 137, and (50 - 20) / 2 is 15.
  EXPECT_EQ(cancel->cancelLabel()->geometry(), QRect(137, 15, 100, 20));
  QImage img = SaveScreen(window_.get(), "popsheet_items");
  // The middle of the first icon: half the item's width across, and 1 + 21 = 22 below the item's
  // top.
  EXPECT_TRUE(Near(img.pixelColor(20 + 40, 497 + 15 + 22), QColor("#3290f6")));
  EXPECT_TRUE(Near(img.pixelColor(120 + 40, 497 + 15 + 22), QColor("#9aa0a6")));
  // Looks for one pixel of blue text inside the cancel label, whose top is 497 + 120 + 15 = 632.
  // Glyph positions depend on the font, so no fixed point is tested.
  bool blue = false;
  for (int x = 137; x < 237 && !blue; ++x)
    for (int y = 497 + 135; y < 497 + 155 && !blue; ++y) blue = Near(img.pixelColor(x, y), QColor("#007aff"), 10);
  EXPECT_TRUE(blue);
}

TEST_F(ViewsPopSheetTest, SlidesUpOverAMaskAndATapDismissesOnce) {
  auto animation = std::make_shared<PopoverAnimation>();
  int cancels = 0;
  animation->cancel = [&] { ++cancels; };
  QWidget* host = window_.get();
  // The block reads the host's size on each call. At 375 by 667 it gives y 497; after the turn to
  // 667 by 375 it gives y 205 and width 667.
  animation->presentedAnimationBlock = [host] { return QRect(0, host->height() - 170, host->width(), 170); };
  QWidget* sheet = MakeSheet();
  PopoverPresentationController* c = animation->present(sheet, window_.get());
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(animation->isPresented);
  EXPECT_DOUBLE_EQ(animation->transitionDuration(), 0.2);
  // Must be checked before the event loop runs, since the wait below lets the slide advance.
  EXPECT_EQ(sheet->y(), 667);  // starts just below the bottom edge
  ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->y() == 497; }, 5000));
  EXPECT_EQ(c->maskView()->geometry(), QRect(0, 0, 375, 667));
  EXPECT_EQ(getSubviewIndex(c->maskView()), 0);
  QImage img = SaveScreen(window_.get(), "popsheet_presented");
  EXPECT_TRUE(Near(img.pixelColor(5, 5), shell_views_test::Over(Qt::black, 0.3, Qt::white)));
  EXPECT_TRUE(Near(img.pixelColor(5, 497 + 5), ColorFromHex("f7f7f7")));

  // Rotation: the frame comes again from the block, the mask stays full.
  window_->resize(667, 375);
  ASSERT_TRUE(QTest::qWaitFor([&] { return window_->width() == 667 && sheet->width() == 667; }, 5000));
  EXPECT_EQ(sheet->geometry(), QRect(0, 205, 667, 170));
  EXPECT_EQ(c->maskView()->geometry(), QRect(0, 0, 667, 375));
  SaveScreen(window_.get(), "popsheet_presented_667x375");

  QPointer<QWidget> gone(sheet);
  shell_views_test::ClickAt(window_.get(), QPoint(10, 10));
  // The second click arrives while the sheet is closing and must not run cancel again; the count
  // is read after the sheet is gone, so a late call would show too.
  shell_views_test::ClickAt(window_.get(), QPoint(10, 10));  // closing already
  EXPECT_FALSE(animation->isPresented);
  EXPECT_DOUBLE_EQ(animation->transitionDuration(), 0.15);
  ASSERT_TRUE(QTest::qWaitFor([&] { return gone.isNull(); }, 5000));
  EXPECT_EQ(cancels, 1);
  EXPECT_EQ(animation->controller(), nullptr);
}

// Once presented, the sheet lives in the window's widget tree, so destroying the window deletes
// it. The animation is released afterwards to prove that this order works.
TEST_F(ViewsPopSheetTest, TheWindowGoingFirstTakesTheSheetAlong) {
  auto animation = std::make_shared<PopoverAnimation>();
  animation->presentedAnimationBlock = [] { return QRect(0, 497, 375, 170); };
  QPointer<QWidget> sheet(MakeSheet());
  ASSERT_NE(animation->present(sheet, window_.get()), nullptr);
  window_.reset();
  EXPECT_TRUE(sheet.isNull());
  animation.reset();  // the controller ends without touching what went
}

TEST_F(ViewsPopSheetTest, TabletShowsInPlace) {
  // Has to be set before present, whose result here depends on the device.
  setenv("KORVANA_DEVICE", "pad", 1);
  auto animation = std::make_shared<PopoverAnimation>();
  int cancels = 0;
  animation->cancel = [&] { ++cancels; };
  animation->presentedAnimationBlock = [] { return QRect(0, 497, 375, 170); };
  QWidget* sheet = MakeSheet();
  PopoverPresentationController* c = animation->present(sheet, window_.get());
  EXPECT_EQ(sheet->y(), 497);  // no slide
  // One round of events would expose a slide that starts late.
  QApplication::processEvents();
  EXPECT_EQ(sheet->y(), 497);
  QPointer<QWidget> gone(sheet);
  QTest::keyClick(c->containerView(), Qt::Key_Escape);  // Esc as a tap on the mask
  // Closing starts at once but deletion comes later, so the sheet can still be read here and must
  // not have moved.
  EXPECT_TRUE(c->dismissing());
  EXPECT_EQ(sheet->y(), 497);
  ASSERT_TRUE(QTest::qWaitFor([&] { return gone.isNull(); }, 5000));
  EXPECT_EQ(cancels, 1);
}

}  // namespace
