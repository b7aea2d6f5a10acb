#pragma once
// The analytics kit as a program runs it: the agent with everything it works
// with (a web request component of its own on the running engine, the
// standard user defaults and notification centre, the device id's store, the
// caches folder's file store, the feature store), started on a collection
// service; and the position the client data reports, asked of the location
// service only while the user's location setting is on.
#include <cstdint>
#include <memory>
#include <string>

namespace webrequest {
struct IWebRequest;
}

namespace analytics {

class AnalyticsAgent;
class AnalyticsTransport;
class ArchiveFileStore;
class DeviceIdentity;
class LocationUtil;
class PlatformSecretItems;

struct KitSettings {
  std::string appKey;
  // 0: every record at once; 1: kept until the next batch.
  int32_t policy = 0;
  // The collection service's base address (batches, page times).
  std::string serverUrl;
  std::string appVersion;
  // CA certificates trusted for the service besides the system's (empty:
  // the system's only); certificates and host names are always checked.
  std::string caFile;
  // The folder of the platform secret store that keeps the device id
  // (empty: the documents folder).
  std::string secretsFolder;
};

class AnalyticsKit {
 public:
  AnalyticsKit();
  // Stops the agent (keeping what it could not send) and the component.
  ~AnalyticsKit();
  AnalyticsKit(const AnalyticsKit&) = delete;
  AnalyticsKit& operator=(const AnalyticsKit&) = delete;

  // Needs the engine started. False with one line in *error.
  bool Start(const KitSettings& settings, std::string* error);
  // Idempotent.
  void Stop();

  // Null until started.
  AnalyticsAgent* agent() const { return agent_.get(); }

 private:
  std::shared_ptr<webrequest::IWebRequest> web_;
  std::unique_ptr<AnalyticsTransport> transport_;
  std::unique_ptr<PlatformSecretItems> secrets_;
  std::unique_ptr<DeviceIdentity> identity_;
  std::unique_ptr<ArchiveFileStore> fileStore_;
  std::unique_ptr<LocationUtil> location_;
  std::unique_ptr<AnalyticsAgent> agent_;
};

}  // namespace analytics
