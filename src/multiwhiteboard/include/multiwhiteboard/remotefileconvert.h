#pragma once
// The remote converter (component "RemoteFileConvert"): uploads a local
// file through the room's file-list client with conversion options, tracks
// each upload as a numbered conversion and reports its progress and outcome
// to the caller's notify interface. The file-list client's events reach it
// on its own dispatcher thread.
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>

#include "filetransfer/filelistrecords.h"
#include "filetransfer/filemanager.h"
#include "framework/frameunknown.h"
#include "framework/wlock.h"
#include "framework/wtypes.h"
#include "multiwhiteboard/msgdispatcher.h"
#include "multiwhiteboard/wbmsginterfaces.h"

namespace multiwhiteboard {

inline constexpr GUID IID_IRemoteFileConvert = {
    0x235ff232, 0xd305, 0x4b66, {0x97, 0x04, 0x57, 0x0b, 0xe7, 0x4d, 0x23, 0x64}};

// Limits of the task record.
inline constexpr size_t kConvertPathSize = 4096;
inline constexpr size_t kConvertFormatMax = 18;
inline constexpr size_t kConvertNameChars = 1040;

// Transfer events as the file-list client passes them on.
inline constexpr uint32_t kConvertEventFailed = 4097;
inline constexpr uint32_t kConvertEventFinished = 4098;
inline constexpr uint32_t kConvertEventProgress = 4101;
inline constexpr uint32_t kConvertEventState = 4113;

// Codes of OnConvertEvent.
inline constexpr uint32_t kConvertCodeFailed = 0;
inline constexpr uint32_t kConvertCodeProgress = 1;
inline constexpr uint32_t kConvertCodePathTooLong = 5;

// One conversion, kept in the converter's list.
struct RemoteConvertTask {
  GUID fileGuid;
  GUID parentGuid;
  uint32_t convertId;
  uint32_t pathTooLong;
  uint32_t transferId;
  char path[kConvertPathSize];
  uint8_t saveOnServer;
  char convertFormat[kConvertFormatMax + 1];
  uint32_t convertQuality;
};
static_assert(sizeof(RemoteConvertTask) == 4164, "conversion task record layout");

// Implemented by the caller; called on the converter's dispatcher thread.
class IRemoteFileConvertNotify {
 public:
  // code 1: progress (first, second from the file-list client); 0, 2, 3,
  // 4: the upload failed; 5: the path was too long.
  virtual void OnConvertEvent(uint32_t convertId, uint32_t first, uint32_t second, uint32_t code) = 0;
  virtual void OnConvertState(uint32_t convertId, const FileConvertState& state) = 0;
  // result 0: the conversion reached state 2, 1: state 5.
  virtual void OnConvertResult(uint32_t convertId, const RemoteConvertTask& task, uint8_t result) = 0;

 protected:
  virtual ~IRemoteFileConvertNotify() = default;
};

struct IRemoteFileConvert : public IUnknown {
  // fileManagerSource may be null; a failing query's result as it is.
  virtual HRESULT Initialize(IUnknown* fileManagerSource) = 0;
  // 1 for a null notify.
  virtual HRESULT Create(IRemoteFileConvertNotify* notify) = 0;
  virtual HRESULT Destroy() = 0;
  // The conversion id, 0 when nothing was started. path is UTF-8.
  virtual uint32_t Convert(const GUID* parentGuid, const char* path, uint8_t saveOnServer, const char* convertFormat,
                           uint32_t convertQuality) = 0;
  virtual HRESULT Cancel(uint32_t convertId) = 0;
};

// The component "RemoteFileConvert": conversions through the room's file
// list.
class IRemoteFileConvertImp : public IRemoteFileConvert,
                              public FRAMEWORKSDK::CFrameUnknown,
                              public IFileMangerMsgHandler {
 public:
  static FRAMEWORKSDK::INonDelegatingUnknown* CreateInstance(IUnknown* outer, IComponentFactory* factory,
                                                             HRESULT* result);

  IRemoteFileConvertImp(IUnknown* outer, IComponentFactory* factory);
  ~IRemoteFileConvertImp() override;
  IRemoteFileConvertImp(const IRemoteFileConvertImp&) = delete;
  IRemoteFileConvertImp& operator=(const IRemoteFileConvertImp&) = delete;

  FRAMEWORK_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  // fileManagerSource answers IID_IFileManager.
  HRESULT Initialize(IUnknown* fileManagerSource) override;
  HRESULT Create(IRemoteFileConvertNotify* notify) override;
  HRESULT Destroy() override;
  uint32_t Convert(const GUID* parentGuid, const char* path, uint8_t saveOnServer, const char* convertFormat,
                   uint32_t convertQuality) override;
  HRESULT Cancel(uint32_t convertId) override;
  void OnFileManagerMsg(const HandlerMsg& msg) override;

 private:
  // The counter starts at 1 and never hands out 0, which means "nothing
  // started", also after it wraps.
  uint32_t NextConvertId();

  IComponentFactory* factory_;
  IFileManager* fileManager_ = nullptr;
  std::unique_ptr<MsgDispatcher> dispatcher_;
  // Guards the task list, the counter and the file-list client.
  WBASELIB::WLock lock_;
  uint32_t nextConvertId_ = 1;
  std::list<RemoteConvertTask> tasks_;
  IRemoteFileConvertNotify* notify_ = nullptr;
};

}  // namespace multiwhiteboard
