/*
 * Tracks each web request from its task id to its end, and prepares the files and settings the
 * engine starts from. A request is sent first, then its block is stored in tasks_ under the
 * engine's id together with a delayed main-loop check. A reply or the check removes the entry, and
 * loginout drops them all without calling their blocks. The entries, the time-out settings and the
 * login state share one recursive mutex, while the services object has a mutex of its own.
 * initManager brings the stored URLs and the config file up to date before it starts the engine.
 */
#include "bridge/meetingfrontmanager.h"

#include <rapidjson/document.h>
#include <tinyxml.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "bridge/convert.h"
#include "bridge/webconvert.h"
#include "framework/xmlutil.h"
#include "platform/documents.h"
#include "platform/mainloop.h"
#include "platform/resources.h"
#include "platform/userdefaults.h"
#include "platform/value.h"

namespace bridge {

namespace {

// Names three things at once: the JSON file in the resources folder, the member read from it and
// the user-defaults entry it is stored under.
constexpr const char* kUrlKey = "MeetingFrontURL";
constexpr const char* kConfigName = "meetingMgrCfg.xml";

// A function-local static exists from its first use, so other static initializers may already call
// in here.
std::mutex& ServicesMutex() {
  static std::mutex mu;
  return mu;
}
// Callers hold ServicesMutex while they use the reference. The slot starts filled and is never set
// to null.
std::shared_ptr<IWebClientServices>& ServicesSlot() {
  static std::shared_ptr<IWebClientServices> services = std::make_shared<StandInWebClientServices>();
  return services;
}

std::optional<platform::Value> FromJson(const rapidjson::Value& v) {
  if (v.IsString()) return platform::Value(std::string(v.GetString(), v.GetStringLength()));
  if (v.IsBool()) return platform::Value(v.GetBool());
  // Tested before IsNumber, so 5 stays an integer, while 1.5 or a whole number beyond the signed
  // 64-bit range becomes a double.
  if (v.IsInt64()) return platform::Value(static_cast<int64_t>(v.GetInt64()));
  if (v.IsNumber()) return platform::Value(v.GetDouble());
  if (v.IsNull()) return platform::Value();
  if (v.IsArray()) {
    platform::Value::List list;
    for (const auto& e : v.GetArray()) {
      auto item = FromJson(e);
      if (!item) return std::nullopt;
      list.push_back(std::move(*item));
    }
    return platform::Value(std::move(list));
  }
  // Only an object can reach this point, because every other JSON type has returned above.
  platform::Value::Dictionary dict;
  for (const auto& m : v.GetObject()) {
    auto item = FromJson(m.value);
    if (!item) return std::nullopt;
    // A key that occurs twice keeps its last value. The explicit length preserves a NUL inside a
    // key.
    dict[std::string(m.name.GetString(), m.name.GetStringLength())] = std::move(*item);
  }
  return platform::Value(std::move(dict));
}

// The "Version" entry as text; nullopt when missing.
std::optional<std::string> VersionOf(const platform::Value::Dictionary& dict) {
  auto it = dict.find("Version");
  if (it == dict.end()) return std::nullopt;
  if (const auto* s = it->second.AsString()) return *s;
  if (const auto* i = it->second.AsInteger()) return std::to_string(*i);
  if (const auto* d = it->second.AsDouble()) {
    std::ostringstream out;
    // The stream's default format drops a zero fraction, so 2.0 becomes "2" and equals the integer
    // version 2.
    out << *d;
    return out.str();
  }
  // An entry of another type counts as an empty version, which differs from the nullopt of a
  // missing one.
  return std::string();
}

}  // namespace

// The returned shared_ptr keeps the object alive for the caller even if SetWebClientServices
// replaces it meanwhile.
std::shared_ptr<IWebClientServices> WebClientServices() {
  std::lock_guard<std::mutex> g(ServicesMutex());
  return ServicesSlot();
}

// Passing null restores the default object, so callers of WebClientServices need no null test.
void SetWebClientServices(std::shared_ptr<IWebClientServices> services) {
  std::lock_guard<std::mutex> g(ServicesMutex());
  ServicesSlot() = services ? std::move(services) : std::make_shared<StandInWebClientServices>();
}

// Answers true only when the stored dictionary was replaced. An unreadable file, bad JSON or a
// member of the wrong type answers false and leaves the stored one alone.
bool SyncMeetingFrontURL(platform::UserDefaults& defaults, const std::string& bundleFile) {
  std::ifstream in(bundleFile, std::ios::binary);
  if (!in) return false;
  std::stringstream text;
  text << in.rdbuf();
  rapidjson::Document doc;
  doc.Parse(text.str().c_str(), text.str().size());
  if (doc.HasParseError() || !doc.IsObject()) return false;
  auto member = doc.FindMember(kUrlKey);
  if (member == doc.MemberEnd() || !member->value.IsObject()) return false;
  auto bundle = FromJson(member->value);
  if (!bundle || !bundle->AsDictionary()) return false;
  auto stored = defaults.GetDictionary(kUrlKey);
  // Any difference replaces the stored dictionary, a lower version included. Two dictionaries
  // without a version count as equal, and with nothing stored the bundle's is taken.
  if (stored && VersionOf(*stored) == VersionOf(*bundle->AsDictionary())) return false;
  return defaults.Set(kUrlKey, std::move(*bundle));
}

// A file that cannot be loaded or has no root element answers the empty text, which SyncConfigXML
// compares like any other version.
std::string getConfigXMLVersion(const std::string& path) {
  TiXmlDocument doc;
  if (!doc.LoadFile(path.c_str(), TIXML_ENCODING_UTF8)) return "";
  TiXmlElement* root = doc.FirstChildElement("root");
  if (root == nullptr) return "";
  // Zero-filled, with the last byte held back from the call below, so the text ends in a NUL even
  // when it fills the other 255 bytes.
  char buf[256] = {};
  WBASELIB::XmlGetChildTextBuf(root, "ConfigVersion", buf, sizeof(buf) - 1);
  std::string version;
  ToAppString(buf, &version);
  return version;
}

// An existing target makes the copy fail, as copy_options::none never overwrites. SyncConfigXML
// therefore removes the old file first.
bool addConfigXMLToSandBox(const std::string& bundleFile, const std::string& path) {
  std::error_code ec;
  if (std::filesystem::copy_file(bundleFile, path, std::filesystem::copy_options::none, ec)) {
    // The copy holds the web API's client secret: the user's alone.
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::replace, ec);
    std::fprintf(stderr, "Creat meetingMgrCfg.xml Success\n");
    return true;
  }
  std::fprintf(stderr, "Creat meetingMgrCfg.xml failed : %s\n",
               ec ? ec.message().c_str() : "the file could not be copied");
  return false;
}

