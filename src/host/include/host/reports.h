#pragma once
// What the client tells about itself: usage reports to the analytics
// collection service (the demo runs one of its own) and the user's
// diagnostic reports, "/report TEXT": the log package zipped in the
// documents folder and, with a report server, sent there by FTP.
//
// All calls on the main loop's thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/value.h"

namespace analytics {
class AnalyticsKit;
}
namespace demo {
class DemoCollector;
}
namespace diaglog {
class FtpUploader;
}

namespace host {

// The user default that sets how long each report upload step may take, in
// milliseconds (a positive whole number; else the settings' value).
inline constexpr char kReportStepLimitKey[] = "reportStepLimitMs";

class Reports {
 public:
  using Print = std::function<void(const std::string&)>;
  struct Settings {
    // Run the demo's collection service and report usage to it.
    bool demoAnalytics = false;
    // Without the demo: a kit that only carries the configuration centre's
    // queries (server addresses, features, update) and reports nothing, for
    // a program that has no usage reports' kit of its own.
    bool centreQueries = false;
    // CA certificates trusted for the configuration centre besides the
    // system's (empty: the system's only).
    std::string centreCa;
    // "host" or "host:port"; empty: packages stay in the documents folder.
    std::string reportServer;
    std::string reportPassword;
    // CA certificates for a report server that offers TLS (empty: the
    // system's).
    std::string reportCa;
    // How long each upload step may take, unless the user default
    // kReportStepLimitKey says otherwise.
    uint32_t reportStepLimitMs = 120000;
  };

  Reports(Settings settings, Print line, Print error);
  // Stop.
  ~Reports();
  Reports(const Reports&) = delete;
  Reports& operator=(const Reports&) = delete;

  // Starts the usage reports (the engine must run) and posts "launch", or
  // only the configuration centre's queries (centreQueries). A service that
  // does not start is one error line; the meeting goes on.
  void Start();
  // The room's page time.
  void RoomEntered();
  void RoomLeft();
  // "/report TEXT": true when the line was the command.
  bool Command(const std::string& line);
  // Waits (bounded by the steps' limit) for a report on its way, lets the
  // usage reports send what they hold (bounded), says what the demo's
  // service received, and stops.
  void Stop();
  // The kit whose agent carries the configuration centre's queries: the
  // usage reports' with the demo, else the queries' own (null when neither
  // runs).
  analytics::AnalyticsKit* Kit() const { return kit_ ? kit_.get() : queriesKit_.get(); }
  // The demo's collection service, which is also its configuration centre
  // (null unless the demo runs it).
  demo::DemoCollector* DemoCollector() const { return collector_.get(); }

 private:
  void StartQueries();
  void StartReport(const std::string& text);
  void OnPackaged(const std::string& zipPath, const std::string& error);
  void Upload(const std::string& zipPath);
  void OnUploaded(bool sent, const std::string& remotePath, const std::string& zipPath);
  void RemovePackageFolder() const;
  // The upload step's limit: the user default, else the settings'.
  uint32_t StepLimitMs() const;
  void SayWhatTheDemoReceived();

  Settings settings_;
  Print line_;
  Print error_;
  std::unique_ptr<demo::DemoCollector> collector_;
  std::unique_ptr<analytics::AnalyticsKit> kit_;
  // Without the demo: the centre's queries only (no usage is reported).
  std::unique_ptr<analytics::AnalyticsKit> queriesKit_;
  // The front addresses the demo replaced, put back at the stop.
  bool frontUrlsReplaced_ = false;
  std::optional<platform::Value> savedFrontUrls_;
  bool inRoom_ = false;

  // A report from its package to its upload's end.
  bool reporting_ = false;
  std::thread packer_;
  std::unique_ptr<diaglog::FtpUploader> uploader_;
  int lastQuarter_ = 0;
  // Lets a packer that outlives a stop find out (it never does: Stop joins).
  std::shared_ptr<Reports*> self_;
};

}  // namespace host
