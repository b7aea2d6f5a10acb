#pragma once
// The demo's analytics collection service: the collector server run
// in-process, answering every record post, page time and batch as taken
// (flag 1), over HTTPS with a CA made for the run (the client trusts it
// through its CA setting). It counts what arrived, so the main program can
// say at the end what the demo's service received.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "servers/webapi/webapiserver.h"

namespace servers::collector {
class Collector;
struct Post;
}

namespace demo {

class DemoCollector {
 public:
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

  // The configuration centre's side, which the demo's conference server
  // names in its entrance answer: the base address the client's queries
  // hang off ("/conf/v2/servers/addresses", a private server's
  // "/qvapi/servers/addresses", and the addresses it hands out).
  std::string CenterUrl() const;
  struct FrontAnswers {
    // The meeting-management web service the addresses point at (its base
    // address) and the service platform's address link.
    std::string webBase;
    std::string platformAddr;
    // The address query answers with no records.
    bool refuseAddresses = false;
    // The network features switch the service-platform login on ("1") or
    // off ("0").
    bool platformLogin = true;
    // The update offered ("" none) and whether it is required.
    std::string updateVersion;
    bool updateRequired = false;
    std::string updateUrl;
    // A private server: one host for the configuration centre and the web
    // service. The centre answers its private address path, names the web
    // service's addresses as paths under itself, and hands the requests
    // for them (under "/api/" and "/oauth/") to `web`, which answers until
    // this service stops.
    bool privateServer = false;
    servers::webapi::Handler web;
  };
  // Answers the server-address query (the web service's keys at webBase,
  // the features', the update's and the posts' addresses at this service),
  // the local and network features (the service-platform login enabled)
  // and the update check.
  void ServeFront(const FrontAnswers& answers);

  // What arrived so far: event names in order of arrival (single posts and
  // the batches' "eventInfo" entries), page times (posts and "activityInfo"
  // entries) and client-data records.
  struct Received {
    std::vector<std::string> events;
    size_t pageTimes = 0;
    size_t clientData = 0;
  };
  Received Summary() const;
  // Every request the service received, in order (none before Start).
  std::vector<servers::collector::Post> Posts() const;

 private:
  std::unique_ptr<servers::collector::Collector> collector_;
};

}  // namespace demo
