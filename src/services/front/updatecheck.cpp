// The update check: over HTTP to the update service the configuration
// centre named, when the server-address query produced sub-server records,
// else over TCP to the login server through the core. Both roads end in one
// update-information dictionary; every failure is the no-update result.
#include <cstdint>
#include <memory>
#include <string>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "analytics/agent.h"
#include "bridge/confdatacontaineradaptor.h"
#include "configstate.h"
#include "diaglog/logmanager.h"
#include "platform/mainloop.h"
#include "services/shellstandins.h"
#include "services/updatecheck.h"

namespace services {
namespace {

constexpr char kPublicUpdateKey[] = "ANALYSIS_CHECK_UPDATE";
constexpr char kPrivateUpdateKey[] = "PRIVATE_CONFIG_CHECKUPDATE";
constexpr int32_t kAccountUser = 1;

using SubscriberPtr = platform::reactive::SubscriberPtr<MeetingFrontService::UpdateInformation>;

// Every path that ends without an update passes through here. The value has to go out before the
// completion, because a completed subscriber accepts nothing more.
void SendNoUpdate(const SubscriberPtr& s) {
  s->SendNext(frontconfig::NoUpdateInformation());
  s->SendCompleted();
}

}  // namespace

// Each member becomes one string entry, whatever its JSON type:
// {"flag":1,"force":true,"note":null} gives "1", "1" and "". A repeated name keeps its last value,
// and a reply that is not an object gives an empty dictionary.
MeetingFrontService::UpdateInformation UpdateInformationFromReply(const rapidjson::Value& reply) {
  MeetingFrontService::UpdateInformation out;
  if (!reply.IsObject()) return out;
  for (auto it = reply.MemberBegin(); it != reply.MemberEnd(); ++it) {
    const rapidjson::Value& v = it->value;
    std::string text;
    if (v.IsString()) {
      // Copying by length keeps a string whole even if it contains a NUL character.
      text.assign(v.GetString(), v.GetStringLength());
    } else if (v.IsBool()) {
      text = v.GetBool() ? "1" : "0";
    } else if (v.IsInt64()) {
      // Whole numbers up to 9223372036854775807 are taken here, so the unsigned branch below sees
      // only larger ones.
      text = std::to_string(v.GetInt64());
    } else if (v.IsUint64()) {
      text = std::to_string(v.GetUint64());
    } else if (v.IsNull()) {
      text = "";
    } else {
      // What remains is fractions, arrays and nested objects, which are kept as their JSON text:
      // [1,2] becomes "[1,2]".
      rapidjson::StringBuffer buffer;
      rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
      v.Accept(writer);
      text.assign(buffer.GetString(), buffer.GetSize());
    }
    out[std::string(it->name.GetString(), it->name.GetStringLength())] = std::move(text);
  }
  return out;
}

// The receiver is made once and holds the service weakly, so it does not keep the service alive.
// An adaptor left by an earlier check is stopped before its callback is set again, which lets the
// caller start it afresh.
void MeetingFrontService::initUpdateAction() {
  ConfigState& state = configState();
  if (!state.updateReceiver) state.updateReceiver = std::make_shared<ClientUpdateReceiver>(weak_from_this());
  if (state.adaptor_ClientUpdate) {
    state.adaptor_ClientUpdate->stop();
    state.adaptor_ClientUpdate->setUICallback(state.updateReceiver);
  } else {
    state.adaptor_ClientUpdate = std::make_shared<bridge::ClientUpdateAdaptor>(state.updateReceiver);
  }
}

namespace {

void CheckUpdateHTTP(const std::weak_ptr<MeetingFrontService>& weak, const frontconfig::ConfigInputs& in,
                     const SubscriberPtr& s) {
  int64_t company = 0;
  if (!in.privateServer) {
    // Account logins take the company from the user record; other login types use the room's
    // company id. A private server needs neither, and company stays 0 for it.
    if (in.login.nUserLoginType == kAccountUser) {
      const frontconfig::UserInfoAnswer answer = frontconfig::WaitForUserInfo(weak);
      if (answer.outcome != frontconfig::UserInfoOutcome::kRecord) {
        KV_APP_LOG_INFO("update check: no user information");
        SendNoUpdate(s);
        return;
      }
      company = answer.companyId;
    } else {
      company = static_cast<int64_t>(in.roomCompanyId);
    }
    if (company == 0) {
      KV_APP_LOG_INFO("update check: no company id");
      SendNoUpdate(s);
      return;
    }
  }
  // Reached with 0 for a private server, so the stored id is then overwritten with 0 as well.
  frontconfig::SetLastCompanyId(weak, company);

  std::string url;
  if (in.privateServer) {
    // Without a configuration centre there is no private update service.
    if (in.centers.empty()) {
      SendNoUpdate(s);
      return;
    }
    // Only the first centre is used; the configured private path is appended to its address.
    url = in.centers.front() + frontconfig::FrontUrl(kPrivateUpdateKey);
  } else {
    url = frontconfig::FrontUrl(kPublicUpdateKey);
  }
  const std::shared_ptr<analytics::AnalyticsAgent> agent = frontconfig::Agent();
  std::unique_ptr<rapidjson::Document> reply;
  // Getting the user information may have taken a while, so the subscriber is checked again just
  // before the request. If it has stopped, reply stays null and the last line ends the stream.
  if (agent != nullptr && !s->Stopped()) {
    reply = agent->UpdateInformation(url, in.appKey, in.client.strClientVersion, static_cast<uint64_t>(company),
                                     Shell().globalMethods->CurrentLanguage(), in.client.strProductID,
                                     in.privateServer);
  }
  // An empty object still counts as an answer and is sent as an empty dictionary, not as the
  // no-update result.
  if (reply && reply->IsObject()) {
    s->SendNext(UpdateInformationFromReply(*reply));
    s->SendCompleted();
    return;
  }
  SendNoUpdate(s);
}

// On the main loop: the core's update check and its callbacks live there.
void CheckUpdateTCP(const std::weak_ptr<MeetingFrontService>& weak, const SubscriberPtr& s) {
  auto self = weak.lock();
  if (!self || s->Stopped()) return;
  bridge::ConfDataContainerAdaptor* box = bridge::ConfDataContainerAdaptor::getInstance();
  bridge::NetworkParamObj network;
  bridge::LoginParamObj login;
  box->getNetworkParamFromCache(&network);
  box->getLoginParamFromCache(&login);
  // Must come before startUpdate below: it guarantees that adaptor_ClientUpdate, used there
  // without a null check, exists.
  self->initUpdateAction();
  MeetingFrontService::ConfigState& state = self->configState();
  // Each subscription gets its own number, so its cleanup removes its own watcher and leaves the
  // others waiting.
  const uint64_t watchId = state.nextWatch++;
  MeetingFrontService::ConfigState::UpdateWatch watch;
  // The core reports only a force flag and a version, so the remaining keys get fixed values. A
  // forced update gives optionalUpdate "0", an optional one "1".
  watch.need = [s](bool force, const std::string& version) {
    s->SendNext({{"newVersion", version},
                 {"desc", ""},
                 {"flag", "0"},
                 {"optionalUpdate", force ? "0" : "1"},
                 {"hasNewVersion", "1"},
                 {"updateUrl", ""}});
    s->SendCompleted();
  };
  watch.notNeed = [s] { SendNoUpdate(s); };
  watch.fail = [s](int32_t code) {
    KV_APP_LOG_INFO("update check failed: %d", code);
    SendNoUpdate(s);
  };
  // Registered before the check starts, so that an answer given during startUpdate already finds
  // its watcher.
  state.updateWatchers[watchId] = std::move(watch);
  // The cleanup can run on whichever thread ends the subscription, while the watcher table is used
  // on the main loop; stop is therefore posted there when needed. It holds the service weakly and
  // does nothing once the service is gone.
  s->AddCleanup(platform::reactive::Disposable([weak, watchId] {
    auto stop = [weak, watchId] {
      auto service = weak.lock();
      if (!service) return;
      MeetingFrontService::ConfigState& st = service->configState();
      st.updateWatchers.erase(watchId);
      // A check another subscription still waits for keeps running.
      if (st.updateWatchers.empty() && st.adaptor_ClientUpdate) st.adaptor_ClientUpdate->stop();
    };
    if (frontconfig::OnMainThread()) {
      stop();
    } else {
      platform::MainLoop::Main().Post(stop);
    }
  }));
  if (s->Stopped()) return;
  // A start that fails is answered here directly, without waiting for a callback.
  if (!state.adaptor_ClientUpdate->startUpdate(&login, &network)) {
    KV_APP_LOG_INFO("update check could not start");
    SendNoUpdate(s);
  }
}

}  // namespace

// The work runs on subscription, not on this call, and the signal holds the service weakly.
// Missing configuration inputs end it at once with the no-update result.
MeetingFrontService::Signal<MeetingFrontService::UpdateInformation> MeetingFrontService::checkUpdate() {
  std::weak_ptr<MeetingFrontService> weak = weak_from_this();
  return Signal<UpdateInformation>::Create([weak](const SubscriberPtr& s) {
    frontconfig::ConfigInputs in;
    if (!frontconfig::TakeConfigInputs(weak, &in)) {
      SendNoUpdate(s);
      return;
    }
    // The sub-server list is read on the main loop. The flag stays false when the service is gone
    // or the list is empty, which selects the TCP road.
    bool http = false;
    frontconfig::RunOnMain(
        [&] {
          if (auto self = weak.lock()) http = !self->analyticsSubServerArr.empty();
        },
        frontconfig::kMainStepBoundMs);
    if (http) {
      CheckUpdateHTTP(weak, in, s);
      return;
    }
    if (frontconfig::OnMainThread()) {
      CheckUpdateTCP(weak, s);
    } else {
      // The HTTP road stays on the subscribing thread, but this one moves to the main loop. The
      // captures are copies because the posted task outlives this call.
      platform::MainLoop::Main().Post([weak, s] { CheckUpdateTCP(weak, s); });
    }
  });
}

}  // namespace services
