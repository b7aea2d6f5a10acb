/*
 * Keeps one contact's record and observable flags, and carries a change of collection membership
 * from the web request to the interface. Adding and removing share one routine, which sends the
 * request, then binds its time-out, and lets whichever answers first settle the outcome. A success
 * updates the flag, then posts a notification through which the group's model learns of the
 * change. The free functions at the end map presence values to image names and states.
 */
#include "screens/contacts/onlineuserviewmodel.h"

#include <utility>

#include "platform/notificationcenter.h"
#include "platform/value.h"
#include "shell/stringhelpers.h"

namespace contacts {

// The status is read from userInfo_, since info has already been moved from; this relies on
// userInfo_ being declared before status_.
OnlineUserViewModel::OnlineUserViewModel(bridge::tagOnlineUserInfoObj info, std::shared_ptr<const ContactsSeam> seam)
    : userInfo_(std::move(info)), seam_(std::move(seam)), status_(userInfo_.status) {}

OnlineUserViewModel::Ptr OnlineUserViewModel::initWithUserInfo(const bridge::tagOnlineUserInfoObj& info,
                                                              std::shared_ptr<const ContactsSeam> seam) {
  return shell::ViewModel::Create<OnlineUserViewModel>(info, std::move(seam));
}

// The record is written first, so an observer woken by the property reads the same status from
// userInfo().
void OnlineUserViewModel::setStatus(uint64_t status) {
  userInfo_.status = status;
  status_.Set(status);
}

void OnlineUserViewModel::addCollection(std::function<void(bool)> done) { changeCollection(true, std::move(done)); }

void OnlineUserViewModel::cancelCollection(std::function<void(bool)> done) {
  changeCollection(false, std::move(done));
}

void OnlineUserViewModel::changeCollection(bool add, std::function<void(bool)> done) {
  std::shared_ptr<const ContactsSeam> seam = seam_ ? seam_ : ProcessContactsSeam();
  auto text = [seam](const std::string& key) { return seam->text ? seam->text(key) : key; };
  auto toast = [seam](const std::string& tip) {
    if (seam->showToast) seam->showToast(tip);
  };
  auto finish = std::make_shared<std::function<void(bool)>>(std::move(done));
  // The reply and the time-out of one request end it once between them.
  auto ended = std::make_shared<bool>(false);
  // A pending request doesn't keep the contact alive. If it is gone by the reply, the flag and
  // notification are skipped, but done and the toast still run.
  std::weak_ptr<OnlineUserViewModel> weak = std::static_pointer_cast<OnlineUserViewModel>(shared_from_this());
  // Taken at sending, so a later setCollectionGroupID can't redirect the notification to another
  // group.
  const int32_t groupId = collectionGroupID_;
  auto reply = [weak, add, groupId, text, toast, finish, ended](const bridge::tagRespondInfoObj* rep) {
    if (*ended) return;
    *ended = true;
    if (rep && rep->nCode == 1) {
      if (auto self = weak.lock()) {
        self->setIsCollection(add);
        platform::Value::Dictionary info;
        info[kContactUserIdKey] = platform::Value(self->userInfo_.ID);
        platform::NotificationCenter::Default().Post(
            std::string(add ? kAddGroupUserPrefix : kRemoveGroupUserPrefix) + std::to_string(groupId), info);
      }
      if (*finish) (*finish)(true);
      toast(text(add ? "successfulCollection" : "cancelCollectionSuccess"));
      return;
    }
    toast(rep && !rep->strMessage.empty() ? rep->strMessage : text("NetworkFailedMsg"));
    if (*finish) (*finish)(false);
  };
  const std::vector<int64_t> ids = {userInfo_.ID};
  if (add) {
    if (seam->addGroupUser) seam->addGroupUser(groupId, ids, reply);
  } else if (seam->removeGroupUser) {
    seam->removeGroupUser(groupId, ids, reply);
  }
  // Must directly follow the send, because the handler binds to the latest request.
  if (seam->setTimeOutBlock)
    seam->setTimeOutBlock([text, toast, finish, ended] {
      if (*ended) return;
      *ended = true;
      toast(text("TimeOutHint"));
      if (*finish) (*finish)(false);
    });
}

std::vector<OnlineUserViewModel::Ptr> OnlineUserViewModel::sortedByNickname(const std::vector<Ptr>& items) {
  std::vector<Ptr> result;
  result.reserve(items.size());
  // A null item sorts under an empty name instead of being dereferenced.
  shell::SortWithKey(items, [](const Ptr& item) { return item ? item->userInfo_.nickname : std::string(); }, 0,
                     result);
  return result;
}

std::string PresenceImageForStatus(uint64_t status) {
  switch (status) {
    case 0:
      return "state_offline";
    case 1:
      return "state_meeting";
    case 2:
      return "state_online";
    default:
      return std::string();
  }
}

// A meeting outranks the status: (true, 0) gives 1, while (false, 5) gives 2.
uint64_t PresenceStatusFor(bool isInMeeting, uint64_t status) {
  if (isInMeeting) return 1;
  return status != 0 ? 2 : 0;
}

}  // namespace contacts
