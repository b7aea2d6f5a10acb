/*
 * Presents the room's PopSheetViewController from a host view controller and checks its layout,
 * its titles and the way a choice is carried out. Show() puts the host on screen, then Present()
 * hands the sheet its model, its receiver and its frame. A click on an item first closes the sheet
 * and then runs the item's selector on the Receiver, which notes whether the host was still
 * presenting. Later tests cover selectors the receiver doesn't know, the ways to close without a
 * choice, and the tablet card. The app window provider, text lookup, animation scale and device
 * variable are shared by the process, so TearDown resets them.
 */
#include "screens/room/views/popsheetviewcontroller.h"

#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QLabel>
#include <QScrollArea>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/ui/animation.h"
#include "roomviewstest_support.h"
#include "shell/localizedstrings.h"
#include "shell/views/basescreens.h"
#include "shell/views/popsheet.h"
#include "shell/views/viewhelpers.h"

namespace room_popsheet_test {

using namespace room;
using namespace room::views;
using platform::Value;
using room_views_test::HasColour;
using room_views_test::Near;
using room_views_test::SaveScreen;
using testing_support::PixelAt;

// The host's background; the tests compare it with what shows through the mask around the sheet.
const QColor kRoom("#344563");

// The presenting screen's actions, recorded with what the sheet's presenter
// was doing when each ran.
class Receiver : public PopSheetActionReceiver {
 public:
  // The selectors the receiver answers to. Any other name makes respondsToSelector return false,
  // which is how the test of unknown actions works.
  std::set<std::string> actions{"createWB", "openFile", "openPicture", "openPhoto"};
  std::vector<std::string> performed;
  // Runs parallel to performed: entry i tells whether the host still had a sheet up when action i
  // ran. Clear both together.
  std::vector<bool> presentingWhenPerformed;
  // Not owned, and read on every performSelector, so it must be set before an item is chosen.
  platform::ui::ViewController* host = nullptr;
  bool respondsToSelector(const std::string& s) const override { return actions.count(s) > 0; }
  void performSelector(const std::string& s) override {
    performed.push_back(s);
    presentingWhenPerformed.push_back(host->presentedViewController() != nullptr);
  }
};

// Builds the sheet's data in the dictionary form PopoverSheetModel takes. Only the last item's
// selector can be replaced, so a test can give the fourth item an action the receiver doesn't
// know.
Value::Dictionary ShareSheet(const char* lastSelector = "openPhoto") {
  auto item = [](const char* img, const char* title, const char* sel, const char* selected) {
    return Value(Value::Dictionary{{"imgName", img}, {"title", title}, {"isSelected", selected}, {"selector", sel}});
  };
  return {{"headerTitle", "Share"},
          {"dataSource", Value::List{item("createWB", "Whiteboard", "createWB", "NO"),
                                     item("openFile", "Document", "openFile", "0"),
                                     item("picture", "Picture", "openPicture", "NO"),
                                     item("photo", "Photo", lastSelector, "NO")}}};
}

// Owns the host, receiver and sheet through shared pointers. A test can drop the receiver or
// replace the sheet halfway, as two tests do.
class RoomPopSheetTest : public room_views_test::RoomWidgetTest {
 protected:
  void SetUp() override {
    platform::ui::SetAnimationDurationScale(0);
    room_views_test::UseStringTables();
    host_ = std::make_shared<platform::ui::ViewController>();
    QWidget* v = host_->view();
    v->setAutoFillBackground(true);
    QPalette pal = v->palette();
    pal.setColor(QPalette::Window, kRoom);
    v->setPalette(pal);
    v->resize(375, 667);
    // The lambda keeps a bare pointer to the host's view, so the provider must not stay installed
    // after the fixture; TearDown clears it.
    shell::views::SetAppWindowProvider([v] { return v; });
    receiver_ = std::make_shared<Receiver>();
    receiver_->host = host_.get();
    sheet_ = std::make_shared<PopSheetViewController>();
  }
  void TearDown() override {
    // A test may end with its sheet still up. It is taken down without animation before sheet_ and
    // host_ are released.
    if (host_->presentedViewController()) host_->dismissViewController(false);
    sheet_.reset();
    host_.reset();
    shell::views::SetAppWindowProvider(nullptr);
    platform::ui::SetAnimationDurationScale(1);
    shell::views::SetTextLookup(nullptr);
    // Undoes the setting made by the tablet test; environment variables last for the whole
    // process, and the phone tests would otherwise run as a tablet.
    unsetenv("KORVANA_DEVICE");
  }
  void Show() {
    host_->view()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host_->view()));
  }
  // What the main screen does for the share button: the model, the
  // receiver and the frame of the sheet, presented over a dimming mask.
  void Present(const Value::Dictionary& sheet, bool landscape = false) {
    sheet_->model = PopoverSheetModel(sheet);
    // The sheet does not keep the receiver alive: once the test drops receiver_, choosing an item
    // runs nothing.
    sheet_->actionVC = receiver_;
    QWidget* v = host_->view();
    // The frame depends on the device, the orientation and the host's current size, so the host
    // must be resized before this call. The last argument, 187, is the centre a tablet card is
    // placed around.
    PopSheetPlacement at = PopSheetFrame(shell::views::DeviceIsTablet(), false, landscape, v->width(), v->height(),
                                         125, 187);
    sheet_->setIpadPopoverDirectionType(at.ipadPopoverDirectionType);
    platform::ui::PresentOptions options;
    options.hasFrame = true;
    options.frame = QRect(int(at.frame.x), int(at.frame.y), int(at.frame.width), int(at.frame.height));
    // Black at 77 of 255, about 30 percent, so the room colour (52, 69, 99) comes out near (36,
    // 48, 69).
    options.mask = QColor(0, 0, 0, 77);
    // The handler is stored with the presentation; a strong pointer in it would keep the sheet
    // alive for as long as the options are held.
    std::weak_ptr<PopSheetViewController> weak = sheet_;
    options.onMaskTap = [weak] {
      if (auto s = weak.lock()) s->cancel();
    };
    // Presented as animated, but at scale zero the sheet is in place by the time the events have
    // been run.
    host_->presentViewController(sheet_, options, true);
    testing_support::PumpEvents();
  }
  // Converts to the host's coordinates, which are those of the saved pictures.
  QRect InHost(QWidget* w) { return QRect(w->mapTo(host_->view(), QPoint(0, 0)), w->size()); }

  std::shared_ptr<platform::ui::ViewController> host_;
  std::shared_ptr<Receiver> receiver_;
  std::shared_ptr<PopSheetViewController> sheet_;
};

