// The room watermark on screen: the outlined grey name placed by the room's
// timer (a fake clock) at both window shapes, hidden between phases and
// after the room is left; and its installation into the base screens.
#include "screens/room/views/watermarklabel.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPalette>
#include <QTest>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/reactive/subject.h"
#include "screens/room/watermarkmanager.h"
#include "services/usersservice.h"
#include "shell/views/basescreens.h"
#include "shell/views/viewhelpers.h"
#include "testing/qtwidgets.h"
#include "testing/faketicks.h"

namespace {

using room::views::WaterMarkLabel;
using shell::views::RoomWatermark;

using RoomMarkTicks = testing_support::FakeTicks;

// Hands the mark a name in two ways, through current() and through pushes on changes. The two are
// not linked: a push leaves user as it was, and setting user tells no subscriber.
class RoomMarkNames : public shell::views::WatermarkNameSource {
 public:
  shell::views::WatermarkUser current() override { return user; }
  platform::reactive::Disposable subscribe(std::function<void(const shell::views::WatermarkUser&)> f) override {
    return changes.Subscribe(std::move(f));
  }
  shell::views::WatermarkUser user{"Bob Watermark", "bob", 7};
  platform::reactive::Subject<shell::views::WatermarkUser> changes;
};

// How many pixels of the picture inside r are near the colour.
int RoomMarkCount(const QImage& img, const QRect& r, const QColor& c, int tolerance = 10) {
  int n = 0;
  // QRect's right() and bottom() are the last column and row inside the rectangle, so the loops
  // run up to and including them; with < the edge pixels would go uncounted.
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x)
      if (testing_support::ColorNear(testing_support::PixelAt(img, x, y), c, tolerance)) ++n;
  return n;
}

// The three colours lie far apart, with red at 52, 173 and 255, so within the tolerance of 10 one
// pixel cannot be counted for two of them.
const QColor kRoomMarkBackground("#344563");
const QColor kRoomMarkGrey("#adb0b5");
const QColor kRoomMarkWhite("#ffffff");

class RoomWaterMarkLabelTest : public testing_support::QtWidgetsTest {
 protected:
  std::unique_ptr<QWidget> Room(int w, int h) {
    auto room = std::make_unique<QWidget>();
    QPalette pal = room->palette();
    pal.setColor(QPalette::Window, kRoomMarkBackground);
    room->setPalette(pal);
    room->setAutoFillBackground(true);
    room->resize(w, h);
    room->show();
    // EXPECT and not ASSERT, since gtest's ASSERT macros return without a value and so cannot
    // stand in a function that returns the widget.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(room.get()));
    return room;
  }
};

