#pragma once
// The component object model: reference-counted objects with aggregation,
// queried by 16-byte interface id.
#include <atomic>

#include "framework/wlock.h"
#include "framework/wtypes.h"

struct IComponentFactory;

namespace FRAMEWORKSDK {

// An object's own unknown, answered for itself and never for an outer object.
// It is an IUnknown too, so the pointer handed out for IID_IUnknown can be used
// as one; its IUnknown operations reach the outer object like every interface's.
struct INonDelegatingUnknown : public IUnknown {
  virtual HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) = 0;
  virtual uint32_t NonDelegatingAddRef() = 0;
  virtual uint32_t NonDelegatingRelease() = 0;
};

// Counts live framework objects in one process-wide atomic counter.
class CFrameBaseObject {
 public:
  CFrameBaseObject();
  virtual ~CFrameBaseObject();
  static long LiveObjects();

 private:
  static std::atomic<long> s_objects;
};

class CFrameUnknown : public INonDelegatingUnknown, public CFrameBaseObject {
 public:
  // name is informative only; outer is the aggregating object (null: this object).
  CFrameUnknown(const char* name, IUnknown* outer, IComponentFactory* factory);
  ~CFrameUnknown() override;

  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;
  uint32_t NonDelegatingAddRef() override;
  uint32_t NonDelegatingRelease() override;

  // IUnknown of the non-delegating unknown: forwarded like every interface's.
  HRESULT QueryInterface(REFIID iid, void** out) override { return OuterQueryInterface(iid, out); }
  uint32_t AddRef() override { return OuterAddRef(); }
  uint32_t Release() override { return OuterRelease(); }

  // Writes the interface pointer and adds a reference through it.
  static HRESULT GetInterface(IUnknown* iface, void** out);

  // The IUnknown operations of the object's interfaces: they reach the outer object.
  HRESULT OuterQueryInterface(REFIID iid, void** out) {
    return outer_unknown_ ? outer_unknown_->QueryInterface(iid, out) : outer_->NonDelegatingQueryInterface(iid, out);
  }
  uint32_t OuterAddRef() { return outer_unknown_ ? outer_unknown_->AddRef() : outer_->NonDelegatingAddRef(); }
  uint32_t OuterRelease() { return outer_unknown_ ? outer_unknown_->Release() : outer_->NonDelegatingRelease(); }

  IComponentFactory* GetContext() const { return context_; }
  uint32_t RefCount() const { return ref_count_.load(); }

 protected:
  // outer_ is this object when it is not aggregated; outer_unknown_ is the
  // aggregating object's IUnknown when it is.
  INonDelegatingUnknown* outer_;
  IUnknown* outer_unknown_;
  std::atomic<uint32_t> ref_count_;
  WBASELIB::WLock lock_;
  IComponentFactory* context_;
};

}  // namespace FRAMEWORKSDK

// The three IUnknown operations of a component's interfaces, forwarded to the
// outer object (the object itself when it is not aggregated).
#define FRAMEWORK_DECLARE_IUNKNOWN                                                          \
  HRESULT QueryInterface(REFIID iid, void** out) override {                                 \
    return OuterQueryInterface(iid, out);                                                   \
  }                                                                                         \
  uint32_t AddRef() override { return OuterAddRef(); }                                      \
  uint32_t Release() override { return OuterRelease(); }

// The framework's factory: creates components by class id.
typedef void (*ENUM_COMPONENT_CALLBACK)(REFGUID category, REFCLSID clsid, void* user);

struct IComponentFactory : public IUnknown {
  virtual HRESULT CreateComponent(REFCLSID clsid, REFIID iid, IUnknown* outer, void** out) = 0;
  virtual HRESULT EnumComponents(REFGUID category, ENUM_COMPONENT_CALLBACK callback, void* user) = 0;
};
