// The room form and its login-type choice under Xvfb, over the view model
// with a fake web client, pushed on a navigation stack over a room-list
// stand-in: the typing limits, the password rows collapsing with their
// labels, Save's tint with the form's validity, the login-type choice, the
// keyboard lift, create and edit answers (the room list told only after a
// create), the edit form filled from a query, a failed query closing the
// form, the screen made by the shell's router from the room list's route,
// and screenshots at 375x667 and 667x375.
#include "screens/home/views/editroominfoviewcontroller.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/notificationcenter.h"
#include "platform/ui/alertcontroller.h"
#include "platform/ui/animation.h"
#include "platform/ui/appwindow.h"
#include "platform/ui/progressoverlay.h"
#include "platform/ui/textfield.h"
#include "platform/ui/viewcontroller.h"
#include "shell/localizedstrings.h"
#include "shell/router.h"
#include "shell/views/basescreens.h"
#include "shell/views/viewhelpers.h"
#include "shell/views/windowhelpers.h"
#include "shell/views/windowservices.h"
#include "testing/qtwidgets.h"

namespace home::views {
namespace {

using shell::views::AppAdditions;
using shell::views::ColorFromHex;
using testing_support::ColorNear;
using testing_support::ColorText;
using testing_support::PumpEvents;
using testing_support::PumpUntil;

// Looks the key up in the same table that SetUp hands to the screens, so expected and shown texts
// agree by key and no English wording is repeated in the checks.
std::string RoomFormVcText(const std::string& key) { return shell::LocalizedStrings::CommonString(key); }

// The web client as the form sees it: keeps each request for the test to
// answer.
struct RoomFormVcFakeWeb {
  // One recorded call. Create and edit fill room, a query fills roomId and leaves room at its
  // defaults. The block is kept so the test decides when, and whether, the answer comes.
  struct Request {
    std::string kind;
    bridge::EditRoomInfoParamObj room;
    int32_t roomId = 0;
    RoomDetailBlock block;
    std::function<void()> onTimeOut;
  };
  // In order of sending. Tests use a request's position here as its index for Answer, and the id
  // given to the caller is that position plus one.
  std::vector<Request> requests;
  bool internet = true;

  // The lambdas hold a pointer to this fake, so it has to outlive each view model built on the
  // returned seam.
  EditRoomInfoWeb Seam() {
    EditRoomInfoWeb web;
    web.createMeetingRoom = [this](const bridge::EditRoomInfoParamObj& room, RoomDetailBlock block) {
      requests.push_back({"create", room, 0, std::move(block), {}});
      // The size is read after the push, so the first request gets id 1, the second id 2. Answer
      // passes i + 1 and so repeats the same id for request i.
      return int64_t(requests.size());
    };
    web.editMeetingRoom = [this](bridge::EditRoomInfoParamObj& room, RoomDetailBlock block) {
      // The room arrives by reference but is stored as a copy, so the test sees it as it was when
      // sent, whatever the caller does with it later.
      requests.push_back({"edit", room, 0, std::move(block), {}});
      return int64_t(requests.size());
    };
    web.queryMeetingRoomInfo = [this](int32_t roomId, RoomDetailBlock block) {
      requests.push_back({"query", {}, roomId, std::move(block), {}});
      return int64_t(requests.size());
    };
    web.setTimeOutBlock = [this](std::function<void()> onTimeOut) {
      // The call names no request, so the handler goes to the newest one, and only if that has
      // none yet. With no request recorded it is dropped.
      if (!requests.empty() && !requests.back().onTimeOut) requests.back().onTimeOut = std::move(onTimeOut);
    };
    // Reads the flag at call time, so a test can take the network away after the form is on
    // screen.
    web.isEnableInterNet = [this] { return internet; };
    return web;
  }
  // Runs the stored block at once, on the test's own stack, so the view model has had the reply
  // when this returns. The reply is lent by pointer for the length of the call, which is why a
  // temporary will do. An index with no request throws from at().
  void Answer(size_t i, const bridge::tagRoomDetailInfoObj& reply) { requests.at(i).block(int64_t(i + 1), &reply); }
};

// A reply with only the result part set. The tests use code 1 for success and 3 or 5 with a
// message for a refusal; those that need room data fill in the info and flags afterwards.
bridge::tagRoomDetailInfoObj RoomFormVcReply(int64_t code, std::string message = "") {
  bridge::tagRoomDetailInfoObj r;
  r.rep.nCode = code;
  r.rep.strMessage = std::move(message);
  return r;
}

// The fake the routed view model uses (routes make view models by name).
RoomFormVcFakeWeb* g_roomFormVcRoutedWeb = nullptr;
// Creation by name passes no arguments, so the fake has to come in through the global pointer. It
// is dereferenced in the constructor, which means it must be set before the router opens a route
// that makes this model.
class RoomFormVcRoutedModel : public EditRoomInfoViewModel {
 public:
  RoomFormVcRoutedModel() : EditRoomInfoViewModel(g_roomFormVcRoutedWeb->Seam(), EditRoomInfoHooks{}) {}
};

// A screen of the room list below the form.
class RoomFormVcListStandIn : public shell::views::BaseViewController {
 public:
  RoomFormVcListStandIn() { setTitle("Rooms"); }
};

// Whether some pixel of the rectangle has that colour.
bool RoomFormVcHasColor(const QImage& image, const QRect& rect, const QColor& color, int tol = 12) {
  // QRect's right() and bottom() are the last pixels inside, hence <=. An empty rectangle has no
  // pixels and gives false, so a check that a colour is absent also passes on it.
  for (int y = rect.top(); y <= rect.bottom(); ++y)
    for (int x = rect.left(); x <= rect.right(); ++x)
      if (ColorNear(testing_support::PixelAt(image, x, y), color, tol)) return true;
  return false;
}

// Reads the colour set on the label's palette, with no painting involved. The screenshot tests
// look for the same colours in the drawn pixels.
QColor RoomFormVcLabelColor(const QWidget* w) { return w->palette().color(QPalette::WindowText); }

class RoomFormVcTest : public testing_support::QtWidgetsTest {
 protected:
  void SetUp() override {
    // With durations scaled to zero a test can check a row's final place right after a click. The
    // animation test sets the scale back to 1 for itself.
    platform::ui::SetAnimationDurationScale(0);
    shell::LocalizedStrings::Instance().OnLanguage("en");
    // Installed before a form is made, since screens take their titles and labels through this
    // lookup.
    shell::views::SetTextLookup([](const std::string& key) { return shell::LocalizedStrings::CommonString(key); });
    window = std::make_unique<platform::ui::AppWindow>();
    window->resize(375, 667);
    list = std::make_shared<RoomFormVcListStandIn>();
    nav = std::make_shared<shell::views::StyledNavigationController>(list);
    window->setRootViewController(nav);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->activateWindow();
    // Qt gives keyboard focus only within the active window, so the focus, Tab and typing checks
    // would fail if a test began before activation.
    ASSERT_TRUE(PumpUntil([&] { return window->isActiveWindow(); }));
    // Counts the notice meant for the room list. The callback holds this fixture, so TearDown
    // removes it by the id kept here.
    notified = platform::NotificationCenter::Default().AddObserver(
        kUpdateSegmentedAfterCreateRoom, [this](const platform::Notification&) { ++segmentUpdates; });
    PumpEvents();
  }
  // The observer goes first because it points into the fixture. Alerts are closed while the window
  // still stands, as they are found from its root controller. The top-controller record, busy
  // display, text lookup and animation scale are shared by the whole process, so they are put back
  // for the next test.
  void TearDown() override {
    platform::NotificationCenter::Default().RemoveObserver(notified);
    CloseAlerts();
    screen.reset();
    model.reset();
    shell::views::BaseViewController::ClearTopVC();
    AppAdditions::stopBusyHUD(false);
    window.reset();
    nav.reset();
    list.reset();
    shell::views::SetTextLookup(nullptr);
    platform::ui::SetAnimationDurationScale(1);
    PumpEvents();
  }

