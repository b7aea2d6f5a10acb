#pragma once
// The data side of the contact screens: loads the company directory from
// the web API (the department tree, every company user page by page, the
// user's groups with their members), makes sure the collection group
// exists, turns the records into shared contact items and the models of the
// tree, the collection and the user groups, keeps every contact's presence
// current and creates groups. Nothing is stored; each load asks again.
//
// A load: the collection check (while the collection group's ID is 0), then
// the users, departments and groups at once, under a 60 s timer. The new
// items, maps and models are built off the main thread and handed to the
// main loop in one step, where they are compared with and merged into the
// models the screens hold, the presence of all contacts is asked, the
// collection changes seen meanwhile are replayed and "kContactsDataReload"
// is posted. A failure reaches errors() and cancels the load; a cancelled
// or failed load's request chains stop and never touch a later load's
// lists. Main thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bridge/webcontacts.h"
#include "platform/reactive/disposable.h"
#include "platform/reactive/property.h"
#include "platform/reactive/subject.h"
#include "screens/contacts/contactsseam.h"
#include "screens/contacts/deptnodeviewmodel.h"
#include "screens/contacts/groupviewmodel.h"
#include "screens/contacts/onlineuserviewmodel.h"
#include "shell/viewmodel.h"

namespace contacts {

// The collection group's name and type on the web API.
inline constexpr char kCollectionGroupName[] = "收藏群组";
inline constexpr char kCollectionGroupType[] = "Collection";
inline constexpr char kUserGroupType[] = "Group";
// Users asked per page.
inline constexpr int32_t kCompanyUserPageSize = 10000;
// Failed page or member requests one load retries (the next one fails it).
inline constexpr int kLoadRetries = 3;
// The whole load's time limit, in seconds.
inline constexpr double kLoadDataTimeOutSeconds = 60;
inline constexpr char kLoadDataCommandTimeOutKey[] = "kLoadDataCommandTimeOutKey";

class ContactsViewModel : public shell::ViewModel {
 public:
  using Ptr = std::shared_ptr<ContactsViewModel>;

  explicit ContactsViewModel(ContactsSeam seam = ContactsProductSeam());
  ~ContactsViewModel() override;
  // Observes the presence callbacks; run by Create.
  void initialize() override;

  // loadDataCommand: starts a load; false (nothing done) while one runs.
  // done, when given, is told whether the load completed.
  bool loadData(std::function<void(bool completed)> done = {});
  bool isLoading() const { return isLoading_.Get(); }
  platform::reactive::Observable<bool> isLoadingSignal() const { return isLoading_.Signal(); }
  // cancelLoadDataSubject: ends the load in progress (its chains stop);
  // a group creation or refresh goes on.
  void cancelLoadData();

  // createGroupCommand: creates a group of the record; a "Group" (not the
  // collection) refreshes the group list afterwards without waiting for it.
  // False while a creation runs. Failures reach errors() and cancel a load.
  bool createGroup(const bridge::tagCreateGroupInfoObj& record, std::function<void(bool created)> done = {});
  bool isCreatingGroup() const { return creatingGroup_.Get(); }
  platform::reactive::Observable<bool> createGroupExecuting() const { return creatingGroup_.Signal(); }
  // refreshGroupListCommand's running state (its failures are not told).
  bool isRefreshingGroupList() const { return refreshingGroups_.Get(); }
  platform::reactive::Observable<bool> refreshGroupListExecuting() const { return refreshingGroups_.Signal(); }

  // The user pages' progress of a load: records/total after a page, then 1.
  platform::reactive::Subject<double>& userLoadProgress() { return *progress_; }

  // Fired by a load that changed the tree's shape or the set of user groups.
  platform::reactive::Subject<Unit>& structChangeSubject() { return *structChange_; }

