// The chat screen under Xvfb over a fake room, pushed on a navigation stack:
// messages on both sides (own bubbles "3290F6"), the send button's colours
// ("3290f6"/"f0f2f6") and the line it sends, the host's refusal
// ("HostDoesn'tAllowToChat"), the emoticon panel (250 high, 158 side-on)
// and its keys, the "@" pick shown as a blue mention whose line carries the
// target's id, the input bar's growth up to six lines, following the end of
// the list, the missing network, names kept as plain text. Screenshots at
// 375x667 and 667x375.
#include "screens/people/views/chatviewcontroller.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <QFontMetricsF>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/alertcontroller.h"
#include "platform/ui/animation.h"
#include "platform/ui/appwindow.h"
#include "platform/ui/viewcontroller.h"
#include "screens/people/emoticon.h"
#include "screens/people/views/chatinputbox.h"
#include "screens/people/views/chatmessagecell.h"
#include "screens/people/views/emoticonviewcontroller.h"
#include "shell/localizedstrings.h"
#include "shell/views/basescreens.h"
#include "shell/views/smallviews.h"
#include "shell/views/windowhelpers.h"
#include "testing/chatfakes.h"
#include "testing/qtwidgets.h"

namespace {

using people::views::ChatMessageCell;
using people::views::ChatScreenLinks;
using people::views::ChatViewController;
using shell::views::BaseViewController;
using shell::views::StyledNavigationController;
using testing_support::PixelAt;
using testing_support::PumpEvents;
using testing_support::PumpUntil;

// Expected words come from the string table, so the tests check which key is shown and do not
// repeat its wording.
std::string ChatText(const std::string& key) { return shell::LocalizedStrings::CommonString(key); }

QColor ChatHexColour(const char* hex) { return QColor(QString("#") + hex); }

bool ChatNear(const QColor& a, const QColor& b, int tol = 8) { return testing_support::ColorNear(a, b, tol); }

// Whether some pixel of the rectangle has the colour.
bool ChatHasColour(const QImage& img, const QRect& r, const QColor& c, int tol = 12) {
  // Both loops include their last value because QRect's bottom() and right() are the last row and
  // column inside the rectangle.
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x)
      if (ChatNear(PixelAt(img, x, y), c, tol)) return true;
  return false;
}

// Whether some pixel of the rectangle is clearly blue (anti-aliased text
// of "3290F6" included).
bool ChatBluish(const QImage& img, const QRect& r) {
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) {
      const QColor c = PixelAt(img, x, y);
      // "3290F6" is red 50 and blue 246, a difference of 196. Blended half and half with white it
      // is about red 152 and blue 250, still 98 apart, while the greys of the normal text have
      // nearly equal parts and fail.
      if (c.isValid() && c.blue() - c.red() > 90 && c.blue() > 200) return true;
    }
  return false;
}

// QColor::name() writes lower-case digits after a "#", so expected values must be written like
// "#3290f6". An absent colour gives "none", which equals no such value.
std::string ChatHexOf(const std::optional<shell::RgbaColour>& c) {
  if (!c) return "none";
  return QColor::fromRgbF(c->red, c->green, c->blue).name().toStdString();
}

// A stand-in panel and list: what the screen asks of them, recorded.
class ChatFakePanel : public platform::ui::ViewController {
 public:
  // The callback is stored in a public member so that a test presses a key by calling onKey
  // itself, with no key widgets involved.
  explicit ChatFakePanel(std::function<void(const people::Emoticon&)> onKey) : onKey(std::move(onKey)) {}
  std::function<void(const people::Emoticon&)> onKey;

 protected:
  QWidget* loadView() override {
    auto* w = new QWidget;
    w->setObjectName("EmoticonPanel");
    // A plain child widget lets its parent show through, so the fill is switched on to make the
    // panel's area visible in the screenshots.
    w->setAutoFillBackground(true);
    QPalette p = w->palette();
    p.setColor(QPalette::Window, Qt::white);
    w->setPalette(p);
    return w;
  }
};

// Keeps the view model it was made with, through which a test plays the list's part: it sets the
// picked user and the insert index, then pops the list.
class ChatFakeList : public BaseViewController {
 public:
  std::shared_ptr<people::ChatViewModel> chat;
};

// Builds a window with a navigation stack and a plain root screen. The chat screen itself is made
// by Push, so a test can first change the room, the network flag or the links.
class ChatViewTest : public testing_support::QtWidgetsTest {
 protected:
  void SetUp() override {
    // The duration scale and the text lookup are process-wide, so TearDown puts both back. With a
    // scale of 0 a test can read positions right after pumping events, without waiting for
    // transitions.
    platform::ui::SetAnimationDurationScale(0);
    shell::LocalizedStrings::Instance().OnLanguage("en");
    shell::views::SetTextLookup([](const std::string& key) { return shell::LocalizedStrings::CommonString(key); });
    window = std::make_unique<platform::ui::AppWindow>();
    window->resize(375, 667);
    room0 = std::make_shared<BaseViewController>();
    room0->setTitle("Room");
    nav = std::make_shared<StyledNavigationController>(room0);
    window->setRootViewController(nav);
    window->show();
    // A fatal failure here makes the test framework skip the test body, so no test reads pixels
    // from a window that was not exposed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    PumpEvents();
  }
  // The fixture gives up its chat screen first, then the recorded top screen, the window, and last
  // the stack with its root. The final pump runs events still queued by this teardown before the
  // next test starts.
  void TearDown() override {
    screen.reset();
    BaseViewController::ClearTopVC();
    window.reset();
    nav.reset();
    room0.reset();
    shell::views::SetTextLookup(nullptr);
    platform::ui::SetAnimationDurationScale(1);
    PumpEvents();
  }

