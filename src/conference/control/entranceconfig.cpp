// The entrance configuration request: session to the entrance server,
// command 1000, reply 1100 to the app.
#include "conference/entranceconfig.h"

#include "conference/confdataaccess.h"
#include "conference/conflog.h"
#include "conference/confmsgwriter.h"
#include "conference/frontrecords.h"
#include "action_internal.h"
#include "sessionmanager/sessionmanager.h"

namespace {
constexpr uint16_t kSessionType = 0;
// The app receives these through OnEntranceConfigFailed: 4098 when no session could be made, 4099
// when the session closed, and -1 when the reply lacks one of its two strings.
constexpr int32_t kFailedCreate = 4098;
constexpr int32_t kFailedClosed = 4099;
constexpr int32_t kFailedReply = -1;
}  // namespace

IConfDataAccess* EntranceConfig::Container() {
  return container_ != nullptr ? container_ : ConfDataAccessInstance();
}

void EntranceConfig::SetEntranceRoute(uint16_t sessionId) {
  if (SessionMsgHandler* handler = Container()->GetSessionMsgHandler()) handler->SetEntranceSessionID(sessionId);
}

void EntranceConfig::CloseKeptSession() {
  // Zero stands for no session. The id is left in place after the close, so Excute and Done
  // overwrite it themselves.
  if (sessionId_ == 0) return;
  if (ISessionManager2* sessions = Container()->GetSessionManager()) sessions->CloseSession(sessionId_);
}

int EntranceConfig::StartRequest(IEntranceConfigNotify* notify) {
  // Stored before Excute, which can report a failure to it before this call returns.
  notify_ = notify;
  return Excute();
}

int EntranceConfig::Excute() {
  IConfDataAccess* c = Container();
  // Asked afresh: the container's release replaces its routes, while this
  // object lives on.
  route_ = c->GetSessionDispatcher(kEntranceRouteKey);
  if (route_ != nullptr) route_->SetSink(this);
  SessionMsgHandler* handler = c->GetSessionMsgHandler();
  ISessionManager2* sessions = c->GetSessionManager();
  uint16_t sessionId = 0;
  if (handler != nullptr && sessions != nullptr) {
    WBASE_NOTIFY notify{};
    handler->GetNotify(&notify);
    // The earlier session is closed before the new one is made, while sessionId_ still holds its
    // id; that id is overwritten below.
    CloseKeptSession();

    LoginParam login;
    ClientConfig config;
    confaction::ReadLoginSessionParams(c, &login, &config);
    sessionId = sessions->CreateSession(login.LoginAddrLink.c_str(), kSessionType, config.EntranceSrvAppID, &notify);
  } else {
    // Not started: no session can be made. An earlier session is still
    // closed, so that only the latest request can leave one open.
    CloseKeptSession();
  }
  sessionId_ = sessionId;
  CONF_LOG(1, "EntranceConfig::DoRequestEntranceConfig session:%d.\n", static_cast<int>(sessionId));
  // The message handler and the route both have to learn the new id. When creation failed the id
  // is 0, which clears the entrance route instead.
  SetEntranceRoute(sessionId);
  if (route_ != nullptr) route_->SetSessionID(sessionId);
  if (sessionId != 0) return 1;
  // The failure path is called directly, so the app hears 4098 before the caller sees the return
  // value 0.
  OnSessionCreateFailed(0);
  return 0;
}

int EntranceConfig::Done() {
  // The entrance route is cleared before the session is closed. The sink and the app's notify go
  // last, after which a late reply finds no one to tell.
  SetEntranceRoute(0);
  CloseKeptSession();
  sessionId_ = 0;
  route_ = Container()->GetSessionDispatcher(kEntranceRouteKey);
  if (route_ != nullptr) route_->SetSink(nullptr);
  notify_ = nullptr;
  return 1;
}

void EntranceConfig::OnSessionCreated(uint16_t sessionId) {
  CONF_LOG(1, "EntranceConfig::OnSessionCreated session:%d, m_SessionID:%d.\n", static_cast<int>(sessionId),
           static_cast<int>(sessionId_));
  IConfDataAccess* c = Container();
  IConfMsgWriter* writer = c->GetConfMsgWriter();
  // The writer is pointed at this session before the request is written, as the write call itself
  // names no session.
  writer->SetSessionID(sessionId);
  ClientConfig config;
  // Without a configuration object the request still goes out, with the values a fresh
  // ClientConfig holds.
  if (c->GetConfConfig() != nullptr) c->GetConfConfig()->ReadClientConfig(&config);
  ClientIdentityInfo identity;
  identity.terminalType = static_cast<int32_t>(config.TerminalType);
  identity.clientVersion = config.Version;
  identity.deviceId = config.DeviceID;
  writer->WriteEntranceConfigReq(identity);
}

void EntranceConfig::OnSessionCreateFailed(uint16_t sessionId) {
  CONF_LOG(3, "EntranceConfig::OnSessionCreateFailed session:%d, m_SessionID:%d.\n", static_cast<int>(sessionId),
           static_cast<int>(sessionId_));
  if (notify_ != nullptr) notify_->OnEntranceConfigFailed(kFailedCreate);
  SetEntranceRoute(0);
}

void EntranceConfig::OnSessionClosed(uint16_t /*sessionId*/) {
  CONF_LOG(3, "EntranceConfig::OnSessionClosed.\n");
  CloseKeptSession();
  if (notify_ != nullptr) notify_->OnEntranceConfigFailed(kFailedClosed);
  SetEntranceRoute(0);
}

void EntranceConfig::OnEntranceConfigRep(const char* platformType, const char* configCenterAddr,
                                         const EntranceConfigInfo& info) {
  // Done clears notify_, so a reply that arrives after it is dropped here.
  if (notify_ == nullptr) return;
  // Both strings must be present: if either is null the app gets -1 and the info is not passed on.
  if (platformType == nullptr || configCenterAddr == nullptr) {
    notify_->OnEntranceConfigFailed(kFailedReply);
    return;
  }
  CONF_LOG(1, "EntranceConfig::OnEntranceConfigRep,szPlatformType=%s, szConfigCenterAddr=%s\n", platformType,
           configCenterAddr);
  notify_->OnEntranceConfigRep(platformType, configCenterAddr, info);
}
