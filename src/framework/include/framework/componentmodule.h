#pragma once
// Module entry records and class tables: every component module keeps the
// entry of a loadable library although all modules are linked in.
#include <cstddef>
#include <new>

#include "framework/frameunknown.h"

inline constexpr uint32_t COMPONENT_MODULE_VERSION = 0x1000001;
inline constexpr uint32_t COMPONENT_MODULE_ENTRY_SIZE = 40;   // component module
inline constexpr uint32_t FRAMEWORK_MODULE_ENTRY_SIZE = 64;   // framework module

typedef FRAMEWORKSDK::INonDelegatingUnknown* (*COMPONENT_CREATE_INSTANCE)(IUnknown* outer, IComponentFactory* factory,
                                                                           HRESULT* result);

struct COMPONENT_CLASS_ENTRY {
  const char* name;
  const CLSID* clsid;
  const GUID* category;  // null in every table of this system
  COMPONENT_CREATE_INSTANCE CreateInstance;
};

struct COMPONENT_MODULE_ENTRY {
  uint32_t cbSize;
  HRESULT (*GetVersion)(uint32_t* version, uint32_t* second, uint32_t* third);
  HRESULT (*GetClassTable)(const COMPONENT_CLASS_ENTRY** table, uint32_t* count);
  HRESULT (*CanUnloadNow)();
  HRESULT (*CreateObject)(REFCLSID clsid, REFIID iid, IUnknown* outer, IComponentFactory* factory, void** out);
  // Framework module only.
  HRESULT (*InitFramework)(int runserver, const wchar_t* componentPaths, const wchar_t* logPath);
  HRESULT (*ReleaseFramework)();
  HRESULT (*QueryFramework)(REFIID iid, void** out);
};
static_assert(offsetof(COMPONENT_MODULE_ENTRY, InitFramework) == COMPONENT_MODULE_ENTRY_SIZE,
              "the first five fields take 40 bytes");
static_assert(sizeof(COMPONENT_MODULE_ENTRY) == FRAMEWORK_MODULE_ENTRY_SIZE, "the whole record takes 64 bytes");

typedef HRESULT (*COMPONENT_MODULE_GETTER)(COMPONENT_MODULE_ENTRY* entry);

// Non-zero while any framework object lives.
int ModuleCanUnloadNow();
// Creates an object from a class table; the caller holds exactly one reference on success.
HRESULT ModuleCreateObject(REFCLSID clsid, REFIID iid, IUnknown* outer, IComponentFactory* factory, void** out,
                           const COMPONENT_CLASS_ENTRY* table, uint32_t rows);
// The common GetVersion of every module.
HRESULT ModuleGetVersion(uint32_t* version, uint32_t* second, uint32_t* third);
// S_OK when no framework object lives, else S_FALSE.
HRESULT ModuleCanUnloadResult();

// A component class's CreateInstance: constructs T(outer, factory).
template <typename T>
FRAMEWORKSDK::INonDelegatingUnknown* CreateComponentInstance(IUnknown* outer, IComponentFactory* factory,
                                                             HRESULT* result) {
  T* obj = new (std::nothrow) T(outer, factory);
  if (result) *result = obj ? S_OK : E_OUTOFMEMORY;
  return obj ? static_cast<FRAMEWORKSDK::INonDelegatingUnknown*>(obj) : nullptr;
}

// The entry of a component module over its class table: the module's getter
// is ComponentModule<kTable>::GetEntry.
template <const auto& Table>
struct ComponentModule {
  static constexpr uint32_t kRows = sizeof(Table) / sizeof(Table[0]);

  static HRESULT GetClassTable(const COMPONENT_CLASS_ENTRY** table, uint32_t* count) {
    if (table) *table = Table;
    if (count) *count = kRows;
    return S_OK;
  }
  static HRESULT CreateObject(REFCLSID clsid, REFIID iid, IUnknown* outer, IComponentFactory* factory, void** out) {
    return ModuleCreateObject(clsid, iid, outer, factory, out, Table, kRows);
  }
  // E_POINTER for no record, E_FAIL unless the caller sized it for a component module.
  static HRESULT GetEntry(COMPONENT_MODULE_ENTRY* entry) {
    if (!entry) return E_POINTER;
    if (entry->cbSize != COMPONENT_MODULE_ENTRY_SIZE) return E_FAIL;
    entry->GetVersion = &ModuleGetVersion;
    entry->GetClassTable = &GetClassTable;
    entry->CanUnloadNow = &ModuleCanUnloadResult;
    entry->CreateObject = &CreateObject;
    return S_OK;
  }
};
