#pragma once
// The report that travels with the diagnostic log package ("Report.xml") and
// the package folder "logDoc" in the documents folder: the engine's dated
// log folders of the last seven days, the app log's folder and the report.
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "analytics/deviceinfo.h"

namespace bridge {
struct ClientConfigObj;
}
namespace platform {
class UserDefaults;
}

namespace diaglog {

// The product's display name written into the report.
inline constexpr char kProductDisplayName[] = "Korvana Meeting";
inline constexpr char kReportFileName[] = "Report.xml";
inline constexpr char kPackageFolderName[] = "logDoc";
// The days of engine log folders the package takes (today included).
inline constexpr int kPackageDays = 7;

// The user defaults the report reads.
inline constexpr char kLastUserNameKey[] = "configLastUserName";
inline constexpr char kLastLoginUserIdKey[] = "configLastloginUserID";
inline constexpr char kLastLoginSrvAddrKey[] = "configLastloginSrvAddr";

// Where the report's values come from.
struct ReportEnvironment {
  // The documents folder, ending with "/".
  std::string documents;
  // The user defaults of the run information.
  platform::UserDefaults* defaults = nullptr;
  // The machine identifier and system version of the device.
  analytics::DeviceEnvironment device;
  // Fills the client configuration; false when it cannot be read.
  std::function<bool(bridge::ClientConfigObj*)> readClientConfig;
  // The current time.
  std::function<std::time_t()> now;

  // The running program: the documents folder, its standard user defaults,
  // the system, the conference core's configuration (main thread only).
  static ReportEnvironment System();
};

// The report's values.
struct ReportData {
  std::string root = "root";
  std::string time;
  std::string osinfo;
  std::string cpuinfo;
  std::string meminfo;
  std::string productid;
  std::string product;
  std::string version;
  std::string runinfo;
  std::vector<std::string> device;
  std::string code = "2001";
  std::string text = "crash";
  std::optional<std::string> desc;
  std::optional<std::string> contact;
  std::string userRight;
  std::string dataState;
  std::string roomId;
  std::string roomName;
  std::string loginSrvAddr;
  std::string audioState;
  std::string roomSrvAddr;

  // The values of a new report: time, device, product and run information.
  static ReportData Gather(const ReportEnvironment& env);
  // Rebuilds runinfo from the properties and the user defaults.
  void RunInfo(const platform::UserDefaults* defaults);
  // The document's text (TinyXML's printing, no declaration).
  std::string ToXml() const;
};

class ReportXml {
 public:
  explicit ReportXml(ReportEnvironment env);

  // Writes <documents>Report.xml for a manual report or a crash, replacing
  // an earlier one; false (the earlier one kept) when it cannot be saved.
  bool CreateXml(const std::optional<std::string>& desc, const std::optional<std::string>& contact, bool manual);
  // Fills <documents>logDoc: the engine's log folders of the last seven days
  // that exist, the app log's folder and Report.xml. What is there already
  // stays as it is.
  void CreateLogDoc();

  const ReportEnvironment& Environment() const { return env_; }

 private:
  ReportEnvironment env_;
};

// "yyyy-MM-dd" of a moment in the local time zone.
std::string DayText(std::time_t t);

}  // namespace diaglog
