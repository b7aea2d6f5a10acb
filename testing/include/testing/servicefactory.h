#pragma once
// A component factory for tests of components that need the framework's
// services: it holds the real memory allocator, timer wheel, configuration
// centre and a started socket layer (CFWNetwork), and answers their
// interfaces through QueryInterface. Several components may share it; there
// is one socket layer per process, so only one factory may live at a time.
//
// Header-only: it is used by test programs that link the framework and the
// socket layer themselves.
#include <atomic>

#include "framework/componentids.h"
#include "framework/configcenter.h"
#include "framework/frameunknown.h"
#include "framework/memoryallocator.h"
#include "framework/timermanager.h"
#include "wnetwork/wnetwork.h"

namespace testing_support {

class ServiceFactory : public IComponentFactory {
 public:
  ServiceFactory()
      : network_(new WNET_NETWORK::CFWNetwork(nullptr, nullptr)),
        allocator_(new CMemoryAllocator(nullptr, nullptr)),
        timers_(new TimerManager(nullptr, nullptr)),
        config_(new CConfigCenter(nullptr, nullptr)) {
    network_->NonDelegatingAddRef();
    allocator_->NonDelegatingAddRef();
    timers_->NonDelegatingAddRef();
    config_->NonDelegatingAddRef();
    allocator_->Init(128, 0x21C0000, 2);
    networkOk_ = network_->Init(1, 1, 1000, 1000, "");
    timersOk_ = timers_->Start();
  }
  virtual ~ServiceFactory() {
    timers_->Stop();
    network_->ReleaseNetwork();
    config_->NonDelegatingRelease();
    timers_->NonDelegatingRelease();
    network_->NonDelegatingRelease();
    allocator_->NonDelegatingRelease();
  }
  ServiceFactory(const ServiceFactory&) = delete;
  ServiceFactory& operator=(const ServiceFactory&) = delete;

  bool ok() const { return networkOk_ && timersOk_; }
  IWNetwork* network() { return network_; }

  // Lets a test take one service away (Start must fail with its result).
  void Withhold(const GUID& iid) { withheld_ = iid; withholding_ = true; }

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (withholding_ && iid == withheld_) return E_NOINTERFACE;
    if (iid == IID_IUnknown || iid == IID_IComponentFactory) {
      *out = static_cast<IComponentFactory*>(this);
      AddRef();
      return S_OK;
    }
    if (iid == IID_IWNetwork) return network_->NonDelegatingQueryInterface(iid, out);
    if (iid == IID_IMemoryAllocator) return allocator_->NonDelegatingQueryInterface(iid, out);
    if (iid == IID_ITimerAllocator || iid == IID_IKvTimerManager) return timers_->NonDelegatingQueryInterface(iid, out);
    if (iid == IID_IConfigCenter) return config_->NonDelegatingQueryInterface(iid, out);
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override { return --refs_; }

  HRESULT CreateComponent(REFCLSID, REFIID, IUnknown*, void** out) override {
    if (out != nullptr) *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT EnumComponents(REFGUID, ENUM_COMPONENT_CALLBACK, void*) override { return E_NOTIMPL_FACTORY; }

 private:
  static constexpr HRESULT E_NOTIMPL_FACTORY = static_cast<HRESULT>(0x80004001);
  WNET_NETWORK::CFWNetwork* network_;
  CMemoryAllocator* allocator_;
  TimerManager* timers_;
  CConfigCenter* config_;
  bool networkOk_ = false;
  bool timersOk_ = false;
  GUID withheld_{};
  bool withholding_ = false;
  std::atomic<uint32_t> refs_{1};
};

}  // namespace testing_support
