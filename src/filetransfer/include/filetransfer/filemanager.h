#pragma once
// The room's file list (component "FileManager2"): logs in to the room's
// file server and reports the files and folders it offers. Events reach the
// notify target on the main thread.
#include <cstdint>
#include <string>

#include "framework/wtypes.h"

struct ISessionManager2;

inline constexpr GUID IID_IFileManager2 = {0x6f1c2a40, 0x93d5, 0x4b7e, {0x8a, 0x61, 0x2c, 0x45, 0x7d, 0x90, 0x1e, 0x33}};

// One file of the room's file list, copied whole.
struct RoomFileInfo {
  GUID guid{};        // the item's id
  GUID parentGuid{};  // the folder it is in
  std::wstring name;  // display name
  uint64_t size = 0;
  uint32_t ownerUserId = 0;
  uint8_t isDir = 0;
};

// One folder of the room's file list.
struct RoomDirInfo : RoomFileInfo {
  RoomDirInfo() { isDir = 1; }
};

class IFileListNotify {
 public:
  virtual void OnAddFile(const RoomFileInfo& file) = 0;
  virtual void OnDelFile(const GUID& id) = 0;
  virtual void OnAddDir(const RoomDirInfo& dir) = 0;
  virtual void OnDelDir(const GUID& id) = 0;
  virtual void OnRenameRep(const GUID& id, const std::wstring& newName, int32_t result) = 0;
  virtual void OnMoveFileRep(const GUID& id, const GUID& newParentId, int32_t result) = 0;
  // result: 0 success.
  virtual void OnLoginResult(uint16_t appId, int32_t result) = 0;
  virtual ~IFileListNotify() = default;
};

struct IFileManager2 : public IUnknown {
  // Negative on failure.
  virtual HRESULT Initialize(ISessionManager2* sessionManager, const char* userDataDir, const char* tempDir) = 0;
  // Negative on failure.
  virtual HRESULT LoginFileSvr(uint16_t appId, const char* serverAddr, const char* roomNodeId, uint32_t userId,
                               uint32_t roomId, uint32_t loginType, const char* frontNodeId,
                               const wchar_t* displayName, const char* userPassword, const char* roomPassword,
                               IFileListNotify* notify) = 0;
  virtual HRESULT StopLogin() = 0;
};
