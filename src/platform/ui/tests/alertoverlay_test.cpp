// Alerts, action sheets and progress overlays inside the window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/alertcontroller.h"
#include "platform/ui/animation.h"
#include "platform/ui/appwindow.h"
#include "platform/ui/progressoverlay.h"
#include "platform/ui/viewcontroller.h"
#include "testing/qtwidgets.h"

namespace {

using platform::ui::AlertAction;
using platform::ui::AlertActionStyle;
using platform::ui::AlertController;
using platform::ui::AlertStyle;
using platform::ui::ProgressOverlay;

// Each test gets a shown window of 375 x 667 with a plain root controller, on which alerts are
// presented and over which overlays are laid. The tests send keys and clicks to real widgets, then
// read back what the handlers recorded, which controller is presented, and the frames and pixels
// that result. The window and controller are made per test, while the animation scale is global
// and is set back in TearDown.
class UiAlertTest : public testing_support::QtWidgetsTest {
 protected:
  void SetUp() override {
    // Without animation time, showing and closing can be checked right after the call that causes
    // them.
    platform::ui::SetAnimationDurationScale(0);
    window = std::make_unique<platform::ui::AppWindow>();
    window->resize(375, 667);
    root = std::make_shared<platform::ui::ViewController>();
    window->setRootViewController(root);
    window->show();
    // Focus and pixel checks need a window that is on screen. A failed ASSERT here makes
    // googletest skip the test body, but TearDown still runs.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }
  void TearDown() override {
    window.reset();
    root.reset();
    platform::ui::SetAnimationDurationScale(1);
    testing_support::PumpEvents();
  }
  // The handlers keep the pointer, so clicks must outlive the alert. The tests count on buttons()
  // following the order of addAction: 0 Cancel, 1 Delete, 2 OK, whatever the styles.
  std::shared_ptr<AlertController> MakeAlert(std::vector<std::string>* clicks, AlertStyle style = AlertStyle::Alert) {
    auto alert = AlertController::Create("Title", "A message that explains", style);
    auto record = [clicks](const AlertAction& a) { clicks->push_back(a.title); };
    alert->addAction({"Cancel", AlertActionStyle::Cancel, record});
    alert->addAction({"Delete", AlertActionStyle::Destructive, record});
    alert->addAction({"OK", AlertActionStyle::Default, record});
    return alert;
  }
  std::unique_ptr<platform::ui::AppWindow> window;
  std::shared_ptr<platform::ui::ViewController> root;
};

// MakeAlert's handlers tell which button ran, and the handler of Check tells when: it looks at the
// presented controller from inside, so null there means that the alert was closed before the
// handler was called. The first alert's Check button adds to the count of four and is not clicked.
TEST_F(UiAlertTest, ClickClosesTheAlertThenRunsTheHandler) {
  std::vector<std::string> clicks;
  auto alert = MakeAlert(&clicks);
  bool closedFirst = false;
  alert->addAction({"Check", AlertActionStyle::Default, [&](const AlertAction&) {
                      closedFirst = root->presentedViewController() == nullptr;
                    }});
  AlertController::Show(root.get(), alert, false);
  ASSERT_EQ(alert->buttons().size(), 4u);
  QTest::mouseClick(alert->buttons()[2], Qt::LeftButton);
  EXPECT_EQ(clicks, std::vector<std::string>{"OK"});
  EXPECT_EQ(root->presentedViewController(), nullptr);
  // A second alert: its own button.
  auto again = AlertController::Create("T", "", AlertStyle::Alert);
  again->addAction({"Check", AlertActionStyle::Default, [&](const AlertAction&) {
                      closedFirst = root->presentedViewController() == nullptr;
                    }});
  AlertController::Show(root.get(), again, false);
  QTest::mouseClick(again->buttons()[0], Qt::LeftButton);
  EXPECT_TRUE(closedFirst);
}

// In the first case -1 leaves the alert without a preferred action, and Esc finds its button by
// the Cancel style. The other two cases pick different indexes for the main Return key and the
// keypad's Enter, one of them a destructive button, so the index must decide and not the style.
TEST_F(UiAlertTest, KeysEscCancelsEnterRunsThePreferredAction) {
  struct Case {
    Qt::Key key;
    int preferred;
    std::string want;
  } cases[] = {
      {Qt::Key_Escape, -1, "Cancel"},
      {Qt::Key_Return, 1, "Delete"},
      {Qt::Key_Enter, 2, "OK"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> clicks;
    auto alert = MakeAlert(&clicks);
    alert->setPreferredAction(c.preferred);
    AlertController::Show(root.get(), alert, false);
    window->activateWindow();
    // Key events go to the focus widget, which exists once the window system has activated the
    // window, so the test waits for it.
    ASSERT_TRUE(testing_support::PumpUntil([&] { return QApplication::focusWidget() != nullptr; }));
    QTest::keyClick(QApplication::focusWidget(), c.key);
    EXPECT_EQ(clicks, std::vector<std::string>{c.want}) << c.key;
    EXPECT_EQ(root->presentedViewController(), nullptr);
  }
}

// Two default-style buttons (as "Apply to become the presenter?" has):
// Esc runs the one marked for it, or leaves an alert without one up; Tab
// goes round the two buttons only, never to the alert's own view.
TEST_F(UiAlertTest, EscRunsTheMarkedButtonAndTabGoesRoundTheButtons) {
  // Neither button has the Cancel style, so the index alone decides what Esc does: 0 marks the
  // first button, -1 marks none.
  for (int escape : {0, -1}) {
    SCOPED_TRACE(escape);
    std::vector<std::string> clicks;
    auto alert = AlertController::Create("Info", "Apply?", AlertStyle::Alert);
    auto record = [&clicks](const AlertAction& a) { clicks.push_back(a.title); };
    alert->addAction({"Cancel", AlertActionStyle::Default, record});
    alert->addAction({"Presenter", AlertActionStyle::Default, record});
    alert->setEscapeAction(escape);
    AlertController::Show(root.get(), alert, false);
    window->activateWindow();
    ASSERT_TRUE(testing_support::PumpUntil([&] { return QApplication::focusWidget() != nullptr; }));
    std::vector<QWidget*> focused;
    // Five presses over two buttons give 0, 1, 0, 1, 0, which passes the end twice; a stop at
    // another widget would shift the list.
    for (int i = 0; i < 5; ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      focused.push_back(QApplication::focusWidget());
    }
    const std::vector<QWidget*> want = {alert->buttons()[0], alert->buttons()[1], alert->buttons()[0],
                                        alert->buttons()[1], alert->buttons()[0]};
    EXPECT_EQ(focused, want);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    if (escape == 0) {
      EXPECT_EQ(clicks, std::vector<std::string>{"Cancel"});
      EXPECT_EQ(root->presentedViewController(), nullptr);
    } else {
      EXPECT_TRUE(clicks.empty());
      EXPECT_EQ(root->presentedViewController(), alert);
      // Esc has left this alert up. It is closed here, while clicks, which its handlers write to,
      // still exists.
      alert->trigger(0);
    }
  }
}

TEST_F(UiAlertTest, SecureFieldHidesTextAndTabStaysInTheAlert) {
  std::vector<std::string> clicks;
  auto alert = AlertController::Create("Room password", "", AlertStyle::Alert);
  QLineEdit* name = alert->addTextField("Name");
  QLineEdit* secret = alert->addTextField("Password", true);
  alert->addAction({"Cancel", AlertActionStyle::Cancel, nullptr});
  // Runs after the alert has closed; the field can still be read because the test's own reference
  // keeps the alert and its widgets alive.
  alert->addAction({"Join", AlertActionStyle::Default, [&](const AlertAction&) {
                      clicks.push_back(secret->text().toStdString());
                    }});
  alert->setPreferredAction(1);
  AlertController::Show(root.get(), alert, false);
  window->activateWindow();
  ASSERT_TRUE(testing_support::PumpUntil([&] { return name->hasFocus(); }));
  EXPECT_EQ(name->echoMode(), QLineEdit::Normal);
  EXPECT_EQ(secret->echoMode(), QLineEdit::Password);
  QTest::keyClick(name, Qt::Key_Tab);
  EXPECT_TRUE(secret->hasFocus());
  QTest::keyClicks(secret, "s3cret");
  // displayText is what is drawn and text is what was typed; the Join handler reads the latter.
  EXPECT_NE(secret->displayText().toStdString(), "s3cret");
  testing_support::SaveScreenshot(window.get(), "ui_alert_fields_375x667");
  // Tab cycles inside the alert's own widgets.
  for (int i = 0; i < 6; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_TRUE(alert->view()->isAncestorOf(QApplication::focusWidget()));
  }
  // Sent to the field, not to a button: Return there runs the preferred action, index 1, wherever
  // Tab has left the focus.
  QTest::keyClick(secret, Qt::Key_Return);
  EXPECT_EQ(clicks, std::vector<std::string>{"s3cret"});
}

TEST_F(UiAlertTest, AlertAndSheetFramesAndColoursAtBothSizes) {
  // The same checks run with the window upright and on its side, with positions worked out from
  // the size. Each pass has its own clicks, shared by its alert and its sheet.
  for (QSize size : {QSize(375, 667), QSize(667, 375)}) {
    window->resize(size);
    testing_support::PumpEvents();
    std::vector<std::string> clicks;
    auto alert = MakeAlert(&clicks);
    AlertController::Show(root.get(), alert, false);
    const QRect box = alert->box()->geometry();
    EXPECT_EQ(box.width(), AlertController::kAlertWidth);
    // One pixel of slack, as the middle of an odd size falls between pixels: 375 / 2 is 187.5.
    EXPECT_NEAR(box.left() + box.width() / 2.0, size.width() / 2.0, 1);
    EXPECT_NEAR(box.top() + box.height() / 2.0, size.height() / 2.0, 1);
    QImage image = testing_support::GrabImage(window.get());
    const std::string tag = std::to_string(size.width()) + "x" + std::to_string(size.height());
    testing_support::SaveScreenshot(window.get(), "ui_alert_" + tag);
    // Inside the box white; beside it the dimmed screen.
    EXPECT_TRUE(testing_support::ColorNear(testing_support::PixelAt(image, box.left() + 4, box.center().y()),
                                           QColor(255, 255, 255), 3));
    const QColor beside = testing_support::PixelAt(image, 5, 5);
    EXPECT_LT(beside.lightness(), 200) << testing_support::ColorText(beside);
    QTest::keyClick(alert->view(), Qt::Key_Escape);
    EXPECT_EQ(clicks, std::vector<std::string>{"Cancel"});

    auto sheet = MakeAlert(&clicks, AlertStyle::ActionSheet);
    AlertController::Show(root.get(), sheet, false);
    const QRect sbox = sheet->box()->geometry();
    QPushButton* cancel = sheet->buttons()[0];
    // The button's geometry is relative to its parent, so it is mapped to the window before being
    // compared with the window's height.
    const QRect cancelFrame(cancel->parentWidget()->mapTo(window.get(), cancel->geometry().topLeft()),
                            cancel->size());
    EXPECT_EQ(cancelFrame.bottom() + 1, size.height() - AlertController::kSheetMargin);
    EXPECT_EQ(cancelFrame.height(), AlertController::kSheetButtonHeight);
    EXPECT_EQ(sbox.bottom() + 1, cancelFrame.top() - AlertController::kSheetMargin);
    // Upright this is min(359, 400) = 359, on its side min(651, 400) = 400, so both the side
    // margins and the upper limit come into play.
    EXPECT_EQ(sbox.width(), std::min(size.width() - 16, 400));
    testing_support::SaveScreenshot(window.get(), "ui_sheet_" + tag);
    // A click beside the sheet is its cancel.
    QWidget* mask = window->childAt(QPoint(size.width() / 2, 5));
    ASSERT_NE(mask, nullptr);
    QTest::mouseClick(mask, Qt::LeftButton, Qt::NoModifier, mask->mapFrom(window.get(), QPoint(size.width() / 2, 5)));
    EXPECT_EQ(clicks, (std::vector<std::string>{"Cancel", "Cancel"}));
  }
}

// A wait the user may end: the busy overlay's Cancel button sits in the
// box under the text, and the button or Esc runs the action once; without
// an action there is no button and Esc does nothing.
TEST_F(UiAlertTest, ACancellableBusyOverlayEndsByItsButtonOrEscOnce) {
  // Whichever way ends the wait, both ways and cancel() are tried again afterwards; the count
  // staying at 1 shows that the action is spent by its first run.
  for (const char* how : {"button", "Esc"}) {
    SCOPED_TRACE(how);
    auto* busy = new ProgressOverlay(window.get());
    busy->setLabelText("Signing in...");
    int cancels = 0;
    busy->setCancelAction("Cancel", [&] { ++cancels; });
    busy->showAnimated(false);
    testing_support::PumpEvents();
    ASSERT_NE(busy->cancelButton(), nullptr);
    ASSERT_TRUE(busy->cancelButton()->isVisible());
    EXPECT_EQ(busy->cancelButton()->text().toStdString(), "Cancel");
    EXPECT_TRUE(busy->bezelFrame().contains(busy->cancelButton()->geometry())) << "inside the box";
    if (std::string(how) == "button") {
      testing_support::SaveScreenshot(window.get(), "ui_busy_cancellable_375x667");
      QTest::mouseClick(busy->cancelButton(), Qt::LeftButton);
    } else {
      QTest::keyClick(busy, Qt::Key_Escape);
    }
    EXPECT_EQ(cancels, 1);
    QTest::mouseClick(busy->cancelButton(), Qt::LeftButton);
    QTest::keyClick(busy, Qt::Key_Escape);
    EXPECT_FALSE(busy->cancel());
    EXPECT_EQ(cancels, 1) << "once";
    delete busy;
  }
  auto* plain = new ProgressOverlay(window.get());
  plain->showAnimated(false);
  EXPECT_FALSE(plain->cancellable());
  EXPECT_FALSE(plain->cancel());
  EXPECT_EQ(plain->cancelButton(), nullptr);
  delete plain;
}

TEST_F(UiAlertTest, BusyOverlayTakesClicksTextOverlayLetsThemThrough) {
  auto* button = new QPushButton("under", root->view());
  // Its middle, at 190, 335, is almost the middle of the window, so the button lies under the
  // centred bezel.
  button->setGeometry(150, 320, 80, 30);
  button->show();
  int hits = 0;
  QObject::connect(button, &QPushButton::clicked, [&] { ++hits; });

  auto* busy = new ProgressOverlay(window.get());
  busy->setRemoveFromSuperviewOnHide(true);
  busy->showAnimated(false);
  QPointer<ProgressOverlay> busyRef(busy);
  const QPoint at = button->mapTo(window.get(), QPoint(40, 15));
  QWidget* under = window->childAt(at);
  // mouseClick sends straight to the widget it is given, so childAt is what tells who would get a
  // real click: the overlay, not the button.
  EXPECT_EQ(under, busy);
  QTest::mouseClick(under, Qt::LeftButton, Qt::NoModifier, under->mapFrom(window.get(), at));
  EXPECT_EQ(hits, 0);
  QImage image = testing_support::GrabImage(window.get());
  testing_support::SaveScreenshot(window.get(), "ui_busy_375x667");
  const QRect bezel = busy->bezelFrame();
  EXPECT_NEAR(bezel.left() + bezel.width() / 2.0, 375 / 2.0, 1);
  EXPECT_NEAR(bezel.top() + bezel.height() / 2.0, 667 / 2.0, 1);
  // The bezel: black at 70% over the light screen.
  const QColor inBezel = testing_support::PixelAt(image, bezel.left() + 3, bezel.top() + bezel.height() - 4);
  // 70% black over pure white leaves 0.3 * 255, about 77, so a limit of 90 gives some room.
  EXPECT_LT(inBezel.lightness(), 90) << testing_support::ColorText(inBezel);
  busy->hideAnimated(false);
  testing_support::PumpEvents();
  // With setRemoveFromSuperviewOnHide the overlay is destroyed after hiding, so the test must not
  // delete busy itself, unlike text below.
  EXPECT_TRUE(busyRef.isNull());

  auto* text = new ProgressOverlay(window.get());
  text->setMode(ProgressOverlay::Mode::Text);
  text->setLabelText("Saved");
  text->setMargin(10);
  text->setTakesInput(false);
  text->showAnimated(false);
  text->hideAnimated(true, 0.2);
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(hits, 1);
  // childAt passes over widgets that are transparent to the mouse, so it gives the button itself
  // although an overlay was laid above it.
  EXPECT_EQ(window->childAt(at), button);
  ASSERT_TRUE(testing_support::PumpUntil([&] { return !text->isShowing(); }));
  delete text;
}

}  // namespace

namespace {

// A fade under way when its overlay's screen is destroyed: the overlay's
// end of the fade must not run inside its destruction (its timers are gone
// by then).
TEST_F(UiAlertTest, AScreenDestroyedWhileItsOverlayFadesOutEndsQuietly) {
  // SetUp has switched animations off; a real duration is needed for a fade that is still running
  // when the screen goes. TearDown sets the same scale, so it need not be put back here.
  platform::ui::SetAnimationDurationScale(1);
  for (const bool busy : {true, false}) {
    SCOPED_TRACE(busy ? "busy" : "text");
    auto* screen = new QWidget(root->view());
    screen->resize(375, 667);
    screen->show();
    auto* hud = new ProgressOverlay(screen);
    hud->setMode(busy ? ProgressOverlay::Mode::Busy : ProgressOverlay::Mode::Text);
    hud->setLabelText("Signing in...");
    hud->showAnimated(false);
    hud->hideAnimated(true);
    // The end of the fade would tell this; told from inside the overlay's
    // destruction, it came from an object whose timers were already gone.
    bool hidden = false;
    hud->setHiddenHandler([&hidden] { hidden = true; });
    delete screen;
    EXPECT_FALSE(hidden) << "the overlay's fade ended inside its destruction";
    // A callback that was queued instead of called directly would arrive here, while hidden, which
    // it writes to, is still in scope.
    testing_support::PumpEvents();
    EXPECT_FALSE(hidden) << "nor once it was gone";
  }
}

}  // namespace

namespace {

// A long title on one line keeps its two ends; a short one shows whole.
TEST_F(UiAlertTest, AOneLineTitleIsCutInTheMiddle) {
  struct Case {
    std::string title;
    bool cut;
  } cases[] = {
      {"Ann", false},
      {"Maximilian-Alexander von Hohenzollern-Sigmaringen (Guest)", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    auto sheet = AlertController::Create(c.title, "", AlertStyle::ActionSheet);
    sheet->setTitleOneLineMiddle(true);
    sheet->addAction({"Cancel", AlertActionStyle::Cancel, {}});
    AlertController::Show(root.get(), sheet, false);
    auto* label = sheet->box()->findChild<QLabel*>("alertTitle");
    ASSERT_NE(label, nullptr);
    const QString shown = QString::fromStdString(sheet->shownTitle());
    EXPECT_EQ(label->height(), label->fontMetrics().height()) << "one line";
    EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), label->width());
    if (c.cut) {
      // 0x2026 is the ellipsis character. With both ends of the title checked as well, the cut has
      // to lie between them.
      EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
      EXPECT_TRUE(shown.startsWith("Max")) << shown.toStdString();
      EXPECT_TRUE(shown.endsWith("(Guest)")) << shown.toStdString();
    } else {
      EXPECT_EQ(shown.toStdString(), c.title);
    }
    sheet->trigger(0);
    testing_support::PumpEvents();
  }
}

// A content widget spans the box between the title and the buttons, at its
// preferred height, which may change while the alert shows.
TEST_F(UiAlertTest, ContentSitsBetweenTitleAndButtonsAtItsPreferredHeight) {
  auto alert = AlertController::Create("Cameras", "", AlertStyle::Alert);
  auto* content = new QWidget;
  content->setObjectName("content");
  content->setAutoFillBackground(true);
  QPalette pal = content->palette();
  pal.setColor(QPalette::Window, QColor(0x20, 0xa0, 0x40));
  content->setPalette(pal);
  QPointer<QWidget> guard = content;
  alert->setContentView(content, QSize(AlertController::kAlertWidth, 88));
  alert->addAction({"OK", AlertActionStyle::Default, {}});
  AlertController::Show(root.get(), alert, false);
  auto* title = alert->box()->findChild<QLabel*>("alertTitle");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(content->parentWidget(), alert->box());
  EXPECT_EQ(content->width(), alert->box()->width());
  EXPECT_EQ(content->height(), 88);
  EXPECT_GT(content->y(), title->geometry().bottom());
  EXPECT_EQ(alert->buttons()[0]->y(), content->geometry().bottom() + 1);
  const QImage shot = testing_support::GrabImage(window.get());
  const QPoint mid = content->mapTo(window.get(), QPoint(content->width() / 2, content->height() / 2));
  EXPECT_TRUE(testing_support::ColorNear(testing_support::PixelAt(shot, mid.x(), mid.y()), QColor(0x20, 0xa0, 0x40)));
  const int boxH = alert->box()->height();
  // From 88 to 44 the content loses 44, and the box must lose the same, so the title and the
  // button keep their heights.
  alert->setPreferredContentSize(QSize(AlertController::kAlertWidth, 44));
  EXPECT_EQ(content->height(), 44);
  EXPECT_EQ(alert->box()->height(), boxH - 44);
  EXPECT_EQ(alert->buttons()[0]->y(), content->geometry().bottom() + 1);
  // The presenting side has to let go first; then reset drops the last reference, and the content
  // is destroyed with the alert.
  alert->trigger(0);
  testing_support::PumpEvents();
  alert.reset();
  EXPECT_TRUE(guard.isNull()) << "the content goes with the alert";
}

// The alert's field rules each edit: a refused edit leaves the text.
TEST_F(UiAlertTest, AnAlertFieldRulesTheUsersEdits) {
  auto alert = AlertController::Create("Rename", "", AlertStyle::Alert);
  platform::ui::TextField* field = alert->addTextField("");
  ASSERT_NE(field, nullptr);
  field->setText("Ann");
  // Returning false refuses the edit. keyClicks sends one key per character, so each is asked
  // about separately: "Ann" becomes "Anna", then the exclamation mark is refused, then "Annab"
  // results.
  field->shouldChange = [](int, int, const QString& inserted) { return !inserted.contains('!'); };
  alert->addAction({"OK", AlertActionStyle::Default, {}});
  AlertController::Show(root.get(), alert, false);
  field->setCursorPosition(3);
  QTest::keyClicks(field, "a!b");
  EXPECT_EQ(field->text(), "Annab");
  // An action sheet takes no fields and answers with null, which callers have to check.
  EXPECT_EQ(AlertController::Create("", "", AlertStyle::ActionSheet)->addTextField(""), nullptr);
  alert->trigger(0);
  testing_support::PumpEvents();
}

// A field and a content given to an alert that never shows go with it.
TEST_F(UiAlertTest, AnAlertNeverShownLeavesNoWidgetsBehind) {
  QPointer<QWidget> content = new QWidget;
  QPointer<QLineEdit> field;
  {
    // The block holds the test's one reference, so the alert ends at the closing brace without
    // ever having been presented.
    auto alert = AlertController::Create("T", "", AlertStyle::Alert);
    alert->setContentView(content, QSize(10, 10));
    field = alert->addTextField("x");
  }
  EXPECT_TRUE(content.isNull());
  EXPECT_TRUE(field.isNull());
}

}  // namespace
