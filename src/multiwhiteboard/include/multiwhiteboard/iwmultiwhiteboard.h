#pragma once
// The shared whiteboard engine as its owner drives it (component
// "MultiWhiteBoard", class id CLSID_MultiWhiteBoard of framework/componentids.h).
//
// Calling order: Initialize with the session source and the room's file-list
// component, Create (mode 2 with the room's login values for a meeting, mode 1
// for a local engine with all rights), SetAccessMode with the user's rights,
// any operations, Destroy, Release. Before Initialize every operation returns
// 1 and does nothing (GetFileFilter returns null, Destroy 0).
//
// Results: 0 when the operation was handed to the engine, 1 when there is no
// engine yet or an argument is refused. Operations marked "queued" run later
// on the engine's dispatcher thread, one after another in calling order; every
// IMultiWhiteBoardNotify call is made on that thread.
#include <cstdint>

#include "framework/wtypes.h"
#include "multiwhiteboard/wbgraphics.h"
#include "multiwhiteboard/wbnotify.h"

struct FileListItem;

namespace multiwhiteboard {

inline constexpr GUID IID_IWMultiWhiteBoard = {0x175ff232, 0xb605, 0x4b66, {0x97, 0x04, 0x57, 0x0b, 0xe7, 0x4d, 0xaf, 0x64}};

// Open modes of Create.
inline constexpr uint32_t WB_OPENMODE_LOCAL = 1;
inline constexpr uint32_t WB_OPENMODE_NETSHARE = 2;

// Access mode bits of SetAccessMode: the user may open documents and pictures;
// a whiteboard publishes its local changes only with bit 1 or WB_ACCESS_DOC.
inline constexpr uint32_t WB_ACCESS_DOC = 2;
inline constexpr uint32_t WB_ACCESS_ALL = 0xFFFF;

// Kinds of GetFileFilter.
inline constexpr uint32_t WB_FILTER_DOCUMENT = 1;
inline constexpr uint32_t WB_FILTER_PICTURE = 2;
inline constexpr uint32_t WB_FILTER_LOCALCONVERT = 4;

struct IWMultiWhiteBoard : public IUnknown {
  // Either may be null; the engine needs both before Create. A failing query
  // returns its negative result.
  virtual HRESULT Initialize(IUnknown* sessionSource, IUnknown* fileList) = 0;
  // openMode WB_OPENMODE_LOCAL or WB_OPENMODE_NETSHARE; roomGuid 16 bytes.
  // Refused without a folder. In network mode the session opens here and the
  // login follows when it is up.
  virtual HRESULT Create(uint32_t openMode, const GUID* roomGuid, uint32_t loginValue1, uint32_t loginValue2,
                         uint16_t appId, const char* addrLink, const char* tempFolder,
                         IMultiWhiteBoardNotify* notify) = 0;
  // Stops the dispatcher, says goodbye, closes every whiteboard; always 0.
  virtual HRESULT Destroy() = 0;
  virtual HRESULT SetAccessMode(uint32_t accessMode) = 0;                // queued
  virtual HRESULT SetParentGuid(const GUID* parentGuid) = 0;             // queued (copied)
  // Extensions of the asked kinds, each followed by ";"; valid until the next
  // call or the component's release. Null without an engine.
  virtual const char* GetFileFilter(uint32_t kinds) = 0;
  virtual HRESULT SetWBFolder(const char* folder) = 0;                   // queued (copied)
  virtual HRESULT SetDefaultConvertDocOutType(uint32_t type) = 0;        // queued
  virtual HRESULT SetDefaultDownloadPageCount(uint32_t count) = 0;       // queued
  // Whiteboards that are open; 1 without an engine.
  virtual uint32_t GetCount() = 0;
  virtual HRESULT Clear() = 0;                                           // queued
  virtual HRESULT Close(uint32_t wbId) = 0;                              // queued
  // A blank whiteboard named after the text, or a picture (with its size
  // {width, height} and length). The new whiteboard's id, 0 when it could not
  // be opened, 1 for an empty path or without an engine.
  virtual uint32_t Open(const char* filePath, const uint32_t* pictureSize, uint32_t length) = 0;
  // A file of the room's file list; the new id, 0 when it could not be opened.
  virtual uint32_t Open(const FileListItem* item) = 0;
  virtual HRESULT UploadDocument(uint32_t wbId, uint32_t keepOnServer) = 0;  // queued
  virtual HRESULT SetBkColorIndex(uint32_t wbId, int32_t colorIndex) = 0;    // queued, 0..5
  virtual HRESULT SetCurPage(uint32_t wbId, int32_t page) = 0;               // queued, from 1
  virtual HRESULT SetCurZoom(uint32_t wbId, int32_t zoom) = 0;               // queued
  // direction 0 turns 90 degrees forward, 1 back.
  virtual HRESULT SetRotateAngle(uint32_t wbId, uint32_t direction) = 0;     // queued
  virtual HRESULT SetScroll(uint32_t wbId, const WBPoint* pt) = 0;           // queued (copied)
  virtual HRESULT SetActive(uint32_t wbId, uint32_t active) = 0;             // queued
  virtual HRESULT SetIndicator(uint32_t wbId, WBPoint pt) = 0;               // queued
  // The engine owns obj from the call on, also when the call is refused
  // (null object or negative page) or the operation cannot run.
  virtual HRESULT AddObject(uint32_t wbId, int32_t page, WBGraphicsObj* obj) = 0;  // queued
  // Copies obj's properties into the stored object of the same id and then
  // deletes obj: the caller must not use it after the call.
  virtual HRESULT ModifyObject(uint32_t wbId, int32_t page, WBGraphicsObj* obj) = 0;  // queued
  // Refused for object id 0 or a negative page.
  virtual HRESULT DelObject(uint32_t wbId, int32_t page, uint32_t objId) = 0;  // queued
};

}  // namespace multiwhiteboard