  // Pushes the form over a new view model with the route's data.
  void Push(const std::string& data) {
    // Puts a fresh model and form on the stack and replaces the fixture's pointers to the earlier
    // ones. An earlier form stays on the stack unless the test pops it first.
    model = shell::ViewModel::Create<EditRoomInfoViewModel>(web.Seam(), EditRoomInfoHooks{});
    // The data goes in before the controller exists, so the form already finds its mode and room
    // id when it is shown and can start its query.
    if (!data.empty()) static_cast<shell::ViewModel&>(*model).setData(data);
    RoomFormScreenHooks hooks;
    // The form asks about the network through its own hook, apart from the view model's seam. Both
    // read the same flag, so they can't disagree in a test.
    hooks.isEnableInterNet = [this] { return web.internet; };
    screen = std::make_shared<EditRoomInfoViewController>(model, hooks);
    nav->pushViewController(screen, false);
    // Completes the push, so the form is the settled top screen before events are pumped and
    // widgets are measured.
    nav->endTransitions();
    PumpEvents();
  }
  bool OnTop() const { return nav->topViewController() == screen; }
  void Resize(int w, int h) {
    window->resize(w, h);
    // The window system may apply a resize later than the call, so positions are measured only
    // once the new size has arrived.
    ASSERT_TRUE(PumpUntil([&] { return window->width() == w && window->height() == h; }));
    PumpEvents();
  }
  // The message box on top, if any.
  std::shared_ptr<platform::ui::AlertController> ShownAlert() const {
    // Follows the chain of presented controllers up from the root and overwrites found at each
    // alert, so the last one, which lies on top, is the answer. Null means no alert is up.
    std::shared_ptr<platform::ui::ViewController> vc = window->rootViewController();
    std::shared_ptr<platform::ui::AlertController> found;
    while (vc && vc->presentedViewController()) {
      vc = vc->presentedViewController();
      if (auto a = std::dynamic_pointer_cast<platform::ui::AlertController>(vc)) found = a;
    }
    return found;
  }
  // Taps the top message box's only button; answers its message.
  std::string TapAlert() {
    // Waits for a box that may come a little later. The marker returned when none comes can't
    // match an expected text, so the caller's comparison fails and prints it.
    if (!PumpUntil([&] { return ShownAlert() != nullptr; }, 3000)) return "<none>";
    auto alert = ShownAlert();
    const std::string message = alert->message();
    QTest::mouseClick(alert->buttons().at(0), Qt::LeftButton);
    // Waits until this particular box is no longer on top. Another box in its place ends the wait
    // too, so several boxes can be closed by calling again.
    PumpUntil([&] { return ShownAlert() != alert; }, 3000);
    nav->endTransitions();
    PumpEvents();
    return message;
  }
  void CloseAlerts() {
    // The bound of five keeps a screen that puts up box after box from holding the test forever.
    // The action is triggered directly, with no need for the button to be clickable.
    for (int i = 0; i < 5 && ShownAlert(); ++i) ShownAlert()->trigger(0);
    PumpEvents();
  }
  // Checks the pointer first, as there may be no busy display at all.
  bool Busy() const { return AppAdditions::hud() && AppAdditions::hud()->isVisible(); }
  // Sends one key event per character, so the field's limit judges each one by itself. Text goes
  // in at the cursor and nothing is cleared first.
  void Type(platform::ui::TextField* field, const QString& text) {
    field->setFocus();
    QTest::keyClicks(field, text);
    PumpEvents();
  }
  // The whole text reaches the field as a single edit, which the limit accepts or refuses as a
  // unit. Typed key by key, the allowed characters of a mixed text would go in one by one.
  void Paste(platform::ui::TextField* field, const QString& text) {
    QApplication::clipboard()->setText(text);
    field->setFocus();
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    PumpEvents();
  }
  // The least that makes a create form valid: a name and a user count, with both password switches
  // off. It adds to what the fields hold, so it belongs on a fresh form.
  void FillValid() {
    Type(screen->nameTextField(), "Design review");
    Type(screen->userNumberTextField(), "25");
  }
  // Gives positions in window coordinates, the same frame in which a grabbed image of the window
  // is sampled.
  QRect InWindow(QWidget* w) const { return shell::views::frameRelativeToView(w, window.get()); }

