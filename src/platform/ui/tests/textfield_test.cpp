// The filtered text field: the owner rules each user edit by its range and
// inserted text; a refused edit leaves the text as it was, and program
// changes are the base of the next edit.
#include "platform/ui/textfield.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QTest>
#include <vector>

#include "testing/qtwidgets.h"

namespace {

class TextFieldTest : public testing_support::QtWidgetsTest {};

TEST(TextFieldDiff, RangeAndInsertion) {
  struct Case {
    const char16_t* before;
    const char16_t* after;
    int start, length;
    const char16_t* inserted;
  } cases[] = {
      {u"", u"a", 0, 0, u"a"},
      {u"abc", u"abXc", 2, 0, u"X"},
      {u"abc", u"ac", 1, 1, u""},
      {u"abc", u"aYYc", 1, 1, u"YY"},
      {u"aaa", u"aaaa", 3, 0, u"a"},
      // A pair typed after a pair sharing its high half: the range never
      // splits a pair.
      {u"\U0001F600", u"\U0001F600\U0001F601", 2, 0, u"\U0001F601"},
      {u"x\U0001F600", u"x\U0001F601", 1, 2, u"\U0001F601"},
  };
  for (const auto& c : cases) {
    const auto change = platform::ui::TextField::Diff(QString::fromUtf16(c.before), QString::fromUtf16(c.after));
    EXPECT_EQ(change.start, c.start) << QString::fromUtf16(c.after).toStdString();
    EXPECT_EQ(change.length, c.length) << QString::fromUtf16(c.after).toStdString();
    EXPECT_EQ(change.inserted, QString::fromUtf16(c.inserted));
  }
}

TEST_F(TextFieldTest, RefusedTypingAndPasteLeaveTheTextAndAllowedOnesAreReported) {
  platform::ui::TextField field;
  std::vector<QString> asked;
  int changed = 0;
  field.shouldChange = [&](int start, int length, const QString& inserted) {
    asked.push_back(QString::number(start) + "," + QString::number(length) + "," + inserted);
    return !inserted.contains(QLatin1Char(':'));
  };
  field.editingChanged = [&] { ++changed; };
  field.show();
  QTest::keyClicks(&field, "ab");
  QTest::keyClick(&field, ':');
  EXPECT_EQ(field.text(), "ab");
  EXPECT_EQ(field.cursorPosition(), 2);
  EXPECT_FALSE(field.isUndoAvailable());
  QTest::keyClick(&field, 'c');
  EXPECT_EQ(field.text(), "abc");
  EXPECT_EQ(changed, 3);
  ASSERT_EQ(asked.size(), 4u);
  EXPECT_EQ(asked[2], "2,0,:");
  // A program change is the base of the next edit, and is not ruled.
  field.SetTextCut("xyz");
  EXPECT_EQ(changed, 3);
  QApplication::clipboard()->setText("1:2");
  field.selectAll();
  field.paste();
  EXPECT_EQ(field.text(), "xyz");
  EXPECT_EQ(asked.back(), "0,3,1:2");
  QApplication::clipboard()->setText("12");
  field.selectAll();
  field.paste();
  EXPECT_EQ(field.text(), "12");
  // Deleting is asked too (empty insertion).
  QTest::keyClick(&field, Qt::Key_Backspace);
  EXPECT_EQ(field.text(), "1");
  EXPECT_EQ(asked.back(), "1,1,");
}

// An owner that cuts the text while the edit is reported: the cut text
// stays, and the next edit is ruled against it.
TEST_F(TextFieldTest, ACutDuringTheReportIsTheBaseOfTheNextEdit) {
  platform::ui::TextField field;
  std::vector<QString> asked;
  std::vector<QString> seen;
  field.shouldChange = [&](int start, int length, const QString& inserted) {
    asked.push_back(QString::number(start) + "," + QString::number(length) + "," + inserted);
    return true;
  };
  field.editingChanged = [&] {
    if (field.text().size() > 3) field.SetTextCut(field.text().left(3));
  };
  QObject::connect(&field, &QLineEdit::textChanged, [&](const QString&) { seen.push_back(field.text()); });
  field.show();
  QTest::keyClicks(&field, "abcd");
  EXPECT_EQ(field.text(), "abc");
  EXPECT_FALSE(field.isUndoAvailable());
  QTest::keyClick(&field, Qt::Key_Backspace);
  EXPECT_EQ(field.text(), "ab");
  EXPECT_EQ(asked.back(), "2,1,");
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), "ab");
}

TEST_F(TextFieldTest, ReturnAsksTheOwner) {
  platform::ui::TextField field;
  int returns = 0;
  field.shouldReturn = [&] { ++returns; };
  field.show();
  QTest::keyClick(&field, Qt::Key_Return);
  QTest::keyClick(&field, Qt::Key_Enter);
  EXPECT_EQ(returns, 2);
}

}  // namespace
