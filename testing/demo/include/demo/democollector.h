#pragma once
// The demo's analytics collection service: the collector test peer run
// in-process, answering every record post, page time and batch as taken
// (flag 1), over HTTPS with a CA made for the run (the client trusts it
// through its CA setting). It counts what arrived, so the main program can
// say at the end what the demo's service received.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace collector {
class Collector;
}

namespace demo {

class DemoCollector {
 public:
  // The application key the demo's service knows the client by.
  static constexpr const char* kAppKey = "korvanademoanalyticsappkey000001";

  DemoCollector();
  ~DemoCollector();
  DemoCollector(const DemoCollector&) = delete;
  DemoCollector& operator=(const DemoCollector&) = delete;

  // False with one line in *error.
  bool Start(std::string* error);
  // Idempotent; removes the CA file.
  void Stop();

  // The collection service's base address: the batch goes to it, page times
  // to it plus "/postActivityLog".
  std::string BaseUrl() const;
  // The single-record addresses the client keeps under "MeetingFrontURL".
  std::string EventUrl() const;
  std::string ClientDataUrl() const;
  std::string CrashUrl() const;
  const std::string& CaFile() const;

  // What arrived so far: event names in order of arrival (single posts and
  // the batches' "eventInfo" entries), page times (posts and "activityInfo"
  // entries) and client-data records.
  struct Received {
    std::vector<std::string> events;
    size_t pageTimes = 0;
    size_t clientData = 0;
  };
  Received Summary() const;

 private:
  std::unique_ptr<collector::Collector> collector_;
};

}  // namespace demo
