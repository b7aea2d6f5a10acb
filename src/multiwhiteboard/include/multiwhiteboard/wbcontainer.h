#pragma once
// One whiteboard: a blank board, a picture or a document of pages holding
// vector objects. It keeps the whiteboard's record, names, file paths, open
// mode and rights. Local operations (the app's own changes) update the
// record and, when the whiteboard may publish, send the change through the
// document processor; network operations (the server's changes, from the
// parser) update the record and tell the notify. After the opening step
// everything runs on the dispatcher thread: there is no lock here.
#include <cstdint>
#include <memory>
#include <string>

#include "framework/wtypes.h"
#include "multiwhiteboard/iwmultiwhiteboard.h"
#include "multiwhiteboard/wbfilemanagerapi.h"
#include "multiwhiteboard/wbgraphics.h"
#include "multiwhiteboard/wbmsginterfaces.h"
#include "multiwhiteboard/wbnotify.h"
#include "multiwhiteboard/wbxmldoc.h"
#include "multiwhiteboard/xmldocmsgprocessor.h"

struct IComponentFactory;
struct FileListItem;

namespace multiwhiteboard {

// What a whiteboard does once its local opening reaches the dispatcher.
enum WBHowToDo : uint32_t { kWBDoNothing = 0, kWBDoUploadPicture = 1, kWBDoDownloadDocument = 2 };

// A document that lives on the file server.
struct WBRemoteSource {
  uint16_t appId = 0;
  uint32_t checkCode = 0;
  std::string link;
};

class WBContainer : public ILocalConvertMsgHander, public IWBNetContainer {
 public:
  // 0 chooses a new id.
  explicit WBContainer(uint32_t wbId = 0);
  ~WBContainer() override;
  WBContainer(const WBContainer&) = delete;
  WBContainer& operator=(const WBContainer&) = delete;

  // A new whiteboard id: 65536000 + (wall-clock ms << 16) + a process-wide
  // counter from 1, in 32-bit arithmetic.
  static uint32_t NewWBId();

  // -- setup (any thread, before the dispatcher sees the whiteboard) --
  bool Init(IComponentFactory* context, IXMLDocMsgProcessor* docProcessor, IMultiWBFileManager* fileManager,
            uint32_t openMode, IMultiWhiteBoardNotify* notify);
  void SetName(const char* name) override;
  void SetDocType(uint32_t type) override;
  void SetAccessMode(uint32_t mode);
  void SetOpentMode(uint32_t mode) override;
  void SetWBFolder(const char* folder);
  // Recorded by the core for every whiteboard; it changes nothing here.
  void SetConvertDocOutType(uint32_t) {}
  void Close();
  void Release();

  // -- opening (caller's thread) --
  bool OnLocalOpenWithRemoteFile(const FileListItem* item);
  bool OpenRemoteDoc(const FileListItem& item);
  bool OnLocalOpenWithName(const char* docName);
  // size: width then height.
  bool OnLocalOpenWithPicture(const char* name, const char* path, const uint32_t* size, uint32_t length);
  bool OpenLocalPicture(const char* name, const char* path, uint32_t docType, uint32_t width, uint32_t height,
                        uint32_t length);
  // Opening through a local conversion is not supported: always false.
  bool OnLocalOpenWithConvert(const char* path);

  // -- local operations (dispatcher thread) --
  void OnLocalOpen();
  void WillUploadDocument();
  void DownLoadDocument(uint32_t subFileIndex);
  void OnLocalClose();
  void OnLocalUploadDocument(uint32_t keepOnServer);
  void OnLocalSetBkColorIndex(int32_t index);
  void OnLocalSetCurPage(int32_t page);
  void OnLocalSetCurZoom(int32_t zoom);
  void OnLocalSetRotateAngle(uint32_t direction);
  void OnLocalSetScroll(const WBPoint& pt);
  void OnLocalSetActive(uint32_t active);
  void OnLocalSetIndicator(const WBPoint& pt);
  // Takes the object; true when the page kept it (otherwise it is deleted).
  // An object that may be published but cannot be sent is not kept: the
  // notify hears OnRemoveWBObject for it.
  bool OnLocalAddObject(int32_t page, WBGraphicsObj* obj);
  // The given object stays the caller's.
  void OnLocalModifyObject(int32_t page, const WBGraphicsObj* obj);
  void OnLocalDelObject(int32_t page, uint32_t objId);

  // -- network operations (dispatcher thread, from the parser) --
  WBItemData* GetItemData() override { return data_.get(); }
  void OnNetOpen() override;
  void OnNetClose() override;
  void OnNetSetBkColorIndex(uint32_t index) override;
  void OnSetCurPage(uint32_t page) override;
  void OnNetSetCurZoom(int32_t zoom) override;
  void OnNetSetRotateAngle(int32_t angle) override;
  void OnNetSetScroll(const WBPoint& pt) override;
  void OnNetActive() override;
  void OnNetAction(const char* name) override;
  void OnNetSetIndicator(const WBPoint& pt) override;
  bool OnNetAddObject(int32_t page, WBGraphicsObj* obj) override;
  void OnNetModifyObject(int32_t page, WBGraphicsObj* obj) override;
  void OnNetDelObject(int32_t page, uint32_t objId) override;
  void OnNetRecvWBFile(const GUID& fileGuid, const char* link, uint16_t appId, uint32_t checkCode) override;
  void OnNetRemoveWBFile(const GUID& fileGuid) override;

  // -- file events (dispatcher thread, through the core) --
  // subFilePath: the wide local path of the sub-file record (at most 4096
  // characters are read).
  void OnGetSubFile(const GUID& fileGuid, uint32_t subFileIndex, const wchar_t* subFilePath);
  void OnFileError(const GUID& fileGuid, bool sending);
  void OnFileFinished(const GUID& fileGuid, bool sending);
  void OnFileProgress(const GUID& fileGuid, bool sending, uint64_t total, uint64_t done);

  // Local conversions do not exist in this engine.
  void OnLocalConvertMsg(const HandlerMsg&) override {}

  // The record's page with that 1-based number, or null.
  WBPageInfo* GetPage(int32_t page);
  uint32_t GetId() const { return id_; }
  bool IsOpened() const { return opened_ != 0; }
  uint32_t GetOpenMode() const { return openMode_; }
  uint32_t GetAccessMode() const { return accessMode_; }
  uint32_t GetHowToDo() const { return howToDo_; }
  const std::string& GetName() const { return name_; }
  const std::string& GetFolder() const { return folder_; }
  const std::string& GetFileName() const { return fileName_; }
  const std::string& GetFileExt() const { return ext_; }
  const std::string& GetDirectory() const { return dir_; }
  const WBRemoteSource* GetRemoteSource() const { return remote_.get(); }
  // Whether local changes go to the server.
  bool MayPublish() const;

 private:
  uint32_t id_;
  IXMLDocMsgProcessor* docProcessor_ = nullptr;
  IMultiWBFileManager* fileManager_ = nullptr;
  uint32_t openMode_ = WB_OPENMODE_LOCAL;
  IMultiWhiteBoardNotify* notify_ = nullptr;
  uint32_t accessMode_ = WB_ACCESS_ALL;
  uint8_t opened_ = 0;
  uint32_t howToDo_ = kWBDoNothing;
  std::unique_ptr<WBItemData> data_;
  std::string folder_;
  std::string name_;
  std::string fileName_;
  std::string ext_;
  std::string dir_;
  std::unique_ptr<WBRemoteSource> remote_;
};

}  // namespace multiwhiteboard
