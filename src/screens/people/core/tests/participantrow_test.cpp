// What a participant row shows: the name and its colours, the role icon by
// first match, the button images by state, and the geometry measured over
// a fake measurer (buttons packed to the right, a long name cut in the
// middle with the "Me" suffix kept whole on the name's baseline).
#include "screens/people/participantrow.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "testing/participantfakes.h"

namespace {

using people::RowButtonImages;
using people::testing::FakeMeasurer;
using people::testing::MakeUser;
using people::testing::UserSpec;

// One row of the name and icon table. Only local decides the suffix, while right, dataState and
// terminal together decide the colour and the icon; an empty icon means the row shows none.
struct RowTextCase {
  const char* name;
  uint8_t right;
  uint8_t dataState;
  int32_t terminal;
  bool local;
  const char* colour;
  const char* icon;
};

class RowTexts : public ::testing::TestWithParam<RowTextCase> {};

// Every case uses the same nickname, fonts and suffix argument, so a failure points at the role
// rules. The suffix is passed in for other users' rows too, and RowText has to drop it there.
TEST_P(RowTexts, NameColourSuffixAndIcon) {
  const RowTextCase& c = GetParam();
  UserSpec spec;
  spec.id = 5;
  spec.right = c.right;
  spec.dataState = c.dataState;
  spec.terminal = c.terminal;
  spec.nick = "Guest";
  const people::ParticipantRowText text = people::RowText(*MakeUser(spec), c.local, "(Me)");
  EXPECT_EQ(text.name, "Guest");
  EXPECT_EQ(text.suffix, c.local ? "(Me)" : "");
  EXPECT_EQ(text.nameColour, c.colour);
  EXPECT_EQ(text.roleIcon, c.icon);
  EXPECT_EQ(text.nameFont, (people::TextFont{18, false}));
  EXPECT_EQ(text.suffixFont, (people::TextFont{11, false}));
}

// The icon rules are tried in order and the first match wins. TelephonePresenter has terminal 4
// and dataState 2 and gets the presenter icon, so presenting beats the telephone. TelephoneChair
// has right 3 and terminal 4 and gets the call icon, so the telephone beats the chair. The colour
// changes for dataState 2 alone: ApplyingAttender, with dataState 1, looks like a plain attender.
INSTANTIATE_TEST_SUITE_P(
    Roles, RowTexts,
    ::testing::Values(RowTextCase{"Attender", 2, 0, 0, false, "28282D", ""},
                      RowTextCase{"LocalAttender", 2, 0, 0, true, "28282D", ""},
                      RowTextCase{"LocalPresenter", 2, 2, 0, true, "F0562C", "confParter_presenter"},
                      RowTextCase{"TelephonePresenter", 2, 2, 4, false, "F0562C", "confParter_presenter"},
                      RowTextCase{"TelephoneChair", 3, 0, 4, false, "28282D", "confPater_call"},
                      RowTextCase{"Chair", 3, 0, 0, false, "28282D", "confParter_chair"},
                      RowTextCase{"ApplyingAttender", 2, 1, 0, false, "28282D", ""},
                      RowTextCase{"Listener", 1, 0, 0, false, "28282D", ""}),
    [](const ::testing::TestParamInfo<RowTextCase>& info) { return std::string(info.param.name); });

TEST(ParticipantRow, SuffixColour) {
  EXPECT_EQ(people::kParticipantSuffixColour, (people::RowRgb{154, 160, 166}));
}

// Of the three known states only 0 has a second image. A state outside 0 to 2 gives no images at
// all instead of falling back to one of the sets.
TEST(ParticipantRow, MicrophoneImagesByState) {
  EXPECT_EQ(people::RowMicrophoneImages(2), (RowButtonImages{"confParterSpeaker_blue", "", ""}));
  EXPECT_EQ(people::RowMicrophoneImages(1), (RowButtonImages{"confParterSpeaker_wait", "", ""}));
  EXPECT_EQ(people::RowMicrophoneImages(0), (RowButtonImages{"confParterSpeaker_black", "confParterSpeaker_blackHL", ""}));
  EXPECT_EQ(people::RowMicrophoneImages(3), std::nullopt);
}

TEST(ParticipantRow, CameraImagesByState) {
  struct Case {
    bool local, open, preview, allowed;
    RowButtonImages images;
  };
  const RowButtonImages blue{"confParterCamera_blue", "", ""};
  const RowButtonImages black{"confParterCamera_black", "confParterCamera_blackHL", ""};
  const RowButtonImages preview{"toolbar_camera_view_applied", "toolbar_camera_view_applied_pressed", ""};
  // The columns are local, open, preview, allowed. For another user only open counts: the third
  // case stays blue although preview is on and allowed is off. For the local user preview comes
  // first, whether the camera is open or not; without preview, blue needs both open and allowed,
  // so an open camera that is not allowed is black.
  const Case cases[] = {
      {false, true, false, true, blue},   {false, false, false, true, black}, {false, true, true, false, blue},
      {true, true, true, true, preview},  {true, false, true, true, preview}, {true, true, false, true, blue},
      {true, true, false, false, black},  {true, false, false, true, black},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.local << c.open << c.preview << c.allowed);
    EXPECT_EQ(people::RowCameraImages(c.local, c.open, c.preview, c.allowed), c.images);
  }
}

