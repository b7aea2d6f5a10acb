/*
 * Creates component objects by class ID from a table the caller supplies, and reports from the
 * live object count whether the module may be unloaded.
 */
#include "framework/componentmodule.h"

using FRAMEWORKSDK::CFrameBaseObject;
using FRAMEWORKSDK::INonDelegatingUnknown;

int ModuleCanUnloadNow() { return CFrameBaseObject::LiveObjects() != 0 ? 1 : 0; }

HRESULT ModuleCanUnloadResult() { return ModuleCanUnloadNow() ? S_FALSE : S_OK; }

HRESULT ModuleGetVersion(uint32_t* version, uint32_t* second, uint32_t* third) {
  if (version) *version = COMPONENT_MODULE_VERSION;
  if (second) *second = 1;
  if (third) *third = 0;
  return S_OK;
}

HRESULT ModuleCreateObject(REFCLSID clsid, REFIID iid, IUnknown* outer, IComponentFactory* factory, void** out,
                           const COMPONENT_CLASS_ENTRY* table, uint32_t rows) {
  if (!out) return E_POINTER;
  const COMPONENT_CLASS_ENTRY* row = nullptr;
  for (uint32_t i = 0; table && i < rows; ++i) {
    if (table[i].clsid && table[i].CreateInstance && IsEqualGUID(*table[i].clsid, clsid)) {
      row = &table[i];
      break;
    }
  }
  if (!row) return E_FAIL;
  HRESULT result = E_FAIL;
  INonDelegatingUnknown* obj = row->CreateInstance(outer, factory, &result);
  if (obj && FAILED(result)) {
    delete dynamic_cast<CFrameBaseObject*>(obj);
    return result;
  }
  if (!obj) return FAILED(result) ? result : E_OUTOFMEMORY;
  // This reference keeps the object alive during the query. With CFrameUnknown the count goes from
  // 0 to 1, then to 2 on success and back to 1, which the caller owns; after a failed query the
  // release reaches 0 and deletes the object.
  obj->NonDelegatingAddRef();
  HRESULT hr = obj->NonDelegatingQueryInterface(iid, out);
  obj->NonDelegatingRelease();
  return hr;
}
