#include "webrequest/standinwebrequest.h"

#include "framework/frameunknown.h"
#include "webrequest/webrequest.h"

namespace webrequest {
namespace {

class StandinWebRequest : public IWebRequest, public FRAMEWORKSDK::CFrameUnknown {
 public:
  StandinWebRequest(IUnknown* outer, IComponentFactory* factory) : CFrameUnknown("StandinWebRequest", outer, factory) {}
  FRAMEWORK_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IWebRequest) return GetInterface(static_cast<IWebRequest*>(this), out);
    return CFrameUnknown::NonDelegatingQueryInterface(iid, out);
  }
  HRESULT Initialize(uint32_t) override { return S_OK; }
  HRESULT Stop() override { return S_OK; }
};

}  // namespace

FRAMEWORKSDK::INonDelegatingUnknown* CreateStandinWebRequest(IUnknown* outer, IComponentFactory* factory,
                                                             HRESULT* result) {
  return CreateComponentInstance<StandinWebRequest>(outer, factory, result);
}

}  // namespace webrequest
