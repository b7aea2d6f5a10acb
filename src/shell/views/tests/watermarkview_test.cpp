/*
 * Checks the watermark's text rule, the label's placement and lifetime on a screen, and the hookup
 * through the base screens. The fixture gives a 375 x 667 window and a fake name source that
 * pushes names, while the shared manager instance pushes shown or hidden. The tests put a
 * watermark on a widget, drive these two inputs and read the label's text, geometry and placement
 * count. The manager outlives a test, so teardown turns its displayed state off again.
 */
#include "shell/views/watermarkview.h"

#include <gtest/gtest.h>

#include <QTest>

#include "services/usersservice.h"
#include "shell/views/basescreens.h"
#include "shell/views/viewhelpers.h"
#include "viewstest_support.h"

namespace {

using namespace shell::views;
using shell_views_test::SaveScreen;

// The nick name wins over the user name, and the id comes last. The id 1234567890123 does not fit
// in 32 bits, so narrowing it on the way to text would fail here.
TEST(ViewsWatermarkArithmetic, Text) {
  EXPECT_EQ(WatermarkText({"Ann", "ann01", 7}), "Ann");
  EXPECT_EQ(WatermarkText({"", "ann01", 7}), "ann01");
  EXPECT_EQ(WatermarkText({"", "", 1234567890123ull}), "1234567890123");
}

class ViewsFakeNames : public WatermarkNameSource {
 public:
  WatermarkUser current() override { return user; }
  platform::reactive::Disposable subscribe(std::function<void(const WatermarkUser&)> f) override {
    return changes.Subscribe(std::move(f));
  }
  // Stores before publishing, so a handler that calls current() during OnNext already reads the
  // new user.
  void change(WatermarkUser u) {
    user = u;
    changes.OnNext(u);
  }
  WatermarkUser user{"Ann Lee", "ann", 42};
  platform::reactive::Subject<WatermarkUser> changes;
};

// The window is exposed before a test body runs, so isVisible() on a label tells about the label
// and not about a hidden parent.
class ViewsWatermarkTest : public shell_views_test::ViewsWidgetTest {
 protected:
  void SetUp() override {
    room_ = std::make_unique<QWidget>();
    QPalette pal = room_->palette();
    pal.setColor(QPalette::Window, QColor("#1e1f22"));
    room_->setPalette(pal);
    room_->setAutoFillBackground(true);
    room_->resize(375, 667);
    room_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(room_.get()));
  }
  void TearDown() override {
    // The window goes first: its watermarks dispose their subscriptions, so the false sent next
    // reaches no label of this test.
    room_.reset();
    WaterMarkManagerStandIn::instance().setDisplayed(false);
  }
  std::unique_ptr<QWidget> room_;
  ViewsFakeNames names_;
};

TEST_F(ViewsWatermarkTest, ShowsTheNameAtARandomSpotEachTime) {
  WaterMarkManagerStandIn& manager = WaterMarkManagerStandIn::instance();
  manager.setDisplayed(true);
  // A counter in place of random numbers makes the spot predictable: 1000 is drawn for x, then
  // 1001 for y.
  uint32_t next = 1000;
  RoomWatermark* w = RoomWatermark::configWaterMark(room_.get(), names_, manager, [&] { return next++; },
                                                    [] { return false; });
  WatermarkLabel* label = w->label();
  EXPECT_TRUE(label->isVisible());  // created while shown: shown at once
  EXPECT_EQ(label->text(), "Ann Lee");
  QSize text = label->fontMetrics().size(0, "Ann Lee");
  // A draw is taken modulo the space the label leaves free. A text 75 wide would give 1000 % 300 =
  // 100 for x, and the label cannot cross the right edge.
  EXPECT_EQ(label->geometry(), QRect(1000 % (375 - text.width()), 1001 % (667 - text.height()), text.width(), text.height()));
  EXPECT_EQ(label->font().pixelSize(), 21);
  EXPECT_TRUE(label->testAttribute(Qt::WA_TransparentForMouseEvents));
  QImage img = SaveScreen(room_.get(), "watermark_shown");
  // One pixel clearly lighter than the background within the label's rectangle proves that text
  // was painted; both loops stop at the first hit.
  bool ink = false;
  for (int x = label->x(); x < label->x() + label->width() && !ink; ++x)
    for (int y = label->y(); y < label->y() + label->height() && !ink; ++y)
      ink = img.pixelColor(x, y).lightness() > QColor("#1e1f22").lightness() + 10;
  EXPECT_TRUE(ink);

  names_.change({"Ann B. Lee", "ann", 42});  // a new nick name: new text at once
  EXPECT_EQ(label->text(), "Ann B. Lee");
  names_.change({"", "", 42});
  EXPECT_EQ(label->text(), "42");
  names_.change({std::string(60, 'W'), "", 42});
  // A name change swaps the text only. Width and spot are worked out at the next placement, which
  // this call causes.
  manager.setDisplayed(true);
  EXPECT_EQ(label->width(), 257);
  EXPECT_TRUE(label->text().contains(QChar(0x2026)));  // cut in the middle
  EXPECT_EQ(label->fullText(), QString(60, 'W'));
  manager.setDisplayed(false);
  EXPECT_FALSE(label->isVisible());
  room_->resize(667, 375);
  ASSERT_TRUE(QTest::qWaitFor([&] { return room_->width() == 667; }, 5000));
  names_.change({"Ann Lee", "ann", 42});
  manager.setDisplayed(true);
  EXPECT_LE(label->geometry().right(), 667);
  EXPECT_LE(label->geometry().bottom(), 375);
  SaveScreen(room_.get(), "watermark_shown_667x375");
  // One placement at creation, one for the long name and one after the resize. Name changes and
  // hiding add none.
  EXPECT_EQ(w->placements(), 3);
}