TEST_F(RoomPopSheetTest, PhoneSheetFramesColoursAndTexts) {
  Show();
  Present(ShareSheet());
  ASSERT_EQ(host_->presentedViewController(), sheet_);
  QWidget* v = sheet_->view();
  // Ten points are left free on each side, 375 - 20 = 355, and the sheet stands on the bottom
  // edge, 667 - 209 = 458.
  EXPECT_EQ(InHost(v), QRect(10, 458, 355, 209));
  EXPECT_FALSE(sheet_->isTablet());
  EXPECT_FALSE(sheet_->popoverBK()->isVisible());
  EXPECT_EQ(sheet_->headerFrame(), QRect(0, 0, 355, 38));
  EXPECT_EQ(sheet_->itemRowFrame(), QRect(0, 38, 355, 103));
  // The Cancel row starts 7 points below the item row: 38 + 103 + 7 = 148.
  EXPECT_EQ(sheet_->cancelRowFrame(), QRect(0, 148, 355, 54));
  // QRect::bottom() is the last row inside the rectangle, 201 here, so 1 is added to get the true
  // end before the 7-point footer.
  EXPECT_EQ(sheet_->cancelRowFrame().bottom() + 1 + 7, 209);  // the last footer closes the sheet's height
  EXPECT_EQ(sheet_->titleLabel()->geometry(), QRect(0, 22, 355, 18));
  EXPECT_EQ(sheet_->titleLabel()->text(), "Share");
  ASSERT_NE(sheet_->cancelCell(), nullptr);
  EXPECT_EQ(sheet_->cancelCell()->cancelLabel()->text(), QString::fromStdString(shell::views::LocalizedText("Cancel")));
  EXPECT_EQ(sheet_->cancelCell()->cancelLabel()->text(), "Cancel");

  std::vector<QWidget*> items = sheet_->rowCell()->itemViews();
  ASSERT_EQ(items.size(), 4u);
  // Gaps of 19.8 at both ends and between; items 64 x 65, centred in the row.
  const double xs[] = {19.8, 103.6, 187.4, 271.2};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(items[i]->x(), xs[i], 0.5);
    EXPECT_EQ(items[i]->y(), 19);
    EXPECT_EQ(items[i]->size(), QSize(64, 65));
  }
  auto* first = dynamic_cast<shell::views::PopSheetViewItem*>(items[0]);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->shownImageName(), "createWB");
  EXPECT_EQ(first->titleLabel()->text(), "Whiteboard");

  QImage img = SaveScreen(host_->view(), "popsheet_phone_375x667");
  const QRect card = InHost(v);
  // White cards on the dimmed room; the 7-point gap before the Cancel card
  // shows the dimmed room.
  const QColor dimmed = PixelAt(img, 5, 5);
  EXPECT_FALSE(Near(dimmed, kRoom, 3));  // the mask darkens the room
  EXPECT_TRUE(Near(PixelAt(img, card.x() + 177, card.y() + 5), QColor("#ffffff")));
  EXPECT_TRUE(Near(PixelAt(img, card.x() + 5, card.y() + 100), QColor("#ffffff")));
  // Row 144 lies between the upper card, which ends at 141, and the Cancel card, which starts at
  // 148.
  EXPECT_TRUE(Near(PixelAt(img, card.x() + 177, card.y() + 144), dimmed, 8));
  EXPECT_TRUE(Near(PixelAt(img, card.x() + 20, card.y() + 175), QColor("#ffffff")));
  // Rounded corners: the card's very corner is not white.
  EXPECT_FALSE(Near(PixelAt(img, card.x(), card.y()), QColor("#ffffff"), 20));
  // Column 354 and row 140 are the last of the upper card, so this is its lower right corner.
  EXPECT_FALSE(Near(PixelAt(img, card.x() + 354, card.y() + 140), QColor("#ffffff"), 20));
  EXPECT_TRUE(HasColour(img, InHost(sheet_->titleLabel()), QColor("#9aa0a6"), 30));
  EXPECT_TRUE(HasColour(img, InHost(sheet_->cancelCell()->cancelLabel()), QColor("#007aff"), 30));
  EXPECT_TRUE(HasColour(img, InHost(items[0]), QColor("#3290f6"), 10));
  EXPECT_TRUE(HasColour(img, InHost(items[3]), QColor("#e8734d"), 10));
}

