// The contact-call interface as the sign-in's logout reaches it: the room
// list's product seam ends the contact-call view model of the sign-in.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "bridge/webcontacts.h"
#include "screens/home/roomlistviewmodel.h"
#include "shell/appdelegate.h"
#include "shell/contactcallport.h"

namespace contacts {
namespace {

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

}  // namespace
}  // namespace contacts