  // Declared before the model and the screen, so it is destroyed after them; their seams and hooks
  // point into this fixture.
  RoomFormVcFakeWeb web;
  std::unique_ptr<platform::ui::AppWindow> window;
  std::shared_ptr<RoomFormVcListStandIn> list;
  std::shared_ptr<shell::views::StyledNavigationController> nav;
  std::shared_ptr<EditRoomInfoViewModel> model;
  std::shared_ptr<EditRoomInfoViewController> screen;
  uint64_t notified = 0;
  int segmentUpdates = 0;
};

// ---- Typing limits ----

TEST_F(RoomFormVcTest, TypingLimitsRefuseWholeEditsAndKeepTheViewModelInStep) {
  Push("(editType:0)");
  const QString name32 = QString(32, QChar('n'));
  struct Case {
    const char* what;
    int field;  // 0 name, 1 user number, 2 chair password, 3 room password
    QString before;
    int selectFrom;  // -1: cursor at the end
    int selectLength;
    QString paste;  // typed when one character, else pasted
    QString after;
  };
  // The limits are 8 digits, 32 name characters and 16 password characters, counted on the text as
  // it would be after the edit. Replacing 3 of 32 by "abc" gives 32 - 3 + 3 = 32 and passes;
  // replacing 2 gives 32 - 2 + 3 = 33, and the whole paste is refused.
  const std::vector<Case> cases = {
      {"a ninth digit", 1, "12345678", -1, 0, "9", "12345678"},
      {"digits with a letter, pasted", 1, "12", -1, 0, "34a5", "12"},
      {"digits pasted within the limit", 1, "12", -1, 0, "345678", "12345678"},
      {"a space in the count", 1, "1", -1, 0, " ", "1"},
      {"a 33rd name character", 0, name32, -1, 0, "x", name32},
      {"a selection replaced keeping 32", 0, name32, 29, 3, "abc", QString(29, QChar('n')) + "abc"},
      {"a selection replaced going over 32", 0, name32, 30, 2, "abc", name32},
      {"a 17th chair-password character", 2, QString(16, QChar('c')), -1, 0, "d", QString(16, QChar('c'))},
      {"a 17th room-password character", 3, QString(16, QChar('r')), -1, 0, "s", QString(16, QChar('r'))},
      {"a password of 16", 3, QString(15, QChar('r')), -1, 0, "s", QString(15, QChar('r')) + "s"},
  };
  // Both arrays are indexed by Case::field, so they must keep the order name, user number, chair
  // password, room password.
  platform::ui::TextField* fields[] = {screen->nameTextField(), screen->userNumberTextField(),
                                       screen->chairPasswordTextField(), screen->roomPasswordTextField()};
  platform::reactive::Property<std::string>* props[] = {&model->name, &model->maxUserCount, &model->chairPassword,
                                                        &model->roomPassword};
  // The password rows start collapsed, and Qt gives no focus to a hidden field, so both are opened
  // before the cases type into them.
  screen->allowToChairSwitch()->click();
  screen->enableRoomPasswordSwitch()->click();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto* field = fields[c.field];
    // Field and property are each emptied, so a value left by the case before can't make the later
    // comparison pass.
    field->SetTextCut("");
    props[c.field]->Set("");
    Type(field, c.before);
    // Makes sure the case begins from the text it describes; if the limit had already cut the
    // start text, the result would prove nothing.
    ASSERT_EQ(field->text(), c.before);
    if (c.selectFrom >= 0) field->setSelection(c.selectFrom, c.selectLength);
    // The length of the text picks the way in: a single character is a key press, a longer text is
    // one paste.
    if (c.paste.size() == 1) {
      Type(field, c.paste);
    } else {
      Paste(field, c.paste);
    }
    EXPECT_EQ(field->text(), c.after);
    // Checked for refused edits too: putting the old text back in the field is not enough if the
    // view model has already taken the new one.
    EXPECT_EQ(props[c.field]->Get(), c.after.toStdString());
    // An unchanged text marks a refusal. This works without a flag in the table because the cases
    // whose edit passes all end with a text different from the one before.
    if (field->text() == c.before) {
      EXPECT_FALSE(field->isUndoAvailable()) << "a refusal clears the undo history";
    }
  }
  // A deletion always passes, even above the limit.
  screen->chairPasswordTextField()->SetTextCut(QString::fromUtf8(kRoomPasswordPlaceholder));
  screen->chairPasswordTextField()->setFocus();
  // Puts the cursor at the end with nothing selected, so Backspace removes exactly one character.
  screen->chairPasswordTextField()->end(false);
  QTest::keyClick(screen->chairPasswordTextField(), Qt::Key_Backspace);
  // The placeholder has 23 characters, so one deletion leaves 22. That is still over 16, and a
  // plain length check would have refused it.
  EXPECT_EQ(screen->chairPasswordTextField()->text().size(), 22);
}

// ---- Password rows, validity and Save ----

TEST_F(RoomFormVcTest, SwitchesCollapseTheirRowsAndSaveFollowsValidity) {
  Push("(editType:0)");
  EXPECT_EQ(screen->title(), RoomFormVcText("CreateMeetingRoom"));
  EXPECT_EQ(screen->saveBarButton()->text().toStdString(), RoomFormVcText("Save"));
  EXPECT_FALSE(screen->saveBarButton()->isEnabled());
  EXPECT_EQ(screen->saveBarButtonTint(), ColorFromHex("ADB0B5"));
  EXPECT_FALSE(screen->chairPasswordView()->isVisible());
  // This value is the password row's offset from its switch row: 0 when collapsed, 48 when open,
  // which is one row height.
  EXPECT_EQ(screen->chairPasswordViewTopConstraint(), 0);
  EXPECT_EQ(RoomFormVcLabelColor(screen->allowToChairLabel()), ColorFromHex("ADB0B5"));

  // Tab goes down the form, past the collapsed password rows.
  screen->nameTextField()->setFocus();
  for (QWidget* next : std::vector<QWidget*>{screen->userNumberTextField(), screen->loginTypeView(),
                                             screen->allowToChairSwitch(), screen->enableRoomPasswordSwitch()}) {
    // The key goes to whichever widget has the focus now, so each step starts where the last one
    // landed and the loop checks the whole chain.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), next);
  }

  FillValid();
  EXPECT_TRUE(screen->saveBarButton()->isEnabled());
  EXPECT_EQ(screen->saveBarButtonTint(), ColorFromHex("3290F6"));

  // Gathers what one switch drives, so both switches go through the same steps. The offset is a
  // function because it changes between the checks.
  struct Row {
    RoomFormSwitch* sw;
    QLabel* label;
    QWidget* row;
    std::function<double()> top;
    platform::ui::TextField* field;
    platform::reactive::Property<bool>* flag;
  };
  const Row rows[] = {
      {screen->allowToChairSwitch(), screen->allowToChairLabel(), screen->chairPasswordView(),
       [&] { return screen->chairPasswordViewTopConstraint(); }, screen->chairPasswordTextField(),
       &model->isAllowToChair},
      {screen->enableRoomPasswordSwitch(), screen->enableRoomPasswordLabel(), screen->roomPasswordView(),
       [&] { return screen->roomPasswordTopConstraint(); }, screen->roomPasswordTextField(),
       &model->isEnableRoomPassword},
  };
  // Each pass ends with its switch off, so the second row is measured with the first one collapsed
  // again and Save is valid at the start of both passes.
  for (const Row& r : rows) {
    QTest::mouseClick(r.sw, Qt::LeftButton);
    PumpEvents();
    EXPECT_TRUE(r.flag->Get());
    EXPECT_TRUE(r.row->isVisible());
    EXPECT_EQ(r.top(), 48);
    EXPECT_EQ(RoomFormVcLabelColor(r.label), ColorFromHex("28282D"));
    EXPECT_EQ(r.row->y(), r.sw->parentWidget()->y() + 48) << "the row opens below its switch";
    // On without a password: not valid; one space is a password.
    EXPECT_FALSE(screen->saveBarButton()->isEnabled());
    EXPECT_EQ(screen->saveBarButtonTint(), ColorFromHex("ADB0B5"));
    Type(r.field, " ");
    EXPECT_TRUE(screen->saveBarButton()->isEnabled());
    r.field->SetTextCut("");
    // Only the property of the row under test is emptied; the other is set to its own value. In
    // the first pass chairPassword becomes empty and roomPassword stays as it is, in the second
    // the reverse.
    model->chairPassword.Set(r.flag == &model->isAllowToChair ? "" : model->chairPassword.Get());
    model->roomPassword.Set(r.flag == &model->isEnableRoomPassword ? "" : model->roomPassword.Get());
    EXPECT_FALSE(screen->saveBarButton()->isEnabled());
    // Off: the row goes, and the form is valid without the password.
    QTest::mouseClick(r.sw, Qt::LeftButton);
    PumpEvents();
    EXPECT_FALSE(r.flag->Get());
    EXPECT_FALSE(r.row->isVisible());
    EXPECT_EQ(r.top(), 0);
    EXPECT_EQ(RoomFormVcLabelColor(r.label), ColorFromHex("ADB0B5"));
    // A collapsed row sits at the same height as its switch row, hidden, so it takes no space and
    // the rows below close up.
    EXPECT_EQ(r.row->y(), r.sw->parentWidget()->y());
    EXPECT_TRUE(screen->saveBarButton()->isEnabled());
    EXPECT_EQ(screen->saveBarButtonTint(), ColorFromHex("3290F6"));
  }
  // The keyboard's Space toggles a focused switch as a click does.
  screen->allowToChairSwitch()->setFocus();
  QTest::keyClick(screen->allowToChairSwitch(), Qt::Key_Space);
  EXPECT_TRUE(model->isAllowToChair.Get());
  EXPECT_TRUE(screen->chairPasswordView()->isVisible());
}

TEST_F(RoomFormVcTest, RowsAnimateOverTwoTenthsOfASecond) {
  // Undoes SetUp's zero scale before the form is pushed, so there is a state between the two ends
  // to observe.
  platform::ui::SetAnimationDurationScale(1);
  Push("(editType:0)");
  QTest::mouseClick(screen->allowToChairSwitch(), Qt::LeftButton);
  EXPECT_TRUE(screen->chairPasswordView()->isVisible()) << "the row shows at once";
  // Read straight after the click with no event pumping between, while the offset is still on its
  // way. Pumping first could let the animation finish and the check fail.
  EXPECT_LT(screen->chairPasswordViewTopConstraint(), 48);
  // Waits for exactly 48, so the animation has to end on the target value itself and not merely
  // near it.
  ASSERT_TRUE(PumpUntil([&] { return screen->chairPasswordViewTopConstraint() == 48; }, 3000));
  EXPECT_EQ(RoomFormVcLabelColor(screen->allowToChairLabel()), ColorFromHex("28282D"));
  QTest::mouseClick(screen->allowToChairSwitch(), Qt::LeftButton);
  EXPECT_FALSE(screen->chairPasswordView()->isVisible()) << "the row goes at once";
  ASSERT_TRUE(PumpUntil([&] { return screen->chairPasswordViewTopConstraint() == 0; }, 3000));
  EXPECT_EQ(RoomFormVcLabelColor(screen->allowToChairLabel()), ColorFromHex("ADB0B5"));
}

// ---- Login type ----

TEST_F(RoomFormVcTest, LoginTypeChoiceSetsTheVerifyModeAndTheFormFollows) {
  Push("(editType:0)");
  EXPECT_EQ(screen->specificTypeLabel()->text().toStdString(), RoomFormVcText("anonymousUser"));
  screen->loginTypeView()->setFocus();
  // Return on the focused row opens the choice, as a mouse click does in other tests.
  QTest::keyClick(screen->loginTypeView(), Qt::Key_Return);
  nav->endTransitions();
  PumpEvents();
  auto choice = std::dynamic_pointer_cast<RoomLoginTypeViewController>(nav->topViewController());
  ASSERT_NE(choice, nullptr);
  EXPECT_EQ(choice->title(), RoomFormVcText("loginType"));
  // Verify mode and row number run in opposite order: mode 3 is row 1, anonymous, and mode 4 is
  // row 0, registered users.
  EXPECT_EQ(choice->oldIndexPath(), 1) << "verify mode 3 marks the anonymous row";
  for (int row = 0; row < 2; ++row) {
    EXPECT_EQ(choice->rowView(row)->height(), 48);
    EXPECT_EQ(choice->rowView(row)->y(), 48 * row);
    EXPECT_EQ(RoomFormVcLabelColor(choice->rowLabel(row)), ColorFromHex("28282D"));
    EXPECT_EQ(choice->rowLabel(row)->font().pixelSize(), 16);
  }
  EXPECT_EQ(choice->rowLabel(0)->text().toStdString(), RoomFormVcText("registerUser"));
  EXPECT_EQ(choice->rowLabel(1)->text().toStdString(), RoomFormVcText("anonymousUser"));

  // The marked row does nothing; the other one moves the mark.
  QTest::mouseClick(choice->rowView(1), Qt::LeftButton);
  EXPECT_EQ(model->verifyModelType.Get(), 3);
  QTest::mouseClick(choice->rowView(0), Qt::LeftButton);
  EXPECT_EQ(choice->oldIndexPath(), 0);
  EXPECT_EQ(model->verifyModelType.Get(), 4);
  // The form lies under the choice and has not come back yet. Its label is already right because
  // it follows the shared view model's property, not the closing of the choice.
  EXPECT_EQ(screen->specificTypeLabel()->text().toStdString(), RoomFormVcText("registerUser"));
  QTest::mouseClick(choice->rowView(1), Qt::LeftButton);
  EXPECT_EQ(model->verifyModelType.Get(), 3);
  EXPECT_EQ(screen->specificTypeLabel()->text().toStdString(), RoomFormVcText("anonymousUser"));

  // A registered-users-only room opens the choice on row 0.
  model->verifyModelType.Set(4);
  auto second = std::make_shared<RoomLoginTypeViewController>(model);
  // This controller is never pushed; asking for its view is enough to have the mark set from the
  // model.
  second->view();
  EXPECT_EQ(second->oldIndexPath(), 0);
}

// ---- Keyboard ----

TEST_F(RoomFormVcTest, KeyboardOverTheRoomPasswordLiftsTheFormAndHidingPutsItBack) {
  Push("(editType:0)");
  QTest::mouseClick(screen->allowToChairSwitch(), Qt::LeftButton);
  QTest::mouseClick(screen->enableRoomPasswordSwitch(), Qt::LeftButton);
  PumpEvents();
  const int viewHeight = screen->view()->height();
  // A keyboard 260 high along the bottom edge, in the coordinates of the form's view. The handlers
  // are called directly with it, so no real on-screen keyboard is needed.
  const QRect keyboard(0, viewHeight - 260, screen->view()->width(), 260);
  const int nameY = screen->nameTextField()->parentWidget()->y();

  // Only the password fields move the form.
  screen->nameTextField()->setFocus();
  screen->keyboardWillShow(keyboard);
  // 40 is the name row's resting offset, so this value means the form has not moved.
  EXPECT_EQ(screen->nameViewTopConstraint(), 40);

  screen->roomPasswordTextField()->setFocus();
  ASSERT_TRUE(screen->roomPasswordTextField()->hasFocus());
  const QRect row = shell::views::frameRelativeToView(screen->roomPasswordView(), screen->view());
  const int edge = row.y() + row.height();
  // Guards the premise: the form lifts only when the keyboard's top is above the row's bottom edge
  // plus a margin of 64. In a layout where that isn't so, the checks below would be meaningless.
  ASSERT_LT(keyboard.y(), edge + 64) << "the keyboard covers the row in this layout";
  screen->keyboardWillShow(keyboard);
  PumpEvents();
  // The lift puts the row's bottom 64 above where its overlap ends. With a row ending at 450 and a
  // keyboard starting at 400, the offset becomes -(450 - 400 + 64) = -114.
  EXPECT_EQ(screen->nameViewTopConstraint(), -(edge - keyboard.y() + 64));
  // The row leaves its resting offset of 40 as well, so it travels 40 more than the new offset's
  // size: with -114 it moves up by 154.
  EXPECT_EQ(screen->nameTextField()->parentWidget()->y(), nameY - 40 - (edge - keyboard.y() + 64));

  // Esc ends the editing (the keyboard would go).
  QTest::keyClick(screen->roomPasswordTextField(), Qt::Key_Escape);
  EXPECT_FALSE(screen->roomPasswordTextField()->hasFocus());
  screen->keyboardWillHide();
  PumpEvents();
  EXPECT_EQ(screen->nameViewTopConstraint(), 40);
  EXPECT_EQ(screen->nameTextField()->parentWidget()->y(), nameY);

  // A click outside the fields ends the editing too.
  screen->nameTextField()->setFocus();
  // The point lies in the form's own surface near its corner, clear of the text fields.
  QTest::mouseClick(screen->baseInfoLabel()->parentWidget(), Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_FALSE(screen->nameTextField()->hasFocus());

  // A keyboard that leaves the row and its margin free moves nothing.
  screen->chairPasswordTextField()->setFocus();
  // The keyboard's top is placed from the room-password row's bottom edge. The chair-password row
  // lies higher up, so it has even more than the 64 margin free.
  screen->keyboardWillShow(QRect(0, edge + 64, keyboard.width(), 200));
  EXPECT_EQ(screen->nameViewTopConstraint(), 40);
}

// ---- Save ----

TEST_F(RoomFormVcTest, CreateSuccessTellsTheRoomListAndCloses) {
  Push("(editType:0)");
  FillValid();
  QTest::mouseClick(screen->saveBarButton(), Qt::LeftButton);
  ASSERT_TRUE(PumpUntil([&] { return web.requests.size() == 1; }));
  EXPECT_EQ(web.requests[0].kind, "create");
  EXPECT_EQ(web.requests[0].room.roomName, "Design review");
  EXPECT_EQ(web.requests[0].room.maxUserCount, 25);
  // While the request is open the busy display is up and Save is off, so a second tap can't send
  // the room twice.
  EXPECT_TRUE(Busy());
  EXPECT_FALSE(screen->saveBarButton()->isEnabled());
  EXPECT_EQ(screen->saveBarButtonTint(), ColorFromHex("ADB0B5"));
  web.Answer(0, RoomFormVcReply(1));
  ASSERT_TRUE(PumpUntil([&] { return ShownAlert() != nullptr; }));
  EXPECT_FALSE(Busy());
  EXPECT_EQ(segmentUpdates, 0) << "told only once the box is closed";
  EXPECT_EQ(TapAlert(), RoomFormVcText("createSuccess"));
  EXPECT_EQ(segmentUpdates, 1);
  // The form is left by going back to the list, and this compares the very same controller object,
  // not just its type.
  EXPECT_EQ(nav->topViewController(), list);
}

TEST_F(RoomFormVcTest, EditSuccessClosesWithoutTellingTheRoomList) {
  Push("(editType:1,roomID:77)");
  ASSERT_TRUE(PumpUntil([&] { return web.requests.size() == 1; }));
  bridge::tagRoomDetailInfoObj room = RoomFormVcReply(1);
  room.info.roomName = "Weekly";
  room.info.maxUserCount = 12;
  room.verifyMode = 3;
  // Request 0 is the query the edit form sends by itself. Its answer must bring a name and a
  // count, otherwise the form would not be valid and Save would send nothing.
  web.Answer(0, room);
  PumpEvents();
  QTest::mouseClick(screen->saveBarButton(), Qt::LeftButton);
  ASSERT_TRUE(PumpUntil([&] { return web.requests.size() == 2; }));
  EXPECT_EQ(web.requests[1].kind, "edit");
  // The id comes from the route data: the query's reply above never sets one.
  EXPECT_EQ(web.requests[1].room.roomID, 77);
  web.Answer(1, RoomFormVcReply(1));
  EXPECT_EQ(TapAlert(), RoomFormVcText("changeSuccess"));
  EXPECT_EQ(segmentUpdates, 0);
  EXPECT_EQ(nav->topViewController(), list);
}

TEST_F(RoomFormVcTest, RefusalShowsTheServersMessageAndTheFormStays) {
  Push("(editType:0)");
  FillValid();
  struct Case {
    std::string message;
    std::string shown;
  };
  // A message the server wrote in words is shown as it is, while one that is a key of the text
  // table is shown as that key's text.
  const std::vector<Case> cases = {{"Room name already used", "Room name already used"},
                                   {"noInternetTip", RoomFormVcText("noInternetTip")}};
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].message);
    QTest::mouseClick(screen->saveBarButton(), Qt::LeftButton);
    // The form stays open between the tries and the requests add up, so try number i waits for i +
    // 1 of them and answers the one at index i.
    ASSERT_TRUE(PumpUntil([&] { return web.requests.size() == i + 1; }));
    web.Answer(i, RoomFormVcReply(5, cases[i].message));
    EXPECT_EQ(TapAlert(), cases[i].shown);
    EXPECT_TRUE(OnTop());
    EXPECT_TRUE(screen->saveBarButton()->isEnabled()) << "another try";
  }
  EXPECT_EQ(segmentUpdates, 0);
}

