#pragma once
// The framework as a file-list client finds it in tests: the transfer
// component ("FileMP2") is the real one, everything else is refused.
#include "filetransfer/cfilemp.h"
#include "framework/componentids.h"
#include "testing/servicefactory.h"

namespace testing_support {

class TransferFactory : public ServiceFactory {
 public:
  HRESULT CreateComponent(REFCLSID clsid, REFIID iid, IUnknown*, void** out) override {
    *out = nullptr;
    if (clsid != CLSID_FileMP2) return E_FAIL;
    HRESULT hr = E_FAIL;
    FRAMEWORKSDK::INonDelegatingUnknown* unknown = CFileMP::CreateInstance(nullptr, this, &hr);
    if (unknown == nullptr) return hr;
    unknown->NonDelegatingAddRef();
    hr = unknown->NonDelegatingQueryInterface(iid, out);
    unknown->NonDelegatingRelease();
    return hr;
  }
};

}  // namespace testing_support
