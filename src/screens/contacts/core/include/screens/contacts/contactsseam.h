#pragma once
// What the contacts models read and send, over the process's services
// (ContactsProductSeam); tests put a fake web client, a clock of their own
// and inline threads in its place. Every web reply and time-out arrives on
// the main thread; a request's time-out handler is bound to the request
// just sent (setTimeOutBlock right after it).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bridge/webcontacts.h"
#include "bridge/webobjects.h"

namespace bridge {
class MeetingFrontManager;
}

namespace contacts {

struct ContactsSeam {
  template <typename T>
  using Reply = std::function<void(const T* reply)>;  // none: no reply object

  // Whether the device has a network (the checks of the load, creating,
  // refreshing and collecting).
  std::function<bool()> isEnableInterNet;

  // The web API (MeetingFrontManager).
  std::function<void(Reply<bridge::tagDeptListObj>)> queryDeptInfo;
  std::function<void(int32_t page, int32_t pageSize, Reply<bridge::tagPageUserListObj>)> queryCompanyUser;
  // kind: 0 all, 1 collection, 2 user groups, 3 external.
  std::function<void(uint64_t kind, Reply<bridge::tagGroupListObj>)> queryGroupInfo;
  std::function<void(int32_t groupId, Reply<bridge::tagOnlineUserListObj>)> queryGroupUser;
  std::function<void(const bridge::tagCreateGroupInfoObj&, Reply<bridge::tagRespondInfoObj>)> createUserGroup;
  std::function<void(int32_t groupId, Reply<bridge::tagRespondInfoObj>)> removeUserGroup;
  std::function<void(int32_t groupId, const std::vector<int64_t>& userIds, Reply<bridge::tagRespondInfoObj>)>
      addGroupUser;
  std::function<void(int32_t groupId, const std::vector<int64_t>& userIds, Reply<bridge::tagRespondInfoObj>)>
      removeGroupUser;
  // Binds the handler to the request just sent: it runs (on the main
  // thread) when that request had no reply within the request time-out.
  std::function<void(std::function<void()>)> setTimeOutBlock;

  // The signed-in user's id (MeetingFrontService userInfoObj userId).
  std::function<int64_t()> signedInUserId;

  // Presence: asks the platform for these users' states; the answers come
  // through ContactsViewModel::presenceAnswered.
  std::function<void(const std::vector<int64_t>& userIds)> queryUserStatusWithUserList;
  // Observes the presence callbacks, each handed to the main thread: the
  // connection is online again, these users changed, one user's answer.
  // Answers the function that ends the observation.
  struct PresenceHandlers {
    std::function<void()> online;
    std::function<void(const std::vector<uint64_t>& userIds)> changed;
    std::function<void(int64_t userId, bool isInMeeting, uint64_t status)> answered;
  };
  std::function<std::function<void()>(PresenceHandlers)> observePresence;

  // Threads: work off the main thread, and work handed to the main loop.
  std::function<void(std::function<void()>)> runInBackground;
  std::function<void(std::function<void()>)> postToMain;

  // The load's 60 s timer: arms a one-shot timer (replacing an earlier one
  // of the same model) whose action runs on the main thread; cancel drops
  // it. Tests drive a clock of their own.
  std::function<void(double seconds, std::function<void()> action)> armLoadTimer;
  std::function<void()> cancelLoadTimer;

  // The localised text of a key; a transient text on the key window.
  std::function<std::string(const std::string& key)> text;
  std::function<void(const std::string& text)> showToast;
  // The debug log ("通讯录排序时间 %f ms").
  std::function<void(const std::string& line)> log;
};

// The seam over the process's services.
ContactsSeam ContactsProductSeam();
// The web fields of a seam over a manager (the product's: the process's).
void UseContactsWebClient(ContactsSeam& seam, std::function<std::shared_ptr<bridge::MeetingFrontManager>()> web);
// One product seam shared by the items and groups made without a seam.
std::shared_ptr<const ContactsSeam> ProcessContactsSeam();
// What the window gives the product seam: the transient text on the key
// window and the debug log. Main thread, before the first contacts model.
void SetContactsToast(std::function<void(const std::string& text)> toast);
void SetContactsLog(std::function<void(const std::string& line)> log);

}  // namespace contacts
