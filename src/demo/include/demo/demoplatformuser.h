#pragma once
// A participant of the demo meeting at the demo's service platform: it logs
// in as a platform user through a connection of its own, joins the
// meeting's group when told to and then says through its custom status that
// it is in a meeting. The platform tells the other logged-in users about
// each step (member and terminal events), as it would about a real user.
//
// Events come on the connection's thread; the owner moves them to its own.
// Start, JoinMeeting and Stop are called on the owner's thread.
//
// He invites and answers invitations as the app's presence does: the
// invitation envelope as the message, its code as the group.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "demo/democalls.h"
#include "onlinemanager/kvpconnection.h"

struct IComponentFactory;

namespace demo {

class DemoPlatformUser final : public nerova::IKvpConnectionListener, public nerova::IKvpOnlineListener {
 public:
  enum class Event { kLoggedIn, kLoginFailed, kJoined, kJoinFailed };
  using Notify = std::function<void(Event)>;
  // An invitation to him (kIncome, withdrawn: kCanceled) or an answer to
  // his (kAccepted, kRejected: inviterId is the invitee then).
  enum class InvitationEvent { kIncome, kAccepted, kRejected, kCanceled };
  using InvitationNotify = std::function<void(InvitationEvent, const DemoInvitation&)>;

  struct Options {
    std::string platformAddr;  // the platform's address link
    std::string userId;        // decimal text
    std::string appId;
    std::string token;
  };

  explicit DemoPlatformUser(IComponentFactory* factory);
  // On the process's engine, as the client's own demo does.
  DemoPlatformUser();
  ~DemoPlatformUser() override;
  DemoPlatformUser(const DemoPlatformUser&) = delete;
  DemoPlatformUser& operator=(const DemoPlatformUser&) = delete;

  // Starts the login; its result comes as kLoggedIn or kLoginFailed.
  bool Start(const Options& options, Notify notify);
  // Joins the group (logged in only); the result comes as kJoined or
  // kJoinFailed.
  bool JoinMeeting(const std::string& groupId);
  // Says through the custom status that the user is in a meeting.
  bool SetInMeeting();
  // Logs out and lets the connection go; no event comes after it.
  void Stop();

  // Told (on the connection's thread) each invitation event; an empty
  // function removes the listener.
  void SetInvitationListener(InvitationNotify notify);
  // Invites the user into invitation.roomCode as invitation.inviterName;
  // false when nothing was sent.
  bool Invite(uint32_t userId, const DemoInvitation& invitation);
  // Accepts or refuses an invitation he received.
  bool Answer(const DemoInvitation& invitation, bool accept);

  // The platform's group id of a meeting: its GUID in lower-case hex
  // without braces.
  static std::string GroupIdOf(const GUID& meeting);
  // The group id of the meeting the process's client is in.
  static std::string CurrentMeetingGroupId();

  // nerova::IKvpConnectionListener (connection thread)
  void OnLoginResult(int32_t code, const char* conflictClientGuid, const char* conflictCustomState,
                     const char* conflictExtendInfo) override;
  void OnJoinGroupResult(int32_t code) override;
  void OnLeaveGroupResult(int32_t) override {}
  void OnLogouted(int32_t) override {}
  // A demo user whose connection drops does not come back.
  int32_t OnReconnectStart() override { return nerova::kKvpReconnectGiveUp; }
  void OnReconnectSucess() override {}
  void OnReconnectFailed(int32_t, const char*) override {}
  void OnGroupUserJoined(const char*) override {}
  void OnGroupUserLeaved(const char*) override {}
  void OnGroupMediaList(const std::vector<std::string>&, const std::vector<nerova::KvpMediaItem>&, bool) override {}

  // nerova::IKvpOnlineListener (connection thread)
  void OnRefreshOnlineResult(uint16_t, uint32_t, const std::vector<nerova::KvpUserOnline>&, int32_t,
                             int32_t) override {}
  void OnInviteIncome(const char* inviterUserId, uint32_t inviteId, const char* groupId,
                      const char* extendInfo) override;
  void OnInviteAccepted(const char* userId, uint32_t seqId, const char* extendInfo) override;
  void OnInviteRejected(const char* userId, uint32_t seqId, int32_t reason, const char* extendInfo) override;
  void OnInviteCanceled(const char* inviterUserId, uint32_t inviteId, int32_t reason) override;
  void OnUserTerminalStateChanged(const char*, const nerova::KvpTerminalState&) override {}

 private:
  void Tell(Event event);
  void TellInvitation(InvitationEvent event, const DemoInvitation& invitation);

  IComponentFactory* factory_;
  nerova::IKvpConnection* connection_ = nullptr;
  nerova::IKvpOnline* online_ = nullptr;
  std::mutex notifyLock_;
  Notify notify_;
  InvitationNotify invitationNotify_;
};

}  // namespace demo