  // The callbacks capture the fixture and read its members when called, so a later change of
  // internet counts at once. The two factories also store what they make, leaving panel and list
  // null until the screen has asked for them.
  ChatScreenLinks Links() {
    ChatScreenLinks l;
    l.sources = [this] {
      // The fake room supplies all the sources except the text conversion, which is replaced so
      // that codes such as "/:E12(SMILE)" become real pictures.
      people::ChatSources s = room.Sources();
      // The shipped package's pictures.
      s.message.attributedStrWithStr = [](std::string_view text) {
        return people::EmoticonPackage::AttributedStrWithStr(text);
      };
      return s;
    };
    l.makeEmoticonPanel = [this](std::function<void(const people::Emoticon&)> onKey) {
      panel = std::make_shared<ChatFakePanel>(std::move(onKey));
      return panel;
    };
    l.makeParticipantList = [this](const std::shared_ptr<people::ChatViewModel>& vm) {
      list = std::make_shared<ChatFakeList>();
      list->chat = vm;
      list->setTitle("Participants");
      return list;
    };
    l.isEnableInterNet = [this] { return internet; };
    return l;
  }
  void Push() {
    screen = std::make_shared<ChatViewController>(Links());
    nav->pushViewController(screen, false);
    PumpEvents();
  }
  void Resize(QSize size) {
    window->resize(size);
    PumpEvents();
  }
  std::string Tag() const { return std::to_string(window->width()) + "x" + std::to_string(window->height()); }
  // Gives a widget's rectangle in window coordinates, the ones Shot's image is indexed by, so
  // positions and pixels can be compared directly.
  QRect InWindow(QWidget* w) const { return QRect(w->mapTo(window.get(), QPoint(0, 0)), w->size()); }
  // The size is part of the file name, so the upright and the side-on picture of one test do not
  // overwrite each other.
  QImage Shot(const std::string& name) {
    QImage img = testing_support::GrabImage(window.get());
    img.save(QString::fromStdString(testing_support::ScreensDir() + "/" + name + "_" + Tag() + ".png"), "PNG");
    return img;
  }
  void TypeInBox(const QString& text) {
    screen->inputBoxTextView()->setFocus();
    QTest::keyClicks(screen->inputBoxTextView(), text);
    PumpEvents();
  }
  std::string BoxText() const { return screen->inputBoxTextView()->attributedText().utf8(); }
  people::Emoticon FirstEmoticon() const {
    people::EmoticonPackage p = people::EmoticonPackage::LoadPackage(40);
    for (const auto& e : p.emoticons)
      if (!e.isRemoveBtn && !e.imgPath.empty()) return e;
    return {};
  }

  // Declared first and therefore destroyed last: the screen, panel and list members declared after
  // it, whose callbacks reach into the room or the fixture, are gone before it.
  testing_support::FakeChatRoom room;
  bool internet = true;
  std::unique_ptr<platform::ui::AppWindow> window;
  std::shared_ptr<BaseViewController> room0;
  std::shared_ptr<StyledNavigationController> nav;
  std::shared_ptr<ChatViewController> screen;
  std::shared_ptr<ChatFakePanel> panel;
  std::shared_ptr<ChatFakeList> list;
};