void SyncConfigXML(const std::string& bundleFile, const std::string& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a link whose target is gone still counts as present
  // and is itself removed below.
  if (std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
    // Equal versions keep the user's file. Any other version, newer or older, replaces it whole.
    if (getConfigXMLVersion(path) == getConfigXMLVersion(bundleFile)) return;
    if (std::filesystem::remove(path, ec) && !ec) addConfigXMLToSandBox(bundleFile, path);
    return;
  }
  addConfigXMLToSandBox(bundleFile, path);
}

// The first match wins: "zh-Hant-TW" gives 1028, "en-US" 1033 and "zh-Hans-CN" 2052. Other tags,
// the empty one included, give 0.
int LanguageIdOf(const std::string& tag) {
  if (tag.find("zh-Hant") != std::string::npos) return 1028;
  if (tag.find("en") != std::string::npos) return 1033;
  if (tag.find("zh-Hans") != std::string::npos) return 2052;
  return 0;
}

// Peek hands out a copy, so the block runs without the manager's lock and its task still counts as
// pending meanwhile. An unknown id or a block of another type makes the cast answer null, and
// nothing is called.
void MeetingFrontCallBack::onAccessUser(unsigned int taskId, bool ok) {
  std::any found = owner_->Peek(taskId);
  auto* block = std::any_cast<AccessBlock>(&found);
  if (block == nullptr) return;
  if (*block) (*block)(taskId, ok, 0);
  owner_->Erase(taskId);
}

MeetingFrontManager::MeetingFrontManager()
    : pMeetingMgr_(std::make_unique<meetingmanager::CMeetingFrontManager>()),
      pCallBack_(std::make_unique<MeetingFrontCallBack>(this)) {}

// BindAccess and RegisterAny need weak_from_this, which works only once a shared_ptr owns the
// object. Start-up work that needs it belongs here, not in the constructor.
std::shared_ptr<MeetingFrontManager> MeetingFrontManager::create() {
  std::shared_ptr<MeetingFrontManager> manager(new MeetingFrontManager());
  manager->initLoginAction();
  return manager;
}

std::shared_ptr<MeetingFrontManager> MeetingFrontManager::instance() {
  // Never destroyed: engine replies and main-loop work may reach it until
  // the process ends.
  static auto* one = new std::shared_ptr<MeetingFrontManager>(create());
  return *one;
}

