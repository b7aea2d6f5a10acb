#include "demo/demoplatformuser.h"

#include <cstdio>

#include "conference/confdatacontainer.h"
#include "framework/componentids.h"
#include "framework/frameunknown.h"
#include "onlinemanager/useronlineimp.h"

namespace demo {

DemoPlatformUser::DemoPlatformUser(IComponentFactory* factory) : factory_(factory) {}

DemoPlatformUser::DemoPlatformUser() : factory_(CConfDataContainer::GetInstance()->GetComponentFactory()) {}

std::string DemoPlatformUser::CurrentMeetingGroupId() {
  return GroupIdOf(CConfDataContainer::GetInstance()->GetCurrentRoomInfo().platform.addr.Guid);
}

DemoPlatformUser::~DemoPlatformUser() { Stop(); }

std::string DemoPlatformUser::GroupIdOf(const GUID& g) {
  char text[40];
  std::snprintf(text, sizeof(text), "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

bool DemoPlatformUser::Start(const Options& options, Notify notify) {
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
  {
    std::lock_guard<std::mutex> lock(notifyLock_);
    notify_ = std::move(notify);
  }
  connection_->AddListener(this);
  const std::string device = "demo-" + options.userId;
  if (FAILED(connection_->Login(options.platformAddr.c_str(), nullptr, options.appId.c_str(), options.token.c_str(),
                                device.c_str(), "1", options.userId.c_str(), "iOS", "{\"tt\":1}", false, true))) {
    Stop();
    return false;
  }
  return true;
}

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
    std::lock_guard<std::mutex> lock(notifyLock_);
    notify_ = nullptr;
  }
  online_ = nullptr;
  if (connection_ == nullptr) return;
  connection_->RemoveListener(this);
  connection_->Logout();
  connection_->Release();
  connection_ = nullptr;
}

void DemoPlatformUser::OnLoginResult(int32_t code, const char*, const char*, const char*) {
  Tell(code == 0 ? Event::kLoggedIn : Event::kLoginFailed);
}

void DemoPlatformUser::OnJoinGroupResult(int32_t code) { Tell(code == 0 ? Event::kJoined : Event::kJoinFailed); }

void DemoPlatformUser::Tell(Event event) {
  std::lock_guard<std::mutex> lock(notifyLock_);
  if (notify_) notify_(event);
}

}  // namespace demo