  // The models the screens hold; updated in place by each load.
  const GroupViewModel::Ptr& collectionViewModel() const { return collection_; }
  const GroupListViewModel::Ptr& groupListViewModel() const { return groupList_; }
  const DeptNodeViewModel::Ptr& rootDeptViewModel() const { return rootDept_; }
  // Every contact but the signed-in user, in nickname order; and by ID.
  const OnlineUserList& allUserViewModelList() const { return allUsers_; }
  const std::shared_ptr<const OnlineUserMap>& allUserViewModelMap() const { return userMap_; }

  // The last replies taken.
  const bridge::tagDeptListObj& tagDeptListObj() const { return deptList_; }
  const bridge::tagGroupListObj& tagGroupListObj() const { return groupReply_; }

  // Presence: the connection is online again (all contacts asked), these
  // users changed (they are asked), one answer (its contact's status
  // becomes 1 in a meeting, 2 online, 0 offline; an unknown user is
  // ignored). Main thread.
  void presenceOnline();
  void presenceChanged(const std::vector<uint64_t>& userIds);
  void presenceAnswered(int64_t userId, bool isInMeeting, uint64_t status);

  // The seam the items and group models use.
  const std::shared_ptr<const ContactsSeam>& seam() const { return seam_; }

 private:
  struct Load;
  struct Built;
  using GroupsDone = std::function<void(const bridge::tagGroupListObj&)>;
  using GroupsFailed = std::function<void(const Error&)>;

  void checkCollectionGroup(const std::shared_ptr<Load>& load);
  void startThreeLoads(const std::shared_ptr<Load>& load);
  void requestUserPage(const std::shared_ptr<Load>& load, int32_t page);
  // The groups of a kind with their members, one group after another;
  // alive tells whether the chain may still go on.
  void loadGroups(uint64_t kind, std::function<bool()> alive, GroupsDone done, GroupsFailed failed);
  void requestGroupUsers(std::shared_ptr<bridge::tagGroupListObj> list, size_t index, std::shared_ptr<int> errors,
                         std::function<bool()> alive, GroupsDone done, GroupsFailed failed);
  void partDone(const std::shared_ptr<Load>& load);
  void failLoad(const std::shared_ptr<Load>& load, const std::string& message);
  // A request's own time-out: it fails the load that started the request.
  std::function<void()> loadTimeOut(const std::shared_ptr<Load>& load);
  void endLoad(std::shared_ptr<Load> load, bool completed);
  void adopt(const std::shared_ptr<Load>& load, const std::shared_ptr<Built>& built);
  void refreshGroupList();
  void queryOnlineStatusWithUserList(const std::vector<int64_t>& ids);
  void listenCollectionNotify();
  void stopCollectionNotify();
  // Tells the screen and cancels the load in progress.
  void report(const Error& error);
  Error webError(const std::string& message) const;
  Error noInternetError() const;
  std::string text(const std::string& key) const;
  std::string messageOf(const bridge::tagRespondInfoObj* rep) const;
  bool online() const;

  std::shared_ptr<const ContactsSeam> seam_;
  platform::reactive::Property<bool> isLoading_{false};
  platform::reactive::Property<bool> creatingGroup_{false};
  platform::reactive::Property<bool> refreshingGroups_{false};
  std::shared_ptr<platform::reactive::Subject<Unit>> structChange_;
  std::shared_ptr<platform::reactive::Subject<double>> progress_;
  GroupViewModel::Ptr collection_;
  GroupListViewModel::Ptr groupList_;
  DeptNodeViewModel::Ptr rootDept_;
  OnlineUserList allUsers_;
  std::shared_ptr<const OnlineUserMap> userMap_;
  bridge::tagDeptListObj deptList_;
  bridge::tagGroupListObj groupReply_;
  std::shared_ptr<Load> load_;
  // {user ID, true add / false remove} seen while a load runs.
  std::vector<std::pair<int64_t, bool>> collectionChanges_;
  std::vector<uint64_t> collectionObservers_;
  std::function<void()> stopPresence_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace contacts