TEST_F(ChatViewTest, MessagesOfBothSidesAtBothSizes) {
  Push();
  EXPECT_EQ(screen->title(), ChatText("Chat"));
  room.Receive(7, "Hello Guest, welcome to the demo room!");
  TypeInBox("Hi Bob");
  QTest::mouseClick(screen->sendButton(), Qt::LeftButton);
  PumpEvents();
  room.Receive(7, "You said: Hi Bob /:E12(SMILE)");
  // The three cells are the greeting, the line sent from the box and the reply. The own line gets
  // a cell without a Receive call from the test.
  ASSERT_TRUE(PumpUntil([&] { return screen->cells().size() == 3; }));
  for (QSize size : {QSize(375, 667), QSize(667, 375)}) {
    Resize(size);
    SCOPED_TRACE(Tag());
    const QImage img = Shot("chat_messages");
    const int w = window->width();
    for (ChatMessageCell* cell : screen->cells()) {
      const QRect bubble = InWindow(cell->bubble());
      const double textWidth = cell->contentLabel()->width();
      EXPECT_NEAR(bubble.width(), textWidth + 24, 1) << "the bubble is as wide as its text";
      // The text may take the window's width less the 15 margin, 14.4 percent of the width rounded
      // up, and the bubble's 24 padding. For 667 that is 667 - 15 - 97 - 24 = 531, with 1 more
      // allowed for rounding.
      EXPECT_LE(textWidth, w - 15 - std::ceil(w * 0.144) - 24 + 1);
      if (cell->isOwn()) {
        // QRect::right() is the last column inside, so 1 is added to get the edge: in a 375 wide
        // window an own bubble ends at 360.
        EXPECT_EQ(bubble.right() + 1, w - 15);
        // Three pixels in from the edge at mid height lies in the padding beside the text, so the
        // sample is the bubble's colour and not a letter's.
        EXPECT_TRUE(ChatNear(PixelAt(img, bubble.left() + 3, bubble.center().y()), ChatHexColour("3290F6")))
            << testing_support::ColorText(PixelAt(img, bubble.left() + 3, bubble.center().y()));
        EXPECT_EQ(cell->titleLabel()->attributedText().utf8(), "09:05 Me");
      } else {
        EXPECT_EQ(bubble.left(), 15);
        EXPECT_TRUE(ChatNear(PixelAt(img, bubble.left() + 3, bubble.center().y()), Qt::white));
        EXPECT_EQ(cell->titleLabel()->attributedText().utf8(), "Bob 09:05");
      }
    }
    EXPECT_TRUE(screen->cells()[1]->isOwn());
    // The emoticon of the last line is a picture, not its code.
    const people::AttributedText last = screen->cells()[2]->contentLabel()->attributedText();
    EXPECT_EQ(last.utf8().find("/:E"), std::string::npos);
    ASSERT_FALSE(last.empty());
    // The reply ends with the emoticon's code, so its picture must be the last character. The
    // attachment keeps the code in serverStr, from which the line can be written out again.
    auto picture = last.attachmentAt(last.length() - 1);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->serverStr.value_or(""), "/:E12(SMILE)");
    EXPECT_FALSE(QImage(QString::fromStdString(picture->imgPath)).isNull()) << picture->imgPath;
  }
  // Received lines are not recorded as sent, so of the three messages only the typed one is here.
  ASSERT_EQ(room.sent.size(), 1u);
  EXPECT_EQ(room.sent[0], (testing_support::SentChatLine{1, 0, 0x1E1E1E, "Hi Bob"}));
}

TEST_F(ChatViewTest, SendButtonColoursFollowWhatMaySend) {
  Push();
  struct Case {
    QString typed;
    bool enabled;
  };
  // Spaces alone count as nothing to send, just like an empty box.
  const std::vector<Case> cases = {{"", false}, {"   ", false}, {"x", true}};
  for (QSize size : {QSize(375, 667), QSize(667, 375)}) {
    Resize(size);
    for (const Case& c : cases) {
      SCOPED_TRACE(Tag() + " typed '" + c.typed.toStdString() + "'");
      screen->inputBoxTextView()->setAttributedText(people::AttributedText());
      // The box and the view model each hold the content, so both are emptied; otherwise text from
      // the previous case could decide the button's state.
      screen->viewModel()->setContent(people::AttributedText());
      if (!c.typed.isEmpty()) TypeInBox(c.typed);
      // The empty and the blank case share one file name, so the picture that remains for each
      // size is the one with the spaces.
      const QImage img = Shot(c.enabled ? "chat_send_enabled" : "chat_send_disabled");
      const QRect b = InWindow(screen->sendButton());
      // Inside the rounded button, above its title.
      const QColor bg = PixelAt(img, b.center().x(), b.top() + 4);
      EXPECT_TRUE(ChatNear(bg, ChatHexColour(c.enabled ? "3290f6" : "f0f2f6"), 4)) << testing_support::ColorText(bg);
      // The search is inset to keep what surrounds the rounded button out of it, as white there
      // could pass for the white title. The wide tolerance of 30 is for thin letter strokes, which
      // smoothing keeps from reaching the full colour.
      EXPECT_TRUE(ChatHasColour(img, b.adjusted(8, 6, -8, -6), ChatHexColour(c.enabled ? "ffffff" : "adb0b5"), 30));
    }
  }
  // A click on the grey button sends nothing.
  screen->inputBoxTextView()->setAttributedText(people::AttributedText());
  screen->viewModel()->setContent(people::AttributedText());
  QTest::mouseClick(screen->sendButton(), Qt::LeftButton);
  EXPECT_TRUE(room.sent.empty());
}

