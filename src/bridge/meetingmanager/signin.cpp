// Sign-in and the room list, on the public service by web request and on a
// private server through the front-server login.
#include <algorithm>

#include "bridge/convert.h"
#include "bridge/meetingfrontmanager.h"
#include "bridge/webconvert.h"
#include "platform/mainloop.h"
#include "platform/namedtimers.h"

namespace bridge {

void MeetingFrontManager::initLoginAction() {
  std::shared_ptr<LoginExStateAdaptor> action = loginServerAction();
  std::weak_ptr<LoginExStateDelegate> self = std::static_pointer_cast<LoginExStateDelegate>(shared_from_this());
  if (action) {
    action->cancelLogin();
    action->setUICallback(self);
    return;
  }
  action = std::make_shared<LoginExStateAdaptor>(self);
  std::lock_guard<std::recursive_mutex> g(mu_);
  loginServerAction_ = std::move(action);
}

std::shared_ptr<LoginExStateAdaptor> MeetingFrontManager::loginServerAction() const {
  std::lock_guard<std::recursive_mutex> g(mu_);
  return loginServerAction_;
}

void MeetingFrontManager::startUpRoom() {
  if (auto action = loginServerAction()) action->startupRoom();
}

std::vector<TagRoomInfoObj> MeetingFrontManager::privateRoomList() const {
  std::lock_guard<std::recursive_mutex> g(mu_);
  return privateRoomList_;
}

bool MeetingFrontManager::isQueryMeetingRoom() const {
  std::lock_guard<std::recursive_mutex> g(mu_);
  return static_cast<bool>(privateQueryMeetingRoomBlock_);
}

int64_t MeetingFrontManager::accessUser(const std::string& user, const std::string& password, AccessBlock block) {
  auto services = WebClientServices();
  {
    std::lock_guard<std::recursive_mutex> g(mu_);
    isPrivateLoginSuccess_ = false;
  }
  if (!services->bPublicLogin()) {
    if (auto action = loginServerAction()) action->cancelLogin();
    initLoginAction();
    if (auto action = loginServerAction()) action->loginServer();
    double wait = 0;
    uint64_t attempt = 0;
    {
      std::lock_guard<std::recursive_mutex> g(mu_);
      privateAccessUserBlock_ = block;
      wait = mgrTimeOut_;
      attempt = ++privateSignInAttempt_;
    }
    std::weak_ptr<MeetingFrontManager> weak = weak_from_this();
    platform::MainLoop::Main().PostDelayed(DelayMs(wait), [weak, attempt] {
      if (auto manager = weak.lock()) manager->PrivateSignInTimedOut(attempt);
    });
    if (services->KVPAccessStr().empty()) return 0;
  }
  meetingmanager::RequestContent content;
  std::string engineUser;
  std::string enginePassword;
  ToEngineString(&user, &engineUser);
  ToEngineString(&password, &enginePassword);
  meetingmanager::FormatAccessUserBody(content, services->openByLinkMD5() ? "password_encrypt" : "password",
                                       engineUser, enginePassword);
  unsigned int id = pMeetingMgr_->AccessUser(content, BindAccess());
  return RegisterAccess(id, std::move(block));
}

void MeetingFrontManager::PrivateSignInTimedOut(uint64_t attempt) {
  std::unique_lock<std::recursive_mutex> g(mu_);
  // A later sign-in has its own time-out: this one must not end it early.
  if (attempt != privateSignInAttempt_) return;
  if (!privateAccessUserBlock_ || !timeOutBlock_) return;
  privateAccessUserBlock_ = nullptr;
  TimeOutBlock handler = timeOutBlock_;
  g.unlock();
  handler();
}

void MeetingFrontManager::OnActionResult(int32_t result) {
  // The block is taken and the failed login cancelled before the block
  // runs, so a sign-in the block starts again is neither cancelled nor
  // robbed of its own block afterwards.
  AccessBlock block;
  {
    std::lock_guard<std::recursive_mutex> g(mu_);
    block = std::move(privateAccessUserBlock_);
    privateAccessUserBlock_ = nullptr;
    if (result == 0) isPrivateLoginSuccess_ = true;
  }
  if (result != 0) {
    if (result == 6145 || result == 6146) {
      if (auto action = loginServerAction()) action->cancelLogin();
    }
    if (block) block(1, false, result);
  } else if (block) {
    block(1, true, 0);
  }
}

int64_t MeetingFrontManager::queryAllMeetingRoomWithCount(int32_t count, RequestBlock<tagRoomListObj> block) {
  auto services = WebClientServices();
  if (services->isLogOut()) return -1;
  if (!PassGates(false, block)) return 0;
  if (services->bPublicLogin()) {
    meetingmanager::RequestContent content;
    meetingmanager::FormatQueryMeetingRoomPageBody(content, "", 0, count);
    unsigned int id = pMeetingMgr_->QueryAllMeetingRoom(content, BindReply(&ToTagRoomListObj));
    return Register(id, std::move(block));
  }
  std::unique_lock<std::recursive_mutex> g(mu_);
  privateRoomList_.clear();
  privateQueryMeetingRoomBlock_ = nullptr;
  if (isPrivateLoginSuccess_) {
    privateQueryMeetingRoomBlock_ = block;
    std::shared_ptr<LoginExStateAdaptor> action = loginServerAction_;
    g.unlock();
    if (action) action->queryRoomList();
    std::weak_ptr<MeetingFrontManager> weak = weak_from_this();
    platform::NamedTimers::Shared().Schedule(kRoomListTimerName, kPrivateRoomListWait, platform::MainLoop::Main(),
                                             false, platform::TimerActionOption::kReplacePrevious, [weak] {
                                               if (auto manager = weak.lock()) manager->OnLoadRoomFailed(0);
                                             });
  } else if (cachedRoomList_ && !cachedRoomList_->roomList.empty() && block) {
    // A copy: the block may log out or ask again, which replaces the cache.
    tagRoomListObj cached = *cachedRoomList_;
    g.unlock();
    block(0, &cached);
  } else if (block) {
    // Not signed in to the front server and nothing cached: the list fails
    // at once (on a later turn, as replies come), instead of leaving its
    // caller waiting for an answer no request will bring.
    g.unlock();
    platform::MainLoop::Main().Post([block] {
      tagRoomListObj empty;
      block(-1, &empty);
    });
  }
  return 0;
}

void MeetingFrontManager::OnLoadRoomList(std::vector<RoomInfoObj> rooms) {
  std::lock_guard<std::recursive_mutex> g(mu_);
  if (!privateQueryMeetingRoomBlock_) return;
  tagRoomListObj list;
  list.rep.nCode = 1;
  for (const RoomInfoObj& room : rooms) {
    TagRoomInfoObj entry;
    entry.roomId = static_cast<int64_t>(room.dwRoomID);
    entry.roomName = room.strRoomName;
    entry.maxUserCount = static_cast<int64_t>(room.dwMaxUserCount);
    entry.curUserCount = static_cast<int64_t>(room.dwCurUserCount);
    entry.nodeID = room.strRoomNodeID;
    // One entry per room: a room the server lists again (its user count
    // changed) replaces the earlier entry.
    auto same = std::find_if(privateRoomList_.begin(), privateRoomList_.end(),
                             [&](const TagRoomInfoObj& r) { return r.roomId == entry.roomId; });
    if (same != privateRoomList_.end()) {
      *same = std::move(entry);
    } else {
      privateRoomList_.push_back(std::move(entry));
    }
  }
  list.roomList = privateRoomList_;
  list.totalCount = static_cast<int64_t>(privateRoomList_.size());
  cachedRoomList_ = list;
  // A copy: the block may start another room-list request.
  RequestBlock<tagRoomListObj> block = privateQueryMeetingRoomBlock_;
  // Cancelled first: a request the block starts arms a timer of its own.
  platform::NamedTimers::Shared().Cancel(kRoomListTimerName);
  block(0, &list);
}

void MeetingFrontManager::OnLoadRoomFailed(int32_t) {
  std::lock_guard<std::recursive_mutex> g(mu_);
  if (!privateQueryMeetingRoomBlock_) return;
  RequestBlock<tagRoomListObj> block = std::move(privateQueryMeetingRoomBlock_);
  privateQueryMeetingRoomBlock_ = nullptr;
  platform::NamedTimers::Shared().Cancel(kRoomListTimerName);
  if (cachedRoomList_ && !cachedRoomList_->roomList.empty()) {
    tagRoomListObj cached = *cachedRoomList_;
    block(0, &cached);
  } else {
    tagRoomListObj empty;
    block(-1, &empty);
  }
}

bool MeetingFrontManager::OnNotNeedUpdate() {
  if (auto action = loginServerAction()) action->loginServer();
  return true;
}

bool MeetingFrontManager::OnNeedUpdate(bool, std::string, std::vector<std::string>) { return true; }

}  // namespace bridge