TEST_F(RoomFormVcTest, SaveWithoutNetworkSaysSoAndSendsNothing) {
  Push("(editType:0)");
  FillValid();
  // Switched off only after the form is valid, so the network is the one reason left for not
  // sending.
  web.internet = false;
  // Enter in a field saves a form that may be saved.
  screen->userNumberTextField()->setFocus();
  QTest::keyClick(screen->userNumberTextField(), Qt::Key_Return);
  EXPECT_EQ(TapAlert(), RoomFormVcText("noInternetTip"));
  PumpEvents();
  EXPECT_TRUE(web.requests.empty());
  EXPECT_TRUE(OnTop());
}

// ---- Edit mode ----

TEST_F(RoomFormVcTest, EditFillsFromTheQueryAndTypingReachesTheViewModel) {
  Push("(editType:1,roomID:12)");
  EXPECT_EQ(screen->title(), RoomFormVcText("EditMeetingRoom"));
  ASSERT_TRUE(PumpUntil([&] { return web.requests.size() == 1; }));
  EXPECT_EQ(web.requests[0].kind, "query");
  EXPECT_EQ(web.requests[0].roomId, 12);
  EXPECT_TRUE(Busy());
  bridge::tagRoomDetailInfoObj room = RoomFormVcReply(1);
  room.info.roomName = "Board room";
  room.info.maxUserCount = 40;
  room.verifyMode = 4;
  room.ifChairPwd = 1;
  room.ifRoomPwd = 1;
  web.Answer(0, room);
  PumpEvents();
  EXPECT_FALSE(Busy());
  EXPECT_EQ(screen->nameTextField()->text(), "Board room");
  EXPECT_EQ(screen->userNumberTextField()->text(), "40");
  // The reply carries only flags saying that passwords exist. The placeholder stands in the fields
  // for them, which also keeps the form valid with both switches on.
  EXPECT_EQ(screen->chairPasswordTextField()->text(), QString::fromUtf8(kRoomPasswordPlaceholder));
  EXPECT_EQ(screen->roomPasswordTextField()->text(), QString::fromUtf8(kRoomPasswordPlaceholder));
  EXPECT_EQ(screen->chairPasswordTextField()->echoMode(), QLineEdit::Password) << "a password is never shown";
  EXPECT_TRUE(screen->allowToChairSwitch()->isChecked());
  EXPECT_TRUE(screen->enableRoomPasswordSwitch()->isChecked());
  EXPECT_TRUE(screen->chairPasswordView()->isVisible());
  EXPECT_EQ(screen->roomPasswordTopConstraint(), 48);
  EXPECT_EQ(screen->specificTypeLabel()->text().toStdString(), RoomFormVcText("registerUser"));
  EXPECT_TRUE(screen->saveBarButton()->isEnabled());

  // Typing goes into the view model.
  Type(screen->nameTextField(), "!");
  EXPECT_EQ(model->name.Get(), "Board room!");
}

