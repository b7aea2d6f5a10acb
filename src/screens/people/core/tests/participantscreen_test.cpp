// The participant list screen's rules: the throttled reload on a clock the
// test moves, the lists of both modes, the nick-name search, the title, the
// sheet's entries and the rename limit; the camera list's rows, height,
// images and taps.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "screens/people/participantscreen.h"
#include "screens/people/videolist.h"
#include "services/usersservice.h"

namespace {

using people::ReloadThrottle;
using services::ManualRoomTimer;

std::shared_ptr<services::BaseUser> PsUser(uint64_t id, const std::string& name, uint8_t right, uint8_t dataState = 0,
                                           uint8_t terminal = 0) {
  bridge::RoomUserInfoObj info;
  info.dwUserID = id;
  info.strNickName = name;
  info.bUserRight = right;
  info.bDataState = dataState;
  info.TerminalType = terminal;
  return services::BaseUser::baseUserWithUserInfo(info);
}

// Keeps the list's order, so comparing the result checks the order of the users as well as who is
// in the list.
std::vector<uint64_t> PsIds(const services::UserList& list) {
  std::vector<uint64_t> ids;
  for (const auto& u : list) ids.push_back(u->userInfo.dwUserID);
  return ids;
}

// On the clock the requests come at 0, 100 and 200 ms. The first reloads at once, the second books
// a reload for 400, and the third finds one booked and neither adds another nor moves it.
TEST(ParticipantScreenThrottle, ABurstReloadsOnceAtOnceAndOnceLater) {
  auto clock = std::make_shared<ManualRoomTimer>();
  int reloads = 0;
  ReloadThrottle throttle(clock, [&] { ++reloads; });
  // Three events within 200 ms.
  throttle.Request();
  EXPECT_EQ(reloads, 1);
  clock->Advance(100);
  throttle.Request();
  EXPECT_EQ(reloads, 1);
  // False for as long as a deferred reload is booked, and true again once it has run.
  EXPECT_FALSE(throttle.canReloadData());
  EXPECT_EQ(clock->Pending(), 1u);
  clock->Advance(100);
  throttle.Request();
  EXPECT_EQ(clock->Pending(), 1u) << "the third changes nothing";
  // The deferred reload is 0.3 s after the second request.
  clock->Advance(199);
  EXPECT_EQ(reloads, 1);
  clock->Advance(1);
  EXPECT_EQ(reloads, 2);
  EXPECT_TRUE(throttle.canReloadData());
  EXPECT_EQ(clock->Pending(), 0u);
  // 500 ms after the last request: at once again.
  clock->Advance(400);
  // The clock stands at 800, only 400 ms after the deferred reload, and yet this request runs at
  // once. So the window is not counted from a deferred reload; counted from there, this request
  // would have to wait.
  throttle.Request();
  EXPECT_EQ(reloads, 3);
  // 499 ms later: deferred again.
  clock->Advance(499);
  throttle.Request();
  EXPECT_EQ(reloads, 3);
  clock->Advance(300);
  EXPECT_EQ(reloads, 4);
}

// The window belongs to the clock and not to one throttle, but each throttle books its own
// deferred reload. That is why two are pending after b and a have both asked at 50 ms.
TEST(ParticipantScreenThrottle, TheWindowIsSharedByScreensOnOneClockAndEndsWithAThrottle) {
  auto clock = std::make_shared<ManualRoomTimer>();
  int first = 0, second = 0;
  // Held by pointer so that the test can destroy it while its deferred reload is still booked;
  // first must then stay at 1.
  auto a = std::make_unique<ReloadThrottle>(clock, [&] { ++first; });
  ReloadThrottle b(clock, [&] { ++second; });
  a->Request();
  clock->Advance(50);
  b.Request();  // within the window a opened
  EXPECT_EQ(second, 0);
  a->Request();
  EXPECT_EQ(clock->Pending(), 2u);
  // A throttle that goes drops its deferred reload.
  a.reset();
  EXPECT_EQ(clock->Pending(), 1u);
  clock->Advance(300);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
  // Another clock starts afresh even with an earlier time.
  auto other = std::make_shared<ManualRoomTimer>(10.0);
  int third = 0;
  ReloadThrottle c(other, [&] { ++third; });
  c.Request();
  EXPECT_EQ(third, 1);
}

TEST(ParticipantScreenList, ModesAndTheRoomsChatCheck) {
  const uint64_t local = 1;
  auto me = PsUser(local, "Me", 2);
  auto chair = PsUser(2, "Chair", 3);
  auto presenter = PsUser(3, "Presenter", 2, 2);
  auto attender = PsUser(4, "Attender", 2);
  auto listener = PsUser(5, "Listener", 1);
  const services::UserList all{me, presenter, chair, attender, listener};
  // These two records are not in the list above, which holds the plain attender as user 1. The
  // function has to take the local user's role from its own argument, and leave the local user out
  // of the list by id.
  auto chairMe = PsUser(local, "Me", 3);
  auto presentingMe = PsUser(local, "Me", 2, 2);
  // Entrance 0 ignores the chat check and keeps everybody. Entrance 1 drops the local id first;
  // then, with the check on and a local user who is neither chair nor presenter, only right 3 and
  // dataState 2 remain, here users 3 and 2. The input order is kept throughout. A null local user
  // is held to the same limits as an attender.
  struct Case {
    const char* what;
    int64_t entrance;
    std::shared_ptr<services::BaseUser> localUser;
    bool chatCheck;
    std::vector<uint64_t> ids;
  } cases[] = {
      {"management lists everybody in order", 0, me, true, {1, 3, 2, 4, 5}},
      {"chat target leaves the local user out", 1, me, false, {3, 2, 4, 5}},
      {"an attender under the chat check sees chairs and the presenter", 1, me, true, {3, 2}},
      {"a chair sees everybody else", 1, chairMe, true, {3, 2, 4, 5}},
      {"a presenter sees everybody else", 1, presentingMe, true, {3, 2, 4, 5}},
      {"no local record counts as no right", 1, nullptr, true, {3, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(PsIds(people::ParticipantScreenList(all, c.entrance, local, c.localUser.get(), c.chatCheck)), c.ids);
  }
}

// An empty text keeps the whole list. The search ".n*" finds only the name that contains those
// very characters, so nothing is treated as a pattern, and a single Chinese character matches
// inside a longer name.
TEST(ParticipantScreenList, SearchIsALiteralCaseSensitiveSubstring) {
  const services::UserList all{PsUser(1, "Anna", 2), PsUser(2, "hanna", 2), PsUser(3, "Bob", 2),
                               PsUser(4, "a.n*", 2), PsUser(5, "李雷", 2)};
  struct Case {
    std::string text;
    std::vector<uint64_t> ids;
  } cases[] = {
      {"", {1, 2, 3, 4, 5}}, {"anna", {2}},  {"Anna", {1}}, {"nn", {1, 2}},
      {"Bo", {3}},           {"bo", {}},      {".n*", {4}},  {"雷", {5}},
      {"Zed", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(PsIds(people::FilterByNickName(all, c.text)), c.ids);
  }
}

TEST(ParticipantScreenTexts, TitleSheetEntriesAndRenameLimit) {
  // Wraps the key in brackets, so the expected strings prove that the title went through the text
  // lookup. The count is appended for entrance 0 only.
  auto text = [](const std::string& key) { return "<" + key + ">"; };
  EXPECT_EQ(people::ParticipantScreenTitle(0, text, 12), "<ConfRoomUsers>(12)");
  EXPECT_EQ(people::ParticipantScreenTitle(1, text, 12), "<SelectChatUser>");

  using E = people::SheetEntry;
  // The presenter flag swaps the award entry for the cancel one and changes neither the number nor
  // the order of the entries. A kind without a sheet of its own, such as 7, still yields the
  // Cancel entry, so the list is not empty and back() below is valid.
  struct Case {
    int64_t kind;
    bool presenter;
    std::vector<std::string> keys;
  } cases[] = {
      {0, false, {"Change nickname", "Cancel"}},
      {1, false, {"award presenter", "Cancel"}},
      {1, true, {"cancle presenter", "Cancel"}},
      {2, false, {"Change nickname", "award presenter", "Cancel"}},
      {2, true, {"Change nickname", "cancle presenter", "Cancel"}},
      {7, false, {"Cancel"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    std::vector<std::string> keys;
    for (const auto& a : people::SheetActionsFor(c.kind, c.presenter)) keys.push_back(a.key);
    EXPECT_EQ(keys, c.keys);
    EXPECT_EQ(people::SheetActionsFor(c.kind, c.presenter).back().entry, E::kCancel);
  }
  EXPECT_EQ(people::RenameLimit(true), 20u);
  EXPECT_EQ(people::RenameLimit(false), 64u);
}

// The channels are added as 3, 1, 2 and the rows must come out by id. State 1 counts as off, just
// like 0.
TEST(CameraListRules, RowsHeightsImagesAndTaps) {
  bridge::VideoChannelMap map;
  auto add = [&](int32_t id, const std::string& name, uint8_t state) {
    bridge::VideoChannelObj c;
    c.bID = static_cast<uint8_t>(id);
    c.strName = name;
    c.bState = state;
    map[id] = c;
  };
  add(3, "USB camera", 1);
  add(1, "Front", 2);
  add(2, "Document camera", 0);
  const std::vector<people::CameraRow> rows = people::CameraRows(map);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], (people::CameraRow{"Front", true, 1}));
  EXPECT_EQ(rows[1], (people::CameraRow{"Document camera", false, 2}));
  EXPECT_EQ(rows[2], (people::CameraRow{"USB camera", false, 3})) << "only state 2 is on";

  // Each row is 44 high up to a ceiling of 193.6, which is 4.4 rows. Four rows give 176; five
  // would give 220 and are held at the ceiling, as is any larger count here.
  struct Height {
    size_t rows;
    double height;
  } heights[] = {{0, 0}, {1, 44}, {2, 88}, {4, 176}, {5, 193.6}, {6, 193.6}, {40, 193.6}};
  for (const auto& h : heights) EXPECT_DOUBLE_EQ(people::CameraListHeight(h.rows), h.height) << h.rows;

  EXPECT_EQ(people::CameraRowImages(true), (people::CameraButtonImages{"confParterCamera_blue", "confParterCamera_blueHL"}));
  EXPECT_EQ(people::CameraRowImages(false),
            (people::CameraButtonImages{"confParterCamera_black", "confParterCamera_blackHL"}));
  // A tap asks for the opposite state: 0 for a camera that is on, 2 for one that is off. The 2 is
  // the same value that CameraRows reads as on.
  EXPECT_EQ(people::CameraTapState(true), 0);
  EXPECT_EQ(people::CameraTapState(false), 2);
}

}  // namespace