// The share sheet's four titles as the main screen builds them, in the
// language given.
std::vector<std::string> ShareTitles(const std::string& language) {
  // Switches the language of the one shared instance. English is set again before returning, so
  // the sheet and the later tests are not left in another language.
  shell::LocalizedStrings::Instance().OnLanguage(language);
  std::vector<std::string> titles;
  for (const char* key : {"share_newWhiteBoard", "share_document", "share_pictures", "share_photos"})
    titles.push_back(shell::LocalizedStrings::CommonString(key));
  shell::LocalizedStrings::Instance().OnLanguage("en");
  return titles;
}

// Every item gets the same picture and selector, since only the titles matter to the tests that
// use this.
Value::Dictionary SheetWithTitles(const std::vector<std::string>& titles) {
  Value::List items;
  for (const std::string& t : titles)
    items.push_back(Value(Value::Dictionary{{"imgName", "createWB"}, {"title", t}, {"isSelected", "NO"},
                                            {"selector", "createWB"}}));
  return {{"headerTitle", "Share"}, {"dataSource", items}};
}

// Every item's title lies whole inside its 64-point item: the text as drawn
// is no wider than the label, the label no wider than the item, and no ink
// of the title touches the item's outer columns (a glyph cut by the edge
// leaves ink there).
void ExpectTitlesInsideItems(const QImage& img, QWidget* host, const std::vector<QWidget*>& items,
                             const std::string& what) {
  // The ASSERTs return from this helper only, so a bad item ends the check of the remaining ones
  // while the calling test goes on.
  for (QWidget* w : items) {
    auto* item = dynamic_cast<shell::views::PopSheetViewItem*>(w);
    ASSERT_NE(item, nullptr);
    QLabel* title = item->titleLabel();
    SCOPED_TRACE(what + ": " + title->text().toStdString());
    ASSERT_FALSE(title->text().isEmpty());
    EXPECT_EQ(item->size(), QSize(64, 65));
    EXPECT_TRUE(item->rect().contains(title->geometry())) << title->geometry().width();
    const QFontMetricsF m(title->font());
    // The advance is the room the text takes up in a line, the bounding box on the next line the
    // extent of its ink. Either can be the larger, for instance with slanted glyphs, so both must
    // fit.
    EXPECT_LE(m.horizontalAdvance(title->text()), title->width());
    EXPECT_LE(m.boundingRect(title->text()).width(), title->width());
    EXPECT_GE(title->font().pixelSize(), 9);
    const QRect r(title->mapTo(host, QPoint(0, 0)), title->size());
    int ink = 0;
    for (int y = r.top(); y <= r.bottom(); ++y) {
      for (int x = r.left(); x <= r.right(); ++x) {
        // Ink is anything clearly off the white card. The tolerance of 40 leaves out the faintest
        // smoothing at the rims of letters, which would otherwise count as touching the edge.
        const bool inked = !Near(PixelAt(img, x, y), QColor("#ffffff"), 40);
        ink += inked ? 1 : 0;
        // right() is the last column inside the label, so these are its two outermost columns.
        if (x == r.left() || x == r.right()) EXPECT_FALSE(inked) << "ink at the item's edge, x " << x - r.left();
      }
    }
    // Without this a title that was not drawn at all would pass the edge check.
    EXPECT_GT(ink, 10);  // the title is drawn at all
  }
}

