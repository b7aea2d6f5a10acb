// The emoticon keyboard's geometry: keys, insets and gaps fitted to the grid
// view, each pass from the defaults again, the keys' frames page after page,
// the panel's margins and height, and a key pressed into the input text.
#include "screens/people/emoticonkeyboard.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using people::AttributedText;
using people::Emoticon;
using people::EmoticonHorizontalFlowLayout;
using people::TextRange;

// Builds a layout with its grid filled in but no frames yet; those come from Prepare. The two
// flags go to EmoticonGridFor in the opposite order, landscape first, so a swap there would
// silently pick another grid.
EmoticonHorizontalFlowLayout KbLayout(bool isPhone, bool isLandscape, int total = 80) {
  EmoticonHorizontalFlowLayout l;
  const people::EmoticonGrid g = people::EmoticonGridFor(isLandscape, isPhone);
  l.row = g.row;
  l.column = g.column;
  l.isPhone = isPhone;
  l.isLandscape = isLandscape;
  l.total = total;
  return l;
}

// One view size with the layout's expected values for it. The rows below fill the fields by
// position, so a new field in the middle would shift their numbers.
struct KbFit {
  const char* what;
  bool isPhone, isLandscape;
  double width, height;
  double item, top, left, rowGap, columnGap;
};

// An upright phone has 5 rows of 8 keys, the other layouts 3 of 14. Gaps are what the keys and
// both insets leave over: at 375x250, (375 - 2*16 - 8*40) / 7 = 23/7 across and (250 - 2*10 -
// 5*40) / 4 = 7.5 down. When 40-point keys don't fit, the tighter side sets the size: 180 / 5 =
// 36, or 300 / 8 = 37.5, and the inset on that side drops to 0.
const KbFit kKbFits[] = {
    {"phone 375x250", true, false, 375, 250, 40, 10, 16, 7.5, 23.0 / 7},
    {"phone 375x216", true, false, 375, 216, 40, 8, 16, 0, 23.0 / 7},
    {"phone 320x250", true, false, 320, 250, 40, 10, 0, 7.5, 0},
    {"phone 375x180", true, false, 375, 180, 36, 0, 16, 0, 55.0 / 7},
    {"phone 300x250", true, false, 300, 250, 37.5, 10, 0, (250 - 187.5 - 20) / 4, 0},
    {"tablet 768x300", false, false, 768, 300, 40, 54, 16, 36, 176.0 / 13},
    {"phone side-on 667x158", true, true, 667, 158, 40, 10, 16, 9, 75.0 / 13},
    {"tablet side-on 1024x158", false, true, 1024, 158, 40, 10, 16, 9, 432.0 / 13},
};

// The gaps come from divisions such as 23/7, so they are compared with a tolerance. The text in
// when tells a failure in a later pass from one in the first.
void ExpectKbFit(const EmoticonHorizontalFlowLayout& l, const KbFit& c, const std::string& when) {
  EXPECT_DOUBLE_EQ(l.kItemWidth, c.item) << c.what << when;
  EXPECT_DOUBLE_EQ(l.kTopInset, c.top) << c.what << when;
  EXPECT_DOUBLE_EQ(l.kLeftInset, c.left) << c.what << when;
  EXPECT_NEAR(l.rowGap, c.rowGap, 1e-9) << c.what << when;
  EXPECT_NEAR(l.columnGap, c.columnGap, 1e-9) << c.what << when;
}

TEST(EmoticonKeyboardTest, KeysInsetsAndGapsFitTheGridView) {
  for (const KbFit& c : kKbFits) {
    EmoticonHorizontalFlowLayout l = KbLayout(c.isPhone, c.isLandscape);
    l.Prepare(c.width, c.height);
    ExpectKbFit(l, c, "");
    // The next pass at the same size gives the same values again.
    l.Prepare(c.width, c.height);
    ExpectKbFit(l, c, " (second pass)");
  }
}

TEST(EmoticonKeyboardTest, EveryPassStartsFromTheDefaults) {
  // Each size after every other: a fit to one view never leaks into the next.
  for (const KbFit& before : kKbFits) {
    for (const KbFit& c : kKbFits) {
      // Only sizes of the same grid are paired, since one layout object keeps its row and column
      // counts through both passes. A size is also paired with itself.
      if (before.isPhone != c.isPhone || before.isLandscape != c.isLandscape) continue;
      EmoticonHorizontalFlowLayout l = KbLayout(c.isPhone, c.isLandscape);
      l.Prepare(before.width, before.height);
      // The second pass runs on the same object, so a key size shrunk by the first, such as 36 at
      // 375x180, would show up here if it were kept.
      l.Prepare(c.width, c.height);
      ExpectKbFit(l, c, std::string(" after ") + before.what);
    }
  }
}

