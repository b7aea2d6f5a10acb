// The More page's rules: rows by role and account, the presenter button's
// look by data state and its request, the rows' events and actions, and the
// invitation right asked again when the contact selection returns.
#include "screens/home/morepagemodel.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using home::MoreAction;
using home::MorePageModel;
using home::MorePageSeam;
using home::MoreRow;
using home::PresenterLook;

// Builds a user with the fields these tests vary. As the case names below use them, right 1 is a
// listener, 2 an attender and 3 the chair; data state 2 is presenting and 1 is applying. The other
// fields keep their defaults.
bridge::RoomUserInfoObj MorePageUser(uint8_t right, uint8_t dataState, uint64_t id = 77, uint8_t invite = 0) {
  bridge::RoomUserInfoObj u;
  u.dwUserID = id;
  u.bUserRight = right;
  u.bDataState = dataState;
  u.bEnableOnlineInvitation = invite;
  return u;
}

// The services as the page sees them; a change of the local user is
// announced as the users service would.
struct MorePageFake {
  // The model has two sources for the local user. Tests of the presenter button set this one; the
  // invitation right is read from roomUser, so a test can give the two different values and see
  // which one counts.
  std::optional<bridge::RoomUserInfoObj> user;
  std::optional<bridge::RoomUserInfoObj> roomUser;
  int callType = 2;
  bool kvp = true;
  bool logOut = false;
  std::vector<std::string> events;
  std::vector<std::pair<uint64_t, uint8_t>> sent;
  std::vector<std::function<void()>> watchers;
  // Goes up with a subscription and down when its Disposable is released, so it is the number of
  // live watches. The callback itself stays in watchers after that, so ChangeUser must not be
  // called once the model is gone.
  int watching = 0;

  // The functions capture this and read the fields when called. A test can therefore change a
  // field after the model is made, and the fake has to outlive the model, which is why it is
  // declared first.
  MorePageSeam Seam() {
    MorePageSeam s;
    s.localUser = [this] { return user; };
    s.watchLocalUser = [this](std::function<void()> changed) {
      watchers.push_back(std::move(changed));
      ++watching;
      return platform::reactive::Disposable([this] { --watching; });
    };
    s.meetingCallType = [this] { return callType; };
    s.roomLocalUser = [this] { return roomUser; };
    s.sendUserDataState = [this](uint64_t id, uint8_t state) { sent.emplace_back(id, state); };
    s.postEvent = [this](const std::string& e) { events.push_back(e); };
    s.isSupportKVPLogin = [this] { return kvp; };
    s.isLogOut = [this] { return logOut; };
    return s;
  }
  // Both copies are replaced before the watchers run, so a watcher that reads the user back
  // through the seam sees the new state.
  void ChangeUser(bridge::RoomUserInfoObj u) {
    user = u;
    roomUser = u;
    for (auto& w : watchers) w();
  }
};

// Joins icon and title key as "icon|titleKey", so one comparison checks the rows' content and
// order together.
std::vector<std::string> MorePageIcons(const MorePageModel& m) {
  std::vector<std::string> out;
  for (const auto& r : m.rows()) out.push_back(r.icon + "|" + r.titleKey);
  return out;
}

