/*
 * Checks the rules of the feedback form that need no screen: how report and contact texts are cut,
 * which edits and texts are accepted, and where the form's frames lie. The tests are tables of
 * inputs with expected results, run through free functions that get everything as arguments.
 * Lengths are counted in UTF-16 units, not in visible characters, which is why the cut needs so
 * many cases.
 */
#include "screens/settings/feedbackreport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using settings::CutReport;

std::u16string Repeat(char16_t c, size_t n) { return std::u16string(n, c); }

struct CutCase {
  const char* name;
  std::u16string text;
  // -1: no cut
  int expectedLength;
};

// The limit is 400 units, but the cut moves back when it would fall inside a visible character.
// With 399 letters, "e" sits at index 399 and its accent at 400, so both go and 399 units stay.
// The family emoji takes 2 + 1 + 2 units: after 395 letters it ends exactly at 400 and stays,
// after 396 it would end at 401 and goes whole.
TEST(FeedbackReportTest, TheReportIsCutAtFourHundredUnitsWithoutSplittingACharacter) {
  const std::u16string grinning = u"\U0001F600";              // one pair of surrogates
  const std::u16string family = u"\U0001F468\u200D\U0001F469";  // joined emoji
  // Each indicator is itself a surrogate pair, so a flag takes 4 units. After 394 letters the
  // first flag ends at 398 and the second would reach 402, so only the first is kept.
  const std::u16string flag = u"\U0001F1E9\U0001F1EA";          // two regional indicators
  const CutCase cases[] = {
      {"short", Repeat(u'a', 399), -1},
      {"exactly the limit", Repeat(u'a', 400), 400},
      {"pasted 450", Repeat(u'a', 450), 400},
      {"Chinese 450", Repeat(u'\u4e2d', 450), 400},
      {"a pair across the limit", Repeat(u'a', 399) + grinning + u"b", 399},
      {"a pair just inside", Repeat(u'a', 398) + grinning + u"b", 400},
      {"a mark after the limit", Repeat(u'a', 399) + u"e\u0301" + u"x", 399},
      {"two marks after the limit", Repeat(u'a', 398) + u"e\u0301\u0302" + u"x", 398},
      {"a variation selector", Repeat(u'a', 399) + u"\u2764\uFE0F", 399},
      {"a joiner at the limit", Repeat(u'a', 397) + family, 397},
      {"after a joiner", Repeat(u'a', 396) + family + u"x", 396},
      {"a whole joined emoji inside", Repeat(u'a', 395) + family + u"x", 400},
      {"a skin tone", Repeat(u'a', 398) + u"\U0001F44D\U0001F3FD", 398},
      {"a flag across the limit", Repeat(u'a', 398) + flag, 398},
      {"a flag inside, the next across", Repeat(u'a', 394) + flag + flag, 398},
      {"two flags inside", Repeat(u'a', 392) + flag + flag + u"x", 400},
  };
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto cut = CutReport(c.text);
    // A text of 399 gives no value at all, while one of exactly 400 gives a value equal to the
    // input.
    if (c.expectedLength < 0) {
      EXPECT_FALSE(cut.has_value());
      continue;
    }
    ASSERT_TRUE(cut.has_value());
    EXPECT_EQ(cut->size(), static_cast<size_t>(c.expectedLength));
    EXPECT_EQ(*cut, c.text.substr(0, c.expectedLength));
    // What is left never ends in half a pair.
    if (!cut->empty()) {
      // D800 to DBFF are the leading halves. A trailing half at the end is fine, since its partner
      // stands before it.
      EXPECT_FALSE(cut->back() >= 0xD800 && cut->back() <= 0xDBFF);
    }
  }
}

