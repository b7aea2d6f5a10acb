/*
 * Connects the app's presence and invitation calls to the engine's IUserOnline. Requests read the
 * engine pointer, narrow the app's 64-bit ids to 32 bits and turn the engine's bool into a result,
 * with -1 or false when no engine is attached. Callbacks run the other way: the engine calls the
 * notify object, which converts the data and passes it to a weakly held receiver. That receiver is
 * the adaptor itself, whose overrides forward to its own hooks. Detaching clears the pointer and
 * unregisters the notify object, which must happen before the adaptor's members are destroyed.
 */
#include "bridge/useronlineadaptor.h"

#include "bridge/convert.h"
#include "bridge/presenceconvert.h"
#include "onlinemanager/useronlineimp.h"

namespace bridge {
namespace {

// The app's ids as the engine takes them: each cut to 32 bits.
std::vector<uint32_t> EngineIds(const std::vector<int64_t>& userIds) {
  std::vector<int32_t> cut;
  ToEngineIntVector(&userIds, &cut);
  // Going from int32_t to uint32_t wraps modulo 2^32, so the low 32 bits survive: -1 becomes
  // 4294967295 and 4000000000 comes out unchanged.
  return std::vector<uint32_t>(cut.begin(), cut.end());
}

// Engine values are unsigned 32-bit on the platform: widened without sign.
uint64_t Widen(int32_t value) { return static_cast<uint32_t>(value); }

}  // namespace

// ---- callback object

void UserOnlineNotify::setReceiver(std::weak_ptr<UserOnlineDelegate> receiver) {
  std::lock_guard<std::mutex> hold(mutex_);
  receiver_ = std::move(receiver);
}

// The returned shared_ptr keeps the receiver alive for the length of one callback. The mutex is
// released before the caller uses it, so a receiver may call setReceiver from inside a callback
// without deadlock.
std::shared_ptr<UserOnlineDelegate> UserOnlineNotify::Receiver() {
  std::lock_guard<std::mutex> hold(mutex_);
  return receiver_.lock();
}

void UserOnlineNotify::OnUserStatusChanged(const std::vector<uint32_t>& userIds) {
  std::vector<uint64_t> ids;
  ToAppUIntArray(userIds, &ids);
  if (auto receiver = Receiver()) receiver->OnUserStatusChanged(ids);
}

// An error of -1 reaches the receiver as 4294967295, not as a 64-bit value with all bits set.
void UserOnlineNotify::OnRefreshUserStatusFinished(uint32_t requestId, int32_t error) {
  if (auto receiver = Receiver()) receiver->OnRefreshUserStatusFinished(requestId, Widen(error));
}

void UserOnlineNotify::OnInviteIncome(uint32_t inviterId, uint32_t inviteId, const onlinemanager::InviteData& data) {
  InviteDataObj invite;
  ToAppInviteData(data, &invite);
  if (auto receiver = Receiver()) receiver->OnInviteIncome(inviterId, inviteId, invite);
}

void UserOnlineNotify::OnInviteAccepted(uint32_t userId, uint32_t inviteId) {
  if (auto receiver = Receiver()) receiver->OnInviteAccepted(userId, inviteId);
}

void UserOnlineNotify::OnInviteRejected(uint32_t userId, uint32_t inviteId, int32_t reason) {
  if (auto receiver = Receiver()) receiver->OnInviteRejected(userId, inviteId, Widen(reason));
}

void UserOnlineNotify::OnAbandonInvite(uint32_t inviterId, uint32_t inviteId, int32_t reason) {
  if (auto receiver = Receiver()) receiver->OnAbandonInvite(inviterId, inviteId, Widen(reason));
}

// Also the target of the lambda in queryUserStatusWithUserList, so query answers get the same
// conversion and receiver check as the other callbacks.
void UserOnlineNotify::OnQueryUserStatus(const onlinemanager::UserOnlineInfo& info) {
  UserOnlineInfoObj obj;
  ToAppUserOnlineInfo(info, &obj);
  if (auto receiver = Receiver()) receiver->OnQueryUserStatus(obj);
}

// ---- adaptor

std::shared_ptr<UserOnlineAdaptor> UserOnlineAdaptor::initWithUserOnline(onlinemanager::IUserOnline* userOnline) {
  std::shared_ptr<UserOnlineAdaptor> adaptor(new UserOnlineAdaptor(userOnline));
  // Must come before AddNotify, or a callback arriving at once would find no receiver and be lost.
  // The reference is weak because the adaptor owns the notify object; a strong one would keep the
  // adaptor alive forever.
  adaptor->notify_.setReceiver(adaptor);
  if (userOnline != nullptr) userOnline->AddNotify(&adaptor->notify_);
  return adaptor;
}

UserOnlineAdaptor::~UserOnlineAdaptor() { detachEngine(); }

// The exchange hands the engine pointer to one caller only, so RemoveNotify runs at most once even
// if this is called again before the destructor. Requests that start afterwards read null and
// answer -1 or false.
void UserOnlineAdaptor::detachEngine() {
  // Once RemoveNotify returns no engine thread is inside the callback
  // object any more.
  if (onlinemanager::IUserOnline* engine = userOnline_.exchange(nullptr)) engine->RemoveNotify(&notify_);
}

// Replaces the user's whole custom info with the flag's decimal text; anything stored there before
// is lost. The result of sending it is dropped.
void UserOnlineAdaptor::setInMeeting() {
  std::string text;
  PaasStatusUtilAdaptor::makeWithStatus(onlinemanager::PaasStatusUtil::kInMeeting, &text);
  setSelfCustomInfoWithCustomInfo(text);
}

void UserOnlineAdaptor::setOutMeeting() { setSelfCustomInfoWithCustomInfo(""); }

// Answers 1 or 0 as the engine's call returns true or false, and -1 without an engine. The
// statuses themselves arrive through the callback.
int64_t UserOnlineAdaptor::queryUserStatusWithUserList(const std::vector<int64_t>& userIds) {
  onlinemanager::IUserOnline* engine = userOnline_.load();
  if (engine == nullptr) return -1;
  UserOnlineNotify* notify = &notify_;
  return engine->QueryUserStatus(EngineIds(userIds),
                                 [notify](const onlinemanager::UserOnlineInfo& info) { notify->OnQueryUserStatus(info); })
             ? 1
             : 0;
}

int64_t UserOnlineAdaptor::refreshCompanyUserStatusWithRequestId(uint32_t* requestId) {
  onlinemanager::IUserOnline* engine = userOnline_.load();
  if (engine == nullptr) return -1;
  // Callers may pass null when they do not want the id; the engine still gets somewhere to write
  // it.
  uint32_t scratch = 0;
  return engine->RefreshCompanyUserStatus(requestId != nullptr ? requestId : &scratch) ? 1 : 0;
}

int64_t UserOnlineAdaptor::refreshUserStatusWithUserList(const std::vector<int64_t>& userIds, uint32_t* requestId) {
  onlinemanager::IUserOnline* engine = userOnline_.load();
  if (engine == nullptr) return -1;
  uint32_t scratch = 0;
  return engine->RefreshUserStatus(EngineIds(userIds), requestId != nullptr ? requestId : &scratch) ? 1 : 0;
}

int64_t UserOnlineAdaptor::setSelfCustomInfoWithCustomInfo(const std::string& customInfo) {
  onlinemanager::IUserOnline* engine = userOnline_.load();
  if (engine == nullptr) return -1;
  std::string text;
  ToEngineString(&customInfo, &text);
  // The pointer refers to a local string and is valid only during this call. An embedded NUL would
  // end the text early.
  return engine->SetSelfCustomInfo(text.c_str()) ? 1 : 0;
}

// Without an engine the buffer is left unwritten, so its content means nothing after -1.
int64_t UserOnlineAdaptor::getSelfCustomInfoWith(char* buffer, uint32_t bufferSize) {
  onlinemanager::IUserOnline* engine = userOnline_.load();
  if (engine == nullptr) return -1;
  return engine->GetSelfCustomInfo(buffer, bufferSize) ? 1 : 0;
}

int64_t UserOnlineAdaptor::inviteUsersWithUserIds(const std::vector<int64_t>& userIds,
                                                  const InviteDataObj& inviteData) {
  onlinemanager::IUserOnline* engine = userOnline_.load();
  if (engine == nullptr) return -1;
  onlinemanager::InviteData record;
  ToEngineInviteData(&inviteData, &record);
  uint32_t inviteId = 0;
  // A refusal answers -1 here, not 0, because the result is otherwise the invite id. Ids are
  // unsigned 32-bit, so even 4294967295 stays positive in int64_t and cannot be mistaken for -1.
  if (!engine->InviteUsers(EngineIds(userIds), record, &inviteId)) return -1;
  return inviteId;
}

bool UserOnlineAdaptor::acceptInviteWithInviterUserId(uint64_t inviterUserId, uint64_t inviteId, bool isAccept) {
  onlinemanager::IUserOnline* engine = userOnline_.load();
  if (engine == nullptr) return false;
  // Only the low 32 bits of both ids reach the engine: 0x100000005 becomes 5. Accepting and
  // declining share this call, and false can mean either a refusal or no engine.
  return engine->AcceptInvite(static_cast<uint32_t>(inviterUserId), static_cast<uint32_t>(inviteId), isAccept);
}

bool UserOnlineAdaptor::abandonInviteWithInviteId(uint64_t inviteId, const std::vector<int64_t>& userIds) {
  onlinemanager::IUserOnline* engine = userOnline_.load();
  if (engine == nullptr) return false;
  return engine->AbandonInvite(static_cast<uint32_t>(inviteId), EngineIds(userIds));
}

// ---- hooks

void UserOnlineAdaptor::OnUserStatusChanged(const std::vector<uint64_t>& userIds) { userStatusChanged(userIds); }
// The overrides do not switch threads: the hooks run on whichever thread delivered the engine's
// callback.
void UserOnlineAdaptor::OnQueryUserStatus(const UserOnlineInfoObj& info) { queryUserStatus(info); }
void UserOnlineAdaptor::OnRefreshUserStatusFinished(uint64_t requestId, uint64_t errCode) {
  refreshUserStatusFinished(requestId, errCode);
}
void UserOnlineAdaptor::OnInviteIncome(uint64_t inviterUserId, int64_t inviteId, const InviteDataObj& inviteData) {
  inviteIncome(inviterUserId, inviteId, inviteData);
}
void UserOnlineAdaptor::OnInviteAccepted(int64_t userId, int64_t inviteId) { inviteAccepted(userId, inviteId); }
void UserOnlineAdaptor::OnInviteRejected(int64_t userId, int64_t inviteId, uint64_t reason) {
  inviteRejected(userId, inviteId, reason);
}
void UserOnlineAdaptor::OnAbandonInvite(int64_t userId, int64_t inviteId, uint64_t reason) {
  abandonInvite(userId, inviteId, reason);
}

}  // namespace bridge
