// The chat input box offers every change to its delegate first, with the
// range it replaces and what replaces it: typing, backspace and delete
// (also by words and to the end of the line), line breaks, an input
// method's commit, cut, paste and emoticon keys; a refused change leaves the
// text as it was. Its height limit comes from six lines of its font.
#include "screens/people/views/chatinputbox.h"

#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QTest>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "screens/people/emoticon.h"
#include "testing/qtwidgets.h"

namespace {

using people::AttributedText;
using people::CharRange;
using people::views::InputBoxTextView;

// One offer as the delegate received it. The range counts from 0 in the text before the change,
// and an empty replacement means that the range is only taken out.
struct BoxAsked {
  CharRange range;
  std::u16string replacement;
  bool operator==(const BoxAsked&) const = default;
};

class ChatInputBoxTest : public testing_support::QtWidgetsTest {
 protected:
  void SetUp() override {
    box = std::make_unique<InputBoxTextView>();
    box->resize(300, 100);
    box->setDelegate({[this](CharRange r, const AttributedText& t) {
                        asked.push_back({r, t.string()});
                        return allow;
                      },
                      [this] { ++changes; }});
    box->show();
    testing_support::PumpEvents();
  }
  // The records are cleared last, so whatever setting the text and the selection reports is not
  // counted towards the case.
  void Start(const std::u16string& text, CharRange selection) {
    box->setAttributedText(AttributedText(text));
    box->setSelectedRange(selection);
    asked.clear();
    changes = 0;
  }

  std::unique_ptr<InputBoxTextView> box;
  std::vector<BoxAsked> asked;
  bool allow = true;
  int changes = 0;
};

TEST_F(ChatInputBoxTest, EveryKindOfChangeIsOfferedFirst) {
  struct Case {
    std::string what;
    CharRange selection;  // in "ab cd"
    std::function<void(InputBoxTextView*)> act;
    BoxAsked expected;
    std::u16string after;  // when allowed
  };
  people::Emoticon smile;
  // The delete key and entries with no picture are passed over, since the case needs a key that
  // inserts U+FFFC.
  for (const auto& e : people::EmoticonPackage::LoadPackage(40).emoticons)
    if (!e.isRemoveBtn && !e.imgPath.empty()) {
      smile = e;
      break;
    }
  people::Emoticon del;
  del.isRemoveBtn = true;
  // Expected ranges follow from the caret in "ab cd": backspace at 3 offers {2, 1}, the space
  // before it, while Ctrl+Backspace at 5 offers {3, 2}, the whole of "cd".
  const std::vector<Case> cases = {
      {"a typed letter", {5, 0}, [](InputBoxTextView* b) { QTest::keyClicks(b, "x"); }, {{5, 0}, u"x"}, u"ab cdx"},
      {"a typed letter over a selection", {1, 2}, [](InputBoxTextView* b) { QTest::keyClicks(b, "x"); }, {{1, 2}, u"x"}, u"axcd"},
      {"backspace", {3, 0}, [](InputBoxTextView* b) { QTest::keyClick(b, Qt::Key_Backspace); }, {{2, 1}, u""}, u"abcd"},
      {"delete", {3, 0}, [](InputBoxTextView* b) { QTest::keyClick(b, Qt::Key_Delete); }, {{3, 1}, u""}, u"ab d"},
      {"a word backwards", {5, 0}, [](InputBoxTextView* b) { QTest::keyClick(b, Qt::Key_Backspace, Qt::ControlModifier); }, {{3, 2}, u""}, u"ab "},
      {"a word forwards", {0, 0}, [](InputBoxTextView* b) { QTest::keyClick(b, Qt::Key_Delete, Qt::ControlModifier); }, {{0, 2}, u""}, u" cd"},
      {"a line break", {2, 0}, [](InputBoxTextView* b) { QTest::keyClick(b, Qt::Key_Return); }, {{2, 0}, u"\n"}, u"ab\n cd"},
      {"an input method's commit", {5, 0},
       [](InputBoxTextView* b) {
         QInputMethodEvent e;
         e.setCommitString(QString::fromUtf8("好"));
         QCoreApplication::sendEvent(b, &e);
       },
       {{5, 0}, u"好"}, u"ab cd好"},
      {"an emoticon key", {0, 2}, [&](InputBoxTextView* b) { b->insertEmoticon(smile); }, {{0, 2}, u"\uFFFC"}, u"\uFFFC cd"},
      {"the emoticon delete key", {2, 0}, [&](InputBoxTextView* b) { b->insertEmoticon(del); }, {{1, 1}, u""}, u"a cd"},
      {"a cut", {0, 3}, [](InputBoxTextView* b) { b->cutToPasteboard(); }, {{0, 3}, u""}, u"cd"},
  };
  // The offer must be the same whatever the answer will be, so both passes share one table and
  // differ only in the text left behind.
  for (bool allowed : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what + (allowed ? " (allowed)" : " (refused)"));
      allow = allowed;
      Start(u"ab cd", c.selection);
      c.act(box.get());
      testing_support::PumpEvents();
      // Exactly one offer: a letter typed over a selection must come as {1, 2} with "x", not as a
      // removal followed by an insertion. It is an ASSERT because asked[0] is read next.
      ASSERT_EQ(asked.size(), 1u);
      EXPECT_EQ(asked[0], c.expected);
      EXPECT_EQ(box->attributedText().string(), allowed ? c.after : std::u16string(u"ab cd"));
      // The count has only a lower bound, so one edit may be reported more than once.
      if (allowed) EXPECT_GE(changes, 1);
    }
  }
  // A paste offers the pasted text in the selection's place.
  allow = true;
  // The paste stands outside the table because it needs two selections: {0, 2} to copy "ab" from,
  // then the caret at 5 to paste at.
  Start(u"ab cd", {0, 2});
  box->copyToPasteboard();
  box->setSelectedRange({5, 0});
  asked.clear();
  box->pasteFromPasteboard();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], (BoxAsked{{5, 0}, u"ab"}));
  EXPECT_EQ(box->attributedText().string(), u"ab cdab");
  // Moving the caret changes nothing and asks nothing.
  asked.clear();
  QTest::keyClick(box.get(), Qt::Key_Left);
  QTest::keyClick(box.get(), Qt::Key_Home);
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(box->attributedText().string(), u"ab cdab");
}

TEST_F(ChatInputBoxTest, SixLinesOfTheFontAreTheHeightLimit) {
  box->setMaxNumberOfLines(6);
  // The limit is rounded up once, after multiplying: a line spacing of 17.3 gives 103.8 and so
  // 104, where rounding each line first would give 108. Reading the box's own font keeps the test
  // independent of the installed fonts.
  EXPECT_EQ(box->maxHeight(), std::ceil(QFontMetricsF(box->font()).lineSpacing() * 6));
  box->setMaxNumberOfLines(1);
  EXPECT_EQ(box->maxHeight(), std::ceil(QFontMetricsF(box->font()).lineSpacing()));
}

}  // namespace
