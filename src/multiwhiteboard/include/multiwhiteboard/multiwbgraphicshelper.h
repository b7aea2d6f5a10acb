#pragma once
// The graphics helper (component "MultiWBGraphicsHelper"): lets the app
// allocate, copy, free and edit whiteboard objects without knowing their
// classes, and gives the default drawing attributes of a new object.
#include <cstdint>
#include <vector>

#include "framework/componentmodule.h"
#include "framework/singleinterface.h"
#include "framework/wtypes.h"
#include "multiwhiteboard/iwmultiwhiteboard.h"
#include "multiwhiteboard/wbgraphics.h"

namespace multiwhiteboard {

inline constexpr GUID IID_IMultiWBGraphicsHelper = {
    0x175ff232, 0xb605, 0x4b66, {0x97, 0x04, 0x17, 0x2b, 0x37, 0x4d, 0x5f, 0x64}};

// Default drawing attributes of a new object.
inline constexpr uint32_t kDefaultLineStyle = 0;
inline constexpr uint32_t kDefaultLineWidth = 8;
inline constexpr uint32_t kDefaultLineColor = 0x00FF00;
inline constexpr uint32_t kDefaultFillMode = 0;
inline constexpr uint32_t kDefaultFillStyle = 0;
inline constexpr uint32_t kDefaultFillColor = 0x00FF00;
inline constexpr uint32_t kDefaultTextColor = 0x000000;
// Line widths outside this range are ignored by ModifyPointAttributes.
inline constexpr uint32_t kMinLineWidth = 2;
inline constexpr uint32_t kMaxLineWidth = 8;

struct IMultiWBGraphicsHelper : public IUnknown {
  // whiteBoard answers IID_IWMultiWhiteBoard (the whiteboard component). 1 for null; a failing query's
  // result as it is.
  virtual HRESULT Initialize(IUnknown* whiteBoard) = 0;
  virtual HRESULT Destroy() = 0;
  // A new object of that type (types 1 to 10), null for any other type.
  virtual WBGraphicsObj* AllocEmptyWBGraphicsObj(uint32_t type) = 0;
  // A new object of the same type with all its values copied; null for a
  // null object or a type the factory does not make.
  virtual WBGraphicsObj* AllocWBGraphicsObj(const WBGraphicsObj* obj) = 0;
  // Destroys *obj; the caller's pointer is left as it was.
  virtual HRESULT FreeWBGraphincsObj(WBGraphicsObj** obj) = 0;
  // Each Modify...: null for a null address; *obj unchanged when every
  // attribute is null or the object is not of the operation's class;
  // otherwise applies the given attributes. Answers *obj.
  virtual WBGraphicsObj* ModifyPointAttributes(WBGraphicsObj** obj, const std::vector<WBPoint>* points,
                                               const uint32_t* lineWidth, const uint32_t* lineColor) = 0;
  // A style of 0 is ignored.
  virtual WBGraphicsObj* ModifyLineAttributes(WBGraphicsObj** obj, const uint32_t* lineStyle) = 0;
  virtual WBGraphicsObj* ModifyPlaneAttributes(WBGraphicsObj** obj, const uint32_t* fillMode,
                                               const uint32_t* fillColor, const uint32_t* fillStyle) = 0;
  // text is UTF-8; reserved is not used.
  virtual WBGraphicsObj* ModifyTextAttributes(WBGraphicsObj** obj, const char* text, const uint32_t* textColor,
                                              const WBLogFont* font, const void* reserved) = 0;
  // The file name is taken as given (no length rule).
  virtual WBGraphicsObj* ModifyPictureAttributes(WBGraphicsObj** obj, const char* fileName,
                                                 const uint32_t* streamPos, const uint32_t* streamLen) = 0;
  virtual uint32_t GetDefaultLineStyle() = 0;
  virtual uint32_t GetDefaultLineWidth() = 0;
  // The out operations write nothing for a null pointer and answer 0.
  virtual HRESULT GetDefaultLineColor(uint32_t* color) = 0;
  virtual uint32_t GetDefaultFillMode() = 0;
  virtual uint32_t GetDefaultFillStyle() = 0;
  virtual HRESULT GetDefaultFillColor(uint32_t* color) = 0;
  virtual HRESULT GetDefaultTextColor(uint32_t* color) = 0;
  virtual HRESULT GetDefaultFont(WBLogFont* font) = 0;
};

class IMultiWBGraphicsHelperImp
    : public FRAMEWORKSDK::CSingleInterfaceUnknown<IMultiWBGraphicsHelper, IID_IMultiWBGraphicsHelper> {
 public:
  // Null without a result pointer; without a factory null and E_FAIL.
  static FRAMEWORKSDK::INonDelegatingUnknown* CreateInstance(IUnknown* outer, IComponentFactory* factory,
                                                             HRESULT* result);

  IMultiWBGraphicsHelperImp(IUnknown* outer, IComponentFactory* factory);
  ~IMultiWBGraphicsHelperImp() override;

  HRESULT Initialize(IUnknown* whiteBoard) override;
  HRESULT Destroy() override;
  WBGraphicsObj* AllocEmptyWBGraphicsObj(uint32_t type) override;
  WBGraphicsObj* AllocWBGraphicsObj(const WBGraphicsObj* obj) override;
  HRESULT FreeWBGraphincsObj(WBGraphicsObj** obj) override;
  WBGraphicsObj* ModifyPointAttributes(WBGraphicsObj** obj, const std::vector<WBPoint>* points,
                                       const uint32_t* lineWidth, const uint32_t* lineColor) override;
  WBGraphicsObj* ModifyLineAttributes(WBGraphicsObj** obj, const uint32_t* lineStyle) override;
  WBGraphicsObj* ModifyPlaneAttributes(WBGraphicsObj** obj, const uint32_t* fillMode, const uint32_t* fillColor,
                                       const uint32_t* fillStyle) override;
  WBGraphicsObj* ModifyTextAttributes(WBGraphicsObj** obj, const char* text, const uint32_t* textColor,
                                      const WBLogFont* font, const void* reserved) override;
  WBGraphicsObj* ModifyPictureAttributes(WBGraphicsObj** obj, const char* fileName, const uint32_t* streamPos,
                                         const uint32_t* streamLen) override;
  uint32_t GetDefaultLineStyle() override;
  uint32_t GetDefaultLineWidth() override;
  HRESULT GetDefaultLineColor(uint32_t* color) override;
  uint32_t GetDefaultFillMode() override;
  uint32_t GetDefaultFillStyle() override;
  HRESULT GetDefaultFillColor(uint32_t* color) override;
  HRESULT GetDefaultTextColor(uint32_t* color) override;
  HRESULT GetDefaultFont(WBLogFont* font) override;

 private:
  IComponentFactory* factory_;
  // Held for the helper's life and released with it, so that the
  // whiteboard is not kept alive past its owner's release.
  IUnknown* whiteBoard_ = nullptr;
};

}  // namespace multiwhiteboard