TEST(EmoticonKeyboardTest, KeysRunAlongRowsThenPages) {
  // Two full pages of 5 * 8 = 40 keys, so items 0 to 39 fall on the first page and 40 to 79 on the
  // second.
  EmoticonHorizontalFlowLayout l = KbLayout(true, false, 80);
  l.Prepare(375, 250);
  // Fatal on purpose: the checks below index the frames up to 79.
  ASSERT_EQ(l.allAttributes.size(), 80u);
  struct Case {
    int item;
    people::KeyFrame frame;
  } cases[] = {
      {0, {16, 10, 40, 40}},
      {1, {16 + 40 + 23.0 / 7, 10, 40, 40}},
      {7, {16 + 7 * (40 + 23.0 / 7), 10, 40, 40}},
      {8, {16, 10 + 47.5, 40, 40}},
      {39, {16 + 7 * (40 + 23.0 / 7), 10 + 4 * 47.5, 40, 40}},  // the first page's delete key
      {40, {375 + 16, 10, 40, 40}},                               // top left of the second page
      {79, {375 + 16 + 7 * (40 + 23.0 / 7), 10 + 4 * 47.5, 40, 40}},
  };
  // The column step is 40 + 23/7 and the row step 40 + 7.5 = 47.5. Item 39 is therefore in column
  // 7 of row 4, and item 40 starts again at the top left, one view width of 375 further on.
  for (const Case& c : cases) {
    const people::KeyFrame& f = l.allAttributes[size_t(c.item)];
    EXPECT_NEAR(f.x, c.frame.x, 1e-9) << c.item;
    EXPECT_NEAR(f.y, c.frame.y, 1e-9) << c.item;
    EXPECT_DOUBLE_EQ(f.width, 40) << c.item;
  }
  // Two pages of 375 side by side; the height stays that of one view because pages run sideways.
  EXPECT_DOUBLE_EQ(l.contentWidth(), 750);
  EXPECT_DOUBLE_EQ(l.contentHeight(), 250);
  // The last key of the second page ends inside it.
  EXPECT_LE(l.allAttributes[79].x + 40, 750 - 16 + 1e-9);
}

TEST(EmoticonKeyboardTest, ContentSizeIsWholePagesAndEmptyWithoutKeys) {
  struct Case {
    int total;
    double width;
  } cases[] = {{40, 375}, {80, 750}, {120, 1125}, {0, 0}};
  // With 40 keys to a page, 120 keys make 3 * 375 = 1125, and no keys make a width of 0 rather
  // than one blank page.
  for (const Case& c : cases) {
    EmoticonHorizontalFlowLayout l = KbLayout(true, false, c.total);
    l.Prepare(375, 250);
    EXPECT_DOUBLE_EQ(l.contentWidth(), c.width) << c.total;
    EXPECT_EQ(l.allAttributes.size(), size_t(c.total));
  }
  // A view of no size gives no crash and no key out of nowhere.
  EmoticonHorizontalFlowLayout l = KbLayout(true, false, 40);
  // The key size falls to 0, but there is still one frame for each key, so indexing by item stays
  // valid.
  l.Prepare(0, 0);
  EXPECT_DOUBLE_EQ(l.kItemWidth, 0);
  EXPECT_EQ(l.allAttributes.size(), 40u);
}

