#pragma once
// A file list for tests of the parts that only start it and log it in: the
// list and transfer operations answer "not implemented" or 0, so that a fake
// spells out only its start, login and logout.
#include <atomic>
#include <cstdint>

#include "filetransfer/filemanager.h"
#include "framework/componentids.h"
#include "framework/frameunknown.h"

class FileManagerStub : public IFileManager {
 public:
  HRESULT AddDir(const GUID*, const GUID*, const wchar_t*) override { return E_NOTIMPL; }
  HRESULT DeleteDir(const GUID*) override { return E_NOTIMPL; }
  HRESULT DeleteFile(const GUID*) override { return E_NOTIMPL; }
  HRESULT RenameFile(const GUID*, const wchar_t*) override { return E_NOTIMPL; }
  HRESULT MoveFile(const GUID*, const GUID*) override { return E_NOTIMPL; }
  uint32_t StartSendFile(const GUID*, const wchar_t*, const wchar_t*, const WBASE_NOTIFY*) override { return 0; }
  uint32_t StartSendFile2(const FileListItem*, const wchar_t*, const wchar_t*, const WBASE_NOTIFY*) override {
    return 0;
  }
  uint32_t StartSendFile3(const GUID*, const GUID*, const wchar_t*, const wchar_t*, int, const char*, uint32_t,
                          const WBASE_NOTIFY*) override {
    return 0;
  }
  HRESULT GetFileServerInfo(uint32_t, uint32_t*, uint16_t*, char*, uint32_t) override { return E_NOTIMPL; }
  HRESULT GetConvertState(uint32_t, FileConvertState*) override { return E_NOTIMPL; }
  uint32_t StartRecvFile(const GUID*, uint32_t, uint16_t, const char*, const wchar_t*, const wchar_t*, int,
                         const WBASE_NOTIFY*) override {
    return 0;
  }
  uint32_t GetSubFileCount(uint32_t) override { return 0; }
  HRESULT GetSubFileInfo(uint32_t, uint32_t, FILEMP_SUBFILE_INFO*) override { return E_NOTIMPL; }
  HRESULT TransferSubFile(uint32_t, uint32_t, uint32_t, int) override { return E_NOTIMPL; }
  HRESULT RetryFile(uint32_t) override { return E_NOTIMPL; }
  HRESULT SuspendFile(uint32_t) override { return E_NOTIMPL; }
  HRESULT StopFile(uint32_t) override { return E_NOTIMPL; }
  HRESULT CancelSendFile(const GUID*) override { return E_NOTIMPL; }
  HRESULT GetFileProgress(uint32_t, uint32_t*, uint32_t*) override { return E_NOTIMPL; }
  HRESULT GetFileUrl(uint32_t, wchar_t*, uint32_t) override { return E_NOTIMPL; }
  uint32_t GetFileState(uint32_t) override { return 0; }
  uint8_t EnableSaveFileInServer() override { return 0; }
  HRESULT QueryFileList() override { return E_NOTIMPL; }
};

// A room's file list as the container makes it: counted, answering
// IUnknown and IFileManager, starting and logging in and out without a
// file server; a fake spells out the list and transfer operations it needs.
class CountedFileManagerStub : public FileManagerStub {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (iid != IID_IUnknown && iid != IID_IFileManager) return E_NOINTERFACE;
    *out = static_cast<IFileManager*>(this);
    AddRef();
    return S_OK;
  }
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override { return refs_ > 0 ? --refs_ : 0; }
  HRESULT Initialize(IUnknown*, const char*, const char*) override { return S_OK; }
  HRESULT Login(uint16_t, const char*, const char*, int32_t, int32_t, int32_t, const char*, const wchar_t*,
                const char*, const char*, IFileListNotify*) override {
    return S_OK;
  }
  HRESULT Logout() override { return S_OK; }

 private:
  std::atomic<uint32_t> refs_{1};
};

// A component factory that makes nothing but the room's file list: the
// one file list it holds.
template <typename Files>
class FileManagerFactoryStub : public IComponentFactory {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (iid != IID_IUnknown && iid != IID_IComponentFactory) return E_NOINTERFACE;
    *out = static_cast<IComponentFactory*>(this);
    AddRef();
    return S_OK;
  }
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override { return refs_ > 0 ? --refs_ : 0; }
  HRESULT EnumComponents(REFGUID, ENUM_COMPONENT_CALLBACK, void*) override { return S_OK; }
  HRESULT CreateComponent(REFCLSID clsid, REFIID iid, IUnknown*, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (clsid != CLSID_FileManager2) return E_NOINTERFACE;
    return files.QueryInterface(iid, out);
  }

  Files files;

 private:
  std::atomic<uint32_t> refs_{1};
};
