// The emoticon keyboard panel under Xvfb: its keys where the grid puts them
// and drawn from the shipped package (screenshots at 375x667 and 667x375),
// clicks handing over the key, pages turned by wheel and drag, re-paging
// side-on; and emoticons in a QTextDocument: the wire text there and back,
// a key pressed into a text edit, the picture drawn without growing the
// line.
#include "screens/people/views/emoticonviewcontroller.h"

#include <gtest/gtest.h>

#include <QHelpEvent>
#include <QTest>
#include <QToolTip>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "screens/people/emoticon.h"
#include "screens/people/views/emoticontext.h"
#include "shell/localizedstrings.h"
#include "shell/views/basescreens.h"
#include "testing/qtwidgets.h"

namespace {

using people::Emoticon;
using people::EmoticonPackage;
using people::views::EmoticonViewController;
using testing_support::ColorNear;
using testing_support::PixelAt;

const QColor kEmoFace(255, 204, 77);     // the smile's face
const QColor kEmoDeleteGrey(110, 115, 125);

// Whether some pixel of the rectangle is near the colour.
bool EmoHasColour(const QImage& img, const QRect& r, const QColor& c, int tol = 16) {
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x)
      if (ColorNear(PixelAt(img, x, y), c, tol)) return true;
  return false;
}

