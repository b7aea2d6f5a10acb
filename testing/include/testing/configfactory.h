#pragma once
// A component factory that hands out one configuration centre and nothing
// else: enough for a module that reads its settings from the framework.
// Header-only, so that benchmarks use it without the testing library.
#include "framework/componentids.h"
#include "framework/configcenter.h"

namespace testing_support {

class ConfigFactory : public IComponentFactory {
 public:
  ConfigFactory() : config_(new CConfigCenter(nullptr, nullptr)) { config_->NonDelegatingAddRef(); }
  ~ConfigFactory() { config_->NonDelegatingRelease(); }
  ConfigFactory(const ConfigFactory&) = delete;
  ConfigFactory& operator=(const ConfigFactory&) = delete;
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IConfigCenter) {
      config_->NonDelegatingAddRef();
      *out = static_cast<IConfigCenter*>(config_);
      return 0;
    }
    return static_cast<HRESULT>(0x80004002);
  }
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  HRESULT CreateComponent(REFCLSID, REFIID, IUnknown*, void**) override { return static_cast<HRESULT>(0x80004005); }
  HRESULT EnumComponents(REFGUID, ENUM_COMPONENT_CALLBACK, void*) override { return 0; }
  CConfigCenter* config() { return config_; }

 private:
  CConfigCenter* config_;
};

}  // namespace testing_support
