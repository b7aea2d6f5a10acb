// The chat's attributed text: UTF-16 offsets over surrogate pairs, runs that
// merge and split with edits, pictures that stay one unit each, typing that
// takes the attributes before it, and a mention range that moves with the
// edits before it.
#include "screens/people/attributedtext.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using people::AttributedText;
using people::TextAttachment;
using people::TextAttributes;
using people::TextRange;

const shell::RgbaColour kBlue{0x32 / 255.0, 0x90 / 255.0, 0xF6 / 255.0, 1};
const shell::RgbaColour kGrey{0x9A / 255.0, 0x9D / 255.0, 0xA2 / 255.0, 1};

AttributedText AtPicture(const std::string& code) {
  TextAttachment a;
  a.isEmoticon = true;
  a.serverStr = code;
  a.imgPath = "/x/" + code + ".png";
  return AttributedText::WithAttachment(a);
}

TEST(AttributedTextTest, Utf8DecodesToUnitsAndMarksBrokenBytes) {
  struct Case {
    std::string utf8;
    std::u16string units;
  } cases[] = {
      {"abc", u"abc"},
      {"\xC3\xA9", u"\u00E9"},
      {"\xE4\xBD\xA0", u"\u4F60"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},  // two units
      {"a\xFF" "b", u"a\uFFFD" "b"},
      {"\xC3", u"\uFFFD"},                 // cut short at the end
      {"\xED\xA0\x80", u"\uFFFD"},         // an encoded surrogate
      {"\xC0\xAF", u"\uFFFD\uFFFD"},       // an over-long slash
  };
  for (const Case& c : cases) {
    EXPECT_EQ(people::Utf8ToUtf16(c.utf8), c.units) << c.utf8;
  }
  EXPECT_EQ(people::Utf8ToUtf16("\xF0\x9F\x98\x80").size(), 2u);
  EXPECT_EQ(AttributedText::FromUtf8("x\xF0\x9F\x98\x80y").utf8(), "x\xF0\x9F\x98\x80y");
}

