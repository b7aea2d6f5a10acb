#include "host/enginehost.h"

#include <cwchar>
#include <string>

#include "framework/addrconfig.h"
#include "framework/clientproperty.h"
#include "framework/componentids.h"
#include "framework/configcenter.h"
#include "framework/logcenter.h"
#include "framework/memoryallocator.h"
#include "framework/modulelog.h"
#include "framework/textutil.h"
#include "framework/timermanager.h"
#include "framework/userdatachecker.h"
#include "framework/wlogallocator.h"

namespace host {

// Stand-in for the framework object until the framework's own start-up (with
// the network and the session manager) lands: it aggregates the services that
// exist and answers them by interface id, exactly as that object will.
class FrameworkHostStandIn : public IComponentFactory, public FRAMEWORKSDK::CFrameUnknown {
 public:
  FrameworkHostStandIn()
      : CFrameUnknown("FrameworkHostStandIn", nullptr, nullptr),
        addrConfig(Outer(), this),
        memoryAllocator(Outer(), this),
        logCenter(Outer(), this),
        logAllocator(Outer(), this),
        configCenter(Outer(), this),
        timerManager(Outer(), this),
        userDataChecker(Outer(), this) {}

  FRAMEWORK_DECLARE_IUNKNOWN

  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IComponentFactory) return GetInterface(static_cast<IComponentFactory*>(this), out);
    if (iid == IID_ITimerAllocator) return GetInterface(static_cast<ITimerAllocator*>(&timerManager), out);
    if (iid == IID_IMemoryAllocator) return GetInterface(static_cast<IMemoryAllocator*>(&memoryAllocator), out);
    if (iid == IID_ILogCenter) return GetInterface(static_cast<ILogCenter*>(&logCenter), out);
    if (iid == IID_IWLogAllocator) return GetInterface(static_cast<IWLogAllocator*>(&logAllocator), out);
    if (iid == IID_IIPConfig) return GetInterface(static_cast<IIPConfig*>(&addrConfig), out);
    if (iid == IID_IAddrConfig) return GetInterface(static_cast<IAddrConfig*>(&addrConfig), out);
    if (iid == IID_IConfigCenter) return GetInterface(static_cast<IConfigCenter*>(&configCenter), out);
    if (iid == IID_IKvTimerManager) return GetInterface(static_cast<IKvTimerManager*>(&timerManager), out);
    if (iid == IID_IUserDataCheckerAgent)
      return GetInterface(static_cast<IUserDataCheckerAgent*>(&userDataChecker), out);
    return CFrameUnknown::NonDelegatingQueryInterface(iid, out);
  }

  // Lives as long as the host: references never destroy it.
  uint32_t NonDelegatingRelease() override {
    lock_.Lock();
    if (ref_count_ > 0) --ref_count_;
    lock_.Unlock();
    uint32_t c = ref_count_;
    return c < 2 ? 1 : c;
  }

  // No component module is loaded yet: every class is unknown.
  HRESULT CreateComponent(REFCLSID, REFIID, IUnknown*, void** out) override {
    if (out) *out = nullptr;
    return E_FAIL;
  }
  HRESULT EnumComponents(REFGUID, ENUM_COMPONENT_CALLBACK callback, void*) override {
    return callback ? S_OK : E_POINTER;
  }

  IUnknown* Outer() { return static_cast<INonDelegatingUnknown*>(this); }

  CAddrConfig addrConfig;
  CMemoryAllocator memoryAllocator;
  LogCenter logCenter;
  WLogAllocator logAllocator;
  CConfigCenter configCenter;
  TimerManager timerManager;
  FRAMEWORKSDK::CUserDataCheckerAgent userDataChecker;
  IGetClientPropertyAdaptor deviceProperties;
};

EngineHost::EngineHost() = default;

EngineHost::~EngineHost() { Stop(); }

IComponentFactory* EngineHost::Factory() { return framework_.get(); }

std::string EngineHost::LogFolder() const { return documents_ + "log/"; }

bool EngineHost::Start(const std::string& documents) {
  if (started_) return true;
  documents_ = documents;
  if (!documents_.empty() && documents_.back() != '/') documents_ += '/';
  framework_ = std::make_unique<FrameworkHostStandIn>();
  started_ = true;
  FrameworkHostStandIn& fw = *framework_;

  fw.logCenter.Init((documents_ + "LogConfig.xml").c_str(), documents_.c_str(), 0);
  steps_.push_back("log centre (levels from " + documents_ + "LogConfig.xml)");
  if (FAILED(RegisterFrameworkLogger(&fw, "Varnolt", LOG_WRITER_FILE))) return false;
  steps_.push_back("framework logger \"Varnolt\"");

  // The second stack's root is the folder that holds "log/".
  std::string root = documents_.substr(0, documents_.size() - 1);
  std::wstring wroot(root.size() + 1, L'\0');
  if (WBASELIB::Utf8ToWide(root.c_str(), wroot.data(), static_cast<int>(wroot.size())) == 0) return false;
  wroot.resize(wcslen(wroot.c_str()));
  fw.logAllocator.Init(0);
  fw.logAllocator.SetLogRoot(wroot.c_str());
  FW_LOG(LOG_TRACE, "InitFrameWork::Finish init log allocator.\n");
  steps_.push_back("log allocator");

  if (!fw.memoryAllocator.Init(128, 0x21C0000, 2)) return false;
  FW_LOG(LOG_TRACE, "InitFrameWork::Finish init memory allocator.\n");
  steps_.push_back("memory allocator");

  if (!fw.addrConfig.InitIPList()) return false;
  FW_LOG(LOG_TRACE, "InitFrameWork::Finish init IPList.\n");
  steps_.push_back("local address list");

  if (!fw.timerManager.Start()) return false;
  steps_.push_back("timer wheel");

  fw.configCenter.SetPropInquiryInterface(&fw.deviceProperties);
  steps_.push_back("configuration centre (device properties)");

  FW_LOG(LOG_TRACE, "InitFrameWork::Framework init success.\n");
  return true;
}

void EngineHost::Stop() {
  if (!started_) return;
  started_ = false;
  FrameworkHostStandIn& fw = *framework_;
  fw.configCenter.SetPropInquiryInterface(nullptr);
  fw.timerManager.Stop();
  fw.memoryAllocator.Clear();
  FW_LOG(LOG_TRACE, "ReleaseFrameWork::cleared memory.\n");
  // The framework logger goes before the log manager that serves it, so that
  // no thread can log through a released manager.
  fw.logAllocator.SignalStop();
  fw.logAllocator.StopThread();
  UnregisterFrameworkLogger();
  fw.logCenter.Uninit();
  framework_.reset();
  steps_.clear();
}

}  // namespace host
