// The contact-call interface as the sign-in's logout reaches it: the room
// list's product seam ends the contact-call view model of the sign-in.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "bridge/webcontacts.h"
#include "testing/contactsfakes.h"
#include "screens/contacts/contactsheetmodel.h"
#include "screens/home/roomlistviewmodel.h"
#include "shell/appdelegate.h"
#include "shell/contactcallport.h"

namespace contacts {
namespace {

// Checks that contact calls reach the contact-call port from two sides: the room list's logout
// seam, and the options chosen for a contact or a group. A recording port logs each call as a
// short string and a fake server logs the collection requests, so a test compares both logs with
// the expected ones. The logout test goes through the shared app delegate, whereas the option
// tests hand the port over directly.
struct RecordingCalls : shell::ContactCallPort {
  std::vector<std::string> calls;
  void createInstantMeetingWithTagOnlineUserInfoObj(const bridge::tagOnlineUserInfoObj& user) override {
    calls.push_back("user " + std::to_string(user.ID));
  }
  void createInstantMeetingWithGroupInfoObj(const bridge::tagGroupInfoObj& group) override {
    calls.push_back("group " + group.name);
  }
  void createInstantMeetingWithUserList(const std::vector<bridge::tagOnlineUserInfoObj>& users) override {
    calls.push_back("users " + std::to_string(users.size()));
  }
  void addMeetingUserWithUserList(const std::vector<bridge::tagOnlineUserInfoObj>& users) override {
    calls.push_back("add " + std::to_string(users.size()));
  }
  void destory() override {
    calls.push_back("destory");
    // Ending the calls drops the delegate's reference. A test that reads the log afterwards must
    // hold a shared pointer of its own, or this reset could destroy the object during its own
    // method.
    shell::AppDelegate::Shared().contactCallViewModel.reset();
  }
};

TEST(ContactCallPortTest, TheLogoutEndsTheSignInsContactCalls) {
  auto calls = std::make_shared<RecordingCalls>();
  shell::AppDelegate::Shared().contactCallViewModel = calls;
  home::RoomListSeam seam = home::RoomListProductSeam();
  ASSERT_TRUE(seam.destroyContactCall);
  seam.destroyContactCall();
  EXPECT_EQ(calls->calls, std::vector<std::string>{"destory"});
  EXPECT_FALSE(shell::AppDelegate::Shared().contactCallViewModel);
  // Without one, nothing happens.
  seam.destroyContactCall();
  EXPECT_EQ(calls->calls.size(), 1u);
}

TEST(ContactCallPortTest, ChosenOptionsCallCollectOrShowTheGroup) {
  testing_fakes::FakeContactsServer server;
  auto seam = std::make_shared<ContactsSeam>(server.Seam());
  auto bob = OnlineUserViewModel::initWithUserInfo(testing_fakes::User(9001, "Bob"), seam);
  bob->setCollectionGroupID(7);
  auto calls = std::make_shared<RecordingCalls>();
  struct Case {
    int64_t flag;
    std::vector<std::string> calls;
    std::vector<std::string> sent;
  };
  // Flag 2 calls the contact, 0 asks the server to collect it and 1 to uncollect it; the 7 in the
  // requests is the collection group ID set above. Flag 5 leaves both logs empty.
  for (const Case& c : {Case{2, {"user 9001"}, {}}, Case{0, {}, {"add 7 9001"}}, Case{1, {}, {"remove 7 9001"}},
                        Case{5, {}, {}}}) {
    calls->calls.clear();
    server.sent.clear();
    ChooseContactOption(bob, c.flag, calls.get());
    EXPECT_EQ(calls->calls, c.calls) << c.flag;
    EXPECT_EQ(server.sent, c.sent) << c.flag;
  }
  // Without a contact-call view model a call does nothing.
  ChooseContactOption(bob, 2, nullptr);
  bridge::tagGroupInfoObj info;
  info.ID = 5;
  info.name = "Team";
  info.type = 1;
  auto group = GroupViewModel::initWithGroupInfo(info, std::make_shared<OnlineUserMap>());
  calls->calls.clear();
  EXPECT_FALSE(ChooseGroupOption(*group, 2, calls.get()));
  EXPECT_EQ(calls->calls, std::vector<std::string>{"group Team"});
  // The return value does not tell whether a call was made: flag 2 calls and gives false, 3 gives
  // true without a call, 4 gives false without one.
  EXPECT_TRUE(ChooseGroupOption(*group, 3, calls.get()));
  EXPECT_FALSE(ChooseGroupOption(*group, 4, calls.get()));
  EXPECT_EQ(calls->calls.size(), 1u);
}

}  // namespace
}  // namespace contacts
