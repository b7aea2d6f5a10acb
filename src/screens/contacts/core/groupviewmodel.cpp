/*
 * Keeps contact groups and the list of them in step with bridge data, with membership
 * notifications and with removal requests. A group resolves its member IDs through a shared user
 * map, so its members are the same objects other holders of that map see. Once bound, it listens
 * for additions and removals under names built from its own ID. The list merges newer data by
 * group ID, reusing existing group objects, and lets one removal run at a time, ended by either a
 * reply or a timeout.
 */
#include "screens/contacts/groupviewmodel.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "platform/notificationcenter.h"

namespace contacts {

GroupViewModel::GroupViewModel() : reload_(std::make_shared<platform::reactive::Subject<Unit>>()) {}

GroupViewModel::~GroupViewModel() { unbind(); }

// Members whose ID is missing from the map are left out, and a null map gives an empty group. For
// a collection group the flag is set on the shared contact, so it shows wherever that contact is
// used.
GroupViewModel::Ptr GroupViewModel::initWithGroupInfo(const bridge::tagGroupInfoObj& info,
                                                      std::shared_ptr<const OnlineUserMap> users, bool bind) {
  auto group = shell::ViewModel::Create<GroupViewModel>();
  group->groupInfo_ = info;
  group->users_ = users;
  OnlineUserList members;
  if (users) {
    members.reserve(info.userList.size());
    for (const auto& record : info.userList) {
      auto it = users->find(record.ID);
      if (it == users->end()) continue;
      if (info.type == kGroupTypeCollection) it->second->setIsCollection(true);
      members.push_back(it->second);
    }
  }
  group->userList_ = OnlineUserViewModel::sortedByNickname(members);
  // Binding needs a weak pointer to the group, so it happens here, after creation, and not in the
  // constructor.
  if (bind) group->bindViewModel();
  return group;
}

void GroupViewModel::setUserSelectStatus(bool flag) {
  for (const auto& user : userList_) user->setIsSelected(flag);
}

// An empty group counts as fully selected.
bool GroupViewModel::isAllUserSelected() const {
  return std::all_of(userList_.begin(), userList_.end(), [](const auto& user) { return user->isSelected(); });
}

// Duplicates are recognised by object, not by user ID. The reload signal goes out only when the
// list has changed and is sorted again.
void GroupViewModel::addUserVM(const OnlineUserViewModel::Ptr& user) {
  if (!user || std::find(userList_.begin(), userList_.end(), user) != userList_.end()) return;
  userList_.push_back(user);
  userList_ = OnlineUserViewModel::sortedByNickname(userList_);
  reload_->OnNext({});
}

void GroupViewModel::removeUserVM(const OnlineUserViewModel::Ptr& user) {
  auto it = std::find(userList_.begin(), userList_.end(), user);
  if (!user || it == userList_.end()) return;
  userList_.erase(it);
  reload_->OnNext({});
}

// The member list and the user map are replaced together, because removal looks up the contact in
// the map and then searches the list for that same object. Binding again is needed since the
// observed names contain the group ID, which may have changed. No reload signal is sent.
void GroupViewModel::updateWithData(const GroupViewModel& other) {
  if (&other == this) return;
  groupInfo_ = other.groupInfo_;
  userList_ = other.userList_;
  users_ = other.users_;
  bindViewModel();
}

void GroupViewModel::unbind() {
  for (uint64_t id : observers_) platform::NotificationCenter::Default().RemoveObserver(id);
  observers_.clear();
}

void GroupViewModel::bindViewModel() {
  // Dropping the old observers first lets this be called repeatedly without a notification being
  // handled twice.
  unbind();
  // The handlers hold the group weakly, so being registered does not keep it alive.
  std::weak_ptr<GroupViewModel> weak = std::static_pointer_cast<GroupViewModel>(shared_from_this());
  // The notifications carry the user ID; the member is the item of the
  // current user map.
  auto handler = [weak](bool add) {
    return [weak, add](const platform::Notification& note) {
      auto self = weak.lock();
      if (!self || !self->users_) return;
      auto field = note.userInfo.find(kContactUserIdKey);
      if (field == note.userInfo.end() || !field->second.AsInteger()) return;
      // The map is read on delivery, so a map swapped in by an update is the one used. An unknown
      // user ID is ignored.
      auto it = self->users_->find(*field->second.AsInteger());
      if (it == self->users_->end()) return;
      if (add)
        self->addUserVM(it->second);
      else
        self->removeUserVM(it->second);
    };
  };
  const std::string id = std::to_string(groupInfo_.ID);
  auto& centre = platform::NotificationCenter::Default();
  observers_.push_back(centre.AddObserver(kAddGroupUserPrefix + id, handler(true)));
  observers_.push_back(centre.AddObserver(kRemoveGroupUserPrefix + id, handler(false)));
}

GroupListViewModel::GroupListViewModel(std::shared_ptr<const ContactsSeam> seam)
    : seam_(std::move(seam)), reload_(std::make_shared<platform::reactive::Subject<Unit>>()) {}

GroupListViewModel::~GroupListViewModel() = default;

GroupListViewModel::Ptr GroupListViewModel::initWithGroupList(const bridge::tagGroupListObj& list,
                                                              std::shared_ptr<const OnlineUserMap> users,
                                                              std::shared_ptr<const ContactsSeam> seam, bool bind) {
  auto model = shell::ViewModel::Create<GroupListViewModel>(std::move(seam));
  model->list_ = list;
  // Groups of other types stay in the stored list but get no model.
  for (const auto& group : list.groupList)
    if (group.type == kGroupTypeGroup) model->groups_.push_back(GroupViewModel::initWithGroupInfo(group, users, bind));
  return model;
}

void GroupListViewModel::resetGroupList(const bridge::tagGroupListObj& list,
                                        std::shared_ptr<const OnlineUserMap> users) {
  list_ = list;
  // Unlike a merge, this makes new group objects, so pointers to the former ones no longer refer
  // to listed groups.
  groups_.clear();
  for (const auto& group : list.groupList)
    if (group.type == kGroupTypeGroup) groups_.push_back(GroupViewModel::initWithGroupInfo(group, users));
  reload_->OnNext({});
}

// Looks at group IDs only; order, names and members play no part.
bool GroupListViewModel::isEqual(const GroupListViewModel& other) const {
  if (groups_.size() != other.groups_.size()) return false;
  std::unordered_map<int32_t, int> mine;
  for (const auto& group : groups_) ++mine[group->groupInfo().ID];
  for (const auto& group : other.groups_)
    if (!mine.count(group->groupInfo().ID)) return false;
  return true;
}

// Groups in both lists are updated in place and thereby bound again; new ones are taken over as
// shared objects with whatever binding they have. Nothing is signalled.
void GroupListViewModel::updateWithData(const GroupListViewModel& other) {
  if (&other == this) return;
  list_ = other.list_;
  std::unordered_map<int32_t, GroupViewModel*> index;
  for (const auto& group : groups_) index[group->groupInfo().ID] = group.get();
  std::vector<GroupViewModel::Ptr> appended;
  for (const auto& group : other.groups_) {
    auto it = index.find(group->groupInfo().ID);
    if (it != index.end()) {
      it->second->updateWithData(*group);
      index.erase(it);
    } else {
      appended.push_back(group);
    }
  }
  std::vector<GroupViewModel::Ptr> kept;
  kept.reserve(groups_.size() + appended.size());
  for (auto& group : groups_) {
    auto it = index.find(group->groupInfo().ID);
    // Entries still in the index were not matched above and are dropped. Groups 1, 2, 3 merged
    // with 3, 4 become 3, 4.
    if (it != index.end() && it->second == group.get()) continue;
    kept.push_back(group);
  }
  kept.insert(kept.end(), appended.begin(), appended.end());
  groups_ = std::move(kept);
}

void GroupListViewModel::bindAll() {
  for (const auto& group : groups_) group->bindViewModel();
}

// Returns false, without calling done, for a null group or while another removal is running. True
// means only that this one was started; its outcome comes through done.
bool GroupListViewModel::removeGroup(const GroupViewModel::Ptr& group, std::function<void(bool)> done) {
  if (removing_ || !group) return false;
  removing_ = true;
  std::shared_ptr<const ContactsSeam> seam = seam_ ? seam_ : ProcessContactsSeam();
  auto text = [seam](const std::string& key) { return seam->text ? seam->text(key) : key; };
  auto toast = [seam](const std::string& tip) {
    if (seam->showToast) seam->showToast(tip);
  };
  std::weak_ptr<GroupListViewModel> weak = std::static_pointer_cast<GroupListViewModel>(shared_from_this());
  auto finish = std::make_shared<std::function<void(bool)>>(std::move(done));
  // Shared by the reply and the timeout, so that whichever comes first settles the removal and the
  // other does nothing.
  auto ended = std::make_shared<bool>(false);
  std::weak_ptr<GroupViewModel> weakGroup = group;
  auto reply = [weak, weakGroup, text, toast, finish, ended](const bridge::tagRespondInfoObj* rep) {
    if (*ended) return;
    *ended = true;
    auto self = weak.lock();
    // Cleared before done runs, so done may start the next removal. If the list model is gone, the
    // toast and done still work, as they do not depend on it.
    if (self) self->removing_ = false;
    // Only code 1 is success, and the group leaves the list only then. A null reply counts as
    // failure.
    if (rep && rep->nCode == 1) {
      auto removed = weakGroup.lock();
      if (self && removed) {
        auto& list = self->groups_;
        list.erase(std::remove(list.begin(), list.end(), removed), list.end());
      }
      if (*finish) (*finish)(true);
      return;
    }
    // The reply's own message is preferred; a null reply or an empty message falls back to the
    // general text.
    toast(rep && !rep->strMessage.empty() ? rep->strMessage : text("NetworkFailedMsg"));
    if (*finish) (*finish)(false);
  };
  if (seam->removeUserGroup) seam->removeUserGroup(group->groupInfo().ID, reply);
  // If the reply has already come during the call above, the timeout finds the removal ended and
  // returns at once.
  if (seam->setTimeOutBlock)
    seam->setTimeOutBlock([weak, text, toast, finish, ended] {
      if (*ended) return;
      *ended = true;
      if (auto self = weak.lock()) self->removing_ = false;
      toast(text("TimeOutHint"));
      if (*finish) (*finish)(false);
    });
  return true;
}

}  // namespace contacts
