#include "host/reports.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "analytics/agent.h"
#include "analytics/kit.h"
#include "analytics/recordposts.h"
#include "demo/democollector.h"
#include "diaglog/ftpuploader.h"
#include "diaglog/logmanager.h"
#include "diaglog/logzip.h"
#include "diaglog/reportxml.h"
#include "platform/documents.h"
#include "platform/mainloop.h"
#include "platform/userdefaults.h"
#include "services/shellstandins.h"
#include "shell/globalmethods.h"

namespace host {

namespace {

// The page whose time the usage reports measure: the room.
constexpr const char* kRoomPage = "room";
// How long the stop lets the usage reports send what they hold.
constexpr auto kAnalyticsDrain = std::chrono::seconds(8);

std::string SizeText(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return "?";
  return std::to_string(static_cast<long long>(st.st_size));
}

}  // namespace

Reports::Reports(Settings settings, Print line, Print error)
    : settings_(std::move(settings)), line_(std::move(line)), error_(std::move(error)),
      self_(std::make_shared<Reports*>(this)) {}

Reports::~Reports() { Stop(); }

void Reports::Start() {
  KV_APP_LOG_INFO("korvana %s started", KORVANA_VERSION_TEXT);
  if (!settings_.demoAnalytics) {
    if (settings_.centreQueries) StartQueries();
    return;
  }
  if (kit_) return;
  collector_ = std::make_unique<demo::DemoCollector>();
  std::string why;
  if (!collector_->Start(&why)) {
    error_("the demo analytics service did not start: " + why);
    collector_.reset();
    return;
  }
  // The single-record posts find their addresses among the front addresses,
  // as the service hands them out.
  platform::UserDefaults& defaults = platform::UserDefaults::Standard();
  savedFrontUrls_ = defaults.Get(analytics::kMeetingFrontUrlKey);
  platform::Value::Dictionary urls;
  if (savedFrontUrls_ && savedFrontUrls_->IsDictionary()) urls = *savedFrontUrls_->AsDictionary();
  urls[analytics::kPostEventUrlKey] = platform::Value(collector_->EventUrl());
  urls[analytics::kPostClientDataUrlKey] = platform::Value(collector_->ClientDataUrl());
  urls[analytics::kPostCrashInfoUrlKey] = platform::Value(collector_->CrashUrl());
  frontUrlsReplaced_ = defaults.SetDictionary(analytics::kMeetingFrontUrlKey, std::move(urls));

  analytics::KitSettings kit;
  // The key the app is known by everywhere: the configuration centre's
  // queries and the web client's configuration carry the same.
  kit.appKey = services::Shell().globalMethods->AppKey();
  // Every record goes at once, as the app sends them.
  kit.policy = 0;
  kit.serverUrl = collector_->BaseUrl();
  kit.appVersion = KORVANA_VERSION_TEXT;
  kit.caFile = collector_->CaFile();
  kit_ = std::make_unique<analytics::AnalyticsKit>();
  if (!kit_->Start(kit, &why)) {
    error_("usage reports: " + why);
    kit_.reset();
    return;
  }
  kit_->agent()->PostEvent("launch");
}

void Reports::StartQueries() {
  if (queriesKit_) return;
  // A server whose entrance names a configuration centre hands out its
  // server addresses and features through the analytics agent's signed
  // queries. This kit posts nothing of its own: no collection service, and
  // no record is handed to it.
  analytics::KitSettings kit;
  kit.appKey = services::Shell().globalMethods->AppKey();
  kit.policy = 1;
  kit.appVersion = KORVANA_VERSION_TEXT;
  kit.caFile = settings_.centreCa;
  queriesKit_ = std::make_unique<analytics::AnalyticsKit>();
  std::string why;
  if (!queriesKit_->Start(kit, &why)) {
    error_("configuration centre queries: " + why);
    queriesKit_.reset();
  }
}

void Reports::RoomEntered() {
  KV_APP_LOG_INFO("entered the room");
  inRoom_ = true;
  if (kit_) kit_->agent()->StartTracPage(kRoomPage);
}

void Reports::RoomLeft() {
  if (!inRoom_) return;
  inRoom_ = false;
  KV_APP_LOG_INFO("left the room");
  if (kit_) kit_->agent()->EndTracPage(kRoomPage);
}

bool Reports::Command(const std::string& line) {
  if (line != "/report" && line.rfind("/report ", 0) != 0) return false;
  const size_t start = line.find_first_not_of(' ', 7);
  if (start == std::string::npos) {
    error_("report: \"/report TEXT\" needs a few words on what went wrong");
    return true;
  }
  if (reporting_) {
    error_("report: the last report is still on its way; one at a time");
    return true;
  }
  StartReport(line.substr(start));
  return true;
}

void Reports::StartReport(const std::string& text) {
  reporting_ = true;
  KV_APP_LOG_INFO("report asked for");
  // Report.xml reads the conference core's configuration: here, on the main
  // thread. The copies and the zip run on a thread of their own.
  diaglog::ReportXml report(diaglog::ReportEnvironment::System());
  if (!report.CreateXml(text, std::string(), true)) {
    reporting_ = false;
    error_("report: the report could not be written into " + platform::DocumentsFolder());
    return;
  }
  line_("report: packing the recent logs");
  const std::string documents = platform::DocumentsFolder();
  const std::string digits = shell::GlobalMethods::randomNumberStringWithLength(8);
  const std::string zipPath = documents + diaglog::PackageArchiveName(std::time(nullptr), digits);
  std::weak_ptr<Reports*> self = self_;
  if (packer_.joinable()) packer_.join();
  packer_ = std::thread([report = std::move(report), documents, zipPath, self]() mutable {
    report.CreateLogDoc();
    std::string why;
    const bool zipped = diaglog::ZipFolder(documents + diaglog::kPackageFolderName, zipPath, &why);
    platform::MainLoop::Main().Post([self, zipPath, zipped, why] {
      if (auto owner = self.lock()) (*owner)->OnPackaged(zipped ? zipPath : std::string(), why);
    });
  });
}

void Reports::OnPackaged(const std::string& zipPath, const std::string& error) {
  if (zipPath.empty()) {
    reporting_ = false;
    KV_APP_LOG_ERROR("report: zip failed: %s", error.c_str());
    error_("report: the package could not be zipped: " + error);
    return;
  }
  if (settings_.reportServer.empty()) {
    // The zip holds the package; the folder's copies are not kept twice.
    RemovePackageFolder();
    reporting_ = false;
    KV_APP_LOG_INFO("report packed without a report server");
    line_("report: no report server (--report-server); the package lies in " + zipPath);
    return;
  }
  Upload(zipPath);
}

void Reports::Upload(const std::string& zipPath) {
  if (!uploader_) {
    uploader_ = std::make_unique<diaglog::FtpUploader>(&platform::MainLoop::Main());
    // The uploader's own lines go to the app log, never to the user's screen;
    // they never hold the password.
    uploader_->setLogSink([](const std::string& l) { KV_APP_LOG_INFO("report upload: %s", l.c_str()); });
  }
  diaglog::ReportServer server;
  server.host = settings_.reportServer;
  server.password = settings_.reportPassword;
  server.timeLimitMs = StepLimitMs();
  server.caFile = settings_.reportCa;
  const std::string name = zipPath.substr(zipPath.find_last_of('/') + 1);
  line_("report: sending " + name + " (" + SizeText(zipPath) + " bytes) to " + settings_.reportServer);
  lastQuarter_ = 0;
  diaglog::StartReportUpload(
      *uploader_, server, diaglog::ReportKind::kManual, zipPath,
      [this](double fraction) {
        // A line per quarter: the steps are 4,088 bytes each.
        const int quarter = static_cast<int>(fraction * 4.0 + 1e-9);
        if (quarter <= lastQuarter_) return;
        lastQuarter_ = quarter;
        line_("report: " + std::to_string(quarter * 25) + "% sent");
      },
      [this, zipPath](const diaglog::ReportUploadResult& result) {
        OnUploaded(result.sent, result.remotePath, zipPath);
      });
}

void Reports::OnUploaded(bool sent, const std::string& remotePath, const std::string& zipPath) {
  reporting_ = false;
  if (!sent) {
    KV_APP_LOG_ERROR("report upload failed");
    error_("report: the upload to " + settings_.reportServer + " failed; the package stays in " + zipPath);
    return;
  }
  KV_APP_LOG_INFO("report sent");
  // Sent: the zip and the package folder go, as after every sent report.
  unlink(zipPath.c_str());
  RemovePackageFolder();
  line_("report: sent to ftp://" + settings_.reportServer + "/" + remotePath);
}

uint32_t Reports::StepLimitMs() const {
  // At most a day, so that twice the limit still fits the wait's type.
  constexpr int64_t kLongestStepMs = 86400000;
  const std::optional<platform::Value> v = platform::UserDefaults::Standard().Get(kReportStepLimitKey);
  if (v && v->AsInteger() != nullptr && *v->AsInteger() > 0 && *v->AsInteger() <= kLongestStepMs) {
    return static_cast<uint32_t>(*v->AsInteger());
  }
  return settings_.reportStepLimitMs;
}

void Reports::RemovePackageFolder() const {
  std::error_code ec;
  std::filesystem::remove_all(platform::DocumentsFolder() + diaglog::kPackageFolderName, ec);
}

void Reports::Stop() {
  if (packer_.joinable()) packer_.join();
  platform::MainLoop& loop = platform::MainLoop::Main();
  if (reporting_) {
    // The package is on its way: its result is said before the program
    // ends (each upload step is bounded by its limit).
    line_("report: waiting for the report to be sent");
    loop.RunUntil([this] { return !reporting_; }, 2 * StepLimitMs() + 5000);
    if (reporting_) error_("report: gave up waiting for the upload");
  }
  if (uploader_) uploader_->stop();
  uploader_.reset();
  reporting_ = false;
  RoomLeft();
  if (queriesKit_) {
    queriesKit_->Stop();
    queriesKit_.reset();
  }
  if (kit_) {
    kit_->agent()->WaitIdle(std::chrono::duration_cast<std::chrono::milliseconds>(kAnalyticsDrain));
    kit_->Stop();
    kit_.reset();
  }
  if (collector_) {
    SayWhatTheDemoReceived();
    collector_->Stop();
    collector_.reset();
  }
  if (frontUrlsReplaced_) {
    platform::UserDefaults& defaults = platform::UserDefaults::Standard();
    if (savedFrontUrls_) defaults.Set(analytics::kMeetingFrontUrlKey, *savedFrontUrls_);
    else defaults.Remove(analytics::kMeetingFrontUrlKey);
    frontUrlsReplaced_ = false;
  }
}

void Reports::SayWhatTheDemoReceived() {
  const demo::DemoCollector::Received got = collector_->Summary();
  std::string events;
  for (const std::string& e : got.events) events += (events.empty() ? "" : ", ") + e;
  line_("usage reports: the demo's analytics service received " + std::to_string(got.events.size()) +
        (got.events.size() == 1 ? " event" : " events") + (events.empty() ? "" : " (" + events + ")") + " and " +
        std::to_string(got.pageTimes) + (got.pageTimes == 1 ? " page time" : " page times"));
}

}  // namespace host
