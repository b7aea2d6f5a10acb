#pragma once
// What tests of the room's file-list client (CFileManager) share: the
// framework as the client finds it, and an owner that keeps the login's
// result and ignores the list.
#include "filetransfer/cfilemp.h"
#include "filetransfer/filemanager.h"
#include "framework/componentids.h"
#include "testing/servicefactory.h"

namespace testing_support {

// The transfer component ("FileMP2") is the real one; everything else is
// refused.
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

// The login's result (-1 until it came); list changes are ignored.
class FileLoginOwner : public IFileListNotify {
 public:
  void OnAddFile(const FileListItem&) override {}
  void OnDeleteFile(const GUID&) override {}
  void OnAddDir(const FileListItem&) override {}
  void OnDeleteDir(const GUID&) override {}
  void OnRenameFile(const GUID&, const wchar_t*, uint16_t) override {}
  void OnMoveFile(const GUID&, const GUID&, uint16_t) override {}
  void OnLoginResult(uint32_t, uint8_t, bool, uint32_t result) override { loginResult = static_cast<int>(result); }
  int loginResult = -1;
};

}  // namespace testing_support