TEST_F(ViewsWatermarkTest, EachScreenPlacesItsOwnLabelAndStopsWithIt) {
  WaterMarkManagerStandIn& manager = WaterMarkManagerStandIn::instance();
  auto chat = std::make_unique<QWidget>(room_.get());
  chat->resize(375, 667);
  RoomWatermark* roomMark = RoomWatermark::configWaterMark(room_.get(), names_, manager, nullptr, [] { return true; });
  RoomWatermark* chatMark = RoomWatermark::configWaterMark(chat.get(), names_, manager);
  EXPECT_FALSE(roomMark->label()->isVisible());  // the timer hides it now
  manager.setDisplayed(true);
  EXPECT_GE(roomMark->label()->y(), 24);  // below the notch inset
  // Creating the second mark sent the manager's state to the first one too, but that state was
  // false, so both counts were still 0 before setDisplayed(true).
  EXPECT_EQ(roomMark->placements(), 1);
  EXPECT_EQ(chatMark->placements(), 1);
  chat.reset();  // the chat screen goes: its subscriptions end
  manager.setDisplayed(true);
  names_.change({"Bo", "", 1});
  EXPECT_EQ(roomMark->placements(), 2);
  EXPECT_EQ(roomMark->label()->text(), "Bo");
}

TEST_F(ViewsWatermarkTest, FollowsTheUsersServiceLocalUser) {
  auto users = services::UsersService::shareInstance();
  bridge::RoomUserInfoObj info;
  info.dwUserID = 900;
  info.strNickName = "Local Nick";
  users->setLocalUser(services::BaseUser::baseUserWithUserInfo(info));
  UsersServiceWatermarkNames names(users);
  RoomWatermark* w = RoomWatermark::configWaterMark(room_.get(), names, WaterMarkManagerStandIn::instance());
  EXPECT_EQ(w->label()->text(), "Local Nick");
  info.strNickName.clear();
  info.strUserName = "local.user";
  users->setLocalUser(services::BaseUser::baseUserWithUserInfo(info));
  EXPECT_EQ(w->label()->text(), "local.user");
  // Ends the watermark's subscriptions while the service still exists; TearDown would do it only
  // after destroy().
  room_.reset();
  services::UsersService::destroy();
}

class ViewsWatermarkedScreen : public BaseViewController {
 protected:
  void viewDidLoad() override {
    BaseViewController::viewDidLoad();
    configWaterMark();
  }
};

TEST_F(ViewsWatermarkTest, BaseScreensAddItThroughConfigWaterMark) {
  auto users = services::UsersService::shareInstance();
  bridge::RoomUserInfoObj info;
  info.dwUserID = 77;
  users->setLocalUser(services::BaseUser::baseUserWithUserInfo(info));
  InstallRoomWatermark();
  // Turned on before the view is loaded, so the label is placed as soon as the configurator
  // creates it.
  WaterMarkManagerStandIn::instance().setDisplayed(true);
  auto screen = std::make_shared<ViewsWatermarkedScreen>();
  QWidget* view = screen->view();
  view->resize(375, 667);
  WatermarkLabel* label = nullptr;
  for (QWidget* w : subviews(view))
    if (auto* l = dynamic_cast<WatermarkLabel*>(w)) label = l;
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text(), "77");  // no names: the user id
  // The view itself is not shown in this test, so isVisible() would be false for its children;
  // isHidden() asks about the label alone.
  EXPECT_FALSE(label->isHidden());
  // The configurator is static, so it is cleared here or it would act on the screens of later
  // tests.
  BaseViewController::SetWaterMarkConfigurator(nullptr);
  screen.reset();
  services::UsersService::destroy();
}

}  // namespace