TEST_F(RoomFormVcTest, FailedQueryClosesTheFormAfterItsMessage) {
  Push("(editType:1,roomID:12)");
  ASSERT_TRUE(PumpUntil([&] { return web.requests.size() == 1; }));
  web.Answer(0, RoomFormVcReply(3, "Room not found"));
  ASSERT_TRUE(PumpUntil([&] { return ShownAlert() != nullptr; }));
  EXPECT_FALSE(Busy());
  // The base screen shows the view model's error too; every box is closed.
  for (int i = 0; i < 3 && ShownAlert(); ++i) EXPECT_EQ(TapAlert(), "Room not found");
  // Waits, because the form may leave the stack a little after the last box is gone.
  ASSERT_TRUE(PumpUntil([&] { return nav->topViewController() == list; }));
}

// Without a room id there is nothing to ask for, so the busy display must stay off: no reply would
// ever come to end it.
TEST_F(RoomFormVcTest, EditWithoutARoomQueriesNothingAndShowsNoBusyState) {
  Push("(editType:1)");
  PumpEvents();
  EXPECT_TRUE(web.requests.empty());
  EXPECT_FALSE(Busy());
  EXPECT_EQ(screen->title(), RoomFormVcText("EditMeetingRoom"));
}

// ---- Through the shell's router ----

