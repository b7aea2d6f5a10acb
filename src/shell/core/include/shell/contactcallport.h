#pragma once
// What the contacts screens and the room's More page ask of the app's one
// contact-call view model: call a contact, a list of contacts or a group,
// add contacts to the current room, and end the contact-call state at
// sign-out. The calls screens implement it; the application delegate holds
// the one instance from the service-platform login until logout (null
// otherwise). Main thread only.
#include <vector>

namespace bridge {
struct tagOnlineUserInfoObj;
struct tagGroupInfoObj;
}  // namespace bridge

namespace shell {

class ContactCallPort {
 public:
  virtual ~ContactCallPort() = default;

  // An instant meeting that invites the one contact (the contact row's call).
  virtual void createInstantMeetingWithTagOnlineUserInfoObj(const bridge::tagOnlineUserInfoObj& user) = 0;
  // An instant meeting that invites the group's members, labelled with the
  // group's name (the group row's call).
  virtual void createInstantMeetingWithGroupInfoObj(const bridge::tagGroupInfoObj& group) = 0;
  // An instant meeting that invites the listed contacts.
  virtual void createInstantMeetingWithUserList(const std::vector<bridge::tagOnlineUserInfoObj>& users) = 0;
  // Invites the listed contacts into the current room (More's invitation).
  virtual void addMeetingUserWithUserList(const std::vector<bridge::tagOnlineUserInfoObj>& users) = 0;
  // Ends the call shown, drops the presence adaptor and clears the
  // delegate's contactCallViewModel.
  virtual void destory() = 0;
};

}  // namespace shell