// Blank goes beyond ASCII: the ideographic space U+3000 and the no-break space U+00A0 count too.
// One visible character is enough to send, even with blanks around it.
TEST(FeedbackReportTest, BlankReportsCannotBeSent) {
  const struct {
    std::u16string text;
    bool sendable;
  } cases[] = {
      {u"", false},          {u"   ", false},      {u"\n\n\t \r\n", false}, {u"\u3000\u00a0", false},
      {u" a ", true},        {u"\n\u4e2d", true},  {u".", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(settings::ReportCanBeSent(c.text), c.sendable) << std::string(c.text.begin(), c.text.end());
  }
}

// The argument is the position where the edit starts, so 399 is still allowed and 400 is the first
// one refused.
TEST(FeedbackReportTest, EditsStartingAtTheLimitAreRefusedAndTheCounterCounts) {
  EXPECT_TRUE(settings::ReportEditAllowed(0));
  EXPECT_TRUE(settings::ReportEditAllowed(399));
  EXPECT_FALSE(settings::ReportEditAllowed(400));
  EXPECT_FALSE(settings::ReportEditAllowed(401));
  EXPECT_EQ(settings::ReportCounterText(0), "0/400");
  EXPECT_EQ(settings::ReportCounterText(400), "400/400");
}

// Only ASCII digits pass; the full-width one, U+FF11, is refused. An empty insertion has to pass.
// Unlike CutReport at its limit, CutContact gives no value for a text of exactly twelve.
TEST(FeedbackReportTest, TheContactTakesDigitsUpToTwelveAndIsEmptyOrFourLong) {
  const struct {
    std::u16string inserted;
    bool allowed;
  } insertions[] = {{u"", true}, {u"0123456789", true}, {u"a", false}, {u"12a", false},
                    {u" ", false}, {u"+86", false}, {u"\uff11", false}, {u"-1", false}};
  for (const auto& c : insertions)
    EXPECT_EQ(settings::ContactInsertionAllowed(c.inserted), c.allowed) << std::string(c.inserted.begin(), c.inserted.end());

  EXPECT_FALSE(settings::CutContact(u"123456789012").has_value());
  EXPECT_EQ(settings::CutContact(u"123456789012345"), std::u16string(u"123456789012"));

  const struct {
    std::u16string contact;
    bool valid;
  } contacts[] = {{u"", true}, {u"1", false}, {u"123", false}, {u"1234", true}, {u"123456789012", true}};
  for (const auto& c : contacts)
    EXPECT_EQ(settings::IsValidContact(c.contact), c.valid) << std::string(c.contact.begin(), c.contact.end());
}

}  // namespace

namespace {

TEST(FeedbackReportTest, TheFormsFramesFollowTheWidthAndTheNotch) {
  using settings::FeedbackRect;
  // The counter is 100 wide and ends 20 before the text box does: 375 - 20 - 100 = 255. On a
  // notched phone in landscape the box loses 44 on each side, 812 - 88 = 724, so it ends at 768
  // and the counter starts at 648. The contact field keeps 12 inside the same edges: 44 + 12 = 56,
  // and 724 - 24 = 700.
  const struct {
    int width;
    bool landscape, notched;
    FeedbackRect textBox, counter, contactField;
  } cases[] = {
      {375, false, false, {0, 0, 375, 145}, {255, 145, 100, 30}, {12, 8, 351, 30}},
      {667, true, false, {0, 0, 667, 145}, {547, 145, 100, 30}, {12, 8, 643, 30}},
      {375, false, true, {0, 0, 375, 145}, {255, 145, 100, 30}, {12, 8, 351, 30}},
      {812, true, true, {44, 0, 724, 145}, {648, 145, 100, 30}, {56, 8, 700, 30}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    const auto l = settings::FeedbackLayoutFor(c.width, c.landscape, c.notched);
    // Header and contact panel span the full width even beside a notch; only what lies inside them
    // is inset.
    EXPECT_EQ(l.header, (FeedbackRect{0, 10, c.width, 185}));
    EXPECT_EQ(l.contactPanel, (FeedbackRect{0, 215, c.width, 46}));
    EXPECT_EQ(l.textBox, c.textBox);
    EXPECT_EQ(l.counter, c.counter);
    EXPECT_EQ(l.contactField, c.contactField);
  }
}

}  // namespace
