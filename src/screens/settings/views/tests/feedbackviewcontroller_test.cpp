// The feedback screen under Xvfb, pushed over a settings stand-in, its
// sending over ports the test holds (the upload ends when the test says):
// the layout and colours at 375x667 and 667x375, the overlay mid-upload,
// the report's and the contact's rules as the keyboard and the clipboard
// drive them, and the ends: no network, a bad contact, success, failure
// and retry.
#include "screens/settings/views/feedbackviewcontroller.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "platform/mainloop.h"
#include "platform/ui/alertcontroller.h"
#include "platform/ui/animation.h"
#include "platform/ui/progressoverlay.h"
#include "platform/ui/appwindow.h"
#include "platform/ui/textfield.h"
#include "platform/ui/viewcontroller.h"
#include "screens/settings/feedbackreport.h"
#include "shell/localizedstrings.h"
#include "shell/views/basescreens.h"
#include "shell/views/smallviews.h"
#include "shell/views/viewhelpers.h"
#include "shell/views/windowhelpers.h"
#include "testing/qtwidgets.h"
#include "testing/temphome.h"
#include "screens/settings/views/settingscells.h"
#include "screens/settings/views/settingsviewcontroller.h"
#include "settingstest_support.h"

namespace settings::views {
namespace {

using shell::views::AppAdditions;
using shell::views::BaseViewController;
using shell::views::StyledNavigationController;
using testing_support::ColorNear;
using testing_support::PixelAt;
using testing_support::PumpEvents;
using testing_support::PumpUntil;

// The expected wording is looked up by key in the same table that the fixture gives the screens,
// so the tests don't break when a text is reworded.
std::string Text(const std::string& key) { return shell::LocalizedStrings::CommonString(key); }

// Gives each test a real window with a navigation controller and a plain root screen, and a
// feedback screen once Push is called. The ports record what the screen asks for in calls, and the
// upload stays open until the test calls uploadDone, which makes the state in mid-upload
// observable.
class FeedbackScreenTest : public testing_support::QtWidgetsTest {
 protected:
  void SetUp() override {
    // A global setting: at 0 no test has to wait for animations. TearDown puts it back to 1 for
    // tests that run after this one.
    platform::ui::SetAnimationDurationScale(0);
    // Set before any screen is made, since titles and labels are looked up as the views are built.
    shell::LocalizedStrings::Instance().OnLanguage("en");
    shell::views::SetTextLookup([](const std::string& key) { return shell::LocalizedStrings::CommonString(key); });
    window = std::make_unique<platform::ui::AppWindow>();
    window->resize(375, 667);
    settingsScreen = std::make_shared<BaseViewController>();
    settingsScreen->setTitle("Settings");
    nav = std::make_shared<StyledNavigationController>(settingsScreen);
    window->setRootViewController(nav);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->activateWindow();
    // Focus and key events reach the fields only in an active window, so the typing and pasting
    // tests depend on this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    PumpEvents();
  }
  // Lets go of the feedback screen first, then the record of the top screen, then the window and
  // the controllers it shows. The global text lookup is cleared too, and the last pump deals with
  // events still waiting.
  void TearDown() override {
    screen.reset();
    BaseViewController::ClearTopVC();
    window.reset();
    nav.reset();
    settingsScreen.reset();
    shell::views::SetTextLookup(nullptr);
    platform::ui::SetAnimationDurationScale(1);
    PumpEvents();
  }

