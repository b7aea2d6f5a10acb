#include "multiwhiteboard/standinmultiwhiteboard.h"

#include "framework/frameunknown.h"
#include "multiwhiteboard/multiwhiteboard.h"

namespace multiwhiteboard {
namespace {

constexpr HRESULT kNoService = static_cast<HRESULT>(0x80004001);

class StandinMultiWhiteBoard : public IMultiWhiteBoardImp, public FRAMEWORKSDK::CFrameUnknown {
 public:
  StandinMultiWhiteBoard(IUnknown* outer, IComponentFactory* factory)
      : CFrameUnknown("StandinMultiWhiteBoard", outer, factory) {}
  FRAMEWORK_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IMultiWhiteBoardImp) return GetInterface(static_cast<IMultiWhiteBoardImp*>(this), out);
    return CFrameUnknown::NonDelegatingQueryInterface(iid, out);
  }
  HRESULT SetTempDir(const char*) override { return S_OK; }
  HRESULT Initialize(ISessionManager2*, IFileManager2*) override { return S_OK; }
  HRESULT Start(uint32_t, const GUID&, uint32_t, uint32_t, uint16_t, const char*, const char*,
                IWBNotifyAdaptor*) override {
    return kNoService;
  }
  HRESULT Stop() override { return S_OK; }
  HRESULT SetUserRight(uint16_t) override { return S_OK; }
  HRESULT SetDocShareValue(uint32_t) override { return S_OK; }
};

class StandinMultiWBGraphicsHelper : public IMultiWBGraphicsHelper, public FRAMEWORKSDK::CFrameUnknown {
 public:
  StandinMultiWBGraphicsHelper(IUnknown* outer, IComponentFactory* factory)
      : CFrameUnknown("StandinMultiWBGraphicsHelper", outer, factory) {}
  FRAMEWORK_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IMultiWBGraphicsHelper) return GetInterface(static_cast<IMultiWBGraphicsHelper*>(this), out);
    return CFrameUnknown::NonDelegatingQueryInterface(iid, out);
  }
  HRESULT Initialize(IMultiWhiteBoardImp*) override { return S_OK; }
};

}  // namespace

FRAMEWORKSDK::INonDelegatingUnknown* CreateStandinMultiWhiteBoard(IUnknown* outer, IComponentFactory* factory,
                                                                  HRESULT* result) {
  return CreateComponentInstance<StandinMultiWhiteBoard>(outer, factory, result);
}
FRAMEWORKSDK::INonDelegatingUnknown* CreateStandinMultiWBGraphicsHelper(IUnknown* outer,
                                                                        IComponentFactory* factory,
                                                                        HRESULT* result) {
  return CreateComponentInstance<StandinMultiWBGraphicsHelper>(outer, factory, result);
}

}  // namespace multiwhiteboard