MeetingFrontManager::~MeetingFrontManager() {
  // The engine's request thread is shared by the process and stopped only
  // by exit(); replies that still come find no manager (the engine's
  // callables hold it weakly), and the scheduled checks are withdrawn.
  std::lock_guard<std::recursive_mutex> g(mu_);
  for (auto& [id, task] : tasks_) platform::MainLoop::Main().Cancel(task.checkId);
  tasks_.clear();
  pMeetingMgr_.reset();
  pCallBack_.reset();
}

bool MeetingFrontManager::initManager(webrequest::IWebRequest* web) {
  auto languages = platform::PreferredLanguages();
  return initManager(web, platform::DocumentsFolder(), platform::ResourcesFolder(),
                     platform::UserDefaults::Standard(), languages.empty() ? std::string() : languages.front());
}

// Both folders must end with a separator, because the file names are appended directly. The two
// sync results are not part of the answer, which is the engine's Init result alone.
bool MeetingFrontManager::initManager(webrequest::IWebRequest* web, const std::string& documentsFolder,
                                      const std::string& resourcesFolder, platform::UserDefaults& defaults,
                                      const std::string& languageTag) {
  SyncMeetingFrontURL(defaults, resourcesFolder + kUrlKey + ".json");
  const std::string path = documentsFolder + kConfigName;
  SyncConfigXML(resourcesFolder + kConfigName, path);
  return pMeetingMgr_->Init(web, path, LanguageIdOf(languageTag));
}

// Without a record for the task, *error keeps what it held.
void MeetingFrontManager::getErrorInfo(unsigned int taskId, tagRespondErrorInfoObj* error) {
  if (error == nullptr) return;
  if (const auto* record = pMeetingMgr_->GetErrorInfo(taskId)) ToTagRespondErrorInfoObj(*record, error);
}

void MeetingFrontManager::setNetState(bool reachable) { pMeetingMgr_->SetNetState(reachable); }

void MeetingFrontManager::cancelTask(int64_t taskId) {
  // Drops the 0 and -1 that request methods return when nothing was sent. An id above UINT32_MAX
  // would otherwise be cut down to some other task's id.
  if (taskId <= 0 || taskId > UINT32_MAX) return;
  pMeetingMgr_->CancelTask(static_cast<unsigned int>(taskId));
}

// The entries are taken after the engine's Logout, so a request registered while that call runs is
// dropped too. The lock is not held across Logout.
void MeetingFrontManager::loginout() {
  {
    std::lock_guard<std::recursive_mutex> g(mu_);
    isPrivateLoginSuccess_ = false;
    cachedRoomList_.reset();
  }
  pMeetingMgr_->Logout();
  std::map<unsigned int, Task> dropped;
  {
    std::lock_guard<std::recursive_mutex> g(mu_);
    dropped.swap(tasks_);
    for (auto& [id, task] : dropped) platform::MainLoop::Main().Cancel(task.checkId);
  }
  // The blocks are destroyed outside the lock: their captures may call back.
}

void MeetingFrontManager::exit() { pMeetingMgr_->Exit(); }

// Applies to requests registered from now on; checks already scheduled keep their delay.
void MeetingFrontManager::setRequestTimeOut(double seconds) {
  std::lock_guard<std::recursive_mutex> g(mu_);
  mgrTimeOut_ = seconds;
}

double MeetingFrontManager::mgrTimeOut() const {
  std::lock_guard<std::recursive_mutex> g(mu_);
  return mgrTimeOut_;
}

// Call it right after starting the request it is meant for. The handler also becomes the shared
// fallback for tasks that have none of their own.
void MeetingFrontManager::setTimeOutBlock(TimeOutBlock block) {
  std::lock_guard<std::recursive_mutex> g(mu_);
  timeOutBlock_ = block;
  // Only the request started since the last handler was set takes this one:
  // when the caller's own request queued nothing, binding the newest pending
  // task would hand another screen's request this caller's handler.
  const unsigned int taskId = std::exchange(unboundTask_, 0u);
  auto it = tasks_.find(taskId);
  if (it != tasks_.end() && !it->second.timeOut) it->second.timeOut = std::move(block);
}

TimeOutBlock MeetingFrontManager::timeOutBlock() const {
  std::lock_guard<std::recursive_mutex> g(mu_);
  return timeOutBlock_;
}

bool MeetingFrontManager::isPrivateLoginSuccess() const {
  std::lock_guard<std::recursive_mutex> g(mu_);
  return isPrivateLoginSuccess_;
}

size_t MeetingFrontManager::pendingTasks() const {
  std::lock_guard<std::recursive_mutex> g(mu_);
  return tasks_.size();
}