// Runs one whole timetable per window shape. The clock, manager and mark are built anew in each
// pass, so the second shape starts at time zero with no placements counted.
TEST_F(RoomWaterMarkLabelTest, OutlinedGreyNameFollowsTheTimerAtBothShapes) {
  for (QSize shape : {QSize(375, 667), QSize(667, 375)}) {
    const std::string tag = std::to_string(shape.width()) + "x" + std::to_string(shape.height());
    SCOPED_TRACE(tag);
    auto roomView = Room(shape.width(), shape.height());
    RoomMarkTicks ticks;
    auto manager = std::make_shared<room::WaterMarkManager>(ticks, nullptr);
    room::views::ScreensWaterMarkManager screens(manager);
    RoomMarkNames names;
    uint32_t next = 12345;
    // The numbers come from a plain counter, 20264 on the first call and 7919 more on each further
    // one, so a run can be repeated exactly. The lambda holds next by reference, which therefore
    // has to outlive the mark's use of it.
    RoomWatermark* mark = RoomWatermark::configWaterMark(
        roomView.get(), names, screens, [&] { return next += 7919; }, [] { return false; }, room::views::MakeWaterMarkLabel);
    ASSERT_NE(mark, nullptr);
    auto* label = dynamic_cast<WaterMarkLabel*>(mark->label());
    ASSERT_NE(label, nullptr) << "the room's label, not the shell's plain one";
    EXPECT_FALSE(label->isVisible()) << "off until the room sets it";
    EXPECT_EQ(label->font().pixelSize(), 21);
    EXPECT_TRUE(label->testAttribute(Qt::WA_TransparentForMouseEvents));

    manager->OnSetWaterMark(true, 1);
    ASSERT_TRUE(label->isVisible());
    EXPECT_EQ(label->text(), "Bob Watermark");
    const QSize text = label->fontMetrics().size(0, "Bob Watermark");
    // The label is exactly as large as its text, so the pixel counts below look at the name's own
    // box and little else.
    EXPECT_EQ(label->size(), text);
    EXPECT_TRUE(roomView->rect().contains(label->geometry()));
    const QImage shown = testing_support::GrabImage(roomView.get());
    shown.save(QString::fromStdString(testing_support::ScreensDir() + "/watermark_label_" + tag + ".png"));
    // Grey letters with a white outline; the screen around them untouched.
    const QRect at = label->geometry();
    const int grey = RoomMarkCount(shown, at, kRoomMarkGrey);
    const int white = RoomMarkCount(shown, at, kRoomMarkWhite);
    EXPECT_GT(grey, 25) << "grey letters";
    EXPECT_GT(white, 25) << "white outline";
    // The count over the whole view includes the label's box, so the two can be equal only if no
    // grey pixel lies outside it.
    EXPECT_EQ(RoomMarkCount(shown, roomView->rect(), kRoomMarkGrey), grey) << "nothing grey outside the label";
    // The outline lies between the letters and the screen: no grey letter
    // pixel touches the background.
    int touching = 0;
    for (int y = at.top(); y <= at.bottom(); ++y)
      for (int x = at.left(); x <= at.right(); ++x) {
        // Letter pixels proper: the outline's edge, half over the screen,
        // can come near the grey too.
        if (!testing_support::ColorNear(shown.pixelColor(x, y), kRoomMarkGrey, 3)) continue;
        // Looks at the four direct neighbours only. One bare background pixel beside a letter
        // pixel is enough to fail the test.
        for (QPoint d : {QPoint(1, 0), QPoint(-1, 0), QPoint(0, 1), QPoint(0, -1)})
          if (testing_support::ColorNear(testing_support::PixelAt(shown, x + d.x(), y + d.y()), kRoomMarkBackground, 12))
            ++touching;
      }
    EXPECT_EQ(touching, 0);

    // Moved every 4 s during the phase, hidden at 30 s, back at 60 s.
    ticks.AdvanceTo(28000);
    // One placement when the mark was set and one at each of 4, 8, 12, 16, 20, 24 and 28 s make 8.
    EXPECT_EQ(mark->placements(), 8);
    EXPECT_TRUE(label->isVisible());
    ticks.AdvanceTo(30000);
    EXPECT_FALSE(label->isVisible());
    const QImage hidden = testing_support::GrabImage(roomView.get());
    EXPECT_EQ(RoomMarkCount(hidden, roomView->rect(), kRoomMarkGrey), 0);
    EXPECT_EQ(RoomMarkCount(hidden, roomView->rect(), kRoomMarkWhite), 0);
    ticks.AdvanceTo(60000);
    EXPECT_TRUE(label->isVisible());
    // The return at 60 s adds one placement to the 8, so none was made while the label was hidden.
    EXPECT_EQ(mark->placements(), 9);

    // A screen opened in the visible phase shows its label at once.
    auto chat = Room(shape.width(), shape.height());
    // OnSetWaterMark is not called again for this screen: the mark has to learn from the shared
    // screens object that the phase is already a visible one.
    RoomWatermark* chatMark = RoomWatermark::configWaterMark(chat.get(), names, screens, nullptr, [] { return false; },
                                                             room::views::MakeWaterMarkLabel);
    EXPECT_TRUE(chatMark->label()->isVisible());

    // Leaving the room hides every label and nothing comes back.
    manager->roomLeft();
    EXPECT_FALSE(label->isVisible());
    EXPECT_FALSE(chatMark->label()->isVisible());
    // Nine more minutes of clock time span several 60 s rounds, so a timer left running would have
    // shown the label again.
    ticks.AdvanceTo(10 * 60000);
    EXPECT_FALSE(label->isVisible());
  }
}

