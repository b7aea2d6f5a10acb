/*
 * Gives named loggers their levels from an XML file and puts changed levels into effect while they
 * run. Init obtains the shared log manager and must come before registration, which answers 0
 * without it. LoadConfig fills levels_ from the file, registry_ holds the registered loggers, and
 * ApplyConfig matches the two by lower-case name. mapLock_ guards both maps and is taken again by
 * nested calls, so it has to stay re-entrant.
 */
#include "framework/logcenter.h"

#include <tinyxml.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "framework/modulelog.h"
#include "framework/xmlutil.h"

namespace {

std::string Lower(const char* text) {
  std::string s(text ? text : "");
  // tolower is undefined for negative values other than EOF, hence the cast for bytes above 127.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

LogCenter::LogCenter(IUnknown* outer, IComponentFactory* factory) : CFrameUnknown("LogCenter", outer, factory) {}

LogCenter::~LogCenter() {
  if (logMgr_) Uninit();
  // Needed when Init never obtained a manager, as Uninit is then skipped.
  monitor_.Stop();
}

HRESULT LogCenter::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_ILogCenter) return GetInterface(static_cast<ILogCenter*>(this), out);
  return CFrameUnknown::NonDelegatingQueryInterface(iid, out);
}

void LogCenter::Init(const char* logConfigPath, const char* logDirectory, int32_t runMode) {
  runMode_ = static_cast<uint8_t>(runMode);
  logMgr_ = GetLogManager();
  if (!logConfigPath || !*logConfigPath || !logMgr_) return;
  // The manager removes dated log folders once their age in days reaches this number.
  logMgr_->SetKeepDays(runMode_ == 1 ? 30 : 7);
  configPath_ = logConfigPath;
  std::string dir;
  size_t slash = configPath_.rfind('/');
  if (slash == std::string::npos) slash = configPath_.rfind('\\');
  // "conf/log.xml" gives "conf"; a bare "log.xml" gives ".".
  dir = slash == std::string::npos ? std::string(".") : configPath_.substr(0, slash);
  monitor_.SetDirectory(dir.c_str());
  monitor_.AddFile(configPath_.c_str(), this);
  LoadConfig();
  if (logDirectory && *logDirectory) {
    snprintf(logDirectory_, sizeof(logDirectory_), "%.255s", logDirectory);
    const size_t n = strlen(logDirectory_);
    // Loggers get this text as their directory, so it should end in a separator: "logs" has n = 4,
    // so '/' goes to index 4 and the zero to 5. Without room for both, the text stays as it is.
    if (logDirectory_[n - 1] != '/' && logDirectory_[n - 1] != '\\' && n + 1 < sizeof(logDirectory_)) {
      logDirectory_[n] = '/';
      logDirectory_[n + 1] = '\0';
    }
  }
}

void LogCenter::Uninit() {
  // Stopped first and without our lock: a running reload takes that lock.
  monitor_.Stop();
  {
    WBASELIB::WAutoLock guard(&mapLock_);
    registry_.clear();
    levels_.clear();
  }
  if (logMgr_) {
    // Cleared before the release deletes the manager, so that later calls here fail their null
    // test instead of using it.
    logMgr_ = nullptr;
    ReleaseLogManager();
  }
}

uint64_t LogCenter::RegisterLogger(const char* name, int32_t writerTypes, int32_t level,
                                   LevelChangedCallback callback) {
  if (!name || !logMgr_) return 0;
  LoggerConfig config;
  memset(&config, 0, sizeof(config));
  snprintf(config.logDirectory, sizeof(config.logDirectory), "%s", logDirectory_);
  snprintf(config.name, sizeof(config.name), "%.63s", name);
  config.writerTypes = writerTypes;
  config.scramble = runMode_ == 0 ? 1 : 0;
  const uint64_t id = logMgr_->RegisterLogger(config, level);
  if (id == 0) {
    FW_LOG(2, "Register logger for %s failed", name);
    return 0;
  }
  WBASELIB::WAutoLock guard(&mapLock_);
  // Registering the same name again gets the same id from the manager and replaces the level and
  // callback kept here.
  registry_[Lower(name)] = Entry{id, level, callback};
  // A configured level overrides the one passed in, so the callback may run before the caller has
  // received the id.
  ApplyConfig();
  return id;
}