TEST_F(ChatViewTest, TheHostsRefusalShowsInThePlaceholderAndBlocksTheBox) {
  // Set before Push so that the screen opens already refused and has to read the state itself,
  // without any announcement.
  room.room = people::ChatRoomSwitches{false, true};
  Push();
  for (QSize size : {QSize(375, 667), QSize(667, 375)}) {
    Resize(size);
    SCOPED_TRACE(Tag());
    Shot("chat_not_allowed");
    EXPECT_TRUE(screen->placeholderLabel()->isVisible());
    EXPECT_EQ(screen->placeholderLabel()->text().toStdString(), ChatText("HostDoesn'tAllowToChat"));
    // The comparison above would also hold if the lookup returned the key on both sides, so this
    // makes sure that real words were found.
    EXPECT_NE(ChatText("HostDoesn'tAllowToChat"), "HostDoesn'tAllowToChat") << "the table has words for it";
    EXPECT_FALSE(screen->inputBoxTextView()->isEnabled());
    EXPECT_FALSE(screen->emoticonButton()->isEnabled());
  }
  QTest::keyClicks(screen->inputBoxTextView(), "no");
  EXPECT_EQ(BoxText(), "");
  // The room's state changes before pubChat announces it, so a screen that looks at the room when
  // told finds the new value. The same order is used when chat is taken away below.
  room.room = people::ChatRoomSwitches{true, true};
  room.pubChat.OnNext(true);
  PumpEvents();
  EXPECT_FALSE(screen->placeholderLabel()->isVisible());
  EXPECT_TRUE(screen->inputBoxTextView()->isEnabled());
  TypeInBox("yes");
  EXPECT_EQ(BoxText(), "yes");
  // Chat taken away again: the text goes, the panel closes.
  QTest::mouseClick(screen->emoticonButton(), Qt::LeftButton);
  // The panel has to be open and "yes" still in the box here, or the two checks after the refusal
  // would pass without anything having been cleared or closed.
  ASSERT_TRUE(screen->isEmoticonViewShown());
  room.room = people::ChatRoomSwitches{false, true};
  room.pubChat.OnNext(false);
  PumpEvents();
  EXPECT_EQ(BoxText(), "");
  EXPECT_FALSE(screen->isEmoticonViewShown());
}

