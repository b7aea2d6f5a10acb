/*
 * Loads the company's users, departments and groups, builds the contact items from them and keeps
 * their presence up to date. loadData makes sure of a collection group when none is known, then
 * three request chains fill one Load. The last to finish starts a background rebuild, whose result
 * adopt puts into the screens' models on the main loop. Failures go through report, which sends
 * the error and ends the running load. Replies and time-outs can come late, so callbacks hold the
 * model weakly and check that their work is still wanted.
 */
#include "screens/contacts/contactsviewmodel.h"

#include <chrono>
#include <cstdio>
#include <unordered_map>
#include <utility>

#include "platform/notificationcenter.h"

namespace contacts {

namespace {

constexpr char kWebErrorDomain[] = "MeetingFrontErrorDomain";
constexpr int64_t kWebErrorCode = 675;

}  // namespace

// One load: its partial replies stay here until the rebuild takes them, so
// that a chain that outlives its load never touches a later load's lists.
struct ContactsViewModel::Load {
  bool ended = false;
  std::function<void(bool)> done;
  std::vector<bridge::tagOnlineUserInfoObj> users;
  // Counts failures over all pages of the load, not per page.
  int userErrors = 0;
  bridge::tagDeptListObj depts;
  bridge::tagGroupListObj groups;
  // Users, departments and groups: each calls partDone when complete, and the third call starts
  // the rebuild.
  int partsLeft = 3;
};

// What the rebuild makes off the main thread, handed over in one step.
struct ContactsViewModel::Built {
  OnlineUserList sortedUsers;
  // The same items as in sortedUsers, by user id, so that a presence answer finds its contact
  // without a search.
  std::shared_ptr<OnlineUserMap> userMap;
  DeptNodeViewModel::Ptr root;
  GroupViewModel::Ptr collection;
  GroupListViewModel::Ptr groupList;
  double milliseconds = 0;
};

// groupList_ is created with seam_, and members are initialised in the order of their declaration,
// so seam_ has to stay declared before it.
ContactsViewModel::ContactsViewModel(ContactsSeam seam)
    : seam_(std::make_shared<const ContactsSeam>(std::move(seam))),
      structChange_(std::make_shared<platform::reactive::Subject<Unit>>()),
      progress_(std::make_shared<platform::reactive::Subject<double>>()),
      collection_(shell::ViewModel::Create<GroupViewModel>()),
      groupList_(shell::ViewModel::Create<GroupListViewModel>(seam_)),
      rootDept_(shell::ViewModel::Create<DeptNodeViewModel>()),
      userMap_(std::make_shared<OnlineUserMap>()) {}

ContactsViewModel::~ContactsViewModel() {
  stopCollectionNotify();
  if (stopPresence_) stopPresence_();
  // The timer is cancelled just when this model has a load running, since its name may be shared
  // with another model. The load's done callback is not called.
  if (load_ && seam_->cancelLoadTimer) seam_->cancelLoadTimer();
}

// Apart from the constructor because shared_from_this works only once a shared_ptr owns the
// object. The handlers hold the model weakly, so the subscription does not keep it alive.
void ContactsViewModel::initialize() {
  if (!seam_->observePresence) return;
  std::weak_ptr<ContactsViewModel> weak = std::static_pointer_cast<ContactsViewModel>(shared_from_this());
  ContactsSeam::PresenceHandlers handlers;
  handlers.online = [weak] {
    if (auto self = weak.lock()) self->presenceOnline();
  };
  handlers.changed = [weak](const std::vector<uint64_t>& ids) {
    if (auto self = weak.lock()) self->presenceChanged(ids);
  };
  handlers.answered = [weak](int64_t userId, bool inMeeting, uint64_t status) {
    if (auto self = weak.lock()) self->presenceAnswered(userId, inMeeting, status);
  };
  stopPresence_ = seam_->observePresence(std::move(handlers));
}

std::string ContactsViewModel::text(const std::string& key) const { return seam_->text ? seam_->text(key) : key; }

// A seam without the check counts as online.
bool ContactsViewModel::online() const { return !seam_->isEnableInterNet || seam_->isEnableInterNet(); }

// Prefers the server's own message; a missing reply or an empty message gives the general network
// text.
std::string ContactsViewModel::messageOf(const bridge::tagRespondInfoObj* rep) const {
  return rep && !rep->strMessage.empty() ? rep->strMessage : text("NetworkFailedMsg");
}

ContactsViewModel::Error ContactsViewModel::webError(const std::string& message) const {
  Error error;
  error.domain = kWebErrorDomain;
  error.code = kWebErrorCode;
  error.description = message.empty() ? text("NetworkFailedMsg") : message;
  error.messageType = 0;
  return error;
}

ContactsViewModel::Error ContactsViewModel::noInternetError() const { return DefaultError(text("noInternetTip"), 0); }

// Also ends whatever load is running, even when the error came from creating or refreshing a
// group. The error goes out first, so listeners hear it before the load's done callback.
void ContactsViewModel::report(const Error& error) {
  errors()->OnNext(error);
  cancelLoadData();
}

// --- The load ---------------------------------------------------------------

bool ContactsViewModel::loadData(std::function<void(bool)> done) {
  // One load at a time: a second call returns false and its done is dropped without being called.
  if (load_) return false;
  auto load = std::make_shared<Load>();
  load->done = std::move(done);
  load_ = load;
  isLoading_.Set(true);
  std::weak_ptr<ContactsViewModel> weak = std::static_pointer_cast<ContactsViewModel>(shared_from_this());
  std::weak_ptr<Load> weakLoad = load;
  // ID 0 means that no collection group has been adopted yet; later loads skip the check.
  if (collection_->groupInfo().ID == 0)
    checkCollectionGroup(load);
  else
    startThreeLoads(load);
  // Requests may answer, or fail for lack of a network, before they return. A load that has
  // already ended must not leave a timer behind.
  if (!load->ended && seam_->armLoadTimer)
    seam_->armLoadTimer(kLoadDataTimeOutSeconds, [weak, weakLoad] {
      auto self = weak.lock();
      auto load = weakLoad.lock();
      if (self && load) self->failLoad(load, self->text("TimeOutHint"));
    });
  return true;
}

void ContactsViewModel::cancelLoadData() {
  // The local copy keeps the Load alive while endLoad resets load_.
  if (std::shared_ptr<Load> load = load_) endLoad(load, false);
}

void ContactsViewModel::endLoad(std::shared_ptr<Load> load, bool completed) {
  if (load->ended) return;
  // Set first, so that anything called below that comes back here returns at once.
  load->ended = true;
  if (load_ == load) {
    // Released before done runs, so done may start a new load at once.
    load_.reset();
    if (seam_->cancelLoadTimer) seam_->cancelLoadTimer();
    isLoading_.Set(false);
  }
  if (load->done) {
    // Moved out before the call, so it runs at most once.
    auto done = std::move(load->done);
    done(completed);
  }
}

void ContactsViewModel::failLoad(const std::shared_ptr<Load>& load, const std::string& message) {
  // A load that has not ended is the current one, since loadData starts no other beside it. The
  // cancel inside report therefore ends this load.
  if (load->ended) return;
  report(webError(message));
}

// The same action as the load timer's, for the web client's time-out. It holds the Load weakly, so
// a late time-out finds it gone or ended and does nothing.
std::function<void()> ContactsViewModel::loadTimeOut(const std::shared_ptr<Load>& load) {
  std::weak_ptr<ContactsViewModel> weak = std::static_pointer_cast<ContactsViewModel>(shared_from_this());
  std::weak_ptr<Load> weakLoad = load;
  return [weak, weakLoad] {
    auto self = weak.lock();
    auto load = weakLoad.lock();
    if (self && load) self->failLoad(load, self->text("TimeOutHint"));
  };
}

void ContactsViewModel::checkCollectionGroup(const std::shared_ptr<Load>& load) {
  if (!online()) {
    report(noInternetError());
    return;
  }
  std::weak_ptr<ContactsViewModel> weak = std::static_pointer_cast<ContactsViewModel>(shared_from_this());
  std::weak_ptr<Load> weakLoad = load;
  auto timedOut = loadTimeOut(load);
  if (!seam_->queryGroupInfo) return;
  seam_->queryGroupInfo(1, [weak, weakLoad](const bridge::tagGroupListObj* reply) {
    auto self = weak.lock();
    auto load = weakLoad.lock();
    if (!self || !load || load->ended) return;
    if (!reply || reply->rep.nCode != 1) {
      self->failLoad(load, self->messageOf(reply ? &reply->rep : nullptr));
      return;
    }
    // Any group in the answer counts as the collection group being there; an empty list leads to
    // its creation.
    if (!reply->groupList.empty()) {
      self->startThreeLoads(load);
      return;
    }
    bridge::tagCreateGroupInfoObj record;
    record.groupName = kCollectionGroupName;
    record.type = kCollectionGroupType;
    const bool started = self->createGroup(record, [weak, weakLoad](bool created) {
      auto self = weak.lock();
      auto load = weakLoad.lock();
      // On failure there is nothing to do here: createGroup has already reported the error, which
      // ended the load.
      if (self && load && !load->ended && created) self->startThreeLoads(load);
    });
    // A creation already running: the next load checks again.
    if (!started) self->startThreeLoads(load);
  });
  if (seam_->setTimeOutBlock) seam_->setTimeOutBlock(timedOut);
}

// Starts the user pages, the departments and the groups without waiting for one another. Each
// chain calls partDone at its end, in whatever order the replies come.
void ContactsViewModel::startThreeLoads(const std::shared_ptr<Load>& load) {
  std::weak_ptr<ContactsViewModel> weak = std::static_pointer_cast<ContactsViewModel>(shared_from_this());
  std::weak_ptr<Load> weakLoad = load;
  auto timedOut = loadTimeOut(load);

  // Company users, page by page.
  if (!online()) {
    report(noInternetError());
    return;
  }
  load->users.clear();
  requestUserPage(load, 1);
  // The page request may have failed before it returned; the other two are then not sent.
  if (load->ended) return;

  // Departments.
  if (seam_->queryDeptInfo) {
    seam_->queryDeptInfo([weak, weakLoad](const bridge::tagDeptListObj* reply) {
      auto self = weak.lock();
      auto load = weakLoad.lock();
      if (!self || !load || load->ended) return;
      if (!reply || reply->rep.nCode != 1) {
        self->failLoad(load, self->messageOf(reply ? &reply->rep : nullptr));
        return;
      }
      load->depts = *reply;
      // The last good reply is kept on the model as well, whatever becomes of this load.
      self->deptList_ = *reply;
      self->partDone(load);
    });
    if (load->ended) return;
    if (seam_->setTimeOutBlock) seam_->setTimeOutBlock(timedOut);
  }

  // Groups of all kinds with their members.
  loadGroups(
      0,
      [weakLoad] {
        auto load = weakLoad.lock();
        return load && !load->ended;
      },
      [weak, weakLoad](const bridge::tagGroupListObj& groups) {
        auto self = weak.lock();
        auto load = weakLoad.lock();
        if (!self || !load || load->ended) return;
        load->groups = groups;
        self->partDone(load);
      },
      [weak](const Error& error) {
        if (auto self = weak.lock()) self->report(error);
      });
}

// Asks for one page, and its reply asks for the next. With a page size of 100 and a total of 250,
// progress goes 0.4, 0.8 and then 1 on the third page.
void ContactsViewModel::requestUserPage(const std::shared_ptr<Load>& load, int32_t page) {
  if (!seam_->queryCompanyUser) return;
  std::weak_ptr<ContactsViewModel> weak = std::static_pointer_cast<ContactsViewModel>(shared_from_this());
  std::weak_ptr<Load> weakLoad = load;
  seam_->queryCompanyUser(page, kCompanyUserPageSize, [weak, weakLoad, page](const bridge::tagPageUserListObj* reply) {
    auto self = weak.lock();
    auto load = weakLoad.lock();
    // A load that has ended stops its chain here.
    if (!self || !load || load->ended) return;
    if (reply && reply->rep.nCode == 1) {
      load->users.insert(load->users.end(), reply->userList.begin(), reply->userList.end());
      const auto have = static_cast<int64_t>(load->users.size());
      const int64_t total = reply->totalRowsAmount;
      // The total reached, or a page that is empty or short: no more pages
      // (a server whose rows never add up to its total would be asked
      // without end).
      const bool last = have >= total || reply->userList.empty() ||
                        reply->userList.size() < static_cast<size_t>(kCompanyUserPageSize);
      if (last) {
        self->progress_->OnNext(1);
        self->partDone(load);
      } else {
        self->progress_->OnNext(total > 0 ? static_cast<double>(have) / static_cast<double>(total) : 0);
        self->requestUserPage(load, page + 1);
      }
      return;
    }
    // The same page is asked for again, so rows already gathered stay and none is added twice by a
    // retry. Once the load has used up its retries, the next failure ends it.
    if (load->userErrors < kLoadRetries) {
      ++load->userErrors;
      self->requestUserPage(load, page);
      return;
    }
    self->failLoad(load, self->messageOf(reply ? &reply->rep : nullptr));
  });
  // Every page binds its own time-out to its load, so that a page without a
  // reply fails this load, never a run that armed a handler later.
  if (seam_->setTimeOutBlock)
    seam_->setTimeOutBlock([weak, weakLoad] {
      auto self = weak.lock();
      auto load = weakLoad.lock();
      if (self && load) self->failLoad(load, self->text("TimeOutHint"));
    });
}

// Fetches the groups and then the members of each, for a full load and for a refresh alike. alive
// tells whether the caller still wants the result; once it is false, replies are dropped and
// neither done nor failed is called.
void ContactsViewModel::loadGroups(uint64_t kind, std::function<bool()> alive, GroupsDone done, GroupsFailed failed) {
  if (!seam_->queryGroupInfo) return;
  std::weak_ptr<ContactsViewModel> weak = std::static_pointer_cast<ContactsViewModel>(shared_from_this());
  // Shared by the reply and the time-out of this one request: the first to come wins and the other
  // is ignored.
  auto ended = std::make_shared<bool>(false);
  seam_->queryGroupInfo(kind, [weak, alive, done, failed, ended](const bridge::tagGroupListObj* reply) {
    auto self = weak.lock();
    if (!self || !alive() || *ended) return;
    *ended = true;
    if (!reply || reply->rep.nCode != 1) {
      failed(self->webError(self->messageOf(reply ? &reply->rep : nullptr)));
      return;
    }
    self->groupReply_ = *reply;
    // A copy, because the member requests go on filling it after this reply has returned.
    auto list = std::make_shared<bridge::tagGroupListObj>(*reply);
    if (list->groupList.empty()) {
      done(*list);
      return;
    }
    self->requestGroupUsers(list, 0, std::make_shared<int>(0), alive, done, failed);
  });
  // The reply may have come and finished the whole chain already; no time-out is bound then.
  if (!alive()) return;
  if (seam_->setTimeOutBlock)
    seam_->setTimeOutBlock([weak, alive, failed, ended] {
      auto self = weak.lock();
      if (!self || !alive() || *ended) return;
      *ended = true;
      failed(self->webError(self->text("TimeOutHint")));
    });
}

// Asks for the members of the group at index, which must be within the list, and goes on to the
// next group from the reply, so one member request runs at a time. done gets the list once the
// last group has its members.
void ContactsViewModel::requestGroupUsers(std::shared_ptr<bridge::tagGroupListObj> list, size_t index,
                                          std::shared_ptr<int> errors, std::function<bool()> alive, GroupsDone done,
                                          GroupsFailed failed) {
  if (!seam_->queryGroupUser) return;
  std::weak_ptr<ContactsViewModel> weak = std::static_pointer_cast<ContactsViewModel>(shared_from_this());
  const int32_t groupId = list->groupList[index].ID;
  seam_->queryGroupUser(groupId, [weak, list, index, errors, alive, done,
                                   failed](const bridge::tagOnlineUserListObj* reply) {
    auto self = weak.lock();
    if (!self || !alive()) return;
    if (reply && reply->rep.nCode == 1) {
      auto& members = list->groupList[index].userList;
      members.insert(members.end(), reply->userList.begin(), reply->userList.end());
      // Keeps the model's own copy in step after each group, not just at the end.
      self->groupReply_.groupList = list->groupList;
      if (index + 1 >= list->groupList.size())
        done(*list);
      else
        self->requestGroupUsers(list, index + 1, errors, alive, done, failed);
      return;
    }
    // The count is shared by all groups: with three retries allowed, two failures in one group and
    // one in a later group use them up.
    if (*errors < kLoadRetries) {
      ++*errors;
      self->requestGroupUsers(list, index, errors, alive, done, failed);
      return;
    }
    failed(self->webError(self->messageOf(reply ? &reply->rep : nullptr)));
  });
  // Each member request binds its own time-out, as the pages do.
  if (seam_->setTimeOutBlock)
    seam_->setTimeOutBlock([weak, alive, failed] {
      auto self = weak.lock();
      if (self && alive()) failed(self->webError(self->text("TimeOutHint")));
    });
}

void ContactsViewModel::partDone(const std::shared_ptr<Load>& load) {
  // An ended load is not counted down. The first two parts leave 2 and 1 and return; the third
  // reaches 0 and goes on.
  if (load->ended || --load->partsLeft > 0) return;
  // The timer covers the requests, not the rebuild.
  if (seam_->cancelLoadTimer) seam_->cancelLoadTimer();
  // The rebuild works on copies and new items only; the result reaches the
  // main loop in one step, where the screens' models take it.
  const int64_t self_id = seam_->signedInUserId ? seam_->signedInUserId() : 0;
  auto users = std::make_shared<std::vector<bridge::tagOnlineUserInfoObj>>(std::move(load->users));
  auto depts = std::make_shared<bridge::tagDeptListObj>(std::move(load->depts));
  auto groups = std::make_shared<bridge::tagGroupListObj>(std::move(load->groups));
  std::shared_ptr<const ContactsSeam> seam = seam_;
  std::weak_ptr<ContactsViewModel> weak = std::static_pointer_cast<ContactsViewModel>(shared_from_this());
  std::weak_ptr<Load> weakLoad = load;
  // The work does not lock the weak pointers itself, only hand does. The model can thus not lose
  // its last owner, and be destroyed, on the background thread.
  auto work = [seam, weak, weakLoad, self_id, users, depts, groups] {
    const auto started = std::chrono::steady_clock::now();
    auto built = std::make_shared<Built>();
    bridge::tagGroupInfoObj collection;
    // The first group of the collection type is taken; without one, collection stays a default
    // record.
    for (const auto& group : groups->groupList)
      if (group.type == kGroupTypeCollection) {
        collection = group;
        break;
      }
    OnlineUserList items;
    items.reserve(users->size());
    built->userMap = std::make_shared<OnlineUserMap>();
    built->userMap->reserve(users->size());
    DeptNodeViewModel::DeptUserDict byDept;
    for (const auto& record : *users) {
      // The signed-in user gets no item, so the departments, the map and the sorted list all leave
      // them out.
      if (record.ID == self_id) continue;
      auto item = std::make_shared<OnlineUserViewModel>(record, seam);
      item->setCollectionGroupID(collection.ID);
      // One item is shared by the department, the map and the list, so a change of status or
      // selection shows in each. The move comes last, after the other two have taken their copies.
      byDept[record.deptId].push_back(item);
      (*built->userMap)[record.ID] = item;
      items.push_back(std::move(item));
    }
    built->root = DeptNodeViewModel::initWithDepthNodeInfo(depts->root, byDept);
    // The map has to be complete by now, as the groups are built from it.
    built->collection = GroupViewModel::initWithGroupInfo(collection, built->userMap, false);
    built->groupList = GroupListViewModel::initWithGroupList(*groups, built->userMap, seam, false);
    built->sortedUsers = OnlineUserViewModel::sortedByNickname(items);
    built->milliseconds =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    auto hand = [weak, weakLoad, built] {
      auto self = weak.lock();
      auto load = weakLoad.lock();
      if (self && load) self->adopt(load, built);
    };
    // Without a main-loop hook the result is adopted directly on the thread that built it.
    if (seam->postToMain)
      seam->postToMain(hand);
    else
      hand();
  };
  if (seam_->runInBackground)
    seam_->runInBackground(work);
  else
    work();
}

void ContactsViewModel::adopt(const std::shared_ptr<Load>& load, const std::shared_ptr<Built>& built) {
  // A load cancelled meanwhile keeps the screens' models as they were.
  if (load->ended) return;
  // The figure spans the whole rebuild, from the search for the collection group to the sort.
  if (seam_->log) {
    char line[64];
    std::snprintf(line, sizeof line, "通讯录排序时间 %f ms", built->milliseconds);
    seam_->log(line);
  }
  // Compared before the updates, as afterwards old and new would no longer differ. Listeners are
  // therefore told while the models still hold the old structure.
  if (!(groupList_->isEqual(*built->groupList) && rootDept_->isEqual(*built->root))) structChange_->OnNext({});
  // The model objects stay and take new contents, so screens that hold them need not fetch them
  // again.
  collection_->updateWithData(*built->collection);
  groupList_->updateWithData(*built->groupList);
  groupList_->bindAll();
  rootDept_->updateWithData(*built->root);
  // Replaced before the presence query below, because its answers are looked up in this map.
  userMap_ = built->userMap;
  allUsers_ = built->sortedUsers;
  // Renewed after the collection is updated, since the observed names contain its group ID.
  listenCollectionNotify();

  std::vector<int64_t> ids;
  ids.reserve(allUsers_.size());
  for (const auto& user : allUsers_) ids.push_back(user->userId());
  queryOnlineStatusWithUserList(ids);

  // The collection changes seen during the load, on the new items.
  std::vector<std::pair<int64_t, bool>> changes = std::move(collectionChanges_);
  collectionChanges_.clear();
  for (const auto& [id, add] : changes) {
    auto it = userMap_->find(id);
    if (it == userMap_->end()) continue;
    it->second->setIsCollection(add);
    if (add)
      collection_->addUserVM(it->second);
    else
      collection_->removeUserVM(it->second);
  }
  // The load ends before the reload notice, so observers find isLoading false and done has already
  // run.
  endLoad(load, true);
  platform::NotificationCenter::Default().Post(kContactsDataReload);
}

// --- Collection changes during a load ---------------------------------------

void ContactsViewModel::stopCollectionNotify() {
  for (uint64_t id : collectionObservers_) platform::NotificationCenter::Default().RemoveObserver(id);
  collectionObservers_.clear();
}

void ContactsViewModel::listenCollectionNotify() {
  // Drops the observers of the previous collection ID first, so a change is not recorded twice.
  stopCollectionNotify();
  std::weak_ptr<ContactsViewModel> weak = std::static_pointer_cast<ContactsViewModel>(shared_from_this());
  auto record = [weak](bool add) {
    return [weak, add](const platform::Notification& note) {
      auto self = weak.lock();
      // Changes are recorded only while a load runs, for adopt to apply to the new items.
      if (!self || !self->isLoading()) return;
      auto field = note.userInfo.find(kContactUserIdKey);
      if (field == note.userInfo.end() || !field->second.AsInteger()) return;
      self->collectionChanges_.push_back({*field->second.AsInteger(), add});
    };
  };
  const std::string id = std::to_string(collection_->groupInfo().ID);
  auto& centre = platform::NotificationCenter::Default();
  collectionObservers_.push_back(centre.AddObserver(kAddGroupUserPrefix + id, record(true)));
  collectionObservers_.push_back(centre.AddObserver(kRemoveGroupUserPrefix + id, record(false)));
}

// --- Groups -----------------------------------------------------------------

bool ContactsViewModel::createGroup(const bridge::tagCreateGroupInfoObj& record, std::function<void(bool)> done) {
  if (creatingGroup_.Get()) return false;
  creatingGroup_.Set(true);
  auto finish = std::make_shared<std::function<void(bool)>>(std::move(done));
  std::weak_ptr<ContactsViewModel> weak = std::static_pointer_cast<ContactsViewModel>(shared_from_this());
  auto end = [weak, finish](bool created, const Error* error) {
    auto self = weak.lock();
    // Cleared before the error and done go out, so either may start another creation.
    if (self) self->creatingGroup_.Set(false);
    if (self && error) self->report(*error);
    if (*finish) (*finish)(created);
  };
  if (!online()) {
    const Error error = noInternetError();
    end(false, &error);
    return true;
  }
  // The reply and the time-out share this flag; whichever comes second is ignored.
  auto ended = std::make_shared<bool>(false);
  const bool collection = record.type == kCollectionGroupType;
  if (seam_->createUserGroup)
    seam_->createUserGroup(record, [weak, end, ended, collection](const bridge::tagRespondInfoObj* reply) {
      if (*ended) return;
      *ended = true;
      auto self = weak.lock();
      if (!self) return;
      if (reply && reply->nCode == 1) {
        // A new collection group needs no refresh, because the load that creates it asks for the
        // groups next.
        if (!collection) self->refreshGroupList();
        end(true, nullptr);
        return;
      }
      const Error error = self->webError(self->messageOf(reply));
      end(false, &error);
    });
  if (seam_->setTimeOutBlock)
    seam_->setTimeOutBlock([weak, end, ended] {
      if (*ended) return;
      *ended = true;
      if (auto self = weak.lock()) {
        const Error error = self->webError(self->text("TimeOutHint"));
        end(false, &error);
      }
    });
  return true;
}

// Brings in changed groups without a full load; users and departments stay as they are. A call
// during a running refresh does nothing.
void ContactsViewModel::refreshGroupList() {
  if (refreshingGroups_.Get()) return;
  if (!online()) return;  // its own failures are not told
  refreshingGroups_.Set(true);
  std::weak_ptr<ContactsViewModel> weak = std::static_pointer_cast<ContactsViewModel>(shared_from_this());
  // The refresh ends when its group load ends, either way; a failed group
  // load reports itself and cancels the loads.
  auto running = std::make_shared<bool>(true);
  loadGroups(
      0, [weak, running] { return *running && weak.lock() != nullptr; },
      [weak, running](const bridge::tagGroupListObj& groups) {
        *running = false;
        auto self = weak.lock();
        if (!self) return;
        // Uses the map current at the time of the reply, so the groups get the items the other
        // lists show.
        self->groupList_->resetGroupList(groups, self->userMap_);
        self->refreshingGroups_.Set(false);
      },
      [weak, running](const Error& error) {
        *running = false;
        auto self = weak.lock();
        if (!self) return;
        // Cleared before the report, so a listener may ask for a new refresh.
        self->refreshingGroups_.Set(false);
        self->report(error);
      });
}

// --- Presence ---------------------------------------------------------------

void ContactsViewModel::queryOnlineStatusWithUserList(const std::vector<int64_t>& ids) {
  if (ids.empty() || !seam_->queryUserStatusWithUserList) return;
  seam_->queryUserStatusWithUserList(ids);
}

// Once presence is online, the status of every listed contact is asked for.
void ContactsViewModel::presenceOnline() {
  std::vector<int64_t> ids;
  ids.reserve(allUsers_.size());
  for (const auto& user : allUsers_) ids.push_back(user->userId());
  queryOnlineStatusWithUserList(ids);
}

// The signal brings ids without a status, so each change leads to a query, answered through
// presenceAnswered.
void ContactsViewModel::presenceChanged(const std::vector<uint64_t>& userIds) {
  std::vector<int64_t> ids(userIds.begin(), userIds.end());
  queryOnlineStatusWithUserList(ids);
}

void ContactsViewModel::presenceAnswered(int64_t userId, bool isInMeeting, uint64_t status) {
  auto it = userMap_->find(userId);
  // Ids without an item are ignored, among them the signed-in user's, whom the rebuild leaves out.
  if (it == userMap_->end()) return;
  it->second->setStatus(PresenceStatusFor(isInMeeting, status));
}

}  // namespace contacts
