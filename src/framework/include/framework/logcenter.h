#pragma once
// The framework's log centre: registers the module loggers, reads their
// levels from "LogConfig.xml" and pushes them into the log manager.
#include <map>
#include <string>

#include "framework/componentids.h"
#include "framework/filemonitor.h"
#include "framework/frameunknown.h"
#include "framework/logintf.h"
#include "framework/wlock.h"

// Called after the log centre changed a logger's level.
typedef void (*LevelChangedCallback)(uint64_t id, int32_t level);

struct ILogCenter : public IUnknown {
  // The log manager (null before Init and after Uninit); no reference is added.
  virtual Korvana::ILogMgr* GetLogMgr() = 0;
  // Logger id, 0 on failure.
  virtual uint64_t RegisterLogger(const char* name, int32_t writerTypes, int32_t level,
                                  LevelChangedCallback callback) = 0;
  virtual int32_t UnregisterLogger(uint64_t id) = 0;
  // Attaches an outside writer to the logger of that name, now and whenever
  // one of that name registers later. 0 or E_FAIL.
  virtual HRESULT AddLogWriter(const char* name, Korvana::ILogWriter* writer) = 0;
  virtual HRESULT RemoveLogWriter(const char* name, Korvana::ILogWriter* writer) = 0;
};

class LogCenter : public ILogCenter, public IFileUpdateNotify, public FRAMEWORKSDK::CFrameUnknown {
 public:
  LogCenter(IUnknown* outer, IComponentFactory* factory);
  ~LogCenter() override;

  FRAMEWORK_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  Korvana::ILogMgr* GetLogMgr() override { return logMgr_; }
  uint64_t RegisterLogger(const char* name, int32_t writerTypes, int32_t level,
                          LevelChangedCallback callback) override;
  int32_t UnregisterLogger(uint64_t id) override;
  HRESULT AddLogWriter(const char* name, Korvana::ILogWriter* writer) override;
  HRESULT RemoveLogWriter(const char* name, Korvana::ILogWriter* writer) override;

  void OnFileUpdate() override { Reload(); }

  // runMode: 0 client, 1 server.
  void Init(const char* logConfigPath, const char* logDirectory, int32_t runMode);
  void Uninit();

  virtual void Reload();
  // 1 when the file was read whole, 0 otherwise.
  virtual int LoadConfig();
  virtual void ApplyConfig();

  // For diagnostics and tests.
  const char* LogDirectory() const { return logDirectory_; }
  bool HasConfigLevel(const char* lowerName, int32_t* level);
  bool IsMonitoring() const { return monitor_.IsWatching(); }

 private:
  struct Entry {
    uint64_t id;
    int32_t level;
    LevelChangedCallback callback;
  };

  uint8_t runMode_ = 0;
  Korvana::ILogMgr* logMgr_ = nullptr;
  std::string configPath_;
  char logDirectory_[256] = {0};
  std::map<std::string, Entry> registry_;
  std::map<std::string, int32_t> levels_;
  WBASELIB::WLock mapLock_;
  CFileUpdateMonitor monitor_;
};
