#pragma once
// The vector objects drawn on whiteboard pages: strokes, lines, arrows,
// shapes, text, hand marks and pictures. Objects are deleted through a base
// pointer; the type code chooses the document form, the actual class is
// checked before subclass fields are touched.
#include <cstdint>
#include <string>
#include <vector>

#include "framework/wtypes.h"

namespace multiwhiteboard {

// Type codes.
enum WBGraphicsType : uint32_t {
  kWBTypeBase = 0,
  kWBTypeBeeLine = 1,
  kWBTypeArrow = 2,
  kWBTypePencil = 3,
  kWBTypeMaskPencil = 4,
  kWBTypeRect = 5,
  kWBTypeRoundRect = 6,
  kWBTypeEllipse = 7,
  kWBTypeText = 8,
  kWBTypeHand = 9,
  kWBTypePicture = 10,
  kWBTypePoint = 11,
  kWBTypeLine = 12,
  kWBTypePlane = 13,
};

struct WBPoint {
  int32_t x = 0;
  int32_t y = 0;
  friend bool operator==(const WBPoint&, const WBPoint&) = default;
};

struct WBRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

// A 60-byte logical font; the face name is UTF-8, zero-padded.
struct WBLogFont {
  int32_t height = -24;
  int32_t width = 0;
  int32_t escapement = 0;
  int32_t orientation = 0;
  int32_t weight = 400;
  uint8_t italic = 0;
  uint8_t underline = 0;
  uint8_t strikeOut = 0;
  uint8_t charSet = 0;
  uint8_t outPrecision = 0;
  uint8_t clipPrecision = 0;
  uint8_t quality = 0;
  uint8_t pitchAndFamily = 0x30;
  // Default face: the UTF-8 bytes of the name 宋体.
  char faceName[32] = {'\xE5', '\xAE', '\x8B', '\xE4', '\xBD', '\x93'};
};
static_assert(sizeof(WBLogFont) == 60, "the font record is 60 bytes");

// Base of the family (type 0).
class WBGraphicsObj {
 public:
  WBGraphicsObj();
  virtual ~WBGraphicsObj();
  WBGraphicsObj(const WBGraphicsObj&) = delete;
  WBGraphicsObj& operator=(const WBGraphicsObj&) = delete;

  uint32_t id;
  uint32_t type;
};

class WBPointGraphics : public WBGraphicsObj {  // 11
 public:
  WBPointGraphics();
  ~WBPointGraphics() override;

  std::vector<WBPoint> points;
  uint8_t pointWidth = 8;
  uint32_t pointColor = 0x00FF00;
};

class WBLineGraphics : public WBPointGraphics {  // 12
 public:
  WBLineGraphics();
  ~WBLineGraphics() override;

  uint32_t lineStyle = 0;
};

class WBPlaneGraphics : public WBLineGraphics {  // 13
 public:
  WBPlaneGraphics();
  ~WBPlaneGraphics() override;

  uint32_t fillMode = 0;
  uint32_t brushColor = 0x00FF00;
  uint32_t brushStyle = 0;
};

class WBRectGraphics : public WBPlaneGraphics {  // 5
 public:
  WBRectGraphics();
  ~WBRectGraphics() override;
};

class WBRoundRectGraphics : public WBPlaneGraphics {  // 6
 public:
  WBRoundRectGraphics();
  ~WBRoundRectGraphics() override;
};

class WBEllipseGraphics : public WBPlaneGraphics {  // 7
 public:
  WBEllipseGraphics();
  ~WBEllipseGraphics() override;
};

class WBTextGraphics : public WBPlaneGraphics {  // 8
 public:
  WBTextGraphics();
  ~WBTextGraphics() override;

  std::string text;
  uint32_t textColor = 0;
  WBLogFont font;
};

class WBPictureGraphics : public WBPlaneGraphics {  // 10
 public:
  WBPictureGraphics();
  ~WBPictureGraphics() override;

  GUID fileGuid{};
  std::string fileName;
  uint32_t streamPos = 0;
  // 0 = the whole file.
  uint32_t streamLen = 0;
};

class WBBeeLineGraphics : public WBLineGraphics {  // 1
 public:
  WBBeeLineGraphics();
  ~WBBeeLineGraphics() override;
};

class WBArrowGraphics : public WBLineGraphics {  // 2
 public:
  WBArrowGraphics();
  ~WBArrowGraphics() override;
};

class WBPencilGraphics : public WBLineGraphics {  // 3
 public:
  WBPencilGraphics();
  ~WBPencilGraphics() override;
};

class WBMaskPencilGraphics : public WBLineGraphics {  // 4
 public:
  WBMaskPencilGraphics();
  ~WBMaskPencilGraphics() override;
};

class WBHandGraphics : public WBPointGraphics {  // 9
 public:
  WBHandGraphics();
  ~WBHandGraphics() override;
};

// A fresh object id: 655360000 + (wall-clock ms << 16) + a process-wide
// counter starting at 2048, in 32-bit arithmetic. Every constructor takes one.
uint32_t NewGraphicsObjId();

// A new object of the class of types 1 to 10 (a picture with a fresh file
// GUID); null for every other type.
WBGraphicsObj* CreateGraphicsObj(uint32_t type);
void DeleteGraphicsObj(WBGraphicsObj* obj);
// Copies the properties the destination's type carries when both objects are
// of that type's class; answers the destination.
WBGraphicsObj* CopyGraphicsObj(WBGraphicsObj* dest, const WBGraphicsObj* src);
// Eight points clockwise from the top-left corner: corners and edge middles.
bool SetRectPoints(WBGraphicsObj* obj, const WBRect& rect);
// Names of 256 bytes or more become the file GUID text plus the extension.
void SetPictureFileName(const char* fileName, WBPictureGraphics* picture);

// Type check before touching subclass fields.
template <typename T>
T* GraphicsCast(WBGraphicsObj* obj) {
  return dynamic_cast<T*>(obj);
}
template <typename T>
const T* GraphicsCast(const WBGraphicsObj* obj) {
  return dynamic_cast<const T*>(obj);
}

}  // namespace multiwhiteboard