TEST(AttributedTextTest, CharacterRangeNeverSplitsASurrogatePair) {
  // "a" + U+1F600 (units 1 and 2) + "b"
  const AttributedText t(u"a\U0001F600b");
  struct Case {
    TextRange in, out;
  } cases[] = {
      {{0, 1}, {0, 1}}, {{1, 2}, {1, 2}}, {{2, 1}, {1, 2}},  // starts inside
      {{0, 2}, {0, 3}},                                      // ends inside
      {{2, 0}, {1, 0}},                                      // a caret inside moves to the pair's start
      {{3, 5}, {3, 1}},                                      // cut back to the text
      {{9, 1}, {4, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(t.characterRange(c.in), c.out) << c.in.location << "," << c.in.length;
  }
}

TEST(AttributedTextTest, RunsMergeEqualNeighboursAndKeepPicturesApart) {
  AttributedText t(u"hello");
  t.setColour({1, 3}, kBlue);
  ASSERT_EQ(t.runs().size(), 3u);
  EXPECT_EQ(t.runs()[1].range, (TextRange{1, 3}));
  t.setColour({0, 5}, kGrey);
  ASSERT_EQ(t.runs().size(), 1u);

  AttributedText pics = AtPicture("/:E1(A)");
  pics.append(AtPicture("/:E1(A)"));
  // Two equal pictures side by side are still two pictures.
  ASSERT_EQ(pics.length(), 2u);
  EXPECT_EQ(pics.runs().size(), 2u);
  EXPECT_EQ(pics.attachmentAt(1)->serverStr, "/:E1(A)");
  EXPECT_EQ(pics.attachmentAt(2), nullptr);
}

TEST(AttributedTextTest, ReplaceKeepsTheAttributesOfBothSides) {
  AttributedText t(u"ab\U0001F600cd");
  t.setColour({0, 2}, kBlue);
  // Replace the emoji (units 2 and 3) by a picture.
  t.replace({2, 2}, AtPicture("/:E12(SMILE)"));
  EXPECT_EQ(t.string(), std::u16string(u"ab\uFFFCcd"));
  EXPECT_EQ(t.attributesAt(0).colour, kBlue);
  EXPECT_EQ(t.attachmentAt(2)->serverStr, "/:E12(SMILE)");
  EXPECT_FALSE(t.attributesAt(3).colour);
  // The part taken out keeps its attributes.
  const AttributedText part = t.substr({1, 2});
  EXPECT_EQ(part.string(), std::u16string(u"b\uFFFC"));
  EXPECT_EQ(part.attributesAt(0).colour, kBlue);
  EXPECT_NE(part.attachmentAt(1), nullptr);
  // A range past the end is cut back; nothing crashes.
  t.erase({4, 100});
  EXPECT_EQ(t.string(), std::u16string(u"ab\uFFFCc"));
  t.replace({100, 3}, AttributedText(u"!"));
  EXPECT_EQ(t.string(), std::u16string(u"ab\uFFFCc!"));
}

TEST(AttributedTextTest, TypingTakesTheAttributesBeforeItButNoPictureOrMention) {
  struct Case {
    const char* what;
    size_t at;
    bool blue;
    bool mention;
  } cases[] = {
      {"after the coloured mention", 5, true, false},
      {"at the start, from the first unit", 0, true, false},
      {"after the picture", 6, false, false},
  };
  for (const Case& c : cases) {
    AttributedText t(u"@Bob ");
    TextAttributes mention;
    mention.colour = kBlue;
    mention.mentionUserId = 7;
    t.addAttributes({0, 4}, mention);
    t.setColour({4, 1}, kBlue);
    t.append(AtPicture("/:E1(A)"));
    t.replace(TextRange{c.at, 0}, std::u16string_view(u"x"));
    const TextAttributes got = t.attributesAt(c.at);
    EXPECT_EQ(bool(got.colour), c.blue) << c.what;
    EXPECT_EQ(got.mentionUserId, 0u) << c.what;
    EXPECT_EQ(got.attachment, nullptr) << c.what;
    EXPECT_EQ(t.string()[c.at], u'x') << c.what;
  }
}

TEST(AttributedTextTest, MentionRangeFollowsTheEditsBeforeIt) {
  AttributedText t(u"hi @Bob");
  TextAttributes m;
  m.mentionUserId = 42;
  m.colour = kBlue;
  t.addAttributes({3, 4}, m);
  EXPECT_EQ(t.mentionRange(42), (TextRange{3, 4}));
  // An emoji typed before it moves it by two units.
  t.replace(TextRange{0, 0}, std::u16string_view(u"\U0001F600"));
  EXPECT_EQ(t.mentionRange(42), (TextRange{5, 4}));
  // A picture inserted before it moves it by one.
  t.replace({0, 0}, AtPicture("/:E1(A)"));
  EXPECT_EQ(t.mentionRange(42), (TextRange{6, 4}));
  // A typed "@Bob" elsewhere is plain text, not the mention.
  t.append(AttributedText(u" @Bob"));
  EXPECT_EQ(t.mentionRange(42), (TextRange{6, 4}));
  EXPECT_EQ(t.mentionRange(7), (TextRange{}));
  t.clearMention({0, t.length()});
  EXPECT_EQ(t.mentionRange(42).length, 0u);
  // The colour stays when the mention goes.
  EXPECT_EQ(t.attributesAt(6).colour, kBlue);
}

TEST(AttributedTextTest, AppendingGivesWhatReplacingAtTheEndGives) {
  TextAttributes blue;
  blue.colour = kBlue;
  const AttributedText pieces[] = {AttributedText(u"ab"), AttributedText(u"cd"), AttributedText(u"e", blue),
                                   AtPicture("/:E1(A)"), AtPicture("/:E1(A)"), AttributedText(u"f", blue),
                                   AttributedText(u"\U0001F600"), AttributedText()};
  AttributedText appended, replaced;
  for (const AttributedText& p : pieces) {
    appended.append(p);
    replaced.replace({replaced.length(), 0}, p);
    EXPECT_EQ(appended, replaced) << appended.utf8();
  }
  EXPECT_EQ(appended.runs().size(), 6u);  // "abcd", "e", two pictures, "f", the emoji
  appended.append(appended);
  EXPECT_EQ(appended.length(), 2 * replaced.length());
  AttributedText plain;
  plain.append(u"x", blue);
  plain.append(u"y", blue);
  EXPECT_EQ(plain, AttributedText(u"xy", blue));
}

TEST(AttributedTextTest, EqualityComparesPicturesByValue) {
  EXPECT_EQ(AtPicture("/:E1(A)"), AtPicture("/:E1(A)"));
  EXPECT_FALSE(AtPicture("/:E1(A)") == AtPicture("/:E2(B)"));
  AttributedText a(u"ab"), b(u"ab");
  b.setColour({1, 1}, kBlue);
  EXPECT_FALSE(a == b);
  a.setColour({1, 1}, kBlue);
  EXPECT_EQ(a, b);
}

TEST(AttributedTextTest, AttachmentBoundsStandFourBelowTheBaseline) {
  const people::AttachmentBounds b = people::AttachmentBoundsForLineHeight(17.9);
  EXPECT_EQ(b, (people::AttachmentBounds{0, -4, 17.9, 17.9}));
}

}  // namespace