  FeedbackPorts Ports() {
    FeedbackPorts ports;
    ports.isEnableInterNet = [this] { return internet; };
    ports.createXml = [this](const std::string& report, const std::string& contact) {
      calls.push_back("xml " + report + "|" + contact);
      return true;
    };
    // Counts up before use: the first attempt gets /docs/1.zip and the second /docs/2.zip, which
    // lets the tests tell a retry from a repeated upload.
    ports.newArchivePath = [this] { return "/docs/" + std::to_string(++archives) + ".zip"; };
    ports.pack = [](const std::string&, std::string*) { return true; };
    ports.upload = [this](const std::string& archive, std::function<void(double)> progress,
                          std::function<void(bool)> done) {
      calls.push_back("upload " + archive);
      // Kept for the test to drive: uploadProgress moves the bar and uploadDone ends the upload
      // with success or failure.
      uploadProgress = std::move(progress);
      uploadDone = std::move(done);
    };
    ports.stopUpload = [this] { calls.push_back("stop"); };
    // Hands out an id but never runs the function, so no timeout can end an upload while a test
    // looks at it.
    ports.after = [](uint32_t, std::function<void()>) { return uint64_t{1}; };
    ports.cancelAfter = [](uint64_t) {};
    // Records the last path alone, so the list must not be empty.
    ports.removePackage = [this](const std::vector<std::string>& a) { calls.push_back("remove " + a.back()); };
    // Uses the real main loop, so results arrive only after events are pumped; that is why the
    // tests wait with PumpUntil instead of checking at once.
    ports.postToMain = [](std::function<void()> fn) { platform::MainLoop::Main().Post(std::move(fn)); };
    return ports;
  }

  // The prefix is set before the push because it becomes part of the event sent when the screen
  // loads. The push is not animated and any transition is ended, so the screen is in place on
  // return.
  void Push(const std::string& prefix = "mid") {
    FeedbackLinks links;
    links.postEvent = [this](const std::string& e) { events.push_back(e); };
    links.ports = [this] { return Ports(); };
    screen = std::make_shared<FeedbackViewController>(links);
    screen->setPrefix(prefix);
    nav->pushViewController(screen, false);
    nav->endTransitions();
    PumpEvents();
  }

  void Resize(QSize size) {
    window->resize(size);
    // The window system may apply a new size later, so this waits until the window reports it
    // before anything is measured.
    ASSERT_TRUE(PumpUntil([&] { return window->size() == size; }));
    PumpEvents();
  }
  QPlainTextEdit* Box() const { return screen->tv_feedback->textView; }
  QString Report() const { return Box()->toPlainText(); }
  // Goes through the clipboard and Ctrl+V, so the text takes the same path as a user's paste;
  // setting the text directly would bypass the key handling.
  void Paste(QWidget* into, const QString& text) {
    QApplication::clipboard()->setText(text);
    into->setFocus();
    QTest::keyClick(into, Qt::Key_V, Qt::ControlModifier);
    PumpEvents();
  }
  void TypeReport(const QString& text) {
    Box()->setFocus();
    QTest::keyClicks(Box(), text);
    PumpEvents();
  }
  // The alert may come after several tasks on the main loop, hence the wait of up to five seconds.
  // Null means that nothing was presented or that it was no alert, and callers assert on it.
  std::shared_ptr<platform::ui::AlertController> ShownAlert() {
    if (!PumpUntil([&] { return nav->presentedViewController() != nullptr; }, 5000)) return nullptr;
    return std::dynamic_pointer_cast<platform::ui::AlertController>(nav->presentedViewController());
  }
  // Sends and waits for the upload to start.
  void SendAndWaitUpload() {
    // uploadDone has to be empty beforehand, otherwise the wait ends at once on the callback of an
    // earlier upload.
    QTest::mouseClick(screen->sendBtn, Qt::LeftButton);
    ASSERT_TRUE(PumpUntil([&] { return static_cast<bool>(uploadDone); }));
  }
  std::string SizeTag() const { return std::to_string(window->width()) + "x" + std::to_string(window->height()); }