TEST_F(RoomPopSheetTest, ItemTitlesFitTheirItems) {
  Show();
  // The titles this sheet shows today, and the share sheet's titles from
  // each language table (the longest decides whether a title is cut).
  struct Case {
    std::string name;
    std::vector<std::string> titles;
  };
  std::vector<Case> cases = {{"share sheet", {"Whiteboard", "Document", "Picture", "Photo"}}};
  for (const std::string language : {"en", "zh-Hans"}) {
    std::vector<std::string> titles = ShareTitles(language);
    cases.push_back({language + " share sheet", titles});
  }
  // Numbers the saved pictures 0 to 2 so that the three cases don't overwrite each other.
  int shot = 0;
  for (const Case& c : cases) {
    // The same controller is presented for each case, so this also relies on it rebuilding its
    // items from the new model.
    Present(SheetWithTitles(c.titles));
    ASSERT_EQ(host_->presentedViewController(), sheet_);
    std::vector<QWidget*> items = sheet_->rowCell()->itemViews();
    ASSERT_EQ(items.size(), c.titles.size());
    QImage img = SaveScreen(host_->view(), "popsheet_titles_" + std::to_string(shot++) + "_375x667");
    ExpectTitlesInsideItems(img, host_->view(), items, c.name);
    // A title well inside the item at the usual size keeps it and its text.
    for (size_t i = 0; i < items.size(); ++i) {
      QLabel* title = static_cast<shell::views::PopSheetViewItem*>(items[i])->titleLabel();
      // The limit is 60 and not 64, so a title that just fits is left out and may be shrunk. Only
      // those with room to spare must keep size 12 and their full text.
      if (QFontMetricsF(shell::views::PixelFont(12)).horizontalAdvance(QString::fromStdString(c.titles[i])) <= 60) {
        EXPECT_EQ(title->font().pixelSize(), 12) << c.titles[i];
        EXPECT_EQ(title->text().toStdString(), c.titles[i]);
      }
    }
    // Closes without animation and lets the events run, so the host is free for the next case.
    host_->dismissViewController(false);
    testing_support::PumpEvents();
  }
}

TEST_F(RoomPopSheetTest, TitlesTooLongEvenWhenShrunkEndInAnEllipsis) {
  // Resized before Show() and Present(), because the sheet's frame is worked out from the host's
  // size.
  host_->view()->resize(667, 375);
  Show();
  const std::vector<std::string> titles = {"Whiteboard", "A document from the shared meeting folder", "Picture",
                                           "Photo"};
  Present(SheetWithTitles(titles), true);
  std::vector<QWidget*> items = sheet_->rowCell()->itemViews();
  ASSERT_EQ(items.size(), 4u);
  QImage img = SaveScreen(host_->view(), "popsheet_titles_long_667x375");
  ExpectTitlesInsideItems(img, host_->view(), items, "long title");
  auto title = [&](int i) { return static_cast<shell::views::PopSheetViewItem*>(items[i])->titleLabel(); };
  // Shrunk to the smallest size, then cut at a letter with an ellipsis.
  EXPECT_EQ(title(1)->font().pixelSize(), 9);
  EXPECT_TRUE(title(1)->text().endsWith(QChar(0x2026))) << title(1)->text().toStdString();
  // With the ellipsis chopped off, what remains must be the start of the full title, so letters
  // are dropped from the end only.
  EXPECT_TRUE(QString::fromStdString(titles[1]).startsWith(title(1)->text().chopped(1)));
  // "Whiteboard" shrinks a little and stays whole.
  EXPECT_EQ(title(0)->text(), "Whiteboard");
  // The title needs more room than size 12 allows but fits before 9 is reached, so it shows
  // shrinking without a cut.
  EXPECT_LT(title(0)->font().pixelSize(), 12);
  EXPECT_GE(title(0)->font().pixelSize(), 9);
}

