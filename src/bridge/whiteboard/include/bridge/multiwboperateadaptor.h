#pragma once
// The app's adaptor over the engine's whiteboard component: whiteboards are
// opened and closed, pages turned, zoomed and scrolled, and strokes added
// and removed through it. The first adaptor made creates the one
// process-wide callback object and has the conference data container create
// the whiteboard with it; every adaptor shares that whiteboard.
//
// Main thread only: the requests are queued to the whiteboard's own thread
// and return without waiting for the server; the callbacks come back on
// that thread to the receiver given at construction.
//
// Without a whiteboard (before the first adaptor, after its creation failed
// or after an adaptor was destroyed) every operation does nothing and
// answers -1, or all bits set for whiteboard ids.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <tuple>

#include "bridge/areaobjects.h"
#include "bridge/multiwbnotifyadaptor.h"
#include "bridge/wbobjects.h"
#include "multiwhiteboard/iwmultiwhiteboard.h"
#include "platform/reactive/subject.h"

namespace bridge {

class MultiWBOperateAdaptor {
 public:
  // Makes the process-wide callback object when there is none, makes
  // `receiver` its receiver (replacing any earlier one) and, when there is
  // no whiteboard yet, has the container create it with the callback object.
  explicit MultiWBOperateAdaptor(std::weak_ptr<MultiWBOperateDelegate> receiver);
  // Detaches the callback object from the whiteboard (the whiteboard's
  // thread is stopped, so no callback can reach it any more), then deletes
  // it and forgets the whiteboard: every adaptor is a no-op until the next
  // one is made.
  ~MultiWBOperateAdaptor();
  MultiWBOperateAdaptor(const MultiWBOperateAdaptor&) = delete;
  MultiWBOperateAdaptor& operator=(const MultiWBOperateAdaptor&) = delete;

  // Kept for the app; the adaptor does not use it.
  std::weak_ptr<MultiWBOperateDelegate> delegate;

  // How the whiteboard is obtained for a callback object: an empty function
  // (the default) asks the process's conference data container. `current`
  // answers which whiteboard its owner still holds (the container frees its
  // whiteboard when the room is left); without one, the factory's
  // whiteboard is taken to live on, and the default asks the container.
  using WhiteBoardFactory = std::function<multiwhiteboard::IWMultiWhiteBoard*(multiwhiteboard::IMultiWhiteBoardNotify*)>;
  using CurrentWhiteBoard = std::function<multiwhiteboard::IWMultiWhiteBoard*()>;
  static void setWhiteBoardFactory(WhiteBoardFactory factory, CurrentWhiteBoard current = nullptr);
  // The process-wide whiteboard, or null when there is none or its owner
  // no longer holds it (it is then forgotten: never called again).
  static multiwhiteboard::IWMultiWhiteBoard* whiteBoard();

  // Told of every local page turn (setCurPage), on the caller's thread,
  // after the whiteboard has it; the id removes the listener.
  using PageTurnListener = std::function<void(uint32_t wbId, int32_t nPage)>;
  static uint64_t addPageTurnListener(PageTurnListener listener);
  static void removePageTurnListener(uint64_t id);

  void destroy();
  int64_t setAccessMode(uint32_t mode);
  void SetWBFolder(const std::string& path);
  void setConvertDocOutType(int32_t type);
  // The GUID's comma text (fewer than eleven fields give the zero GUID).
  int64_t setParentGuid(const std::string& guidText);
  void setDefaultDownloadPageCount(int32_t count);
  int32_t getCount();
  // Each size coordinate truncated toward zero; 0 when the engine refuses.
  uint32_t openWithFilePath(const std::string& path, WBSizeValue size, uint32_t length);
  // A missing item opens nothing and answers 0.
  uint32_t openWithFileListItem(const FileListItemObj* item);
  void closeAll();
  void close(uint32_t wbId);
  void uploadDocument(uint32_t wbId, bool isSaveInServer);
  void SetBkColorIndex(uint32_t wbId, int32_t nBkColor);
  void setCurPage(uint32_t wbId, int32_t nPage);
  void setCurZoom(uint32_t wbId, int32_t nZoom);
  void setRotateAngle(uint32_t wbId, int64_t emAgl);
  void setScroll(uint32_t wbId, WBPointValue wbScroll);
  void setActive(uint32_t wbId, bool bActive);
  void setIndicator(uint32_t wbId, WBPointValue pt);
  // Sends a new engine line object made from obj and writes the engine's id
  // for it into obj->m_id. A missing obj sends nothing.
  void addObject(uint32_t wbId, int32_t nPage, WBGraphicsObj* obj);
  // Sends obj's point and line fields under obj's id for the engine to copy
  // into its object of that id; obj is not changed. Only line kinds (types
  // 1 to 4 and 12) change: for other kinds the engine keeps its object as
  // it is. A missing obj sends nothing.
  void modifyObject(uint32_t wbId, int32_t nPage, const WBGraphicsObj* obj);
  void delObject(uint32_t wbId, int32_t nPage, int32_t dwObjID);
};

}  // namespace bridge
