/*
 * Writes an XML problem report into the documents folder and collects it with recent logs in a
 * package folder. ReportEnvironment supplies everything taken from outside: the folder, the user
 * defaults, device facts, client config and clock. CreateXml lets ReportData::Gather fill the
 * common fields, adds the user's words and the room state, and saves the result through
 * ReplaceFile. CreateLogDoc copies whatever report exists at that moment, so CreateXml has to run
 * before it for a new report to be included.
 */
#include "diaglog/reportxml.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <tinyxml.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "bridge/confdatacontaineradaptor.h"
#include "bridge/configclient.h"
#include "bridge/roomruninfo.h"
#include "diaglog/logmanager.h"
#include "platform/documents.h"
#include "platform/userdefaults.h"

namespace diaglog {
namespace {

namespace fs = std::filesystem;

// A user default as report text: text as it is, a whole number in decimal,
// a flag as 1 or 0; anything else, or nothing, as "".
std::string DefaultText(const platform::UserDefaults* defaults, const char* key) {
  if (!defaults) return "";
  const std::optional<platform::Value> value = defaults->Get(key);
  if (!value) return "";
  if (const std::string* text = value->AsString()) return *text;
  if (const int64_t* number = value->AsInteger()) return std::to_string(*number);
  if (const bool* flag = value->AsBool()) return *flag ? "1" : "0";
  return "";
}

// LinkEndChild hands ownership to the parent, so the element must come from new and is not deleted
// here. The returned pointer is borrowed and lives as long as the document.
TiXmlElement* AddText(TiXmlNode* parent, const char* name, const std::string& text) {
  auto* element = new TiXmlElement(name);
  element->LinkEndChild(new TiXmlText(text.c_str()));
  parent->LinkEndChild(element);
  return element;
}

TiXmlElement* AddElement(TiXmlNode* parent, const char* name) {
  auto* element = new TiXmlElement(name);
  parent->LinkEndChild(element);
  return element;
}

// Writes text into path through a new file that then replaces it, so a
// failed write leaves the earlier file whole. Owner-only.
bool ReplaceFile(const std::string& path, const std::string& text) {
  // The temporary file is a sibling of path, because rename cannot cross file systems.
  const std::string temp = path + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::size_t done = 0;
  bool ok = true;
  while (done < text.size()) {
    // write may take only part of the text, so each round goes on from done. A signal before
    // anything was written gives EINTR and simply repeats the round.
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close, so an error here also keeps the old
  // file in place.
  if (::close(fd) != 0) ok = false;
  if (ok && ::rename(temp.c_str(), path.c_str()) == 0) return true;
  ::unlink(temp.c_str());
  return false;
}

bool IsRealFolder(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() == fs::file_type::directory;
}

// Links are not followed, so even a dangling one counts as existing. A path that cannot be
// examined counts as absent.
bool Exists(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

// Copies a folder with everything in it unless the destination exists;
// links are not followed (they could reach files outside the log folders).
// Errors are ignored: the package then holds less.
void CopyFolderOnce(const fs::path& from, const fs::path& to) {
  // skip_symlinks concerns what lies inside the folder; the check on from also rejects a top
  // folder that is itself a link.
  if (!IsRealFolder(from) || Exists(to)) return;
  std::error_code error;
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::skip_symlinks, error);
}

void MakeFolder(const fs::path& path) {
  std::error_code error;
  // create_directories answers true only when it made the folder, so the permissions of one that
  // was already there stay as they are.
  if (fs::create_directories(path, error)) fs::permissions(path, fs::perms::owner_all, error);
}

}  // namespace

ReportEnvironment ReportEnvironment::System() {
  ReportEnvironment env;
  env.documents = platform::DocumentsFolder();
  env.defaults = &platform::UserDefaults::Standard();
  env.device = analytics::DeviceEnvironment::System();
  // The adaptor is looked up at each call, not when the environment is made, so a config installed
  // later is still found.
  env.readClientConfig = [](bridge::ClientConfigObj* config) {
    const auto adaptor = bridge::ConfDataContainerAdaptor::getInstance()->config;
    return adaptor && adaptor->ReadClientConfig(config);
  };
  env.now = [] { return std::time(nullptr); };
  return env;
}

// The local calendar day, such as "2026-03-04", which is also the name of a day's log folder. It
// is empty when the time cannot be converted, and CreateLogDoc skips such a day.
std::string DayText(std::time_t t) {
  std::tm local{};
  if (!localtime_r(&t, &local)) return "";
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

ReportData ReportData::Gather(const ReportEnvironment& env) {
  ReportData data;
  data.time = analytics::GetDateStr(env.now ? env.now() : std::time(nullptr));
  const analytics::DeviceFacts facts(env.device);
  data.osinfo = analytics::MarketingName(facts.MachineName()) + ";" + facts.SystemVersion();
  bridge::ClientConfigObj config;
  // The reader's answer is ignored: without a reader, or after a failed read, the report is still
  // made from what config holds.
  if (env.readClientConfig) env.readClientConfig(&config);
  data.productid = config.strProductID;
  data.version = config.strClientVersion;
  data.product = kProductDisplayName;
  // ToXml picks these names by position: 0 for audio capture, 1 for audio playback, 2 for video
  // capture. Keep the order.
  data.device = {"麦克风", "扬声器", "USB 视频设备"};
  data.RunInfo(env.defaults);
  return data;
}

// Joins the pairs with ";" into runinfo, as in "LoginSrvAddr:a;RoomSrvAddr:b;UserName:c". An empty
// value keeps its key, so all nine pairs are present. The text is a snapshot of the fields: after
// changing one of them, call this again.
void ReportData::RunInfo(const platform::UserDefaults* defaults) {
  const std::pair<const char*, std::string> items[] = {
      {"LoginSrvAddr:", loginSrvAddr},
      {"RoomSrvAddr:", roomSrvAddr},
      {"UserName:", DefaultText(defaults, kLastUserNameKey)},
      {"UserID:", DefaultText(defaults, kLastLoginUserIdKey)},
      {"Right:", userRight},
      {"AudioState:", audioState},
      {"DataState:", dataState},
      {"RoomID:", roomId},
      {"RoomName:", roomName},
  };
  std::string text;
  for (const auto& [key, value] : items) {
    if (!text.empty()) text += ';';
    text += key;
    text += value;
  }
  runinfo = text;
}

std::string ReportData::ToXml() const {
  // A list shorter than expected gives an empty name, so the device elements are written in any
  // case.
  auto deviceName = [this](std::size_t n) { return n < device.size() ? device[n] : std::string(); };
  TiXmlDocument doc;
  TiXmlElement* top = AddElement(&doc, root.c_str());
  AddText(top, "time", time);
  AddText(top, "osinfo", osinfo);
  AddText(top, "cpuinfo", cpuinfo);
  AddText(top, "meminfo", meminfo);
  AddText(top, "productid", productid);
  AddText(top, "product", product);
  AddText(top, "version", version);
  AddText(top, "runinfo", runinfo);
  TiXmlElement* audiocap = AddElement(top, "audiocap");
  AddText(audiocap, "device", deviceName(0));
  AddText(audiocap, "device", "");
  AddText(AddElement(top, "audioplay"), "device", deviceName(1));
  AddText(AddElement(top, "videocap"), "device", deviceName(2));
  TiXmlElement* error = AddElement(top, "error");
  TiXmlElement* item = AddElement(error, "item");
  AddText(item, "code", code);
  AddText(item, "text", text);
  // An unset description or contact becomes an empty element, which keeps the structure the same
  // for each report.
  AddText(error, "desc", desc.value_or(""));
  AddText(top, "contact", contact.value_or(""));
  // Compact, as every XML the system writes for a peer.
  TiXmlPrinter printer;
  // Stream printing leaves out indentation and line breaks.
  printer.SetStreamPrinting();
  doc.Accept(&printer);
  return printer.CStr();
}

ReportXml::ReportXml(ReportEnvironment env) : env_(std::move(env)) {}

bool ReportXml::CreateXml(const std::optional<std::string>& desc, const std::optional<std::string>& contact,
                          bool manual) {
  ReportData data = ReportData::Gather(env_);
  data.desc = desc;
  data.contact = contact;
  // A report the user sends by hand carries no error code or text; the two elements are still
  // written, but empty.
  if (manual) {
    data.code.clear();
    data.text.clear();
  }
  const platform::UserDefaults* defaults = env_.defaults;
  data.userRight = DefaultText(defaults, bridge::RoomRunInfo::kUserRightKey);
  data.dataState = DefaultText(defaults, bridge::RoomRunInfo::kDataStateKey);
  data.roomId = DefaultText(defaults, bridge::RoomRunInfo::kRoomIdKey);
  data.roomName = DefaultText(defaults, bridge::RoomRunInfo::kRoomNameKey);
  data.roomSrvAddr = DefaultText(defaults, bridge::RoomRunInfo::kRoomSrvAddrKey);
  data.loginSrvAddr = DefaultText(defaults, kLastLoginSrvAddrKey);
  data.audioState = DefaultText(defaults, bridge::RoomRunInfo::kAudioStateKey);
  // Gather built runinfo before the room and server fields above were set, so it is built again
  // here, after them and before ToXml.
  data.RunInfo(defaults);
  // The name is appended without a separator, so env_.documents must end with "/" for this to be
  // the file that CreateLogDoc looks for.
  const bool saved = ReplaceFile(env_.documents + kReportFileName, data.ToXml());
  if (!saved) KV_APP_LOG_ERROR("%s could not be written in %s", kReportFileName, env_.documents.c_str());
  return saved;
}

// Works as far as it can: a folder or file that is missing or cannot be copied is left out, and
// the caller is not told.
void ReportXml::CreateLogDoc() {
  const fs::path documents(env_.documents);
  const fs::path package = documents / kPackageFolderName;
  MakeFolder(package);
  MakeFolder(package / "log");
  const std::time_t now = env_.now ? env_.now() : std::time(nullptr);
  for (int n = 0; n < kPackageDays; ++n) {
    // Steps back 86400 seconds per round: from noon on 2026-03-04, n = 0 gives "2026-03-04" and n
    // = 2 gives "2026-03-02".
    const std::string day = DayText(now - static_cast<std::time_t>(n) * 86400);
    if (day.empty()) continue;
    CopyFolderOnce(documents / "log" / day, package / "log" / day);
  }
  CopyFolderOnce(documents / "log" / kFileLoggerFolder, package / "log" / kFileLoggerFolder);
  const fs::path report = documents / kReportFileName;
  std::error_code error;
  // Only a regular file is taken, not a link, and a report already in the package is not
  // overwritten.
  if (fs::symlink_status(report, error).type() == fs::file_type::regular && !Exists(package / kReportFileName))
    fs::copy_file(report, package / kReportFileName, error);
}

}  // namespace diaglog
