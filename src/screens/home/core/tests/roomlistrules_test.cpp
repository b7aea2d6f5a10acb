/*
 * Checks the pure rules behind the room list, without a view model or services: how many rooms to
 * ask for, when a load-more counts as a full reload, how rooms are ordered, what texts a row
 * shows, how a name is matched and which share link is taken. Most tests run a table of inputs and
 * expected results through one function. A row gets its texts through a lookup function passed to
 * it, so a stub can make the used keys visible. The name tests also compare the quick ASCII fold
 * with ICU's, since both must give the same search form.
 */
#include "screens/home/roomlistrules.h"

#include <gtest/gtest.h>
#include <unicode/unistr.h>

namespace home {
namespace {

// Stands in for the translated texts: the key comes back with "t:" before it, so an expected
// string shows which key was looked up and what was added to it.
std::string RlrText(const std::string& key) { return "t:" + key; }

// Reload type 1 asks again for the held number and the other types add fifteen: 17 held gives 17
// on a refresh and 32 on a load-more. Near the top of the range the sum stops at INT32_MAX, since
// adding 15 to INT32_MAX - 3 would overflow.
TEST(RoomListRules, RequestedCountGrowsByFifteenExceptOnRefresh) {
  struct Case {
    int32_t held;
    int64_t reloadType;
    int32_t requested;
  } cases[] = {
      {15, 0, 30}, {15, 1, 15}, {15, 2, 30}, {17, 1, 17}, {17, 2, 32}, {0, 0, 15}, {INT32_MAX - 3, 0, INT32_MAX}};
  for (const auto& c : cases)
    EXPECT_EQ(RoomListRequestedCount(c.held, c.reloadType), c.requested) << c.held << " " << c.reloadType;
}

// The first argument is the new count and the second the count held before. Just a difference of
// exactly 15, here 35 against 20, is no full reload; fewer, more or no rooms at all are.
TEST(RoomListRules, ReloadAllUnlessExactlyFifteenMore) {
  EXPECT_TRUE(RoomListIsReloadAll(20 + 14, 20));
  EXPECT_FALSE(RoomListIsReloadAll(20 + 15, 20));
  EXPECT_TRUE(RoomListIsReloadAll(20 + 16, 20));
  EXPECT_TRUE(RoomListIsReloadAll(0, 20));
}

// Rooms 1 and 3 both have five users and must stay in that order, which a sort that is not stable
// would not promise.
TEST(RoomListRules, MorePresentUsersFirstAndTiesKeepReplyOrder) {
  std::vector<bridge::TagRoomInfoObj> rooms(4);
  const int64_t counts[] = {1, 5, 3, 5};
  // The comma makes both assignments one loop body.
  for (int i = 0; i < 4; ++i) rooms[i].roomId = i, rooms[i].curUserCount = counts[i];
  SortRoomsByPresentUsers(rooms);
  std::vector<int64_t> ids;
  for (const auto& r : rooms) ids.push_back(r.roomId);
  EXPECT_EQ(ids, (std::vector<int64_t>{1, 3, 2, 0}));
}

// Only the texts "1", "2" and "3" name a role. For anything else, whether empty, negative, not a
// number or too long for an integer, the whole string is empty, without even the "myrole" label.
TEST(RoomListRules, RoleTextsOfUserRight) {
  struct Case {
    const char* right;
    const char* role;
  } cases[] = {{"0", ""},
               {"1", "t:UserRightObservers"},
               {"2", "t:UserRightParticipant"},
               {"3", "t:UserRightHost"},
               {"4", ""},
               {"", ""},
               {"-1", ""},
               {"x", ""},
               {"99999999999999999999999", ""}};
  for (const auto& c : cases) {
    bridge::TagRoomInfoObj room;
    room.userRight = c.right;
    RoomListInfoViewModel row(room, RlrText);
    const std::string expected = *c.role ? std::string("t:myrole:") + c.role : "";
    EXPECT_EQ(row.roleString(), expected) << "userRight '" << c.right << "'";
  }
}

TEST(RoomListRules, RowTexts) {
  bridge::TagRoomInfoObj room;
  room.roomId = 8021;
  room.roomName = "Board";
  room.curUserCount = 3;
  room.maxUserCount = 50;
  RoomListInfoViewModel row(room, RlrText);
  EXPECT_EQ(row.name(), "Board");
  EXPECT_EQ(row.countString(), "3/50");
  EXPECT_EQ(row.roomIDString(), "t:meetingroomid:8021");
  EXPECT_EQ(row.urlData(), "(editType:1,roomID:8021)");
  EXPECT_EQ(row.roles(),
            (std::vector<std::string>{"t:UserRightObservers", "t:UserRightParticipant", "t:UserRightHost"}));
  EXPECT_EQ(row.roomInfo(), room);
}

// The search text may stand anywhere in the name, so "eekl" finds "Weekly". Both sides are folded
// first: accents are dropped, and ß becomes ss, which is why "STRASSE" finds "Straße". An empty
// search matches nothing here; showing the full list for it is left to the caller.
TEST(RoomListRules, NameMatchIgnoresCaseAndAccents) {
  struct Case {
    const char* name;
    const char* search;
    bool match;
  } cases[] = {{"SALES", "sales", true},       {"Café Berlin", "cafe", true}, {"CAFÉ", "café", true},
               {"Ärzte Runde", "arzte", true}, {"Weekly", "week", true},      {"Weekly", "monthly", false},
               {"会议室一", "会议", true},     {"Room", "", false},           {"cafe", "CAFÉ", true},
               {"Straße", "STRASSE", true},    {"Weekly", "eekl", true},      {"Weekly", "Weeklyy", false}};
  // A search of a combining mark alone folds to nothing and matches nothing;
  // characters outside the basic plane match whole.
  const Case more[] = {{"Café", "\xCC\x81", false},
                       {"", "a", false},
                       {"Room 42-B", "M 42-b", true},
                       {"Room 42-B", "m 42 b", false},
                       {"Team \xF0\x9F\x98\x80 1", "\xF0\x9F\x98\x80", true}};
  auto check = [](const Case& c) {
    EXPECT_EQ(RoomNameMatches(c.name, c.search), c.match) << c.name << " / " << c.search;
    // A row folds its name once; matching its form against the search's
    // form decides as the whole comparison does.
    bridge::TagRoomInfoObj room;
    room.roomName = c.name;
    RoomListInfoViewModel row(room, RlrText);
    EXPECT_EQ(RoomSearchFormHolds(row.nameSearchForm(), RoomSearchForm(c.search)), c.match)
        << "row " << c.name << " / " << c.search;
  };
  for (const auto& c : cases) check(c);
  for (const auto& c : more) check(c);
}

TEST(RoomListRules, PlainAsciiFoldsAsIcuFoldsIt) {
  // Every ASCII character, as the fast fold of plain names sees it, against
  // ICU's case fold of the same text (ASCII has nothing to decompose).
  std::string ascii;
  for (int c = 0; c < 0x80; ++c) ascii += static_cast<char>(c);
  // The text begins with the zero character, so its length is passed along; read as a C string it
  // would end at once.
  icu::UnicodeString icuFolded = icu::UnicodeString::fromUTF8(icu::StringPiece(ascii.data(), int32_t(ascii.size())));
  icuFolded.foldCase();
  EXPECT_EQ(RoomSearchForm(ascii), std::u16string(icuFolded.getBuffer(), size_t(icuFolded.length())));
  // A name with one accented letter takes ICU's road and agrees on the rest.
  EXPECT_EQ(RoomSearchForm("Zoë-ROOM 7"), u"zoe-room 7");
}

// The registered users' link is a fallback, used while the other is empty. With neither, the
// result is an empty string.
TEST(RoomListRules, ShareLinkPrefersTheUnregisteredUsersOne) {
  bridge::tagRoomDetailInfoObj d;
  EXPECT_EQ(RoomShareLink(d), "");
  d.regUserAttendURL = "https://r";
  EXPECT_EQ(RoomShareLink(d), "https://r");
  d.nonRegUserAttendURL = "https://n";
  EXPECT_EQ(RoomShareLink(d), "https://n");
}

}  // namespace
}  // namespace home