TEST_F(RoomFormVcTest, RoomListRouteMakesTheFormWithItsData) {
  RoomFormVcFakeWeb routedWeb;
  // Set before the first route is opened, since the routed model reads it while being constructed.
  g_roomFormVcRoutedWeb = &routedWeb;
  shell::ControllerFactories factories;
  RoomFormProgram program;
  program.isEnableInterNet = [] { return true; };
  RegisterRoomFormScreens(factories, program);
  EXPECT_TRUE(shell::ViewModel::IsRegistered("EditRoomInfoViewModel"));
  shell::ViewModel::Register<RoomFormVcRoutedModel>("EditRoomInfoViewModel");
  shell::views::WindowNavigator navigator;
  auto& router = shell::Router::instance();
  // The router is one object for the whole process, so routes left by another test are cleared
  // before registering.
  router.removeAllRoutes();
  router.registerRoutes();
  router.setNavigator(&navigator);
  router.setControllerFactories(&factories);

  ASSERT_TRUE(router.open(shell::routes::PushEditRoomInfo("(editType:1,roomID:31)")));
  nav->endTransitions();
  PumpEvents();
  auto routed = std::dynamic_pointer_cast<EditRoomInfoViewController>(nav->topViewController());
  ASSERT_NE(routed, nullptr);
  EXPECT_EQ(routed->controllerClassName(), "EditRoomInfoViewController");
  ASSERT_NE(routed->editRoomInfoViewModel(), nullptr);
  EXPECT_EQ(routed->editRoomInfoViewModel()->entranceType.Get(), 1);
  EXPECT_EQ(routed->title(), RoomFormVcText("EditMeetingRoom"));
  ASSERT_TRUE(PumpUntil([&] { return routedWeb.requests.size() == 1; }));
  EXPECT_EQ(routedWeb.requests[0].roomId, 31);
  routedWeb.Answer(0, RoomFormVcReply(1));
  PumpEvents();

  // Its login-type row opens the scene registered for it.
  QTest::mouseClick(routed->loginTypeView(), Qt::LeftButton);
  nav->endTransitions();
  auto choice = std::dynamic_pointer_cast<RoomLoginTypeViewController>(nav->topViewController());
  ASSERT_NE(choice, nullptr);
  // Compares the pointers: the choice must work on the form's own view model, or picking a row
  // would never reach the form.
  EXPECT_EQ(choice->editRoomInfoViewModel(), routed->editRoomInfoViewModel());
  nav->popViewController(false);
  nav->endTransitions();

  // A create route.
  ASSERT_TRUE(router.open(shell::routes::PushEditRoomInfo("(editType:0)")));
  nav->endTransitions();
  auto created = std::dynamic_pointer_cast<EditRoomInfoViewController>(nav->topViewController());
  ASSERT_NE(created, nullptr);
  // The edit form is still on the stack below, so a route must make a new controller and not bring
  // the old one back.
  EXPECT_NE(created, routed);
  EXPECT_EQ(created->title(), RoomFormVcText("CreateMeetingRoom"));
  // Still the one query of the edit form; opening a create form asks the server for nothing.
  EXPECT_EQ(routedWeb.requests.size(), 1u);

  // The router keeps pointers to locals of this test, so they are taken out before those go. The
  // real view model is registered again for later tests, and the forms are popped before the
  // global fake is cleared.
  router.removeAllRoutes();
  router.setNavigator(nullptr);
  router.setControllerFactories(nullptr);
  shell::ViewModel::Register<EditRoomInfoViewModel>("EditRoomInfoViewModel");
  nav->popToRootViewController(false);
  nav->endTransitions();
  g_roomFormVcRoutedWeb = nullptr;
}