TEST(EmoticonKeyboardTest, GridMarginsAndPanelHeight) {
  // The bottom margin of 20 depends on the second flag alone, while the sides of 44 need both
  // flags.
  EXPECT_EQ(people::EmoticonPanelMarginsFor(true, true), (people::EmoticonPanelMargins{44, 44, 20}));
  EXPECT_EQ(people::EmoticonPanelMarginsFor(false, true), (people::EmoticonPanelMargins{0, 0, 20}));
  EXPECT_EQ(people::EmoticonPanelMarginsFor(true, false), (people::EmoticonPanelMargins{0, 0, 0}));
  EXPECT_EQ(people::EmoticonPanelMarginsFor(false, false), (people::EmoticonPanelMargins{0, 0, 0}));
  // These are the heights of 250 and 158 that the upright phone and side-on rows of the fit table
  // use.
  EXPECT_DOUBLE_EQ(people::EmoticonPanelHeight(false), 250);
  EXPECT_DOUBLE_EQ(people::EmoticonPanelHeight(true), 158);
  // The first flag is landscape and the second phone. Only the upright phone gets 5 by 8.
  EXPECT_EQ(people::EmoticonGridFor(false, true), (people::EmoticonGrid{5, 8}));
  EXPECT_EQ(people::EmoticonGridFor(true, true), (people::EmoticonGrid{3, 14}));
  EXPECT_EQ(people::EmoticonGridFor(false, false), (people::EmoticonGrid{3, 14}));
}

TEST(EmoticonKeyboardTest, KeyPressedIntoTheText) {
  Emoticon smile = Emoticon::FromEntry("smile", "smile.png", "12", "1", "/b");
  // Key(true) is the delete key and Key(false) the blank filler, which must leave text and caret
  // alone.
  const Emoticon del = Emoticon::Key(true), blank = Emoticon::Key(false);
  struct Case {
    const char* what;
    std::u16string text;
    // Location and length in UTF-16 units: the emoji after "a" ends at 3, and the flag, made of
    // two surrogate pairs, at 5. A length of 0 is a caret.
    TextRange selection;
    const Emoticon* key;
    bool changed;
    std::u16string after;
    TextRange caret;
  } cases[] = {
      {"blank", u"ab", {1, 0}, &blank, false, u"ab", {1, 0}},
      {"delete in an empty box", u"", {0, 0}, &del, false, u"", {0, 0}},
      {"delete at the start", u"ab", {0, 0}, &del, false, u"ab", {0, 0}},
      {"delete one letter", u"ab", {2, 0}, &del, true, u"a", {1, 0}},
      {"delete a surrogate pair whole", u"a\U0001F600", {3, 0}, &del, true, u"a", {1, 0}},
      {"delete a flag whole", u"a\U0001F1E8\U0001F1F3", {5, 0}, &del, true, u"a", {1, 0}},
      {"delete the selection", u"abcd", {1, 2}, &del, true, u"ad", {1, 0}},
      {"emoticon at the caret", u"ab", {1, 0}, &smile, true, u"a\uFFFCb", {2, 0}},
      {"emoticon over a selection", u"abcd", {1, 2}, &smile, true, u"a\uFFFCd", {2, 0}},
      {"emoticon over half a pair", u"\U0001F600x", {1, 0}, &smile, true, u"\uFFFC\U0001F600x", {1, 0}},
      {"selection past the end", u"ab", {1, 9}, &smile, true, u"a\uFFFC", {2, 0}},
  };
  for (const Case& c : cases) {
    AttributedText t(c.text);
    // A copy, because InsertEmoticon moves the selection it is given to the new caret.
    TextRange sel = c.selection;
    EXPECT_EQ(people::InsertEmoticon(t, sel, *c.key, {15, false}), c.changed) << c.what;
    // A picture takes one U+FFFC unit in the string. A caret inside a surrogate pair moves to
    // before the pair, and a selection of 9 units from 1 in "ab" is cut to the single unit there.
    EXPECT_EQ(t.string(), c.after) << c.what;
    EXPECT_EQ(sel, c.caret) << c.what;
    if (c.key == &smile) {
      // The caret ends right after the picture, so the picture is the unit before it.
      auto a = t.attachmentAt(sel.location - 1);
      ASSERT_NE(a, nullptr) << c.what;
      // The text for the server is built from the entry's id 12 and its name in capitals.
      EXPECT_EQ(a->serverStr, "/:E12(SMILE)");
      EXPECT_EQ(t.attributesAt(sel.location - 1).font, (people::TextFont{15, false})) << c.what;
    }
  }
  // Deleting after a picture removes the picture.
  AttributedText t(u"a");
  TextRange sel{1, 0};
  people::InsertEmoticon(t, sel, smile, {15, false});
  people::InsertEmoticon(t, sel, del, {15, false});
  // Compares the attributed texts and not only their strings, so a leftover attachment would count
  // as well.
  EXPECT_EQ(t, AttributedText(u"a"));
}

}  // namespace
