#pragma once
// The plumbing of a component that answers exactly one interface: the
// framework unknown, the forwarded IUnknown operations and the interface
// query. The component's own class derives from it and implements the
// interface's operations; CreateComponentInstance<T> (componentmodule.h)
// creates it.
#include "framework/frameunknown.h"

namespace FRAMEWORKSDK {

template <typename I, const GUID& Iid>
class CSingleInterfaceUnknown : public I, public CFrameUnknown {
 public:
  CSingleInterfaceUnknown(const char* name, IUnknown* outer, IComponentFactory* factory)
      : CFrameUnknown(name, outer, factory) {}
  FRAMEWORK_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == Iid) return GetInterface(static_cast<I*>(this), out);
    return CFrameUnknown::NonDelegatingQueryInterface(iid, out);
  }
};

}  // namespace FRAMEWORKSDK