// The invitation row needs both a signed-in account and platform support; lacking either leaves
// three rows. The presenter header depends on the right alone and is missing for the listener.
TEST(MorePageModelTest, RowsPerRoleAndAccount) {
  const std::vector<std::string> three = {"more_about|meetinginfo", "more_meeting_call|phoneCallMeeting",
                                          "more_settings|Settings"};
  const std::vector<std::string> four = {"more_about|meetinginfo", "more_meeting_call|phoneCallMeeting",
                                         "more_call_invite|callInvitation", "more_settings|Settings"};
  struct Case {
    const char* name;
    uint8_t right;
    bool logOut;
    bool kvp;
    bool header;
    std::vector<std::string> rows;
  } cases[] = {
      {"listener, signed in, platform", 1, false, true, false, four},
      {"attender, signed in, platform", 2, false, true, true, four},
      {"chair, signed in, platform", 3, false, true, true, four},
      {"attender, anonymous, platform", 2, true, true, true, three},
      {"attender, signed in, no platform", 2, false, false, true, three},
      {"listener, anonymous, no platform", 1, true, false, false, three},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MorePageFake fake;
    fake.user = MorePageUser(c.right, 0);
    fake.logOut = c.logOut;
    fake.kvp = c.kvp;
    MorePageModel model(fake.Seam());
    model.load();
    EXPECT_EQ(model.showsPresenter(), c.header);
    EXPECT_EQ(model.hideCallInvite(), c.rows.size() == 3);
    EXPECT_EQ(MorePageIcons(model), c.rows);
  }
}

TEST(MorePageModelTest, RowsAndHeaderAreDecidedOnceAtLoad) {
  MorePageFake fake;
  fake.user = MorePageUser(1, 0);
  fake.kvp = false;
  MorePageModel model(fake.Seam());
  model.load();
  fake.kvp = true;
  // By now both conditions have turned: platform support is on and the user is an attender. A
  // second load that decided afresh would give four rows and a header, so three rows and no header
  // prove that the first decision is kept.
  fake.ChangeUser(MorePageUser(2, 0));
  model.load();
  EXPECT_EQ(model.rows().size(), 3u);
  EXPECT_FALSE(model.showsPresenter());
}

// States 2 and 1 have their own look, and the rest fall back to the apply look, as the unlisted
// value 3 shows. The table is checked against the free function and against a loaded model, so the
// two cannot drift apart.
TEST(MorePageModelTest, PresenterLookByDataState) {
  struct Case {
    uint8_t state;
    PresenterLook look;
  } cases[] = {
      {2, {"QuitPresent", "abandonPresenter", "abandonPresenter_p"}},
      {1, {"Applying", "applyingPresenter", "applyingPresenter_p"}},
      {0, {"Presenter", "applyPresenter", "applyPresenter_p"}},
      {3, {"Presenter", "applyPresenter", "applyPresenter_p"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.state));
    EXPECT_EQ(home::PresenterLookFor(c.state), c.look);
    MorePageFake fake;
    fake.user = MorePageUser(2, c.state);
    MorePageModel model(fake.Seam());
    model.load();
    EXPECT_EQ(model.presenterLook(), c.look);
  }
}

// A tap is a toggle: state 0 sends 1 to apply, while states 1 and 2 send 0 to withdraw or stop.
// For the event the data state is looked at before the right, so a presenting chair (3, 2) posts
// the presenter event and not the host one.
TEST(MorePageModelTest, PresenterTapEventAndStateSent) {
  struct Case {
    uint8_t right;
    uint8_t state;
    const char* event;
    uint8_t sent;
  } cases[] = {
      {2, 2, "more_presenter_presenter", 0}, {3, 2, "more_presenter_presenter", 0},
      {3, 1, "more_presenter_host", 0},      {3, 0, "more_presenter_host", 1},
      {2, 1, "more_presenter_attendee", 0},  {2, 0, "more_presenter_attendee", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.right) + "/" + std::to_string(c.state));
    MorePageFake fake;
    fake.user = MorePageUser(c.right, c.state, 4242);
    MorePageModel model(fake.Seam());
    model.load();
    model.tapPresenter();
    EXPECT_EQ(fake.events, std::vector<std::string>{c.event});
    ASSERT_EQ(fake.sent.size(), 1u);
    EXPECT_EQ(fake.sent[0].first, 4242u);
    EXPECT_EQ(fake.sent[0].second, c.sent);
  }
}