  // Declared first and therefore destroyed last, after the members that may still use the home
  // directory.
  testing_support::TempHome home;
  bool internet = true;
  int archives = 0;
  // calls holds the work asked of the ports and events the names posted through the links; both
  // are in the order in which they came.
  std::vector<std::string> calls, events;
  std::function<void(double)> uploadProgress;
  std::function<void(bool)> uploadDone;
  std::unique_ptr<platform::ui::AppWindow> window;
  std::shared_ptr<BaseViewController> settingsScreen;
  std::shared_ptr<StyledNavigationController> nav;
  std::shared_ptr<FeedbackViewController> screen;
};

// Checks the texts of the untouched form, then its geometry and colours in portrait and landscape.
// The heights are the same in both, and only the widths follow the window.
TEST_F(FeedbackScreenTest, TheFormAtBothSizes) {
  Push();
  EXPECT_EQ(nav->navigationBar()->titleText(), Text("feedback"));
  EXPECT_EQ(screen->sendBtn->text().toStdString(), Text("send"));
  EXPECT_FALSE(screen->sendBtn->isEnabled());
  EXPECT_EQ(screen->tv_feedback->placeholder_lab->text().toStdString(), Text("questions"));
  EXPECT_TRUE(screen->tv_feedback->placeholder_lab->isVisible());
  EXPECT_EQ(screen->contactTextFiled->placeholderText().toStdString(), Text("contactMode"));
  EXPECT_EQ(screen->lab_len->text(), "0/400");
  // Masked, because the alignment may hold a vertical flag as well.
  EXPECT_EQ(screen->lab_len->alignment() & Qt::AlignRight, Qt::AlignRight);
  for (QSize size : {QSize(375, 667), QSize(667, 375)}) {
    SCOPED_TRACE(size.width());
    Resize(size);
    const int w = screen->view()->width();
    ASSERT_EQ(w, size.width());
    EXPECT_EQ(FeedbackViewController::landscape(), size.width() > size.height());
    // The header panel covers 10 to 195: 145 for the text box and 40 below it for the counter. The
    // contact panel starts at 215, which leaves a grey gap of 20.
    EXPECT_EQ(screen->headerView->geometry(), QRect(0, 10, w, 185));
    EXPECT_EQ(screen->tv_feedback->geometry(), QRect(0, 0, w, 145));
    // The counter ends 20 before the right edge: at a width of 375 it runs from 255 to 355.
    EXPECT_EQ(screen->lab_len->geometry(), QRect(w - 120, 145, 100, 30));
    EXPECT_EQ(screen->contantView->geometry(), QRect(0, 215, w, 46));
    EXPECT_EQ(screen->contactTextFiled->geometry(), QRect(12, 8, w - 24, 30));
    testing_support::SaveScreenshot(window.get(), "feedback_" + SizeTag());
    const QImage page = testing_support::GrabImage(screen->view());
    // The page's grey, the white panels, the grey gap between them.
    EXPECT_TRUE(ColorNear(PixelAt(page, w / 2, 4), QColor(237, 240, 244)));
    // Sampled 4 from the right edge, where no text is drawn. The lower white sample at 258 lies
    // between the end of the contact field at 253 and the end of its panel at 261.
    EXPECT_TRUE(ColorNear(PixelAt(page, w - 4, 20), QColor(255, 255, 255)));
    EXPECT_TRUE(ColorNear(PixelAt(page, w / 2, 205), QColor(237, 240, 244)));
    EXPECT_TRUE(ColorNear(PixelAt(page, w - 4, 258), QColor(255, 255, 255)));
    EXPECT_TRUE(ColorNear(PixelAt(page, w / 2, 300), QColor(237, 240, 244)));
  }
}

// Follows the report through blank text, a first real character, emptying, a paste that is too
// long and an emoji at the limit. The counter, the placeholder and the send button have to agree
// at each stage.
TEST_F(FeedbackScreenTest, TheReportIsCountedCutAndBlankOnesCannotBeSent) {
  Push();
  TypeReport("   ");
  // Three spaces and two line breaks make five characters: enough to be counted and to hide the
  // placeholder, but not to allow sending.
  Box()->insertPlainText("\n\n");
  PumpEvents();
  EXPECT_FALSE(screen->sendBtn->isEnabled());
  EXPECT_FALSE(screen->tv_feedback->placeholder_lab->isVisible());
  EXPECT_EQ(screen->lab_len->text(), "5/400");
  TypeReport("x");
  EXPECT_TRUE(screen->sendBtn->isEnabled());
  Box()->selectAll();
  QTest::keyClick(Box(), Qt::Key_Delete);
  PumpEvents();
  EXPECT_TRUE(Report().isEmpty());
  EXPECT_TRUE(screen->tv_feedback->placeholder_lab->isVisible());
  EXPECT_FALSE(screen->sendBtn->isEnabled());

  // 450 pasted: 400 stay, the caret at the end, typing there is refused.
  Paste(Box(), QString(450, QChar('r')));
  EXPECT_EQ(Report().size(), 400);
  EXPECT_EQ(screen->lab_len->text(), "400/400");
  // The caret may be moved after the cut by a later task, so the test waits for it before typing
  // at the end.
  ASSERT_TRUE(PumpUntil([&] { return Box()->textCursor().position() == 400; }));
  QTest::keyClicks(Box(), "zz");
  PumpEvents();
  EXPECT_EQ(Report(), QString(400, QChar('r')));
  // The cut is no edit to undo.
  EXPECT_FALSE(Box()->document()->isUndoAvailable());

  // An emoji across the limit is left out whole.
  Box()->clear();
  // The emoji takes two UTF-16 units, so 399 + 2 would pass 400. Half of it would be a broken
  // character, so the text ends at 399, and the b after it is dropped too although one place is
  // free.
  Paste(Box(), QString(399, QChar('a')) + QString::fromUtf8("\xF0\x9F\x98\x80") + "b");
  EXPECT_EQ(Report(), QString(399, QChar('a')));
  EXPECT_EQ(screen->lab_len->text(), "399/400");
}

// The same rule holds for typing and pasting: letters vanish, so a1b2 leaves 12, and of fifteen
// pasted digits the first twelve stay. Undo must not bring back what was cut.
TEST_F(FeedbackScreenTest, TheContactTakesDigitsOnlyAndTwelveAtMost) {
  Push();
  platform::ui::TextField* field = screen->contactTextFiled;
  field->setFocus();
  QTest::keyClicks(field, "a1b2");
  EXPECT_EQ(field->text(), "12");
  Paste(field, "x");
  EXPECT_EQ(field->text(), "12");
  field->clear();
  Paste(field, "123456789012345");
  EXPECT_EQ(field->text(), "123456789012");
  EXPECT_FALSE(field->isUndoAvailable());
}

// Covers the two refusals that come before any work starts. The report is valid in both cases, so
// the missing network and then the contact alone stop the sending.
TEST_F(FeedbackScreenTest, NoNetworkAndAShortContactSendNothing) {
  Push();
  TypeReport("audio cuts out");
  internet = false;
  QTest::mouseClick(screen->sendBtn, Qt::LeftButton);
  auto box = ShownAlert();
  ASSERT_TRUE(box);
  EXPECT_EQ(box->message(), Text("noInternetTip"));
  // Closes the alert with its first action; the second half needs the screen free of a presented
  // alert.
  box->trigger(0);
  ASSERT_TRUE(PumpUntil([&] { return nav->presentedViewController() == nullptr; }));
  EXPECT_FALSE(screen->logUpdateProgressView());

  internet = true;
  screen->contactTextFiled->setFocus();
  // Three digits are refused here, while the test of a successful upload sends with four.
  QTest::keyClicks(screen->contactTextFiled, "123");
  QTest::mouseClick(screen->sendBtn, Qt::LeftButton);
  PumpEvents();
  auto* toast = screen->view()->findChild<platform::ui::ProgressOverlay*>("feedbackToast");
  ASSERT_TRUE(toast);
  EXPECT_EQ(toast->labelText(), Text("formatIsIncorrect"));
  EXPECT_FALSE(screen->logUpdateProgressView());
  // Neither attempt got as far as writing the XML or uploading, and the button stays usable for
  // another try.
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(screen->sendBtn->isEnabled());
}

// One whole run with success: load event, sending, overlay in mid-upload, blocked input, removal
// of the archive, alert and return to the settings.
TEST_F(FeedbackScreenTest, TheOverlayFollowsTheUploadAndSuccessPopsTheScreen) {
  Push("before_login");
  // The load event may be posted later than the push, so it is waited for. Its name is the prefix
  // followed by _feedback_load.
  ASSERT_TRUE(PumpUntil([&] { return !events.empty(); }));
  EXPECT_EQ(events, std::vector<std::string>{"before_login_feedback_load"});
  TypeReport("the picture freezes");
  screen->contactTextFiled->setFocus();
  QTest::keyClicks(screen->contactTextFiled, "1234");
  SendAndWaitUpload();
  EXPECT_EQ(calls.front(), "xml the picture freezes|1234");
  EXPECT_FALSE(screen->sendBtn->isEnabled());
  LogUpdateProgressView* overlay = screen->logUpdateProgressView();
  ASSERT_TRUE(overlay);
  EXPECT_EQ(overlay->label()->text().toStdString(), Text("logUploading"));
  // Half way: the bar has to be blue at a quarter of its width and still grey at three quarters,
  // in both window shapes.
  uploadProgress(0.5);
  for (QSize size : {QSize(375, 667), QSize(667, 375)}) {
    SCOPED_TRACE(size.width());
    Resize(size);
    // Over the whole window, the bar too.
    EXPECT_EQ(overlay->geometry(), window->rect());
    testing_support::SaveScreenshot(window.get(), "feedback_uploading_" + SizeTag());
    const QImage shot = testing_support::GrabImage(window.get());
    const QRect bar = overlay->barFrame();
    const int y = bar.center().y();
    EXPECT_TRUE(ColorNear(PixelAt(shot, bar.left() + bar.width() / 4, y), QColor(0x32, 0x90, 0xf6)));
    EXPECT_TRUE(ColorNear(PixelAt(shot, bar.left() + bar.width() * 3 / 4, y), QColor(0xe4, 0xe6, 0xe9)));
    // The page under it is dimmed.
    EXPECT_FALSE(ColorNear(PixelAt(shot, 4, window->height() - 4), QColor(237, 240, 244)));
  }
  // Clicks, Esc and the back gestures do not reach the screens under the
  // overlay: the send goes on.
  QTest::mouseClick(window.get(), Qt::LeftButton, {}, nav->navigationBar()->backButton()->mapTo(window.get(), QPoint(5, 5)));
  QTest::keyClick(window.get(), Qt::Key_Escape);
  QTest::keyClick(window.get(), Qt::Key_Left, Qt::AltModifier);
  QTest::mouseClick(window.get(), Qt::BackButton, {}, QPoint(100, 300));
  PumpEvents();
  nav->endTransitions();
  // The same screen is still on top and the overlay is the same object, so none of the clicks and
  // keys above left the screen or restarted the upload.
  EXPECT_EQ(nav->topViewController(), screen);
  EXPECT_EQ(screen->logUpdateProgressView(), overlay);
  uploadProgress(1.0);
  EXPECT_DOUBLE_EQ(overlay->progress(), 1.0);
  uploadDone(true);
  // The overlay has to go before the result is shown, otherwise it would cover the alert.
  ASSERT_TRUE(PumpUntil([&] { return !screen->logUpdateProgressView(); }));
  auto alert = ShownAlert();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->title(), "");
  EXPECT_EQ(alert->message(), Text("send success"));
  ASSERT_EQ(alert->actions().size(), 1u);
  EXPECT_EQ(alert->actions()[0].title, Text("Ok"));
  // The packed archive is removed after a successful upload, and that is the last thing asked of
  // the ports.
  EXPECT_EQ(calls.back(), "remove /docs/1.zip");
  for (QSize size : {QSize(375, 667), QSize(667, 375)}) {
    Resize(size);
    testing_support::SaveScreenshot(window.get(), "feedback_success_" + SizeTag());
  }
  alert->trigger(0);
  ASSERT_TRUE(PumpUntil([&] { return nav->topViewController() == settingsScreen; }));
  nav->endTransitions();
  // The exact list also proves that no event was sent twice during the resizes and the blocked
  // input.
  EXPECT_EQ(events, (std::vector<std::string>{"before_login_feedback_load", "before_login_feedback_send",
                                              "before_login_feedback_back"}));
}

// Fails twice: the first time retry starts a new upload, the second time cancel returns to the
// settings.
TEST_F(FeedbackScreenTest, AFailureOffersRetryAndCancelLeaves) {
  Push();
  TypeReport("no sound");
  SendAndWaitUpload();
  uploadDone(false);
  auto alert = ShownAlert();
  ASSERT_TRUE(alert);
  EXPECT_FALSE(screen->logUpdateProgressView());
  EXPECT_EQ(alert->message(), Text("send fail"));
  ASSERT_EQ(alert->actions().size(), 2u);
  EXPECT_EQ(alert->actions()[0].title, Text("Cancel"));
  EXPECT_EQ(alert->actions()[1].title, Text("retry"));
  // Ends in portrait, the shape the fixture started with, before the retry.
  for (QSize size : {QSize(667, 375), QSize(375, 667)}) {
    Resize(size);
    testing_support::SaveScreenshot(window.get(), "feedback_fail_" + SizeTag());
  }
  // Cleared so that the wait below sees the callback of the new upload and not that of the failed
  // one.
  uploadDone = nullptr;
  alert->trigger(1);
  ASSERT_TRUE(PumpUntil([&] { return static_cast<bool>(uploadDone); }));
  EXPECT_TRUE(screen->logUpdateProgressView());
  // A retry starts from the beginning: the XML is written again and a second archive is uploaded.
  // The contact was left empty, so nothing follows the bar. No removal is recorded after the first
  // failure.
  EXPECT_EQ(calls, (std::vector<std::string>{"xml no sound|", "upload /docs/1.zip", "xml no sound|",
                                             "upload /docs/2.zip"}));
  uploadDone(false);
  alert = ShownAlert();
  ASSERT_TRUE(alert);
  // Action 0 is cancel, as checked above, and it leaves the screen just as the confirmation after
  // a success does.
  alert->trigger(0);
  ASSERT_TRUE(PumpUntil([&] { return nav->topViewController() == settingsScreen; }));
}

// The settings before sign-in open the screen from their feedback row with
// their prefix, and show no such row on a private login server.
TEST_F(FeedbackScreenTest, TheSignInSettingsRowOpensItWithTheirPrefix) {
  // The real factory is connected to the list's makeScreen hook, so the test covers the whole way
  // from the click on the row to the pushed screen.
  shell::ControllerFactories factories;
  FeedbackLinks links;
  links.postEvent = [this](const std::string& e) { events.push_back(e); };
  RegisterFeedbackViewController(factories, links);
  settings_view_test::FakeFacts facts;
  SettingsScreenHooks hooks;
  hooks.makeScreen = [&](const std::string& name) {
    return std::dynamic_pointer_cast<platform::ui::ViewController>(factories.make(name, nullptr));
  };
  facts.publicLogin = false;
  auto privateList = std::make_shared<SettingsViewController>(1, "before_login", hooks, facts.seam());
  nav->pushViewController(privateList, false);
  nav->endTransitions();
  PumpEvents();
  // cellOf gives null for an item that has no row, which here means that the list left feedback
  // out.
  EXPECT_EQ(privateList->cellOf(SettingsItem::Feedback), nullptr);
  nav->popViewController(false);
  nav->endTransitions();

  facts.publicLogin = true;
  // A new list is made after the fact has changed, so this half does not depend on the first one
  // noticing the change.
  auto list = std::make_shared<SettingsViewController>(1, "before_login", hooks, facts.seam());
  nav->pushViewController(list, false);
  nav->endTransitions();
  PumpEvents();
  ASSERT_NE(list->cellOf(SettingsItem::Feedback), nullptr);
  list->cellOf(SettingsItem::Feedback)->click();
  nav->endTransitions();
  PumpEvents();
  auto opened = std::dynamic_pointer_cast<FeedbackViewController>(nav->topViewController());
  ASSERT_TRUE(opened);
  // The list handed its own prefix to the new screen before pushing it.
  EXPECT_EQ(opened->prefix(), "before_login");
  // The two lists of events are separate: facts.events gets what the settings list posts, events
  // what the feedback screen posts through its links.
  EXPECT_NE(std::find(facts.events.begin(), facts.events.end(), "before_login_setting_feedback"), facts.events.end());
  ASSERT_TRUE(PumpUntil([&] { return !events.empty(); }));
  EXPECT_EQ(events.front(), "before_login_feedback_load");
}

// Screens are requested by name, so the name under which the screen is registered and the class
// name it reports must stay in step with the callers. Empty links are enough, because the screen
// is made but never shown.
TEST_F(FeedbackScreenTest, TheFactoryMakesTheScreenByItsClassName) {
  shell::ControllerFactories factories;
  RegisterFeedbackViewController(factories, {});
  auto made = std::dynamic_pointer_cast<FeedbackViewController>(factories.make(kFeedbackControllerName, nullptr));
  ASSERT_TRUE(made);
  EXPECT_EQ(made->controllerClassName(), "FeedbackViewController");
}

}  // namespace
}  // namespace settings::views
