// Chat messages: the heading line of each kind (texts, colours and sizes of
// its ranges), the local time, the proxy sender, emoticon codes in the body,
// names kept as plain characters, and the row and bubble arithmetic.
#include "screens/people/chatmessage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/colour.h"
#include "testing/chatfakes.h"

namespace {

using people::AttributedText;
using people::ChatMessageViewModel;
using people::TextRange;

std::u16string MsgU16(std::string_view s) { return people::Utf8ToUtf16(s); }

// The colour and size at a unit; "" and 0 when unset.
struct MsgLook {
  // The defaulted comparison lets the tests check colour and size in one EXPECT_EQ.
  std::string colour;
  double size = 0;
  bool operator==(const MsgLook&) const = default;
};
std::string MsgHex(const shell::RgbaColour& c) {
  // Six hex digits and the closing zero take 7 of the 8 bytes.
  char buf[8];
  // Adding 0.5 rounds to the nearest integer. Without it, a channel stored as 0x9A / 255.0 could
  // come back just under 154 and be cut to 0x99.
  std::snprintf(buf, sizeof buf, "%02X%02X%02X", int(c.red * 255 + 0.5), int(c.green * 255 + 0.5),
                int(c.blue * 255 + 0.5));
  return buf;
}
// Looks only at the first unit of the part. The search runs on UTF-16 text because attributesAt()
// counts in those units.
MsgLook MsgLookAt(const AttributedText& t, std::string_view of, bool last = false) {
  const std::u16string s = MsgU16(of);
  const size_t at = last ? t.string().rfind(s) : t.string().find(s);
  // A size of -1 matches no expected look, so a part missing from the title fails the test instead
  // of being compared with some other unit.
  if (at == std::u16string::npos) return {"missing", -1};
  const people::TextAttributes a = t.attributesAt(at);
  return {a.colour ? MsgHex(*a.colour) : "", a.font ? a.font->pointSize : 0};
}

// The fake room's local user is 1, "Me", and user 7 is "Bob"; a target of 0 means a public line.
// Received titles end with the time and sent ones begin with it.
TEST(ChatMessageTest, TitlesOfEachKind) {
  testing_support::FakeChatRoom room;
  const people::ChatMessageSources s = room.Sources().message;
  struct Case {
    std::string what;
    bool received;
    uint64_t to;
    std::string title;
    std::vector<std::pair<std::string, MsgLook>> looks;  // a part of the title, its look ("last:" from the end)
  };
  // Blue 3290F6 marks the addressee of a private line, so "Me" is blue when Bob writes to the
  // local user but grey as the sender of a public one. The " " entry checks that the space between
  // name and time carries no style.
  const std::vector<Case> cases = {
      {"public, received", true, 0, "Bob 09:05", {{"Bob", {"9A9DA2", 15}}, {"09:05", {"B5B8BE", 13}}, {" ", {"", 0}}}},
      {"public, sent", false, 0, "09:05 Me", {{"09:05", {"B5B8BE", 13}}, {"Me", {"9A9DA2", 15}}}},
      {"private, received", true, 1, "Bob to Me (private) 09:05",
       {{"Bob", {"9A9DA2", 15}}, {"Me", {"3290F6", 15}}, {"09:05", {"B5B8BE", 13}}, {"private", {"9A9DA2", 15}}}},
      {"private, sent", false, 7, "09:05 to Bob (private)",
       {{"09:05", {"B5B8BE", 13}}, {"Bob", {"3290F6", 15}}, {"to", {"9A9DA2", 15}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::shared_ptr<ChatMessageViewModel> m;
    if (c.received) {
      bridge::ChatMsgInfoObj msg;
      msg.src_user_id = 7;
      msg.dst_user_id = static_cast<int64_t>(c.to);
      msg.msg = "hello";
      m = ChatMessageViewModel::Received(msg, s);
      EXPECT_EQ(m->type, 1);
      EXPECT_EQ(m->fromUserId, 7u);
    } else {
      m = ChatMessageViewModel::Sent(1, c.to, "hello", s);
      EXPECT_EQ(m->type, 0);
      EXPECT_EQ(m->fromUserId, 1u);
    }
    EXPECT_EQ(m->toUserId, c.to);
    const AttributedText title = m->title.Get();
    EXPECT_EQ(title.utf8(), c.title);
    // Each part is checked on its own, so a failure names the part whose look is wrong.
    for (const auto& [part, look] : c.looks) EXPECT_EQ(MsgLookAt(title, part), look) << part;
  }
}

TEST(ChatMessageTest, TheTimeIsTheLocalClocksWhenTheMessageArrives) {
  testing_support::FakeChatRoom room;
  // The time comes from the room's clock and not from the message: the same message built after
  // the clock moves to 23:59 shows the new time.
  room.now = {9, 5};
  bridge::ChatMsgInfoObj msg;
  msg.src_user_id = 7;
  EXPECT_EQ(ChatMessageViewModel::Received(msg, room.Sources().message)->time, "09:05");
  room.now = {23, 59};
  EXPECT_EQ(ChatMessageViewModel::Received(msg, room.Sources().message)->time, "23:59");
  // Midnight checks that hours and minutes are both padded to two digits.
  EXPECT_EQ(people::ChatTimeText(0, 0), "00:00");
}

TEST(ChatMessageTest, AProxySenderShowsItsDisplayNameUnderItsOwnId) {
  testing_support::FakeChatRoom room;
  bridge::ChatMsgInfoObj msg;
  msg.src_user_id = 7;
  // Type 7 puts src_real_user in place of the sender, so id 4242 and its display name win over
  // src_user_id 7.
  msg.src_real_user.user_type = 7;
  msg.src_real_user.user_id = 4242;
  msg.src_real_user.display_name = "Phone caller";
  auto m = ChatMessageViewModel::Received(msg, room.Sources().message);
  EXPECT_EQ(m->fromUserId, 4242u);
  EXPECT_EQ(m->title.Get().utf8(), "Phone caller 09:05");
  // With another type the real-user fields are ignored though still filled in, and the title goes
  // back to Bob.
  msg.src_real_user.user_type = 3;
  EXPECT_EQ(ChatMessageViewModel::Received(msg, room.Sources().message)->title.Get().utf8(), "Bob 09:05");
}

TEST(ChatMessageTest, NamesAndTextsStayPlainCharacters) {
  testing_support::FakeChatRoom room;
  room.nickNames[7] = "<b>Bob</b> %@";
  bridge::ChatMsgInfoObj msg;
  msg.src_user_id = 7;
  msg.dst_user_id = 1;
  // Codes match in either case and each becomes one U+FFFC, even side by side; the code with a
  // leading zero is not known and stays as typed.
  msg.msg = "<i>hi</i> /:e12(smile)/:E12(SMILE)x/:E012(SMILE)";
  auto m = ChatMessageViewModel::Received(msg, room.Sources().message);
  EXPECT_EQ(m->title.Get().utf8(), "<b>Bob</b> %@ to Me (private) 09:05") << "a placeholder in a name is not filled";
  EXPECT_EQ(m->content.string(), MsgU16("<i>hi</i> \uFFFC\uFFFCx/:E012(SMILE)"));
}

TEST(ChatMessageTest, AnUnknownNameLeavesItsRangePlainAndTheTitleBuilt) {
  testing_support::FakeChatRoom room;
  // With no name for user 7 the title keeps the space before the time, and the time must still get
  // its own colour and size.
  room.nickNames.erase(7);
  bridge::ChatMsgInfoObj msg;
  msg.src_user_id = 7;
  auto m = ChatMessageViewModel::Received(msg, room.Sources().message);
  EXPECT_EQ(m->title.Get().utf8(), " 09:05");
  EXPECT_EQ(MsgLookAt(m->title.Get(), "09:05"), (MsgLook{"B5B8BE", 13}));
}

TEST(ChatMessageTest, RowHeightAndBubbleConstantFollowTheOrientation) {
  testing_support::FakeChatRoom room;
  auto m = ChatMessageViewModel::Sent(1, 0, "a long line", room.Sources().message);
  // Starts at a width no layout can ask for, so a measure function that is never called shows up.
  double askedWidth = -1;
  auto measure = [&](const AttributedText&, double width) {
    askedWidth = width;
    // A fractional width makes the rounding visible: 100.2 has to count as 101 in the bubble
    // constants below.
    return people::TextSize{100.2, 36};
  };
  // Portrait 375 x 667: 375 − 15 − ceil(54) − 24.
  people::ChatRowGeometry g = people::MeasureChatRow(*m, 375, 375, 667, measure);
  EXPECT_DOUBLE_EQ(askedWidth, 282);
  EXPECT_DOUBLE_EQ(g.rowHeight, 106);
  // 375 − 15 − 24 − 101 gives 235, the value expected in verticalConstant; the landscape constant
  // is still 0 because only the current orientation is written.
  EXPECT_DOUBLE_EQ(g.bubbleConstant, 375 - 15 - 24 - 101);
  EXPECT_DOUBLE_EQ(m->verticalHeight, 106);
  EXPECT_DOUBLE_EQ(m->verticalConstant.Get(), 235);
  EXPECT_DOUBLE_EQ(m->horizontalConstant.Get(), 0);
  // Landscape 667 x 375: ceil(96.048) = 97.
  g = people::MeasureChatRow(*m, 667, 667, 375, measure);
  EXPECT_DOUBLE_EQ(askedWidth, 667 - 15 - 97 - 24);
  EXPECT_DOUBLE_EQ(m->horizontalHeight, 106);
  // The same sum from 667 gives 527, while the text itself may use 667 − 15 − 97 − 24 = 531.
  EXPECT_DOUBLE_EQ(m->horizontalConstant.Get(), 667 - 15 - 24 - 101);
  EXPECT_DOUBLE_EQ(m->verticalConstant.Get(), 235) << "the other orientation's value stays";
  // A table narrower than the margins leaves the text no room, never less.
  EXPECT_DOUBLE_EQ(people::ChatTextWidth(40, 375), 0);
}

TEST(ChatMessageTest, PlaceholdersAreFilledInOnePass) {
  // A marker inside a value is not filled again: a second pass would give "ab to %@" instead.
  EXPECT_EQ(people::FillPlaceholders("%@ to %@", {"a%@", "b"}), "a%@ to b");
  // A marker without a value stays as it is, and in the next case a lone percent sign is no
  // marker, so the spare value is ignored.
  EXPECT_EQ(people::FillPlaceholders("%@ and %@", {"x"}), "x and %@");
  EXPECT_EQ(people::FillPlaceholders("100%", {"x"}), "100%");
}

}  // namespace
