/*
 * Signs a demo user in at the platform over one connection and turns the platform's callbacks into
 * events for the program. Start creates the connection, queries its online part, registers as
 * listener and sends the login; the outcome arrives later in OnLoginResult, and JoinMeeting works
 * only once the connection is logged in. Invitations are sent and answered through the online part
 * and come back through the OnInvite callbacks. Both of the program's listeners are guarded by
 * notifyLock_, and Stop clears them before it lets the connection go.
 */
#include "demo/demoplatformuser.h"

#include <cstdio>
#include <cstdlib>

#include "conference/confdatacontainer.h"
#include "framework/componentids.h"
#include "framework/frameunknown.h"
#include "onlinemanager/jsonserialization.h"
#include "onlinemanager/useronlineimp.h"

namespace demo {

namespace {

// The terminal type his login names ({"tt":1}).
constexpr int32_t kDemoTerminalType = 1;
// A refusal of one invitation.
constexpr uint32_t kDemoRejectOneMode = 17;

uint32_t DemoUserIdOf(const char* text) {
  if (text == nullptr) return 0;
  char* end = nullptr;
  const unsigned long long id = std::strtoull(text, &end, 10);
  // Zero means no usable id: empty text, trailing characters as in "12a" and numbers above
  // UINT32_MAX all give it, while "42" gives 42.
  return (end == text || *end != '\0' || id > UINT32_MAX) ? 0 : static_cast<uint32_t>(id);
}

}  // namespace

DemoPlatformUser::DemoPlatformUser(IComponentFactory* factory) : factory_(factory) {}

// The engine must exist before this constructor runs, since its factory is fetched here.
DemoPlatformUser::DemoPlatformUser() : factory_(CConfDataContainer::GetInstance()->GetComponentFactory()) {}

std::string DemoPlatformUser::CurrentMeetingGroupId() {
  return GroupIdOf(CConfDataContainer::GetInstance()->GetCurrentRoomInfo().platform.addr.Guid);
}

DemoPlatformUser::~DemoPlatformUser() { Stop(); }

// Lower-case hex with leading zeros kept, so a Data1 of 0x1a prints as 0000001a. The text is 36
// characters long and fits the buffer with its terminator.
std::string DemoPlatformUser::GroupIdOf(const GUID& g) {
  char text[40];
  std::snprintf(text, sizeof(text), "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

bool DemoPlatformUser::Start(const Options& options, Notify notify) {
  // This also drops the invitation listener, so SetInvitationListener has to be called after
  // Start, not before.
  Stop();
  if (factory_ == nullptr || options.platformAddr.empty() || options.userId.empty()) return false;
  void* out = nullptr;
  if (FAILED(factory_->CreateComponent(CLSID_KvpConnection, nerova::IID_IKvpConnection, nullptr, &out)) ||
      out == nullptr)
    return false;
  connection_ = static_cast<nerova::IKvpConnection*>(out);
  void* online = nullptr;
  if (FAILED(connection_->QueryBusiness(nerova::IID_IKvpOnline, &online)) || online == nullptr) {
    Stop();
    return false;
  }
  online_ = static_cast<nerova::IKvpOnline*>(online);
  // Both listeners and the callback are in place before Login is sent, so an early answer is not
  // lost.
  online_->AddListener(this);
  {
    std::lock_guard<std::mutex> lock(notifyLock_);
    notify_ = std::move(notify);
  }
  connection_->AddListener(this);
  const std::string device = "demo-" + options.userId;
  // Success here means only that the login was sent; whether it was accepted is told through Tell.
  if (FAILED(connection_->Login(options.platformAddr.c_str(), nullptr, options.appId.c_str(), options.token.c_str(),
                                device.c_str(), "1", options.userId.c_str(), "iOS", "{\"tt\":1}", false, true))) {
    Stop();
    return false;
  }
  return true;
}

// Returns whether the request went out. The result follows in OnJoinGroupResult as kJoined or
// kJoinFailed.
bool DemoPlatformUser::JoinMeeting(const std::string& groupId) {
  return connection_ != nullptr && connection_->GetStatus() == nerova::kKvpStatusLoggedIn &&
         connection_->JoinGroup(groupId.c_str()) == 0;
}

bool DemoPlatformUser::SetInMeeting() {
  if (online_ == nullptr) return false;
  std::string state;
  onlinemanager::PaasStatusUtil::MakeWithStatus(onlinemanager::PaasStatusUtil::kInMeeting, &state);
  return SUCCEEDED(online_->SetCustomState(state.c_str()));
}

void DemoPlatformUser::Stop() {
  {
    // Cleared first and under the lock: a callback already running is waited for, and later ones
    // find nothing to call.
    std::lock_guard<std::mutex> lock(notifyLock_);
    notify_ = nullptr;
    invitationNotify_ = nullptr;
  }
  // The online part was queried from the connection, so it is let go while the connection still
  // exists.
  if (online_ != nullptr) online_->RemoveListener(this);
  online_ = nullptr;
  if (connection_ == nullptr) return;
  connection_->RemoveListener(this);
  connection_->Logout();
  // Gives back the reference that CreateComponent handed to Start.
  connection_->Release();
  connection_ = nullptr;
}

void DemoPlatformUser::OnLoginResult(int32_t code, const char*, const char*, const char*) {
  Tell(code == 0 ? Event::kLoggedIn : Event::kLoginFailed);
}

void DemoPlatformUser::OnJoinGroupResult(int32_t code) { Tell(code == 0 ? Event::kJoined : Event::kJoinFailed); }

void DemoPlatformUser::SetInvitationListener(InvitationNotify notify) {
  std::lock_guard<std::mutex> lock(notifyLock_);
  invitationNotify_ = std::move(notify);
}

bool DemoPlatformUser::Invite(uint32_t userId, const DemoInvitation& invitation) {
  // Zero is what DemoUserIdOf returns for an unreadable id, so it is not invited.
  if (online_ == nullptr || userId == 0) return false;
  onlinemanager::InviteData data;
  data.inviteCode = invitation.roomCode;
  data.roomCompanyId = 1;
  data.inviter.userId = invitation.inviterId;
  data.inviter.userName = invitation.inviterName;
  onlinemanager::JsonSerialization envelope;
  uint32_t seqId = 0;
  // The room code travels twice, as the call's own argument and inside the envelope;
  // OnInviteIncome on the other side takes it from the envelope.
  return SUCCEEDED(online_->Invite({std::to_string(userId)}, {}, std::to_string(invitation.roomCode).c_str(),
                                   envelope.InviteUser(data).c_str(), &seqId));
}

bool DemoPlatformUser::Answer(const DemoInvitation& invitation, bool accept) {
  if (online_ == nullptr) return false;
  onlinemanager::JsonSerialization envelope;
  const std::string inviter = std::to_string(invitation.inviterId);
  // True says that the answer was sent. The inviter's id and the invite id must be those
  // OnInviteIncome delivered.
  return SUCCEEDED(accept ? online_->AcceptInvite(inviter.c_str(), invitation.inviteId,
                                                  envelope.AcceptInvite(kDemoTerminalType).c_str())
                          : online_->RejectInvite(inviter.c_str(), invitation.inviteId,
                                                  envelope.RejectInvite(kDemoTerminalType, kDemoRejectOneMode).c_str()));
}

void DemoPlatformUser::OnInviteIncome(const char* inviterUserId, uint32_t inviteId, const char*,
                                      const char* extendInfo) {
  onlinemanager::InviteData data;
  // A null payload is parsed as empty text.
  onlinemanager::JsonSerialization().ParseInviteUser(extendInfo ? extendInfo : "", data);
  DemoInvitation invitation;
  invitation.inviterId = DemoUserIdOf(inviterUserId);
  invitation.inviteId = inviteId;
  invitation.roomCode = data.inviteCode;
  invitation.inviterName = data.inviter.userName;
  TellInvitation(InvitationEvent::kIncome, invitation);
}

void DemoPlatformUser::OnInviteAccepted(const char* userId, uint32_t seqId, const char*) {
  // The invitation record is reused for an answer: it holds the id of the user who answered and
  // the sequence number, with no room code and no name.
  TellInvitation(InvitationEvent::kAccepted, {DemoUserIdOf(userId), seqId, 0, {}});
}

void DemoPlatformUser::OnInviteRejected(const char* userId, uint32_t seqId, int32_t, const char*) {
  TellInvitation(InvitationEvent::kRejected, {DemoUserIdOf(userId), seqId, 0, {}});
}

void DemoPlatformUser::OnInviteCanceled(const char* inviterUserId, uint32_t inviteId, int32_t) {
  // Carries the inviter's id and the invite id, by which a listener can find the invitation it was
  // told of earlier.
  TellInvitation(InvitationEvent::kCanceled, {DemoUserIdOf(inviterUserId), inviteId, 0, {}});
}

void DemoPlatformUser::TellInvitation(InvitationEvent event, const DemoInvitation& invitation) {
  // The listener runs with the lock held, and this mutex is not recursive: calling Stop, Start or
  // SetInvitationListener from inside it would deadlock.
  std::lock_guard<std::mutex> lock(notifyLock_);
  if (invitationNotify_) invitationNotify_(event, invitation);
}

void DemoPlatformUser::Tell(Event event) {
  // The same lock guards this callback, so it too must hand work such as Stop to a later moment or
  // another thread.
  std::lock_guard<std::mutex> lock(notifyLock_);
  if (notify_) notify_(event);
}

}  // namespace demo