int32_t LogCenter::UnregisterLogger(uint64_t id) {
  if (id == 0) return 0;
  if (logMgr_) logMgr_->UnregisterLogger(id);
  WBASELIB::WAutoLock guard(&mapLock_);
  for (auto it = registry_.begin(); it != registry_.end(); ++it) {
    if (it->second.id == id) {
      registry_.erase(it);
      break;
    }
  }
  return 0;
}

// The manager matches this name case-sensitively and remembers the pair, so a writer may be added
// before its logger exists. It never deletes the writer.
HRESULT LogCenter::AddLogWriter(const char* name, Korvana::ILogWriter* writer) {
  if (!name || !writer || !logMgr_) return E_FAIL;
  return logMgr_->AddWriterByName(name, writer) ? S_OK : E_FAIL;
}

HRESULT LogCenter::RemoveLogWriter(const char* name, Korvana::ILogWriter* writer) {
  if (!name || !writer || !logMgr_) return E_FAIL;
  return logMgr_->RemoveWriterByName(name, writer) ? S_OK : E_FAIL;
}

void LogCenter::Reload() {
  if (LoadConfig() == 1) ApplyConfig();
}

int LogCenter::LoadConfig() {
  WBASELIB::WAutoLock guard(&mapLock_);
  TiXmlDocument doc;
  if (configPath_.empty() || !WBASELIB::XmlLoadRegularFile(&doc, configPath_.c_str())) {
    FW_LOG(5, "Load log config file %s failed.\n", configPath_.c_str());
    return 0;
  }
  // Cleared only after the file has parsed, so an unreadable file leaves the former levels in
  // force.
  levels_.clear();
  TiXmlElement* list = doc.FirstChildElement("LogList");
  if (!list) return 0;
  for (TiXmlElement* log = list->FirstChildElement("Log"); log; log = log->NextSiblingElement("Log")) {
    const char* name = log->Attribute("Name");
    const char* levelText = log->Attribute("Level");
    if (!name || !levelText) return 0;
    // Text that is not a number reads as 0 and so ends up as level 2.
    int level = atoi(levelText);
    if (level < 1 || level > 5) {
      FW_LOG(4, "Invalid logger level :%d for logger :%s use default level.\n", level, name);
      level = 2;
    }
    levels_.emplace(Lower(name), level);  // the first occurrence wins
  }
  return 1;
}

void LogCenter::ApplyConfig() {
  WBASELIB::WAutoLock guard(&mapLock_);
  if (!logMgr_) return;
  for (const auto& [name, level] : levels_) {
    auto it = registry_.find(name);
    // Loggers absent from the file keep their level, and an unchanged level triggers no callback.
    if (it == registry_.end() || it->second.level == level) continue;
    FW_LOG(2, "LogLevel changed %d to %d for %s", it->second.level, level, name.c_str());
    logMgr_->SetLogLevel(it->second.id, level);
    it->second.level = level;
    // Runs with mapLock_ held, so a callback must not wait for another thread that needs this
    // lock.
    if (it->second.callback) it->second.callback(it->second.id, level);
  }
}

// Expects a name already in lower case, as the keys are; level stays untouched when the answer is
// false.
bool LogCenter::HasConfigLevel(const char* lowerName, int32_t* level) {
  WBASELIB::WAutoLock guard(&mapLock_);
  auto it = levels_.find(lowerName ? lowerName : "");
  if (it == levels_.end()) return false;
  if (level) *level = it->second;
  return true;
}