TEST_F(RoomWaterMarkLabelTest, AWideNameIsCutInTheMiddleAt257) {
  auto roomView = Room(375, 667);
  RoomMarkTicks ticks;
  auto manager = std::make_shared<room::WaterMarkManager>(ticks, nullptr);
  room::views::ScreensWaterMarkManager screens(manager);
  RoomMarkNames names;
  // Sixty of the widest letters make a name far wider than the limit in any usual font, so the
  // test does not hang on exact font metrics.
  names.user = {std::string(60, 'W'), "", 7};
  RoomWatermark* mark = RoomWatermark::configWaterMark(roomView.get(), names, screens, nullptr, [] { return false; },
                                                       room::views::MakeWaterMarkLabel);
  manager->OnSetWaterMark(true, 5);
  WaterMarkLabel* label = dynamic_cast<WaterMarkLabel*>(mark->label());
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->width(), 257);
  // U+2026 is the single ellipsis character that takes the place of the letters cut out.
  EXPECT_TRUE(label->text().contains(QChar(0x2026)));
  const QImage img = testing_support::GrabImage(roomView.get());
  EXPECT_GT(RoomMarkCount(img, label->geometry(), kRoomMarkGrey), 25);
  // With both names empty the number is shown instead. names.user still holds the long name, so
  // this text can only have come from the pushed value.
  names.changes.OnNext({"", "", 4242});
  EXPECT_EQ(label->text(), "4242");
}

class RoomMarkScreen : public shell::views::BaseViewController {
 protected:
  void viewDidLoad() override {
    BaseViewController::viewDidLoad();
    configWaterMark();
  }
};

// Works on process-wide objects, the users service, the room's timer and the configurator, so what
// it sets has to be undone at the end or it would reach later tests.
TEST_F(RoomWaterMarkLabelTest, InstalledIntoTheBaseScreensWithTheAppsTimer) {
  auto users = services::UsersService::shareInstance();
  bridge::RoomUserInfoObj info;
  info.dwUserID = 31;
  info.strNickName = "Carol";
  users->setLocalUser(services::BaseUser::baseUserWithUserInfo(info));
  // Has to come before the screen's view is loaded, because configWaterMark() runs in
  // viewDidLoad().
  room::views::InstallRoomWaterMark();
  auto screen = std::make_shared<RoomMarkScreen>();
  QWidget* view = screen->view();
  view->resize(375, 667);
  WaterMarkLabel* label = nullptr;
  for (QWidget* w : shell::views::subviews(view))
    if (auto* l = dynamic_cast<WaterMarkLabel*>(w)) label = l;
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text(), "Carol");
  // isHidden() and not isVisible(): this view is never shown, so isVisible() would be false
  // whatever the timer did, while isHidden() tells the label's own state.
  EXPECT_TRUE(label->isHidden());
  const auto& timer = room::WaterMarkManager::instance();
  // Compares addresses, not values: the screens must listen to the very subject that the app's
  // timer fires.
  EXPECT_EQ(&room::views::ScreensWaterMarkManager::shared().displaySubject(), &timer->displaySubject());
  timer->OnSetWaterMark(true, 1);
  EXPECT_FALSE(label->isHidden());
  EXPECT_TRUE(room::views::ScreensWaterMarkManager::shared().isDisplayed());
  timer->OnSetWaterMark(false, 0);
  EXPECT_TRUE(label->isHidden());
  // Taken out first so that no screen made later gets a mark, then the screen goes, and the users
  // service last. After the reset, view and label point to nothing.
  shell::views::BaseViewController::SetWaterMarkConfigurator(nullptr);
  screen.reset();
  services::UsersService::destroy();
}

}  // namespace