// ---- Screenshots ----

struct RoomFormVcSize {
  int w, h;
  std::string name() const { return std::to_string(w) + "x" + std::to_string(h); }
};
// Portrait and landscape of the same screen. The form fits the first without scrolling and is
// taller than the second.
const RoomFormVcSize kRoomFormVcSizes[] = {{375, 667}, {667, 375}};

TEST_F(RoomFormVcTest, ScreenshotsOfTheFormStates) {
  for (const auto& size : kRoomFormVcSizes) {
    SCOPED_TRACE(size.name());
    // The form of the previous size is still on the stack, so each round goes back to the list and
    // resizes before pushing a new one.
    CloseAlerts();
    nav->popToRootViewController(false);
    nav->endTransitions();
    Resize(size.w, size.h);
    web.requests.clear();
    Push("(editType:0)");
    QWidget* view = screen->view();
    EXPECT_EQ(view->width(), size.w);
    // Measured once and used for all the shots of this size, as the bar does not move when rows
    // open or close.
    const QRect save = InWindow(screen->saveBarButton());
    EXPECT_GE(save.left(), size.w / 2) << "Save sits at the bar's right";

    // Empty: Save grey, both rows collapsed.
    QImage shot = testing_support::GrabImage(window.get());
    ASSERT_FALSE(testing_support::SaveScreenshot(window.get(), "EditRoomInfo_create_empty_" + size.name()).empty());
    EXPECT_TRUE(RoomFormVcHasColor(shot, save, ColorFromHex("ADB0B5")));
    // A wider tolerance makes a check for absence stricter: near shades of the blue count as found
    // too.
    EXPECT_FALSE(RoomFormVcHasColor(shot, save, ColorFromHex("3290F6"), 20));
    const QRect name = InWindow(screen->nameTextField()->parentWidget());
    const QRect base = InWindow(screen->baseInfoLabel());
    EXPECT_EQ(name.height(), 48);
    // Rows span the form; a window lower than the form gives room to the
    // scroll bar.
    EXPECT_EQ(name.width(), screen->scrollView()->viewport()->width());
    EXPECT_EQ(screen->scrollView()->verticalScrollBar()->isVisible(), size.h < 500);
    // Allows at most 20 pixels for the scroll bar, so a row that is too narrow for another reason
    // is still caught.
    EXPECT_GE(name.width(), size.w - 20);
    EXPECT_EQ(name.y() - base.y(), 40) << "the name row rests 40 below its section";
    EXPECT_EQ(InWindow(screen->userNumberTextField()->parentWidget()).y(), name.y() + 48);
    // Two rows of 48 below the name row: the user count comes in between.
    EXPECT_EQ(InWindow(screen->loginTypeView()).y(), name.y() + 96);
    const QRect chairRow = InWindow(screen->allowToChairSwitch()->parentWidget());
    const QRect roomRow = InWindow(screen->enableRoomPasswordSwitch()->parentWidget());
    EXPECT_EQ(roomRow.y(), chairRow.y() + 48) << "collapsed rows";
    // Label colours as the switches say.
    const QRect chairLabel = InWindow(screen->allowToChairLabel());
    EXPECT_TRUE(RoomFormVcHasColor(shot, chairLabel, ColorFromHex("ADB0B5"), 20));
    EXPECT_FALSE(RoomFormVcHasColor(shot, chairLabel, ColorFromHex("28282D"), 20));
    // Separators between the rows.
    EXPECT_TRUE(ColorNear(testing_support::PixelAt(shot, size.w / 2, name.bottom()), ColorFromHex("ECEDEE"), 4))
        << ColorText(testing_support::PixelAt(shot, size.w / 2, name.bottom()));

    // Valid: Save blue.
    FillValid();
    screen->nameTextField()->clearFocus();
    shot = testing_support::GrabImage(window.get());
    ASSERT_FALSE(testing_support::SaveScreenshot(window.get(), "EditRoomInfo_create_valid_" + size.name()).empty());
    EXPECT_TRUE(RoomFormVcHasColor(shot, save, ColorFromHex("3290F6")));

    // Both switches on: rows open 48 under their switches, labels dark.
    QTest::mouseClick(screen->allowToChairSwitch(), Qt::LeftButton);
    QTest::mouseClick(screen->enableRoomPasswordSwitch(), Qt::LeftButton);
    Type(screen->chairPasswordTextField(), "c");
    Type(screen->roomPasswordTextField(), "r");
    screen->roomPasswordTextField()->clearFocus();
    // Typing in the lower fields can scroll the form. The positions below are compared with
    // rectangles taken at the top, so it is scrolled back first.
    screen->scrollView()->verticalScrollBar()->setValue(0);
    shot = testing_support::GrabImage(window.get());
    ASSERT_FALSE(
        testing_support::SaveScreenshot(window.get(), "EditRoomInfo_create_switches_on_" + size.name()).empty());
    EXPECT_EQ(InWindow(screen->chairPasswordView()).y(), chairRow.y() + 48);
    // 48 for the chair switch's own row and 48 for the password row opened under it.
    EXPECT_EQ(InWindow(screen->enableRoomPasswordSwitch()->parentWidget()).y(), chairRow.y() + 96);
    EXPECT_TRUE(RoomFormVcHasColor(shot, chairLabel, ColorFromHex("28282D"), 20));
    EXPECT_TRUE(RoomFormVcHasColor(shot, InWindow(screen->allowToChairSwitch()), ColorFromHex("3290F6"), 8));

    // Both off: rows collapsed again.
    QTest::mouseClick(screen->allowToChairSwitch(), Qt::LeftButton);
    QTest::mouseClick(screen->enableRoomPasswordSwitch(), Qt::LeftButton);
    shot = testing_support::GrabImage(window.get());
    ASSERT_FALSE(
        testing_support::SaveScreenshot(window.get(), "EditRoomInfo_create_switches_off_" + size.name()).empty());
    EXPECT_FALSE(screen->chairPasswordView()->isVisible());
    EXPECT_FALSE(screen->roomPasswordView()->isVisible());
    EXPECT_EQ(InWindow(screen->enableRoomPasswordSwitch()->parentWidget()).y(), chairRow.y() + 48);
    EXPECT_TRUE(RoomFormVcHasColor(shot, chairLabel, ColorFromHex("ADB0B5"), 20));
    EXPECT_FALSE(RoomFormVcHasColor(shot, chairLabel, ColorFromHex("28282D"), 20));
    // With both switches off the passwords no longer matter, so the form stays valid through the
    // name and count alone.
    EXPECT_TRUE(RoomFormVcHasColor(shot, save, ColorFromHex("3290F6")));
  }
}