TEST_F(RoomPopSheetTest, LandscapeUsesTheShortSide) {
  host_->view()->resize(667, 375);
  Show();
  Present(ShareSheet(), true);
  QWidget* v = sheet_->view();
  // The width is again 375 - 20 = 355, taken from the short side. It is centred at (667 - 355) / 2
  // = 156 and stands on the bottom edge, 375 - 209 = 166.
  EXPECT_EQ(InHost(v), QRect(156, 166, 355, 209));
  // Without a room service the window's shape tells the orientation; the
  // row spreads over the short side less 20.
  std::vector<QWidget*> items = sheet_->rowCell()->itemViews();
  ASSERT_EQ(items.size(), 4u);
  EXPECT_NEAR(items[0]->x(), 19.8, 0.5);
  QImage img = SaveScreen(host_->view(), "popsheet_phone_667x375");
  EXPECT_TRUE(Near(PixelAt(img, 156 + 177, 166 + 5), QColor("#ffffff")));
  // Row 170 lies within the Cancel card, which covers rows 148 to 201 of the sheet.
  EXPECT_TRUE(Near(PixelAt(img, 156 + 177, 166 + 170), QColor("#ffffff")));
}

// The order matters because an action may present a screen of its own, and the host must have let
// go of the sheet by then.
TEST_F(RoomPopSheetTest, ChosenItemRunsAfterTheSheetHasClosed) {
  Show();
  Present(ShareSheet());
  std::vector<QWidget*> items = sheet_->rowCell()->itemViews();
  ASSERT_EQ(items.size(), 4u);
  QTest::mouseClick(items[1], Qt::LeftButton, {}, QPoint(30, 30));
  ASSERT_TRUE(testing_support::PumpUntil([&] { return !receiver_->performed.empty(); }, 5000));
  EXPECT_EQ(receiver_->performed, std::vector<std::string>{"openFile"});
  // False means the host was presenting nothing when the action ran, so the sheet had been
  // dismissed first.
  EXPECT_EQ(receiver_->presentingWhenPerformed, std::vector<bool>{false});
  EXPECT_EQ(host_->presentedViewController(), nullptr);

  // The same controller serves the next presentation, reloaded.
  receiver_->performed.clear();
  receiver_->presentingWhenPerformed.clear();
  Value::Dictionary other = ShareSheet();
  other["headerTitle"] = "Camera";
  Present(other);
  ASSERT_EQ(host_->presentedViewController(), sheet_);
  EXPECT_EQ(sheet_->titleLabel()->text(), "Camera");
  platform::ui::SetAnimationDurationScale(1);  // at the real pace the action waits for the sheet
  QTest::mouseClick(sheet_->rowCell()->itemViews()[3], Qt::LeftButton, {}, QPoint(30, 30));
  // Right after the click the sheet is still sliding out, so nothing may have run yet.
  EXPECT_TRUE(receiver_->performed.empty());
  ASSERT_TRUE(testing_support::PumpUntil([&] { return !receiver_->performed.empty(); }, 5000));
  EXPECT_EQ(receiver_->performed, std::vector<std::string>{"openPhoto"});
  EXPECT_EQ(receiver_->presentingWhenPerformed, std::vector<bool>{false});
}

