#pragma once
// A component factory for tests and fuzz targets whose component asks its
// framework for one service at most: it answers that interface with the
// object given (or nothing when none is given) and creates no component.
#include "framework/frameunknown.h"

namespace testing_support {

class OneServiceFactory : public IComponentFactory {
 public:
  OneServiceFactory() = default;
  OneServiceFactory(const GUID& iid, void* service) : iid_(iid), service_(service) {}
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = service_ != nullptr && iid == iid_ ? service_ : nullptr;
    return *out != nullptr ? S_OK : E_NOINTERFACE;
  }
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  HRESULT CreateComponent(REFCLSID, REFIID, IUnknown*, void** out) override {
    if (out != nullptr) *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT EnumComponents(REFGUID, ENUM_COMPONENT_CALLBACK, void*) override { return E_NOINTERFACE; }

 private:
  GUID iid_{};
  void* service_ = nullptr;
};

}  // namespace testing_support