class EmoticonPanelTest : public testing_support::QtWidgetsTest {
 protected:
  // A window of the screen's size with the panel at its bottom, as the chat
  // screen places it.
  void Show(int width, int height, bool notched = false) {
    shell::LocalizedStrings::Instance().OnLanguage("en");
    shell::views::SetTextLookup([](const std::string& key) { return shell::LocalizedStrings::CommonString(key); });
    const bool landscape = width > height;
    window_ = std::make_unique<QWidget>();
    window_->resize(width, height);
    window_->setAutoFillBackground(true);
    QPalette p = window_->palette();
    p.setColor(QPalette::Window, QColor("#f0f2f6"));
    window_->setPalette(p);
    keyboard_ = std::make_shared<EmoticonViewController>([this](const Emoticon& e) { keys_.push_back(e); });
    keyboard_->setDevice(true, notched);
    keyboard_->setIsLandscape(landscape);
    auto* layout = new QVBoxLayout(window_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch(1);
    keyboard_->view()->setFixedHeight(int(EmoticonViewController::PanelHeight(landscape)));
    layout->addWidget(keyboard_->view());
    window_->show();
    ASSERT_TRUE(testing_support::PumpUntil([&] {
      return keyboard_->view()->height() == int(EmoticonViewController::PanelHeight(landscape)) &&
             keyboard_->view()->width() == width;
    }));
  }
  void TearDown() override {
    keyboard_.reset();
    window_.reset();
  }

  // Clicks the middle of a key of the current page.
  void ClickKey(int item) {
    const QRect r = keyboard_->keyRect(item);
    ASSERT_FALSE(r.isEmpty()) << item;
    QTest::mouseClick(keyboard_->view()->childAt(r.center()), Qt::LeftButton, {},
                      keyboard_->emoticonView()->mapFrom(keyboard_->view(), r.center()));
  }

  QPoint PanelOrigin() const { return keyboard_->view()->mapTo(window_.get(), QPoint(0, 0)); }

  std::unique_ptr<QWidget> window_;
  std::shared_ptr<EmoticonViewController> keyboard_;
  std::vector<Emoticon> keys_;
};

TEST_F(EmoticonPanelTest, PortraitPanelShowsFortyKeysPerPage) {
  Show(375, 667);
  const auto& l = keyboard_->flowLayout();
  EXPECT_EQ(l.row, 5);
  EXPECT_EQ(l.column, 8);
  EXPECT_DOUBLE_EQ(l.kItemWidth, 40);
  EXPECT_DOUBLE_EQ(l.rowGap, 7.5);
  EXPECT_NEAR(l.columnGap, 23.0 / 7, 1e-9);
  const auto& keys = keyboard_->package().emoticons;
  ASSERT_GE(keys.size(), 80u);
  EXPECT_EQ(keys.size() % 40, 0u);
  EXPECT_TRUE(keys[39].isRemoveBtn);
  EXPECT_EQ(keyboard_->pageCount(), int(keys.size() / 40));

  const QImage img = testing_support::GrabImage(window_.get());
  img.save(QString::fromStdString(testing_support::ScreensDir() + "/emoticon_panel_375x667.png"), "PNG");
  const QPoint o = PanelOrigin();
  EXPECT_EQ(o, QPoint(0, 667 - 250));
  // The panel is white; above it the screen's grey.
  EXPECT_TRUE(ColorNear(PixelAt(img, 5, o.y() + 5), Qt::white)) << testing_support::ColorText(PixelAt(img, 5, o.y() + 5));
  EXPECT_TRUE(ColorNear(PixelAt(img, 5, o.y() - 5), QColor("#f0f2f6")));
  // The first key at (16, 10), 40 wide: its picture inside the inset of 6,
  // white around it.
  const QRect first = keyboard_->keyRect(0).translated(o);
  EXPECT_EQ(keyboard_->keyRect(0), QRect(16, 10, 40, 40));
  EXPECT_TRUE(EmoHasColour(img, first.adjusted(6, 6, -6, -6), kEmoFace));
  EXPECT_TRUE(ColorNear(PixelAt(img, first.left() + 2, first.top() + 2), Qt::white));
  // The twelfth key is the smile.
  EXPECT_EQ(keys[11].serverStr, "/:E12(SMILE)");
  EXPECT_TRUE(EmoHasColour(img, keyboard_->keyRect(11).translated(o).adjusted(6, 6, -6, -6), kEmoFace));
  // The page's last key is the grey delete key, at the bottom right.
  const QRect del = keyboard_->keyRect(39).translated(o);
  EXPECT_NEAR(del.right(), 375 - 16, 2);
  EXPECT_NEAR(del.top(), o.y() + 10 + 4 * 47.5, 1);
  EXPECT_TRUE(EmoHasColour(img, del.adjusted(6, 6, -6, -6), kEmoDeleteGrey, 8));
  EXPECT_FALSE(EmoHasColour(img, del.adjusted(6, 6, -6, -6), kEmoFace, 8));
}

TEST_F(EmoticonPanelTest, SideOnPanelShowsFortyTwoKeysPerPage) {
  Show(667, 375);
  const auto& l = keyboard_->flowLayout();
  EXPECT_EQ(l.row, 3);
  EXPECT_EQ(l.column, 14);
  EXPECT_DOUBLE_EQ(l.kTopInset, 10);
  EXPECT_DOUBLE_EQ(l.rowGap, 9);
  EXPECT_NEAR(l.columnGap, 75.0 / 13, 1e-9);
  const auto& keys = keyboard_->package().emoticons;
  EXPECT_EQ(keys.size() % 42, 0u);
  EXPECT_TRUE(keys[41].isRemoveBtn);
  const QImage img = testing_support::GrabImage(window_.get());
  img.save(QString::fromStdString(testing_support::ScreensDir() + "/emoticon_panel_667x375.png"), "PNG");
  const QPoint o = PanelOrigin();
  EXPECT_EQ(o, QPoint(0, 375 - 158));
  EXPECT_TRUE(EmoHasColour(img, keyboard_->keyRect(0).translated(o).adjusted(6, 6, -6, -6), kEmoFace));
  EXPECT_TRUE(EmoHasColour(img, keyboard_->keyRect(41).translated(o).adjusted(6, 6, -6, -6), kEmoDeleteGrey, 8));
  // Turning back to portrait pages the list by 40 again.
  keyboard_->setIsLandscape(false);
  EXPECT_EQ(keyboard_->package().emoticons.size() % 40, 0u);
  EXPECT_EQ(keyboard_->flowLayout().column, 8);
}

TEST_F(EmoticonPanelTest, NotchedPhoneKeepsTheGridOffItsEdges) {
  struct Case {
    int width, height;
    QRect grid;
  } cases[] = {{667, 375, QRect(44, 0, 667 - 88, 158 - 20)}, {375, 667, QRect(0, 0, 375, 250 - 20)}};
  for (const Case& c : cases) {
    Show(c.width, c.height, true);
    EXPECT_EQ(keyboard_->emoticonView()->geometry(), c.grid) << c.width;
    // The keys are fitted to the smaller grid.
    const auto& l = keyboard_->flowLayout();
    EXPECT_LE(l.kItemWidth * l.row + 2 * l.kTopInset, c.grid.height() + 1e-9) << c.width;
    TearDown();
  }
}

TEST_F(EmoticonPanelTest, ClickHandsOverTheKeyEmoticonBlankOrDelete) {
  Show(375, 667);
  const auto& keys = keyboard_->package().emoticons;
  ClickKey(11);
  ClickKey(39);
  ASSERT_EQ(keys_.size(), 2u);
  EXPECT_EQ(keys_[0].serverStr, "/:E12(SMILE)");
  EXPECT_TRUE(keys_[1].isRemoveBtn);
  // A click into the gap between two keys is no key.
  const QRect a = keyboard_->keyRect(0);
  QTest::mouseClick(keyboard_->emoticonView(), Qt::LeftButton, {},
                    keyboard_->emoticonView()->mapFrom(keyboard_->view(), QPoint(a.right() + 2, a.center().y())));
  EXPECT_EQ(keys_.size(), 2u);
  // On the last page, a blank key is handed over as a blank.
  keyboard_->scrollToPage(keyboard_->pageCount() - 1);
  const int last = int(keys.size()) - 1;
  const int blank = last - 1;
  ASSERT_TRUE(keys[size_t(blank)].isBlank());
  ClickKey(blank);
  ASSERT_EQ(keys_.size(), 3u);
  EXPECT_TRUE(keys_[2].isBlank());
  EXPECT_FALSE(keys_[2].isRemoveBtn);
}

TEST_F(EmoticonPanelTest, PanelAndDeleteKeyAreNamedInWords) {
  Show(375, 667);
  EXPECT_EQ(keyboard_->view()->accessibleName(), QString("Emoticons"));
  QWidget* grid = keyboard_->emoticonView();
  struct Case {
    int item;
    QString tip;
  } cases[] = {{39, "Delete"}, {11, "smile"}};
  for (const Case& c : cases) {
    const QPoint at = grid->mapFrom(keyboard_->view(), keyboard_->keyRect(c.item).center());
    QHelpEvent help(QEvent::ToolTip, at, grid->mapToGlobal(at));
    QCoreApplication::sendEvent(grid, &help);
    EXPECT_EQ(QToolTip::text(), c.tip) << c.item;
  }
  QToolTip::hideText();
}

TEST_F(EmoticonPanelTest, WheelAndDragTurnPages) {
  Show(375, 667);
  QWidget* grid = keyboard_->emoticonView();
  ASSERT_GE(keyboard_->pageCount(), 2);
  EXPECT_EQ(keyboard_->currentPage(), 0);
  // The wheel down turns forward; no page before the first.
  QWheelEvent down(QPointF(100, 100), grid->mapToGlobal(QPointF(100, 100)), QPoint(), QPoint(0, -120), Qt::NoButton,
                   Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(grid, &down);
  EXPECT_EQ(keyboard_->currentPage(), 1);
  // The 41st key (index 40) sits at the top left of the second page.
  EXPECT_EQ(keyboard_->keyRect(40), QRect(16, 10, 40, 40));
  EXPECT_TRUE(keyboard_->keyRect(0).isEmpty());
  ClickKey(40);
  ASSERT_EQ(keys_.size(), 1u);
  EXPECT_EQ(keys_[0], keyboard_->package().emoticons[40]);
  // A drag to the right turns back; a short one only clicks nothing.
  QTest::mousePress(grid, Qt::LeftButton, {}, QPoint(300, 100));
  QTest::mouseMove(grid, QPoint(200, 100));
  QTest::mouseRelease(grid, Qt::LeftButton, {}, QPoint(300 - 40, 100));
  EXPECT_EQ(keyboard_->currentPage(), 1);
  QTest::mousePress(grid, Qt::LeftButton, {}, QPoint(60, 100));
  QTest::mouseMove(grid, QPoint(200, 100));
  QTest::mouseRelease(grid, Qt::LeftButton, {}, QPoint(260, 100));
  EXPECT_EQ(keyboard_->currentPage(), 0);
  EXPECT_EQ(keys_.size(), 1u);
  // Pages stay within the list.
  keyboard_->scrollToPage(99);
  EXPECT_EQ(keyboard_->currentPage(), keyboard_->pageCount() - 1);
  keyboard_->scrollToPage(-3);
  EXPECT_EQ(keyboard_->currentPage(), 0);
}

class EmoticonTextTest : public testing_support::QtWidgetsTest {};

TEST_F(EmoticonTextTest, WireTextGoesIntoADocumentAndBack) {
  struct Case {
    std::string wire;
    int pictures;
  } cases[] = {
      {"hello", 0},
      {"/:e12(smile)", 1},
      {"a/:E12(SMILE)/:E12(SMILE)b", 2},
      {"two\nlines /:E1(GRIN)", 1},
      {"\xF0\x9F\x98\x80 /:E12(SMILE) \xF0\x9F\x98\x80", 1},
      {"/:E012(SMILE) stays", 0},
  };
  for (const Case& c : cases) {
    const people::AttributedText t = EmoticonPackage::AttributedStrWithStr(c.wire);
    QTextDocument doc;
    people::views::SetAttributedText(&doc, t);
    const people::AttributedText back = people::views::AttributedTextOf(&doc);
    EXPECT_EQ(back.string(), t.string()) << c.wire;
    int pictures = 0;
    for (size_t i = 0; i < back.length(); ++i) pictures += back.attachmentAt(i) != nullptr;
    EXPECT_EQ(pictures, c.pictures) << c.wire;
    std::string upper = EmoticonPackage::ConvertAttributedStrToServerStr(t);
    EXPECT_EQ(EmoticonPackage::ConvertAttributedStrToServerStr(back), upper) << c.wire;
    // Positions in the document are the text's units.
    EXPECT_EQ(doc.characterCount() - 1, int(t.length())) << c.wire;
  }
}

TEST_F(EmoticonTextTest, LineBreaksAndPartsComeBackAsTheyWere) {
  struct Case {
    std::u16string text;
    int from, to;
    std::u16string part;
  } cases[] = {
      {u"a\n", 0, -1, u"a\n"},
      {u"\n", 0, -1, u"\n"},
      {u"a\n\nb", 0, -1, u"a\n\nb"},
      {u"a\n\n", 0, -1, u"a\n\n"},
      {u"ab\ncd", 1, 4, u"b\nc"},
      {u"ab\ncd", 2, 3, u"\n"},
      {u"ab\ncd", 3, 5, u"cd"},
      {u"ab\ncd", 3, 99, u"cd"},
      {u"ab\ncd", 4, 2, u""},
      {u"", 0, -1, u""},
      {u"x\U0001F600\ny", 1, 3, u"\U0001F600"},
  };
  for (const Case& c : cases) {
    QTextDocument doc;
    people::views::SetAttributedText(&doc, people::AttributedText(c.text));
    EXPECT_EQ(doc.characterCount() - 1, int(c.text.size()));
    EXPECT_EQ(people::views::AttributedTextOf(&doc, c.from, c.to).string(), c.part)
        << people::AttributedText(c.text).utf8() << " " << c.from << ".." << c.to;
  }
}

TEST_F(EmoticonTextTest, ColoursFontsAndMentionsSurviveTheDocument) {
  people::AttributedText t(u"@Bob hi");
  people::TextAttributes mention;
  mention.colour = shell::RgbaColour{0x32 / 255.0, 0x90 / 255.0, 0xF6 / 255.0, 1};
  mention.font = people::TextFont{15, false};
  mention.mentionUserId = 7;
  t.setAttributes({0, 4}, mention);
  QTextDocument doc;
  people::views::SetAttributedText(&doc, t);
  const people::AttributedText back = people::views::AttributedTextOf(&doc);
  EXPECT_EQ(back.mentionRange(7), (people::TextRange{0, 4}));
  ASSERT_TRUE(back.attributesAt(0).colour);
  EXPECT_NEAR(back.attributesAt(0).colour->blue, 0xF6 / 255.0, 1e-3);
  EXPECT_EQ(back.attributesAt(0).font, (people::TextFont{15, false}));
  EXPECT_FALSE(back.attributesAt(5).colour);
  // A part of the document.
  EXPECT_EQ(people::views::AttributedTextOf(&doc, 2, 6).string(), std::u16string(u"ob h"));
  // Typing after the mention takes its colour, not the mention.
  QTextCursor c(&doc);
  c.setPosition(4);
  const people::TextAttributes typing = people::views::AttributesOf(people::views::CharFormatForTyping(c.charFormat()));
  EXPECT_EQ(typing.mentionUserId, 0u);
  EXPECT_TRUE(typing.colour);
}

TEST_F(EmoticonTextTest, KeyPressedIntoATextEdit) {
  QTextEdit edit;
  edit.setFont(people::views::FontFor({15, false}));
  int changes = 0;
  QObject::connect(&edit, &QTextEdit::textChanged, [&] { ++changes; });
  const EmoticonPackage p = EmoticonPackage::LoadPackage(40);
  const Emoticon smile = p.emoticons[11];
  const Emoticon del = Emoticon::Key(true), blank = Emoticon::Key(false);
  // A blank and a delete in an empty box change nothing.
  EXPECT_FALSE(people::views::InsertEmoticon(&edit, blank));
  EXPECT_FALSE(people::views::InsertEmoticon(&edit, del));
  EXPECT_EQ(changes, 0);
  edit.setPlainText("abcd");
  changes = 0;
  QTextCursor c = edit.textCursor();
  c.setPosition(1);
  c.setPosition(3, QTextCursor::KeepAnchor);
  edit.setTextCursor(c);
  // Over a selection: replaced, the caret right after the picture.
  EXPECT_TRUE(people::views::InsertEmoticon(&edit, smile));
  EXPECT_GT(changes, 0);
  EXPECT_EQ(edit.textCursor().position(), 2);
  EXPECT_FALSE(edit.textCursor().hasSelection());
  people::AttributedText t = people::views::AttributedTextOf(edit.document());
  EXPECT_EQ(t.string(), std::u16string(u"a\uFFFCd"));
  EXPECT_EQ(EmoticonPackage::ConvertAttributedStrToServerStr(t), "a/:E12(SMILE)d");
  // Typed text after the picture is plain text.
  QTest::keyClicks(&edit, "x");
  t = people::views::AttributedTextOf(edit.document());
  EXPECT_EQ(t.string(), std::u16string(u"a\uFFFCxd"));
  EXPECT_EQ(t.attachmentAt(2), nullptr);
  EXPECT_EQ(EmoticonPackage::ConvertAttributedStrToServerStr(t), "a/:E12(SMILE)xd");
  // The delete key removes the character before the caret, the picture too.
  EXPECT_TRUE(people::views::InsertEmoticon(&edit, del));
  EXPECT_TRUE(people::views::InsertEmoticon(&edit, del));
  EXPECT_EQ(edit.toPlainText(), QString("ad"));
  // A flag and an emoji go whole, both units of each pair.
  edit.setPlainText(QString::fromUtf8("a\xF0\x9F\x87\xA8\xF0\x9F\x87\xB3\xF0\x9F\x98\x80"));
  edit.moveCursor(QTextCursor::End);
  EXPECT_TRUE(people::views::InsertEmoticon(&edit, del));
  EXPECT_EQ(edit.toPlainText(), QString::fromUtf8("a\xF0\x9F\x87\xA8\xF0\x9F\x87\xB3"));
  EXPECT_TRUE(people::views::InsertEmoticon(&edit, del));
  EXPECT_EQ(edit.toPlainText(), QString("a"));
}

TEST_F(EmoticonTextTest, PictureIsDrawnAtTheLineHeightWithoutGrowingTheLine) {
  const QFont font = people::views::FontFor({15, false});
  auto lineHeight = [&](const std::string& wire) {
    QTextDocument doc;
    doc.setDefaultFont(font);
    doc.setDocumentMargin(0);
    people::views::SetAttributedText(&doc, EmoticonPackage::AttributedStrWithStr(wire));
    return doc.size().height();
  };
  EXPECT_DOUBLE_EQ(lineHeight("hello /:E12(SMILE)"), lineHeight("hello"));
  const double side = people::views::EmoticonLineHeight(font);
  EXPECT_GT(side, 15);

  QTextEdit edit;
  edit.setFrameStyle(0);
  edit.resize(200, 60);
  edit.setFont(font);
  people::views::SetAttributedText(edit.document(), EmoticonPackage::AttributedStrWithStr("/:E12(SMILE)"));
  edit.show();
  ASSERT_TRUE(testing_support::PumpUntil([&] { return edit.isVisible(); }));
  const QImage img = testing_support::GrabImage(edit.viewport());
  // The face is drawn, about a line height wide.
  int minX = 1000, maxX = -1, minY = 1000, maxY = -1;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (ColorNear(PixelAt(img, x, y), kEmoFace, 20)) {
        minX = std::min(minX, x), maxX = std::max(maxX, x);
        minY = std::min(minY, y), maxY = std::max(maxY, y);
      }
  ASSERT_GE(maxX, 0) << "no picture drawn";
  EXPECT_NEAR(maxX - minX + 1, side * 0.82, side * 0.15);
  // Its bottom reaches below the baseline: about 4 under the text's ascent.
  const QFontMetricsF fm(font);
  const double margin = edit.document()->documentMargin();
  const double baseline = margin + fm.ascent();
  EXPECT_GT(maxY, baseline);
  EXPECT_LT(maxY, baseline + 4 + 1.5);
}

}  // namespace