TEST_F(RoomPopSheetTest, UnknownActionsAreIgnoredAndTheSheetStays) {
  Show();
  // The fourth item now names a selector outside the receiver's set; the click must neither run it
  // nor close the sheet.
  Present(ShareSheet("selectSpeakNowhere"));
  QTest::mouseClick(sheet_->rowCell()->itemViews()[3], Qt::LeftButton, {}, QPoint(30, 30));
  testing_support::PumpEvents();
  EXPECT_EQ(host_->presentedViewController(), sheet_);
  EXPECT_TRUE(receiver_->performed.empty());
  // A receiver gone before the choice: nothing runs, nothing breaks.
  receiver_.reset();
  // The first item carries "createWB", which the receiver did answer to, so this time only its
  // absence stops the action.
  QTest::mouseClick(sheet_->rowCell()->itemViews()[0], Qt::LeftButton, {}, QPoint(30, 30));
  testing_support::PumpEvents();
  EXPECT_EQ(host_->presentedViewController(), sheet_);
}

// Each way of closing is waited for before the next Present(), as the host must be free to present
// the sheet again.
TEST_F(RoomPopSheetTest, CancelMaskAndEscCloseWithoutAction) {
  Show();
  Present(ShareSheet());
  QTest::mouseClick(sheet_->cancelCell(), Qt::LeftButton, {}, QPoint(100, 20));
  ASSERT_TRUE(testing_support::PumpUntil([&] { return host_->presentedViewController() == nullptr; }, 5000));
  Present(ShareSheet());
  QTest::keyClick(sheet_->view(), Qt::Key_Escape);
  ASSERT_TRUE(testing_support::PumpUntil([&] { return host_->presentedViewController() == nullptr; }, 5000));
  Present(ShareSheet());
  // The sheet begins at y 458, so this point is on the mask and reaches cancel() through
  // onMaskTap.
  room_views_test::ClickAt(host_->view(), QPoint(10, 10));  // the mask
  ASSERT_TRUE(testing_support::PumpUntil([&] { return host_->presentedViewController() == nullptr; }, 5000));
  EXPECT_TRUE(receiver_->performed.empty());
}

TEST_F(RoomPopSheetTest, TabletCardOnItsBackground) {
  setenv("KORVANA_DEVICE", "pad", 1);
  // The sheet from SetUp was made before the device variable was set, so a new one takes its
  // place.
  sheet_ = std::make_shared<PopSheetViewController>();
  host_->view()->resize(768, 1024);
  Show();
  Present(ShareSheet());
  ASSERT_TRUE(sheet_->isTablet());
  // The card is 358 wide and centred on 187, so it starts at 187 - 179 = 8. It ends at 794 + 176 =
  // 970, which is 54 above the bottom of the window.
  EXPECT_EQ(InHost(sheet_->view()), QRect(8, 794, 358, 176));  // c - 179 = 8
  EXPECT_EQ(sheet_->ipadPopoverDirectionType(), 1);
  EXPECT_TRUE(sheet_->popoverBK()->isVisible());
  // The tablet card has no Cancel row; the phone sheet does.
  EXPECT_EQ(sheet_->cancelCell(), nullptr);
  EXPECT_EQ(sheet_->headerFrame(), QRect(0, 0, 358, 50));
  EXPECT_EQ(sheet_->itemRowFrame(), QRect(0, 50, 358, 65));
  EXPECT_EQ(sheet_->titleLabel()->geometry(), QRect(0, 12, 358, 18));
  std::vector<QWidget*> items = sheet_->rowCell()->itemViews();
  ASSERT_EQ(items.size(), 4u);
  EXPECT_NEAR(items[0]->x(), 20.4, 0.5);
  // The gaps are (358 - 256) / 5 = 20.4, so items start 84.4 apart and the fourth is at 273.6. The
  // row is as high as the items, 65, which puts them at y 0.
  EXPECT_NEAR(items[3]->x(), 20.4 + 3 * 84.4, 0.5);
  EXPECT_EQ(items[0]->y(), 0);
  QImage img = SaveScreen(host_->view(), "popsheet_tablet_768x1024");
  EXPECT_TRUE(Near(PixelAt(img, 8 + 179, 794 + 5), QColor("#ffffff")));
  QTest::mouseClick(items[2], Qt::LeftButton, {}, QPoint(30, 30));
  ASSERT_TRUE(testing_support::PumpUntil([&] { return !receiver_->performed.empty(); }, 5000));
  EXPECT_EQ(receiver_->performed, std::vector<std::string>{"openPicture"});
}

}  // namespace room_popsheet_test