// Without a user there is no id to send a state for, and a listener has no presenter button. In
// both cases the tap must leave out the event as well as the request.
TEST(MorePageModelTest, ListenerOrNoUserSendsNothing) {
  for (bool withUser : {true, false}) {
    MorePageFake fake;
    if (withUser) fake.user = MorePageUser(1, 0);
    MorePageModel model(fake.Seam());
    model.load();
    model.tapPresenter();
    EXPECT_TRUE(fake.sent.empty());
    EXPECT_TRUE(fake.events.empty());
  }
}

// The look comes from the user's data state as the room reports it, not from the tap. The tap only
// sends the request, and the callback runs once the changed user is announced.
TEST(MorePageModelTest, ButtonFollowsTheRoomsConfirmation) {
  MorePageFake fake;
  fake.user = MorePageUser(2, 1);
  MorePageModel model(fake.Seam());
  std::vector<PresenterLook> seen;
  model.setPresenterChanged([&](const PresenterLook& l) { seen.push_back(l); });
  model.load();
  model.tapPresenter();  // withdraw: sent 0, nothing shown until the room answers
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(model.presenterLook().titleKey, "Applying");
  fake.ChangeUser(MorePageUser(2, 0));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].titleKey, "Presenter");
  fake.ChangeUser(MorePageUser(1, 0));  // became a listener: the button is left as it was
  EXPECT_EQ(seen.size(), 1u);
}

// The page was loaded for a listener and has no button. A later change to a presenting attender
// must not call back for a button that was never made.
TEST(MorePageModelTest, ListenerPageNeverRefreshesAButton) {
  MorePageFake fake;
  fake.user = MorePageUser(1, 0);
  MorePageModel model(fake.Seam());
  int calls = 0;
  model.setPresenterChanged([&](const PresenterLook&) { ++calls; });
  model.load();
  fake.ChangeUser(MorePageUser(2, 2));
  EXPECT_EQ(calls, 0);
}

TEST(MorePageModelTest, WatchEndsWithTheModel) {
  MorePageFake fake;
  fake.user = MorePageUser(2, 0);
  {
    MorePageModel model(fake.Seam());
    // The count is already 1 although load() has not been called, so the watch starts in the
    // constructor and has to end in the destructor.
    EXPECT_EQ(fake.watching, 1);
  }
  EXPECT_EQ(fake.watching, 0);
}

// Data state 2 decides the event before the right does, so the chair posts the presenter event
// while presenting and the host event while applying. Right 0 matches no event, yet the row still
// opens the meeting information.
TEST(MorePageModelTest, InfoRowEventsByStateAndRight) {
  struct Case {
    uint8_t right;
    uint8_t state;
    const char* event;  // "" none
  } cases[] = {
      {2, 2, "more_roominfo_presenter"}, {3, 2, "more_roominfo_presenter"}, {1, 0, "more_roominfo_visitor"},
      {3, 1, "more_roominfo_host"},      {2, 0, "more_roominfo_attendee"},  {0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.right) + "/" + std::to_string(c.state));
    MorePageFake fake;
    fake.user = MorePageUser(c.right, c.state);
    fake.roomUser = fake.user;
    MorePageModel model(fake.Seam());
    model.load();
    EXPECT_EQ(model.selectRow(0), MoreAction::PushMeetingInfo);
    EXPECT_EQ(fake.events,
              std::string(c.event).empty() ? std::vector<std::string>{} : std::vector<std::string>{c.event});
  }
}

