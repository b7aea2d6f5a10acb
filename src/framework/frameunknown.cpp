/*
 * Implements reference counting and interface lookup for component objects, and counts the live
 * ones for the module's unload check.
 */
#include "framework/frameunknown.h"

namespace FRAMEWORKSDK {

std::atomic<long> CFrameBaseObject::s_objects{0};

CFrameBaseObject::CFrameBaseObject() { s_objects.fetch_add(1); }
CFrameBaseObject::~CFrameBaseObject() { s_objects.fetch_sub(1); }
long CFrameBaseObject::LiveObjects() { return s_objects.load(); }

// The count starts at 0, so the creator has to take the first reference itself.
CFrameUnknown::CFrameUnknown(const char* /*name*/, IUnknown* outer, IComponentFactory* factory)
    : outer_(this), outer_unknown_(outer), ref_count_(0), context_(factory) {}


CFrameUnknown::~CFrameUnknown() = default;

HRESULT CFrameUnknown::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IUnknown) {
    *out = static_cast<INonDelegatingUnknown*>(this);
    NonDelegatingAddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

uint32_t CFrameUnknown::NonDelegatingAddRef() {
  lock_.Lock();
  ++ref_count_;
  lock_.Unlock();
  uint32_t c = ref_count_;
  return c < 2 ? 1 : c;
}

uint32_t CFrameUnknown::NonDelegatingRelease() {
  lock_.Lock();
  uint32_t now = --ref_count_;
  if (now == 0) {
    // A nested release during destruction must not reach zero again.
    ref_count_ = 1;
    // The lock is a member, so it must be released before delete destroys it.
    lock_.Unlock();
    delete this;
    return 0;
  }
  lock_.Unlock();
  uint32_t c = ref_count_;
  return c < 2 ? 1 : c;
}

HRESULT CFrameUnknown::GetInterface(IUnknown* iface, void** out) {
  if (!out) return E_POINTER;
  *out = iface;
  // The reference is taken through iface, the same pointer the caller will later release.
  iface->AddRef();
  return S_OK;
}

}  // namespace FRAMEWORKSDK
