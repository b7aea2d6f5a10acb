#include "webrequest/standinwebrequest.h"

#include "framework/frameunknown.h"
#include "framework/singleinterface.h"
#include "webrequest/webrequest.h"

namespace webrequest {
namespace {

class StandinWebRequest : public FRAMEWORKSDK::CSingleInterfaceUnknown<IWebRequest, IID_IWebRequest> {
 public:
  StandinWebRequest(IUnknown* outer, IComponentFactory* factory)
      : CSingleInterfaceUnknown("StandinWebRequest", outer, factory) {}
  HRESULT Initialize(uint32_t) override { return S_OK; }
  HRESULT Stop() override { return S_OK; }
};

}  // namespace

FRAMEWORKSDK::INonDelegatingUnknown* CreateStandinWebRequest(IUnknown* outer, IComponentFactory* factory,
                                                             HRESULT* result) {
  return CreateComponentInstance<StandinWebRequest>(outer, factory, result);
}

}  // namespace webrequest