// Types up to 1, the negative one included, give the alert; 2 and 3 open their own pages, and 4
// does nothing. This row posts no event in any of these cases.
TEST(MorePageModelTest, TelephoneRowByCallType) {
  struct Case {
    int type;
    MoreAction action;
  } cases[] = {
      {-1, MoreAction::AlertNoCallRight}, {0, MoreAction::AlertNoCallRight},     {1, MoreAction::AlertNoCallRight},
      {2, MoreAction::PushPhoneCall},     {3, MoreAction::PushPhonePlaceholder}, {4, MoreAction::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    MorePageFake fake;
    fake.user = MorePageUser(2, 0);
    fake.callType = c.type;
    MorePageModel model(fake.Seam());
    model.load();
    EXPECT_EQ(model.selectRow(1), c.action);
    EXPECT_TRUE(fake.events.empty());
  }
}

// Rows are chosen by index, so the meaning of an index depends on the invitation row. With it, 2
// invites and 3 opens the settings; without it, 2 opens the settings and 3 is past the end.
// Indexes outside the list, -1 included, give None instead of reading a row.
TEST(MorePageModelTest, SettingsRowMovesWithTheInvitationRow) {
  for (bool kvp : {true, false}) {
    MorePageFake fake;
    fake.user = MorePageUser(2, 0);
    // The invitation right is granted here, or row 2 would answer with the alert instead of the
    // contact selection.
    fake.roomUser = MorePageUser(2, 0, 77, 1);
    fake.kvp = kvp;
    MorePageModel model(fake.Seam());
    model.load();
    EXPECT_EQ(model.selectRow(2), kvp ? MoreAction::SelectContacts : MoreAction::PushSettings);
    EXPECT_EQ(model.selectRow(3), kvp ? MoreAction::PushSettings : MoreAction::None);
    EXPECT_EQ(model.selectRow(-1), MoreAction::None);
  }
}

TEST(MorePageModelTest, InvitationRightAskedAgainWhenTheSelectionReturns) {
  struct Case {
    const char* name;
    uint8_t right;
    uint8_t invite;
    bool allowed;
  } cases[] = {
      {"attender with the right", 2, 1, true},
      {"chair without it", 3, 0, true},
      {"attender without it", 2, 0, false},
      {"listener without it", 1, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MorePageFake fake;
    // This copy has no invitation right in any case, so the allowed attender shows that the answer
    // comes from roomUser. The chair may invite without the right.
    fake.user = MorePageUser(c.right, 0);
    fake.roomUser = MorePageUser(c.right, 0, 77, c.invite);
    MorePageModel model(fake.Seam());
    model.load();
    EXPECT_EQ(model.checkEnableInvitation(), c.allowed);
    EXPECT_EQ(model.selectRow(2), c.allowed ? MoreAction::SelectContacts : MoreAction::AlertNoInviteRight);
  }
  // The right withdrawn while the selection is open: nobody invited.
  MorePageFake fake;
  fake.user = MorePageUser(2, 0);
  fake.roomUser = MorePageUser(2, 0, 77, 1);
  MorePageModel model(fake.Seam());
  model.load();
  ASSERT_EQ(model.selectRow(2), MoreAction::SelectContacts);
  bridge::tagOnlineUserInfoObj a, b;
  a.ID = 11;
  a.nickname = "Ann";
  b.ID = 12;
  b.nickname = "Bo";
  // The contacts are chosen while the right still holds. The same list is passed three times
  // below, so the different answers come from the room's user alone.
  const std::vector<home::SelectedContact> chosen = {{a}, {b}};
  auto list = model.invitationsFrom(chosen);
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].ID, 11);
  EXPECT_EQ((*list)[0].nickname, "Ann");
  EXPECT_EQ((*list)[1].ID, 12);
  // A lost right gives nullopt and not an empty list, so the caller can tell a refusal from a
  // selection of nobody.
  fake.roomUser = MorePageUser(2, 0, 77, 0);
  EXPECT_FALSE(model.invitationsFrom(chosen).has_value());
  fake.roomUser.reset();  // out of the room by then
  EXPECT_FALSE(model.invitationsFrom(chosen).has_value());
}

TEST(MorePageModelTest, AppearingPostsTheLoadEvent) {
  MorePageFake fake;
  MorePageModel model(fake.Seam());
  model.load();
  model.appeared();
  // The single event shows that load() posts nothing itself; the page's appearing does.
  EXPECT_EQ(fake.events, std::vector<std::string>{"more_load"});
  EXPECT_FALSE(model.showsPresenter());  // no local user yet: no header
}

}  // namespace
