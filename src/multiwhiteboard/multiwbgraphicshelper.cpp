/*
 * Creates, copies, edits and frees whiteboard graphics objects, and hands out the default line,
 * fill, text and font values. Each Modify method works on the caller's object in place: it refuses
 * a null handle, returns the object unchanged when no attribute is given, then casts to the
 * concrete graphics type and writes the attributes whose pointers are set. When the cast yields
 * nothing, the object comes back as it was. The one reference acquired after construction is the
 * whiteboard, taken by Initialize and given back on replacement or in the destructor; allocation,
 * editing and defaults work without it.
 */
#include "multiwhiteboard/multiwbgraphicshelper.h"

#include <new>

#include "multiwhiteboard/wblog.h"

namespace multiwhiteboard {

namespace {

// The default font: the logical-font record's own defaults.
const WBLogFont kDefaultFont{};

// Reads obj at once, so the Modify methods call it only inside a successful cast.
void LogObject(const char* operation, const WBGraphicsObj* obj) {
  WB_LOG(LOG_TRACE, "IMultiWBGraphicsHelperImp::%s {id:%u ,type:%u}.\n", operation, obj->id, obj->type);
}

}  // namespace

// With a null result there is nowhere to report an outcome, so nothing is built. On every other
// path *result is set, and the nothrow new turns lack of memory into E_OUTOFMEMORY rather than an
// exception leaving the COM call.
FRAMEWORKSDK::INonDelegatingUnknown* IMultiWBGraphicsHelperImp::CreateInstance(IUnknown* outer,
                                                                               IComponentFactory* factory,
                                                                               HRESULT* result) {
  if (!result) return nullptr;
  if (!factory) {
    *result = E_FAIL;
    return nullptr;
  }
  auto* helper = new (std::nothrow) IMultiWBGraphicsHelperImp(outer, factory);
  if (!helper) {
    *result = E_OUTOFMEMORY;
    return nullptr;
  }
  *result = S_OK;
  WB_LOG(LOG_TRACE, "IMultiWBGraphicsHelperImp::CreateInstance %p.\n", static_cast<void*>(helper));
  return static_cast<FRAMEWORKSDK::INonDelegatingUnknown*>(helper);
}

IMultiWBGraphicsHelperImp::IMultiWBGraphicsHelperImp(IUnknown* outer, IComponentFactory* factory)
    : CSingleInterfaceUnknown("MultiWhiteBoard", outer, factory), factory_(factory) {}

IMultiWBGraphicsHelperImp::~IMultiWBGraphicsHelperImp() {
  if (whiteBoard_) whiteBoard_->Release();
}

HRESULT IMultiWBGraphicsHelperImp::Initialize(IUnknown* whiteBoard) {
  if (!whiteBoard) {
    WB_LOG(LOG_ERROR, "IMultiWBGraphicsHelperImp::Initialize Fail.\n");
    return 1;
  }
  void* found = nullptr;
  // The new interface is queried before the old one is released. If the query fails, the previous
  // whiteboard stays in place, and passing the same object twice cannot drop its last reference in
  // between.
  const HRESULT hr = whiteBoard->QueryInterface(IID_IWMultiWhiteBoard, &found);
  if (FAILED(hr) || !found) {
    WB_LOG(LOG_ERROR, "IMultiWBGraphicsHelperImp::Initialize Fail2.\n");
    return FAILED(hr) ? hr : E_FAIL;
  }
  // A second Initialize replaces the whiteboard without leaking the first.
  if (whiteBoard_) whiteBoard_->Release();
  // QueryInterface has already counted this reference, so no AddRef follows here.
  whiteBoard_ = static_cast<IUnknown*>(found);
  return S_OK;
}

// Only logs: the whiteboard reference is held until the destructor runs, and the helper's other
// methods go on working after this call.
HRESULT IMultiWBGraphicsHelperImp::Destroy() {
  WB_LOG(LOG_TRACE, "IMultiWBGraphicsHelperImp::Destroy.\n");
  return S_OK;
}

WBGraphicsObj* IMultiWBGraphicsHelperImp::AllocEmptyWBGraphicsObj(uint32_t type) { return CreateGraphicsObj(type); }

WBGraphicsObj* IMultiWBGraphicsHelperImp::AllocWBGraphicsObj(const WBGraphicsObj* obj) {
  if (!obj) {
    WB_LOG(LOG_ERROR, "IMultiWBGraphicsHelperImp::AllocWBGraphicsObj Fail.\n");
    return nullptr;
  }
  // The source's own type selects the concrete class, so the copy is made between objects of the
  // same kind. A failed creation is passed on as null.
  WBGraphicsObj* copy = CreateGraphicsObj(obj->type);
  if (copy) CopyGraphicsObj(copy, obj);
  return copy;
}

// A null handle is accepted and also answers S_OK, so the result does not tell whether anything
// was freed.
HRESULT IMultiWBGraphicsHelperImp::FreeWBGraphincsObj(WBGraphicsObj** obj) {
  if (obj) DeleteGraphicsObj(*obj);
  return S_OK;
}

WBGraphicsObj* IMultiWBGraphicsHelperImp::ModifyPointAttributes(WBGraphicsObj** obj, const std::vector<WBPoint>* points,
                                                                const uint32_t* lineWidth,
                                                                const uint32_t* lineColor) {
  if (!obj) {
    WB_LOG(LOG_ERROR, "IMultiWBGraphicsHelperImp::ModifyPointAttributes Fail .\n");
    return nullptr;
  }
  if (!points && !lineWidth && !lineColor) {
    WB_LOG(LOG_ERROR, "IMultiWBGraphicsHelperImp::ModifyPointAttributes Fail2 .\n");
    return *obj;
  }
  if (auto* p = GraphicsCast<WBPointGraphics>(*obj)) {
    LogObject("ModifyPointAttributes", p);
    // A caller may hand back the object's own point list; there is nothing to copy then.
    if (points && points != &p->points) p->points = *points;
    // The range is tested on the full 32-bit value, before the cast to 8 bits. Tested afterwards,
    // 257 would have become 1 and could pass as a thin line. A width outside the range is skipped
    // without an error, while points and colour are still applied.
    if (lineWidth && *lineWidth >= kMinLineWidth && *lineWidth <= kMaxLineWidth) {
      p->pointWidth = static_cast<uint8_t>(*lineWidth);
    }
    if (lineColor) p->pointColor = *lineColor;
  }
  return *obj;
}

WBGraphicsObj* IMultiWBGraphicsHelperImp::ModifyLineAttributes(WBGraphicsObj** obj, const uint32_t* lineStyle) {
  if (!obj) {
    WB_LOG(LOG_ERROR, "IMultiWBGraphicsHelperImp::ModifyLineAttributes Fail .\n");
    return nullptr;
  }
  if (!lineStyle) {
    WB_LOG(LOG_ERROR, "IMultiWBGraphicsHelperImp::ModifyLineAttributes Fail2 .\n");
    return *obj;
  }
  if (auto* l = GraphicsCast<WBLineGraphics>(*obj)) {
    LogObject("ModifyLineAttributes", l);
    // A style of 0 counts as no change and keeps the current one.
    if (*lineStyle != 0) l->lineStyle = *lineStyle;
  }
  return *obj;
}

WBGraphicsObj* IMultiWBGraphicsHelperImp::ModifyPlaneAttributes(WBGraphicsObj** obj, const uint32_t* fillMode,
                                                                const uint32_t* fillColor,
                                                                const uint32_t* fillStyle) {
  if (!obj) {
    WB_LOG(LOG_ERROR, "IMultiWBGraphicsHelperImp::ModifyPlaneAttributes Fail .\n");
    return nullptr;
  }
  if (!fillMode && !fillColor && !fillStyle) {
    WB_LOG(LOG_ERROR, "IMultiWBGraphicsHelperImp::ModifyPlaneAttributes Fail2 .\n");
    return *obj;
  }
  if (auto* p = GraphicsCast<WBPlaneGraphics>(*obj)) {
    LogObject("ModifyPlaneAttributes", p);
    // Unlike the line width, fill values are stored as given, with no range check.
    if (fillMode) p->fillMode = *fillMode;
    if (fillColor) p->brushColor = *fillColor;
    if (fillStyle) p->brushStyle = *fillStyle;
  }
  return *obj;
}

// The last parameter is ignored: a call that sets nothing else counts as having no attribute and
// takes the Fail2 path.
WBGraphicsObj* IMultiWBGraphicsHelperImp::ModifyTextAttributes(WBGraphicsObj** obj, const char* text,
                                                               const uint32_t* textColor, const WBLogFont* font,
                                                               const void* /*reserved*/) {
  if (!obj) {
    WB_LOG(LOG_ERROR, "IMultiWBGraphicsHelperImp::ModifyTextAttributes Fail .\n");
    return nullptr;
  }
  if (!text && !textColor && !font) {
    WB_LOG(LOG_ERROR, "IMultiWBGraphicsHelperImp::ModifyTextAttributes Fail2 .\n");
    return *obj;
  }
  if (auto* t = GraphicsCast<WBTextGraphics>(*obj)) {
    LogObject("ModifyTextAttributes", t);
    if (text) t->text = text;
    if (textColor) t->textColor = *textColor;
    if (font) t->font = *font;
  }
  return *obj;
}

WBGraphicsObj* IMultiWBGraphicsHelperImp::ModifyPictureAttributes(WBGraphicsObj** obj, const char* fileName,
                                                                  const uint32_t* streamPos,
                                                                  const uint32_t* streamLen) {
  if (!obj) {
    WB_LOG(LOG_ERROR, "IMultiWBGraphicsHelperImp::ModifyPictureAttributes Fail .\n");
    return nullptr;
  }
  if (!fileName && !streamPos && !streamLen) {
    WB_LOG(LOG_ERROR, "IMultiWBGraphicsHelperImp::ModifyPictureAttributes Fail2 .\n");
    return *obj;
  }
  if (auto* p = GraphicsCast<WBPictureGraphics>(*obj)) {
    LogObject("ModifyPictureAttributes", p);
    // Each field is replaced on its own: a call with just streamPos keeps the old streamLen, so
    // moving to another stream range takes both.
    if (fileName) p->fileName = fileName;
    if (streamPos) p->streamPos = *streamPos;
    if (streamLen) p->streamLen = *streamLen;
  }
  return *obj;
}

uint32_t IMultiWBGraphicsHelperImp::GetDefaultLineStyle() { return kDefaultLineStyle; }
uint32_t IMultiWBGraphicsHelperImp::GetDefaultLineWidth() { return kDefaultLineWidth; }

// A null pointer is tolerated here and in the other getters with an output parameter: nothing is
// written and the answer is still S_OK.
HRESULT IMultiWBGraphicsHelperImp::GetDefaultLineColor(uint32_t* color) {
  if (color) *color = kDefaultLineColor;
  return S_OK;
}

uint32_t IMultiWBGraphicsHelperImp::GetDefaultFillMode() { return kDefaultFillMode; }
uint32_t IMultiWBGraphicsHelperImp::GetDefaultFillStyle() { return kDefaultFillStyle; }

HRESULT IMultiWBGraphicsHelperImp::GetDefaultFillColor(uint32_t* color) {
  if (color) *color = kDefaultFillColor;
  return S_OK;
}

HRESULT IMultiWBGraphicsHelperImp::GetDefaultTextColor(uint32_t* color) {
  if (color) *color = kDefaultTextColor;
  return S_OK;
}

HRESULT IMultiWBGraphicsHelperImp::GetDefaultFont(WBLogFont* font) {
  if (font) *font = kDefaultFont;
  return S_OK;
}

}  // namespace multiwhiteboard