// Sets only what the layout tests vary and leaves the fonts at their defaults. The expected widths
// below rest on those defaults being 18 for the name and 11 for the suffix.
people::ParticipantRowText RowTextOf(const std::string& name, const std::string& suffix) {
  people::ParticipantRowText t;
  t.name = name;
  t.suffix = suffix;
  t.nameColour = people::kParticipantNameColour;
  return t;
}

// The three flags are apply, video and audio, in that order. Buttons are placed from the right
// edge: 375 - 10 - 36 = 329 for audio, then a gap of 4 and another 36 give 289 and 249. In a
// height of 52 a button of 36 starts at 8 and the icon of 20 at 16.
TEST(ParticipantRow, GeometryWithEveryButton) {
  FakeMeasurer m;
  const people::ParticipantRowGeometry g = people::LayoutParticipantRow(RowTextOf("Alice", "(Me)"), 375, true, true, true, m);
  EXPECT_EQ(g.audioButton, (people::RowRect{329, 8, 36, 36}));
  EXPECT_EQ(g.videoButton, (people::RowRect{289, 8, 36, 36}));
  EXPECT_EQ(g.applyButton, (people::RowRect{249, 8, 36, 36}));
  EXPECT_EQ(g.icon, (people::RowRect{15, 16, 20, 20}));
  // 5 code points of 9 at 18, the line 22.5 high, centred in 52.
  EXPECT_EQ(g.name, (people::RowRect{43, 14.75, 45, 22.5}));
  // "(Me)" at 11: 4 x 5.5 wide, 13.75 high, on the name's baseline (14.75 + 18).
  EXPECT_EQ(g.suffix, (people::RowRect{88, 21.75, 22, 13.75}));
  EXPECT_EQ(g.shownName, "Alice");
  EXPECT_FALSE(g.nameCut);
}

// A hidden button is reported with width 0 and takes neither its room nor its gap, so video moves
// to 329, the place audio has when it is shown. An empty suffix has width 0 as well.
TEST(ParticipantRow, HiddenButtonsLeaveTheirRoomToTheOthers) {
  FakeMeasurer m;
  const people::ParticipantRowGeometry audioOnly = people::LayoutParticipantRow(RowTextOf("A", ""), 375, false, false, true, m);
  EXPECT_EQ(audioOnly.audioButton, (people::RowRect{329, 8, 36, 36}));
  EXPECT_EQ(audioOnly.videoButton.width, 0);
  EXPECT_EQ(audioOnly.applyButton.width, 0);
  const people::ParticipantRowGeometry videoOnly = people::LayoutParticipantRow(RowTextOf("A", ""), 375, false, true, false, m);
  EXPECT_EQ(videoOnly.videoButton, (people::RowRect{329, 8, 36, 36}));
  EXPECT_EQ(videoOnly.suffix.width, 0);
}

TEST(ParticipantRow, LongNameIsCutInTheMiddleAndTheSuffixKept) {
  FakeMeasurer m;
  const std::string name = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";  // 40 code points
  // Room from 43 to 241 is 198; less the suffix's 22 leaves 176: 19 code
  // points of 9 (the ellipsis one of them).
  const people::ParticipantRowGeometry g = people::LayoutParticipantRow(RowTextOf(name, "(Me)"), 375, true, true, true, m);
  EXPECT_TRUE(g.nameCut);
  // Nineteen places less the ellipsis leave 18 letters, nine from each end.
  EXPECT_EQ(g.shownName, std::string("abcdefghi") + "\xE2\x80\xA6" + "56789ABCD");
  EXPECT_EQ(g.name.width, 19 * 9);
  EXPECT_EQ(g.suffix.x, 43 + 19 * 9);
  EXPECT_EQ(g.suffix.width, 22);
  // Without buttons the row keeps a right margin of 15: 360 fits in 420 - 58.
  const people::ParticipantRowGeometry wide = people::LayoutParticipantRow(RowTextOf(name, ""), 420, false, false, false, m);
  EXPECT_EQ(wide.shownName, name);
  const people::ParticipantRowGeometry narrow = people::LayoutParticipantRow(RowTextOf(name, ""), 300, false, false, false, m);
  EXPECT_TRUE(narrow.nameCut);
  // The room is 300 - 15 - 43 = 242, so 26 code points of 9 fit (234) and the name ends at 277,
  // inside the limit of 285.
  EXPECT_LE(narrow.name.x + narrow.name.width, 300 - 15);
}

TEST(ParticipantRow, ElideMiddleCases) {
  FakeMeasurer m;
  const people::TextFont f{18, false};
  struct Case {
    std::string text;
    double width;
    std::string cut;
  };
  // At 9 per code point a width of 36 holds four: "abcde" keeps three letters beside the ellipsis,
  // and the odd one goes to the front. When not even the ellipsis fits, as with width 1, it is
  // still returned alone. Some literals are split in two because a following b, e or f would be
  // read as part of the hex escape.
  const Case cases[] = {
      {"", 100, ""},
      {"abcd", 36, "abcd"},
      {"abcde", 36, "ab\xE2\x80\xA6" "e"},
      {"abcdef", 9, "\xE2\x80\xA6"},
      {"abcdef", 1, "\xE2\x80\xA6"},
      // Multi-byte code points are never split.
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 27, "\xC3\xA9\xE2\x80\xA6\xC3\xA9"},
      {"\xF0\x9F\x98\x80" "bcdef", 27, "\xF0\x9F\x98\x80\xE2\x80\xA6" "f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(people::ElideMiddle(c.text, f, c.width, m), c.cut);
  }
}

}  // namespace
