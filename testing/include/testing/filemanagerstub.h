#pragma once
// A file list for tests of the parts that only start it and log it in: the
// list and transfer operations answer "not implemented" or 0, so that a fake
// spells out only its start, login and logout.
#include <cstdint>

#include "filetransfer/filemanager.h"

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