TEST_F(ChatViewTest, TheEmoticonPanelTakesTheKeyboardsPlace) {
  Push();
  for (QSize size : {QSize(375, 667), QSize(667, 375)}) {
    Resize(size);
    SCOPED_TRACE(Tag());
    // Side-on is decided by the window being wider than high: 667x375 gives 158 and 375x667 gives
    // 250.
    const double e = size.width() > size.height() ? 158 : 250;
    QTest::mouseClick(screen->emoticonButton(), Qt::LeftButton);
    PumpEvents();
    ASSERT_TRUE(screen->isEmoticonViewShown());
    ASSERT_NE(screen->emoticonView(), nullptr);
    EXPECT_EQ(screen->emoticonViewHeight(), e);
    EXPECT_EQ(InWindow(screen->emoticonView()).height(), e);
    EXPECT_EQ(InWindow(screen->emoticonView()).bottom() + 1, window->height());
    // The bar sits directly on the panel: its last row is followed by the panel's first. In the
    // screen's own terms that is a bottom offset of minus the panel's height, so -250 when
    // upright.
    EXPECT_EQ(InWindow(screen->bottomView()).bottom() + 1, InWindow(screen->emoticonView()).top());
    EXPECT_EQ(screen->bottomViewBottom(), -e);
    Shot("chat_panel");
    // A key puts its picture at the caret; the delete key takes it back.
    panel->onKey(FirstEmoticon());
    PumpEvents();
    EXPECT_EQ(screen->inputBoxTextView()->attributedText().string(), u"\uFFFC");
    // A picture is the single character U+FFFC however long its code is, so one key moves the
    // caret from 0 to 1.
    EXPECT_EQ(screen->inputBoxTextView()->selectedRange(), (people::CharRange{1, 0}));
    people::Emoticon del;
    del.isRemoveBtn = true;
    panel->onKey(del);
    EXPECT_EQ(BoxText(), "");
    // The delete key on an empty box must do nothing, so it is pressed once more than there is
    // text.
    panel->onKey(del);
    EXPECT_EQ(BoxText(), "");
    // A tap on the table puts the panel away.
    QTest::mouseClick(screen->tableView()->viewport(), Qt::LeftButton, {}, QPoint(50, 50));
    PumpEvents();
    EXPECT_FALSE(screen->isEmoticonViewShown());
    // Putting the panel away hides its view but keeps it, so emoticonView() can still be asked
    // here.
    EXPECT_FALSE(screen->emoticonView()->isVisible());
    EXPECT_EQ(InWindow(screen->bottomView()).bottom() + 1, window->height());
    // Scrolling the table does the same.
    QTest::mouseClick(screen->emoticonButton(), Qt::LeftButton);
    ASSERT_TRUE(screen->isEmoticonViewShown());
    // One wheel notch downwards, given as an angle of -120 with no pixel distance. The table has
    // no messages and nothing to scroll, so the wheel itself must close the panel, not a change of
    // the scroll position.
    QWheelEvent wheel(QPointF(50, 50), screen->tableView()->viewport()->mapToGlobal(QPointF(50, 50)), QPoint(),
                      QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(screen->tableView()->viewport(), &wheel);
    EXPECT_FALSE(screen->isEmoticonViewShown());
  }
}

TEST_F(ChatViewTest, TheEmoticonKeyboardsKeysGoIntoTheBox) {
  ChatScreenLinks links = Links();
  // With no factory given the screen makes its own keyboard. The links go in through the
  // constructor, so this has to be cleared before the screen is made.
  links.makeEmoticonPanel = nullptr;  // the real keyboard
  screen = std::make_shared<ChatViewController>(links);
  nav->pushViewController(screen, false);
  PumpEvents();
  for (QSize size : {QSize(375, 667), QSize(667, 375)}) {
    Resize(size);
    SCOPED_TRACE(Tag());
    QTest::mouseClick(screen->emoticonButton(), Qt::LeftButton);
    PumpEvents();
    // The keyboard is looked for as the screen's last child, and only once the panel has a view.
    // Any other kind of child turns the cast into null and stops the test at the next line.
    auto* keyboard = dynamic_cast<people::views::EmoticonViewController*>(
        screen->emoticonView() ? screen->children().back().get() : nullptr);
    ASSERT_NE(keyboard, nullptr);
    EXPECT_EQ(keyboard->isLandscape(), size.width() > size.height());
    EXPECT_EQ(InWindow(screen->emoticonView()).height(), size.width() > size.height() ? 158 : 250);
    const QImage img = Shot("chat_keyboard");
    const QRect key = keyboard->keyRect(0);
    ASSERT_FALSE(key.isEmpty());
    QWidget* grid = keyboard->emoticonView();
    // The key's rectangle is in the keyboard view's coordinates and has to be moved into the
    // grid's. QTest delivers a click to exactly the widget it is given, so the child under the
    // point is looked up and clicked in its own coordinates, or the grid itself if there is none.
    const QPoint at = grid->mapFrom(keyboard->view(), key.center());
    QTest::mouseClick(grid->childAt(at) ? grid->childAt(at) : grid, Qt::LeftButton, {},
                      grid->childAt(at) ? grid->childAt(at)->mapFrom(grid, at) : at);
    PumpEvents();
    ASSERT_EQ(screen->inputBoxTextView()->attributedText().string(), u"\uFFFC");
    // The picture must reach the view model as well as the box, as the button's state and the line
    // that is sent depend on the content.
    EXPECT_EQ(screen->viewModel()->content().length(), 1u);
    EXPECT_TRUE(screen->sendButton()->isEnabled());
    QTest::mouseClick(screen->sendButton(), Qt::LeftButton);
    PumpEvents();
    ASSERT_FALSE(room.sent.empty());
    // The picture goes out as its code. The room keeps the line from the first size too, so the
    // newest one is compared.
    EXPECT_EQ(room.sent.back().text, keyboard->package().emoticons[0].serverStr);
    // Sending leaves the panel open, so it is closed here; otherwise the first click of the next
    // size would close it instead of opening it.
    QTest::mouseClick(screen->emoticonButton(), Qt::LeftButton);
    PumpEvents();
    EXPECT_FALSE(screen->isEmoticonViewShown());
    (void)img;
  }
}

TEST_F(ChatViewTest, AtOpensTheListAndThePickShowsABlueMentionWhoseLineCarriesTheId) {
  Push();
  TypeInBox("hi @");
  // The list is null until the screen asks for one, hence the check before comparing it with the
  // top of the stack.
  ASSERT_TRUE(PumpUntil([&] { return list && nav->topViewController() == list; }));
  EXPECT_EQ(list->chat, screen->viewModel());
  // The list picks Bob and goes back.
  list->chat->setChatToUserID(7);
  list->chat->setInsertIndex(0);
  nav->popViewController(false);
  PumpEvents();
  EXPECT_EQ(BoxText(), "hi @Bob");
  EXPECT_EQ(screen->inputBoxTextView()->selectedRange(), (people::CharRange{7, 0})) << "the caret after the name";
  EXPECT_EQ(window->focusWidget(), screen->inputBoxTextView()) << "the box takes the typing";
  // The index is back at -1 once the mention is in, which marks the pick as used.
  EXPECT_EQ(screen->viewModel()->insertIndex.Get(), -1);
  for (QSize size : {QSize(375, 667), QSize(667, 375)}) {
    Resize(size);
    const QImage img = Shot("chat_mention");
    // The name's pixels are blue, the rest of the line grey.
    const QRect box = InWindow(screen->inputBoxTextView());
    // The advance of "hi " in the box's font gives the column where the mention begins, so the two
    // halves can be searched apart. Without the second search a wholly blue line would pass.
    const int split = box.left() + static_cast<int>(QFontMetricsF(screen->inputBoxTextView()->font()).horizontalAdvance("hi "));
    EXPECT_TRUE(ChatBluish(img, QRect(QPoint(split, box.top()), box.bottomRight()))) << Tag();
    EXPECT_FALSE(ChatBluish(img, QRect(box.topLeft(), QPoint(split - 1, box.bottom())))) << Tag();
  }
  const people::AttributedText shown = screen->inputBoxTextView()->attributedText();
  // In "hi @Bob" index 4 is the "B" and index 2 the space before the "@", so these two lie on
  // either side of the colour's start.
  EXPECT_EQ(ChatHexOf(shown.attributesAt(4).colour), "#3290f6");
  EXPECT_EQ(ChatHexOf(shown.attributesAt(2).colour), "#28282d");
  // Typed text after it is not blue.
  TypeInBox(" there");
  const people::AttributedText after = screen->inputBoxTextView()->attributedText();
  // After typing, index 6 is the last letter of "@Bob" and index 9 the "h" of "there": the colour
  // must end with the name and not run on into new text.
  EXPECT_EQ(ChatHexOf(after.attributesAt(9).colour), "#28282d");
  EXPECT_EQ(ChatHexOf(after.attributesAt(6).colour), "#3290f6");
  QTest::mouseClick(screen->sendButton(), Qt::LeftButton);
  PumpEvents();
  ASSERT_EQ(room.sent.size(), 1u);
  EXPECT_EQ(room.sent[0].to, 7u);
  // The mention is taken out of "hi @Bob there" and the spaces on both its sides stay, hence two
  // in the line. The receiver travels in the to field instead of the text.
  EXPECT_EQ(room.sent[0].text, "hi  there");
  ASSERT_TRUE(PumpUntil([&] { return screen->cells().size() == 1; }));
  EXPECT_EQ(screen->cells()[0]->titleLabel()->attributedText().utf8(), "09:05 to Bob (private)");
  room.Receive(7, "got it", 1);
  ASSERT_TRUE(PumpUntil([&] { return screen->cells().size() == 2; }));
  for (QSize size : {QSize(375, 667), QSize(667, 375)}) {
    Resize(size);
    const QImage img = Shot("chat_private");
    // Each private title shows the other party in blue: the receiver's name
    // in the own line's, the word for the local user in Bob's.
    for (ChatMessageCell* cell : screen->cells())
      EXPECT_TRUE(ChatBluish(img, InWindow(cell->titleLabel()))) << Tag() << " own " << cell->isOwn();
  }
}

TEST_F(ChatViewTest, BackspaceOnTheMentionTakesItWholeAndEndsPrivateChat) {
  Push();
  TypeInBox("@");
  ASSERT_TRUE(PumpUntil([&] { return list != nullptr; }));
  // The list's part is played as in the test above: the user first, then the index, then the way
  // back.
  list->chat->setChatToUserID(7);
  list->chat->setInsertIndex(0);
  nav->popViewController(false);
  PumpEvents();
  ASSERT_EQ(BoxText(), "@Bob");
  // A click inside the name and a typed letter: refused.
  screen->inputBoxTextView()->setSelectedRange({2, 0});
  // In "@Bob" position 2 lies between the "B" and the "o", so the letter would split the name, and
  // the text must stay as it was.
  QTest::keyClicks(screen->inputBoxTextView(), "x");
  EXPECT_EQ(BoxText(), "@Bob");
  screen->inputBoxTextView()->setSelectedRange({4, 0});
  // From position 4 a plain backspace would take only the last "b" and leave "@Bo"; here all four
  // characters go at once.
  QTest::keyClick(screen->inputBoxTextView(), Qt::Key_Backspace);
  PumpEvents();
  EXPECT_EQ(BoxText(), "");
  // An id of 0 means that no user is addressed, so the next line would go to the whole room.
  EXPECT_EQ(screen->viewModel()->chatToUserID(), 0u);
  EXPECT_EQ(nav->topViewController(), screen) << "no list opens again";
}

TEST_F(ChatViewTest, TheBoxHasItsOwnPasteboardAndKeepsEmoticons) {
  Push();
  // The system clipboard is filled with known words, so that both reading from it and writing to
  // it would show in the checks below.
  QGuiApplication::clipboard()->setText("from elsewhere");
  auto* box = screen->inputBoxTextView();
  using A = people::views::InputBoxTextView::Action;
  EXPECT_FALSE(box->canPerformAction(A::Paste)) << "empty box, nothing copied: nothing offered";
  EXPECT_FALSE(box->canPerformAction(A::SelectAll));
  box->setFocus();
  QTest::keySequence(box, QKeySequence::Paste);
  EXPECT_EQ(BoxText(), "") << "the system clipboard is never read";
  TypeInBox("ab");
  // The click comes first because panel stays null until the screen has asked for one.
  QTest::mouseClick(screen->emoticonButton(), Qt::LeftButton);
  panel->onKey(FirstEmoticon());
  EXPECT_TRUE(box->canPerformAction(A::Select));
  EXPECT_TRUE(box->canPerformAction(A::SelectAll));
  EXPECT_FALSE(box->canPerformAction(A::Copy));
  // The text is "ab" and a picture, so {1, 2} covers the "b" and the picture. Selecting all is no
  // longer offered once something is selected, although the "a" is still outside.
  box->setSelectedRange({1, 2});
  EXPECT_TRUE(box->canPerformAction(A::Copy));
  EXPECT_TRUE(box->canPerformAction(A::Cut));
  EXPECT_FALSE(box->canPerformAction(A::SelectAll));
  box->setFocus();
  QTest::keySequence(box, QKeySequence::Copy);
  ASSERT_TRUE(box->pasteboard().has_value());
  EXPECT_EQ(*box->pasteboard(), "b" + FirstEmoticon().serverStr) << "the wire form, codes for pictures";
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "from elsewhere") << "nothing goes to the system";
  // Neither the primary selection nor a drop brings text in, nor does the
  // selection go out to it.
  if (QGuiApplication::clipboard()->supportsSelection()) {
    QGuiApplication::clipboard()->setText("primary", QClipboard::Selection);
    QTest::mouseClick(box->viewport(), Qt::MiddleButton, {}, QPoint(5, 5));
    EXPECT_EQ(box->attributedText().string(), u"ab\uFFFC");
    // A selection made with the mouse, as the primary selection takes it.
    QTest::mousePress(box->viewport(), Qt::LeftButton, {}, QPoint(1, 8));
    // The move is built by hand so that it carries the held left button; without it the box would
    // see mere hovering and select nothing.
    QMouseEvent move(QEvent::MouseMove, QPointF(40, 8), box->viewport()->mapToGlobal(QPointF(40, 8)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(box->viewport(), &move);
    QTest::mouseRelease(box->viewport(), Qt::LeftButton, {}, QPoint(40, 8));
    // Without a selection the check that follows would pass for the wrong reason, so one is
    // required first.
    ASSERT_GT(box->selectedRange().length, 0);
    EXPECT_EQ(QGuiApplication::clipboard()->text(QClipboard::Selection).toStdString().find("ab"), std::string::npos)
        << "the box's text does not go out";
  }
  QMimeData dropped;
  dropped.setText("dropped");
  // QTextEdit asks this function whether it may take dropped data, so a refusal here covers the
  // drop without acting one out.
  EXPECT_FALSE(box->canInsertFromMimeData(&dropped));
  // The mouse left a selection that a paste would replace, so the caret is put at the end. The
  // copied "b" and picture then land at 3 and 4, which is why the attachment is looked for at 4.
  box->setSelectedRange({3, 0});
  QTest::keySequence(box, QKeySequence::Paste);
  EXPECT_EQ(box->attributedText().string(), u"ab\uFFFCb\uFFFC");
  EXPECT_TRUE(box->attributedText().attachmentAt(4) != nullptr) << "pasted back as a picture";
  QTest::mouseClick(screen->sendButton(), Qt::LeftButton);
  ASSERT_EQ(room.sent.size(), 1u);
  EXPECT_EQ(room.sent[0].text, "ab" + FirstEmoticon().serverStr + "b" + FirstEmoticon().serverStr);
}

TEST_F(ChatViewTest, ACompositionIsShownButNotPartOfTheText) {
  Push();
  auto* box = screen->inputBoxTextView();
  box->setFocus();
  // The first argument is the composing text, which is displayed at the caret while the event has
  // no commit string. Neither the box's text nor the view model may contain it.
  QInputMethodEvent composing("Composing", {});
  QCoreApplication::sendEvent(box, &composing);
  PumpEvents();
  EXPECT_EQ(BoxText(), "");
  EXPECT_EQ(screen->viewModel()->content().utf8(), "");
  QInputMethodEvent commit;
  // A commit ends the composition, so its characters take the place of "Composing" and are not
  // added to it.
  commit.setCommitString(QString::fromUtf8("你好"));
  QCoreApplication::sendEvent(box, &commit);
  PumpEvents();
  EXPECT_EQ(BoxText(), "你好");
  EXPECT_EQ(screen->viewModel()->content().utf8(), "你好");
}

TEST_F(ChatViewTest, TheBarGrowsWithTheTextUpToSixLines) {
  Push();
  auto* box = screen->inputBoxTextView();
  EXPECT_EQ(screen->bottomViewHeight(), 44);
  TypeInBox("one line");
  EXPECT_EQ(screen->bottomViewHeight(), 44);
  const double line = box->fittingHeight();
  // The counter is the number of lines after each turn. Going to nine passes the limit of six, so
  // the bar is seen both growing and standing still.
  for (int i = 2; i <= 9; ++i) {
    QTest::keyClick(box, Qt::Key_Return);
    QTest::keyClicks(box, "line");
    PumpEvents();
    const double h = box->fittingHeight();
    // Text lower than 25 keeps the bar at its smallest height of 44. Above that the bar is the
    // text's height plus 24, so 60 gives 84, until the limit takes the text's place in the sum.
    if (h < 25)
      EXPECT_EQ(screen->bottomViewHeight(), 44) << i;
    else if (h <= box->maxHeight())
      EXPECT_NEAR(screen->bottomViewHeight(), h + 24, 0.5) << i;
    else
      EXPECT_NEAR(screen->bottomViewHeight(), box->maxHeight() + 24, 0.5) << i;
  }
  EXPECT_NEAR(box->maxHeight(), std::ceil(QFontMetricsF(box->font()).lineSpacing() * 6), 1);
  // Shows that nine lines really exceed the limit, so the last branch in the loop was reached.
  EXPECT_GT(box->fittingHeight(), box->maxHeight());
  EXPECT_GT(line, 0);
  Shot("chat_six_lines");
}

TEST_F(ChatViewTest, AReaderAboveTheEndIsNotPulledDown) {
  Push();
  for (int i = 0; i < 30; ++i) room.Receive(7, "line " + std::to_string(i));
  QScrollBar* bar = screen->tableView()->verticalScrollBar();
  // An empty table has both values at 0 and would satisfy the comparison alone, so the list must
  // first be long enough to scroll.
  ASSERT_TRUE(PumpUntil([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }));
  room.Receive(7, "at the end");
  ASSERT_TRUE(PumpUntil([&] { return bar->value() == bar->maximum() && screen->cells().size() == 31; }));
  // 200 above the end is well beyond the 86 within which the screen still counts as being at the
  // end.
  bar->setValue(bar->maximum() - 200);
  PumpEvents();
  EXPECT_FALSE(screen->isScrollToBottom());
  // The position is read back after the events have run, so it is the one the table settled on
  // that must survive the next message.
  const int kept = bar->value();
  room.Receive(7, "while reading");
  PumpEvents();
  // The cell must have been added by now; otherwise the unmoved position would prove nothing.
  EXPECT_EQ(screen->cells().size(), 32u);
  EXPECT_EQ(bar->value(), kept);
  bar->setValue(bar->maximum() - 40);
  PumpEvents();
  EXPECT_TRUE(screen->isScrollToBottom()) << "within 86 of the end";
}

TEST_F(ChatViewTest, WithoutNetworkTheLineStaysAndAMessageSaysSo) {
  internet = false;
  Push();
  TypeInBox("kept");
  QTest::mouseClick(screen->sendButton(), Qt::LeftButton);
  PumpEvents();
  EXPECT_TRUE(room.sent.empty());
  EXPECT_EQ(BoxText(), "kept");
  // The message is presented on the navigation stack, not on the chat screen. Anything else there,
  // or nothing, gives null and ends the test before the text is read.
  auto alert = std::dynamic_pointer_cast<platform::ui::AlertController>(nav->presentedViewController());
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->message(), ChatText("NetworkNoExist"));
}

TEST_F(ChatViewTest, NamesAndLinesFromTheRoomArePlainText) {
  room.nickNames[7] = "<b>Bob</b>";
  Push();
  // Read as markup this would lose its tags and turn "&amp;" into "&". The checks take the plain
  // text of the labels' documents, where such a loss would show: the title would read "Bob 09:05".
  room.Receive(7, "<i>hi</i> &amp;");
  ASSERT_TRUE(PumpUntil([&] { return screen->cells().size() == 1; }));
  EXPECT_EQ(screen->cells()[0]->titleLabel()->document()->toPlainText().toStdString(), "<b>Bob</b> 09:05");
  EXPECT_EQ(screen->cells()[0]->contentLabel()->document()->toPlainText().toStdString(), "<i>hi</i> &amp;");
}

TEST_F(ChatViewTest, UnreadCountsWhileTheScreenIsNotShown) {
  Push();
  // The fixture still holds the screen after the pop, so its view model goes on receiving lines
  // and counts them as unread.
  nav->popViewController(false);
  PumpEvents();
  for (int i = 0; i < 10; ++i) room.Receive(7, "x");
  EXPECT_EQ(screen->viewModel()->unreadMessageCount.Get(), 10);
  // Showing the same screen again clears the count, and the ten lines that came in meanwhile have
  // their cells.
  nav->pushViewController(screen, false);
  PumpEvents();
  EXPECT_EQ(screen->viewModel()->unreadMessageCount.Get(), 0);
  EXPECT_EQ(screen->cells().size(), 10u);
}

}  // namespace