TEST_F(RoomFormVcTest, ScreenshotsOfTheEditFormAndTheLoginTypeChoice) {
  for (const auto& size : kRoomFormVcSizes) {
    SCOPED_TRACE(size.name());
    CloseAlerts();
    nav->popToRootViewController(false);
    nav->endTransitions();
    Resize(size.w, size.h);
    web.requests.clear();
    Push("(editType:1,roomID:5)");
    ASSERT_TRUE(PumpUntil([&] { return web.requests.size() == 1; }));
    bridge::tagRoomDetailInfoObj room = RoomFormVcReply(1);
    room.info.roomName = "Board room";
    room.info.maxUserCount = 40;
    room.verifyMode = 3;
    // One flag off and one on, so a single shot shows a collapsed and an open row together.
    room.ifChairPwd = 0;
    room.ifRoomPwd = 1;
    web.Answer(0, room);
    PumpEvents();
    // The password row with its placeholder in sight (the landscape form scrolls).
    screen->scrollView()->ensureWidgetVisible(screen->roomPasswordView(), 0, 0);
    const QImage shot = testing_support::GrabImage(window.get());
    ASSERT_FALSE(testing_support::SaveScreenshot(window.get(), "EditRoomInfo_edit_filled_" + size.name()).empty());
    EXPECT_FALSE(Busy());
    EXPECT_EQ(screen->roomPasswordTextField()->text(), QString::fromUtf8(kRoomPasswordPlaceholder));
    EXPECT_TRUE(screen->roomPasswordView()->isVisible());
    EXPECT_FALSE(screen->chairPasswordView()->isVisible());
    EXPECT_TRUE(RoomFormVcHasColor(shot, InWindow(screen->saveBarButton()), ColorFromHex("3290F6")));
    EXPECT_TRUE(RoomFormVcHasColor(shot, InWindow(screen->enableRoomPasswordLabel()), ColorFromHex("28282D"), 20));
    EXPECT_TRUE(RoomFormVcHasColor(shot, InWindow(screen->nameTextField()), ColorFromHex("28282D"), 30));

    QTest::mouseClick(screen->loginTypeView(), Qt::LeftButton);
    nav->endTransitions();
    auto choice = std::dynamic_pointer_cast<RoomLoginTypeViewController>(nav->topViewController());
    ASSERT_NE(choice, nullptr);
    QTest::mouseClick(choice->rowView(0), Qt::LeftButton);
    // Inside this loop the name means the image and hides the fixture's room-list controller.
    const QImage list = testing_support::GrabImage(window.get());
    ASSERT_FALSE(testing_support::SaveScreenshot(window.get(), "EditRoomInfo_login_type_" + size.name()).empty());
    const QRect row0 = InWindow(choice->rowView(0));
    const QRect row1 = InWindow(choice->rowView(1));
    EXPECT_EQ(row0.width(), size.w);
    EXPECT_EQ(row1.y(), row0.y() + 48);
    // Separators from edge to edge.
    for (int x : {0, size.w / 2, size.w - 1})
      EXPECT_TRUE(ColorNear(testing_support::PixelAt(list, x, row0.bottom()), ColorFromHex("ECEDEE"), 4)) << x;
    EXPECT_TRUE(RoomFormVcHasColor(list, InWindow(choice->rowLabel(0)), ColorFromHex("28282D"), 20));
    // The check mark on row 0 only.
    const QRect mark0(row0.right() - 40, row0.y() + 4, 40, 40);
    const QRect mark1(row1.right() - 40, row1.y() + 4, 40, 40);
    EXPECT_TRUE(RoomFormVcHasColor(list, mark0, ColorFromHex("3290F6"), 20));
    EXPECT_FALSE(RoomFormVcHasColor(list, mark1, ColorFromHex("3290F6"), 40));
    nav->popViewController(false);
    nav->endTransitions();
    // The reply set mode 3, anonymous, so this text can only come from the tap on row 0, and it
    // has to last after the choice is closed.
    EXPECT_EQ(screen->specificTypeLabel()->text().toStdString(), RoomFormVcText("registerUser"));
  }
}

}  // namespace
}  // namespace home::views
