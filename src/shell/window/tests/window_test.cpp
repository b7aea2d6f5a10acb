#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <map>
#include <string>

#include "platform/mainloop.h"
#include "shell/appdelegate.h"
#include "shell/window/shellwindow.h"
#include "shell/window/standins.h"
#include "shell/window/windowprogram.h"
#include "testing/qtwidgets.h"

namespace {

using shell::window::ShellWindow;

class ShellWindowTest : public testing_support::QtWidgetsTest {};

TEST(ShellWindowSizeTest, FourEightyByEightHundredOrTheScreen) {
  const std::vector<std::pair<QSize, QSize>> cases = {
      {QSize(1280, 800), QSize(480, 800)}, {QSize(1920, 1040), QSize(480, 800)},
      {QSize(400, 600), QSize(400, 600)},  {QSize(1024, 700), QSize(480, 700)},
      {QSize(), QSize(480, 800)},
  };
  for (const auto& [available, size] : cases) EXPECT_EQ(shell::window::DefaultWindowSize(available), size);
}

TEST_F(ShellWindowTest, PagesTitlesAndTheWaysBack) {
  ShellWindow window;
  window.PushPage(new QWidget(), QStringLiteral("Sign in"));
  window.resize(375, 667);
  window.show();
  ASSERT_TRUE(testing_support::PumpUntil([&] { return window.isVisible(); }));
  auto* back = window.findChild<QPushButton*>("ShellBack");
  auto* title = window.findChild<QLabel*>("ShellTitle");
  ASSERT_TRUE(back && title);
  EXPECT_EQ(window.windowTitle(), "Korvana - Sign in");
  EXPECT_FALSE(back->isVisible()) << "the root has no way back";

  for (const QSize& size : {QSize(375, 667), QSize(667, 375)}) {
    window.resize(size);
    testing_support::PumpUntil([&] { return window.size() == size; });
    testing_support::PumpEvents();
    EXPECT_EQ(window.size(), size);
    QImage shot = testing_support::GrabImage(&window);
    testing_support::SaveScreenshot(&window, "shell_window_root_" + std::to_string(size.width()) + "x" +
                                                 std::to_string(size.height()));
    // The bar is 44 high across the width; the title sits centred in it.
    QWidget* bar = window.findChild<QWidget*>("ShellBar");
    EXPECT_EQ(bar->geometry(), QRect(0, 0, size.width(), 44));
    QRect t = title->geometry();
    EXPECT_NEAR(t.center().x(), size.width() / 2, 2);
    EXPECT_TRUE(testing_support::ColorNear(testing_support::PixelAt(shot, size.width() / 2, size.height() - 5),
                                           QColor(0xff, 0xff, 0xff)));
  }

  // Each way back pops one page; none pops the root.
  window.resize(375, 667);
  auto pushRoom = [&] {
    window.PushPage(new QWidget(), QStringLiteral("Room"));
    EXPECT_EQ(window.windowTitle(), "Korvana - Room");
    EXPECT_EQ(window.depth(), 2);
  };
  pushRoom();
  EXPECT_TRUE(back->isVisible());
  testing_support::SaveScreenshot(&window, "shell_window_pushed_375x667");
  QTest::keyClick(&window, Qt::Key_Escape);
  EXPECT_EQ(window.depth(), 1);
  EXPECT_EQ(window.windowTitle(), "Korvana - Sign in");
  pushRoom();
  QTest::keyClick(&window, Qt::Key_Left, Qt::AltModifier);
  EXPECT_EQ(window.depth(), 1);
  pushRoom();
  QTest::mouseClick(&window, Qt::BackButton, Qt::NoModifier, QPoint(100, 300));
  EXPECT_EQ(window.depth(), 1);
  pushRoom();
  QTest::mouseClick(back, Qt::LeftButton);
  EXPECT_EQ(window.depth(), 1);
  QTest::keyClick(&window, Qt::Key_Escape);
  EXPECT_EQ(window.depth(), 1);
}

TEST_F(ShellWindowTest, AnArrivingLinkGoesToTheRootsAutomaticSignIn) {
  ShellWindow window;
  auto* root = new shell::window::SignInRootStandIn();
  window.PushPage(root, QStringLiteral("Sign in"));
  window.PushPage(new QWidget(), QStringLiteral("Room"));
  window.resize(375, 667);
  window.show();
  shell::window::UrlLoginStandIn login(&window, root);
  login.handleurl2Login("korvana://svrAddress(h)roomID(12)roomID(34)nickName(Ann%20B)userPwd(pw)");
  EXPECT_EQ(window.depth(), 1) << "back to the root first";
  shell::AppDelegate& delegate = shell::AppDelegate::Shared();
  ASSERT_TRUE(delegate.url.has_value());
  EXPECT_FALSE(delegate.cleanedDataBeforeURLLogin);
  EXPECT_EQ(root->status(), "Joining room 34 as Ann B at h");
  platform::MainLoop::Main().RunOnce();
  EXPECT_TRUE(delegate.cleanedDataBeforeURLLogin);
  testing_support::SaveScreenshot(&window, "shell_window_link_375x667");
}

TEST(ShellWindowUrlTest, ItemsAndTheirMaskedForm) {
  const std::map<std::string, std::string> masked = {
      {"korvana://userName(u1)userPwd(p1)", "korvana://userName(u1)userPwd(***)"},
      {"launcher.tovex://roomPwd(r)roomID(5)", "launcher.tovex://roomID(5)roomPwd(***)"},
      {"korvana://user%50wd(p)", "korvana://userPwd(***)"},
      {"korvana://adminPWD(x)roomID(2)", "korvana://adminPWD(***)roomID(2)"},
      {"korvana://nickName(a(b)tail", "korvana://nickName(a(b)"},
      {"korvana://bad%zz", "korvana://(undecodable)"},
      {"korvana://roomID(1)/path?x=y", "korvana://roomID(1)"},
      {"nothing", "(no URL)"},
  };
  for (const auto& [url, shown] : masked) EXPECT_EQ(shell::window::MaskedLoginUrl(url), shown) << url;
}

}  // namespace