namespace {

// Measuring lays a text out as its label draws it: plain, coloured and with
// pictures, in one line and wrapped.
TEST_F(ChatViewTest, MeasuredSizesAreTheDrawnSizes) {
  people::AttributedText coloured = people::AttributedText::FromUtf8("hello there, everybody in the room");
  // Colouring only the first five characters splits the text into differently formatted parts,
  // which must not change how it is measured.
  coloured.setColour({0, 5}, shell::RgbByHexString("3290F6"));
  const std::vector<people::AttributedText> texts = {
      people::AttributedText::FromUtf8("hello there, everybody in the room"),
      people::AttributedText::FromUtf8("line one\nline two"),
      coloured,
      people::EmoticonPackage::AttributedStrWithStr("smile /:E12(SMILE) and grin /:E1(GRIN) again and again and again"),
  };
  for (const auto& t : texts) {
    // 80 is narrow enough to wrap the longer texts, and 282 is what a bubble's text may take in a
    // 375 wide window: 375 - 15 - 54 - 24.
    for (double width : {80.0, 282.0}) {
      SCOPED_TRACE(t.utf8() + " in " + std::to_string(width));
      const people::TextSize size = people::views::MeasureChatText(t, width);
      people::views::AttributedTextLabel label;
      // A label has whole pixels, so the measured width is rounded up: cutting 61.3 down to 61
      // could push the last word onto another line. The width is set again after the text, so the
      // height is asked for at exactly this width.
      label.resize(static_cast<int>(std::ceil(size.width)), 10);
      label.setAttributedText(t);
      label.resize(static_cast<int>(std::ceil(size.width)), 10);
      EXPECT_NEAR(label.sizeHint().height(), std::ceil(size.height), 1) << "no line more or less when drawn";
      EXPECT_LE(size.width, width + 0.5);
    }
  }
}

}  // namespace