// Rounds up, so a tiny positive time-out still waits: 0.0001 s becomes 1 ms and 1.5 s becomes
// 1500.
uint32_t MeetingFrontManager::DelayMs(double seconds) {
  // A negative or not-a-number time-out checks at once.
  if (!(seconds >= 0)) return 0;
  double ms = std::ceil(seconds * 1000.0);
  // Casting a double outside the target's range is undefined, so the cap comes first: 5000000 s
  // would be 5000000000 ms and gives 4294967295.
  return ms >= static_cast<double>(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(ms);
}

// Id 0 means the engine queued nothing and no reply will come, so the block hears false at once,
// on the caller's thread, and no entry is made.
int64_t MeetingFrontManager::RegisterAccess(unsigned int taskId, AccessBlock block) {
  if (taskId == 0) {
    if (block) block(0, false, 0);
    return 0;
  }
  return RegisterAny(taskId, std::any(std::move(block)));
}

int64_t MeetingFrontManager::RegisterAny(unsigned int taskId, std::any block) {
  std::lock_guard<std::recursive_mutex> g(mu_);
  Task& task = tasks_[taskId];
  task.block = std::move(block);
  task.timeOut = nullptr;
  task.order = ++nextOrder_;
  // Marks this task as the one the next setTimeOutBlock call binds its handler to.
  unboundTask_ = taskId;
  std::weak_ptr<MeetingFrontManager> weak = weak_from_this();
  // The check holds the manager weakly, so a pending one neither keeps it alive nor touches it
  // once it is gone.
  task.checkId = platform::MainLoop::Main().PostDelayed(DelayMs(mgrTimeOut_), [weak, taskId] {
    if (auto self = weak.lock()) self->CheckTimeOut(taskId);
  });
  return taskId;
}

std::any MeetingFrontManager::Peek(unsigned int taskId) {
  std::lock_guard<std::recursive_mutex> g(mu_);
  auto it = tasks_.find(taskId);
  return it == tasks_.end() ? std::any() : it->second.block;
}

// Moves the block out and removes the entry in one locked step, so a second call for the same id
// gets an empty any.
std::any MeetingFrontManager::Take(unsigned int taskId) {
  std::lock_guard<std::recursive_mutex> g(mu_);
  auto it = tasks_.find(taskId);
  if (it == tasks_.end()) return std::any();
  std::fprintf(stderr, "taskID == %u,任务完成\n", taskId);
  std::any block = std::move(it->second.block);
  // A check left scheduled would later hit whatever task was then registered under the same id.
  platform::MainLoop::Main().Cancel(it->second.checkId);
  tasks_.erase(it);
  return block;
}

// An unknown id is ignored, so onAccessUser may call this even when its block has already logged
// out and emptied tasks_.
void MeetingFrontManager::Erase(unsigned int taskId) {
  std::lock_guard<std::recursive_mutex> g(mu_);
  auto it = tasks_.find(taskId);
  if (it == tasks_.end()) return;
  platform::MainLoop::Main().Cancel(it->second.checkId);
  tasks_.erase(it);
}

// A missing entry means the task already ended, so nothing is cancelled or reported. Otherwise the
// time-out handler runs instead of the request's own block.
void MeetingFrontManager::CheckTimeOut(unsigned int taskId) {
  std::lock_guard<std::recursive_mutex> g(mu_);
  auto it = tasks_.find(taskId);
  if (it == tasks_.end()) return;
  cancelTask(taskId);
  // Taken out before the erase, which destroys the task that holds it.
  TimeOutBlock handler = it->second.timeOut ? std::move(it->second.timeOut) : timeOutBlock_;
  tasks_.erase(it);
  // Runs with mu_ held; the mutex is recursive, so the handler may call the manager again on this
  // thread.
  if (handler) handler();
}

// Requires a manager already owned by a shared_ptr. The locked pointer keeps it alive while
// onAccessUser runs, and a reply after its end is dropped.
meetingmanager::AccessCallback MeetingFrontManager::BindAccess() {
  std::weak_ptr<MeetingFrontManager> weak = weak_from_this();
  return [weak](unsigned int taskId, bool ok) {
    auto self = weak.lock();
    if (self && self->pCallBack()) self->pCallBack()->onAccessUser(taskId, ok);
  };
}

MeetingManagerAdaptor::MeetingManagerAdaptor() : pMeetingMgr_(new meetingmanager::MeetingManager()) {}

// The object is never deleted, so it stays usable while other statics are destroyed at exit.
MeetingManagerAdaptor& MeetingManagerAdaptor::instance() {
  static MeetingManagerAdaptor* one = new MeetingManagerAdaptor();
  return *one;
}

// An empty or malformed token leaves the local text untouched, so the answer is then empty.
std::string MeetingManagerAdaptor::getAccountAuthentication() {
  std::string token;
  ToAppString(pMeetingMgr_->GetAccountAuthentication(), &token);
  return token;
}

}  // namespace bridge
