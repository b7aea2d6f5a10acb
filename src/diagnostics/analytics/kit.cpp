#include "analytics/kit.h"

#include "analytics/agent.h"
#include "analytics/locationutil.h"
#include "bridge/webrequestcomponent.h"
#include "platform/documents.h"
#include "platform/notificationcenter.h"
#include "platform/userdefaults.h"

namespace analytics {

AnalyticsKit::AnalyticsKit() = default;
AnalyticsKit::~AnalyticsKit() { Stop(); }

bool AnalyticsKit::Start(const KitSettings& settings, std::string* error) {
  Stop();
  web_ = bridge::NewWebRequestComponent(settings.caFile);
  if (!web_) {
    *error = "the analytics kit's web request component did not start";
    return false;
  }
  transport_ = std::make_unique<AnalyticsTransport>(web_.get());
  secrets_ = std::make_unique<PlatformSecretItems>(settings.secretsFolder.empty() ? platform::DocumentsFolder()
                                                                             : settings.secretsFolder);
  identity_ = std::make_unique<DeviceIdentity>(*secrets_);
  fileStore_ = std::make_unique<ArchiveFileStore>(ArchiveFileStore::DefaultFolder());
  AgentServices services;
  services.transport = transport_.get();
  services.defaults = &platform::UserDefaults::Standard();
  services.notifications = &platform::NotificationCenter::Default();
  services.identity = identity_.get();
  services.fileStore = fileStore_.get();
  services.features = &FeatureModel::Instance();
  agent_ = std::make_unique<AnalyticsAgent>(std::move(services));
  agent_->Start(settings.appKey, settings.policy, settings.serverUrl, settings.appVersion);
  // Nothing is asked of the location service while the setting is off (it
  // is unless the user turned it on).
  location_ = std::make_unique<LocationUtil>(platform::UserDefaults::Standard());
  location_->GetLocation();
  return true;
}

void AnalyticsKit::Stop() {
  // The agent goes first: it keeps what it could not send and ends its last
  // post before the component under it stops.
  if (agent_) agent_->Stop();
  agent_.reset();
  location_.reset();
  fileStore_.reset();
  identity_.reset();
  secrets_.reset();
  transport_.reset();
  web_.reset();
}

}  // namespace analytics
