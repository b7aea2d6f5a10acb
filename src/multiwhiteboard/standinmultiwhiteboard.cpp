/*
 * Supplies a whiteboard component that runs nothing: the setup, settings and stop calls succeed,
 * while starting answers a failure. A caller can therefore go through the usual calls and learns
 * from Start alone that there is no whiteboard. The class sits in an unnamed namespace, so the
 * creation function at the end is the way to obtain one.
 */
#include "multiwhiteboard/standinmultiwhiteboard.h"

#include "framework/frameunknown.h"
#include "framework/singleinterface.h"
#include "multiwhiteboard/multiwhiteboard.h"

namespace multiwhiteboard {
namespace {

class StandinMultiWhiteBoard : public FRAMEWORKSDK::CSingleInterfaceUnknown<IMultiWhiteBoardImp, IID_IMultiWhiteBoardImp> {
 public:
  StandinMultiWhiteBoard(IUnknown* outer, IComponentFactory* factory)
      : CSingleInterfaceUnknown("StandinMultiWhiteBoard", outer, factory) {}
  HRESULT SetTempDir(const char*) override { return S_OK; }
  HRESULT Initialize(ISessionManager2*, IFileManager*) override { return S_OK; }
  HRESULT Start(uint32_t, const GUID&, uint32_t, uint32_t, uint16_t, const char*, const char*,
                IWBNotifyAdaptor*) override {
    // E_NOTIMPL is a failure code, so FAILED() on the result is true.
    return E_NOTIMPL;
  }
  HRESULT Stop() override { return S_OK; }
  HRESULT SetUserRight(uint16_t) override { return S_OK; }
  HRESULT SetDocShareValue(uint32_t) override { return S_OK; }
};

}  // namespace

FRAMEWORKSDK::INonDelegatingUnknown* CreateStandinMultiWhiteBoard(IUnknown* outer, IComponentFactory* factory,
                                                                  HRESULT* result) {
  return CreateComponentInstance<StandinMultiWhiteBoard>(outer, factory, result);
}

}  // namespace multiwhiteboard
