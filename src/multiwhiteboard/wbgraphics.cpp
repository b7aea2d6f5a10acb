/*
 * Creates, copies and fills in whiteboard drawing objects, a class hierarchy in which the type
 * field records the concrete kind. CreateGraphicsObj turns a type code into a new object, whose
 * constructors assign an id and settle the type. CopyGraphicsObj later switches on that field to
 * pick the set of properties to transfer, while SetRectPoints and SetPictureFileName fill in an
 * existing object. The only state shared between objects here is the atomic counter behind the
 * ids.
 */
#include "multiwhiteboard/wbgraphics.h"

#include <atomic>
#include <cstring>

#include "framework/guidutil.h"
#include "framework/wtime.h"

namespace multiwhiteboard {

namespace {

std::atomic<uint32_t> g_objCounter{2048};

// Copies id and type along with the drawing properties, so the destination gives up the id its
// constructor assigned and takes the source's. The line and plane helpers call down to this one
// and add the fields of their own level.
void CopyPointProps(WBPointGraphics* d, const WBPointGraphics* s) {
  d->id = s->id;
  d->type = s->type;
  if (d != s) d->points = s->points;
  d->pointWidth = s->pointWidth;
  d->pointColor = s->pointColor;
}

void CopyLineProps(WBLineGraphics* d, const WBLineGraphics* s) {
  CopyPointProps(d, s);
  d->lineStyle = s->lineStyle;
}

void CopyPlaneProps(WBPlaneGraphics* d, const WBPlaneGraphics* s) {
  CopyLineProps(d, s);
  d->fillMode = s->fillMode;
  d->brushColor = s->brushColor;
  d->brushStyle = s->brushStyle;
}

// Copies T's properties when both objects are a T.
template <typename T, typename F>
void CopyIf(WBGraphicsObj* dest, const WBGraphicsObj* src, F copy) {
  T* d = GraphicsCast<T>(dest);
  const T* s = GraphicsCast<T>(src);
  if (d != nullptr && s != nullptr) copy(d, s);
}

}  // namespace

uint32_t NewGraphicsObjId() {
  // Relaxed order is enough because callers need only distinct counts; no other data is published
  // through the counter.
  uint32_t count = g_objCounter.fetch_add(1, std::memory_order_relaxed);
  // The constant equals 10000 << 16, so the tick plus 10000 sits above bit 16, the count is added
  // below, and the sum is cut to 32 bits. Tick 5 with count 2048 gives 10005 * 65536 + 2048 =
  // 655689728. Objects made within one millisecond still differ by their count.
  return 655360000u + (WBASELIB::GetWallTickMs() << 16) + count;
}

WBGraphicsObj::WBGraphicsObj() : id(NewGraphicsObjId()), type(kWBTypeBase) {}
WBGraphicsObj::~WBGraphicsObj() = default;
// Base constructors run first, so each constructor in a chain overwrites the type set by the one
// before and the most derived class has the last word. A rectangle ends as kWBTypeRect, with the
// single id drawn by WBGraphicsObj.
WBPointGraphics::WBPointGraphics() { type = kWBTypePoint; }
WBPointGraphics::~WBPointGraphics() = default;
WBLineGraphics::WBLineGraphics() { type = kWBTypeLine; }
WBLineGraphics::~WBLineGraphics() = default;
WBPlaneGraphics::WBPlaneGraphics() { type = kWBTypePlane; }
WBPlaneGraphics::~WBPlaneGraphics() = default;
WBRectGraphics::WBRectGraphics() { type = kWBTypeRect; }
WBRectGraphics::~WBRectGraphics() = default;
WBRoundRectGraphics::WBRoundRectGraphics() { type = kWBTypeRoundRect; }
WBRoundRectGraphics::~WBRoundRectGraphics() = default;
WBEllipseGraphics::WBEllipseGraphics() { type = kWBTypeEllipse; }
WBEllipseGraphics::~WBEllipseGraphics() = default;
WBTextGraphics::WBTextGraphics() { type = kWBTypeText; }
WBTextGraphics::~WBTextGraphics() = default;
WBPictureGraphics::WBPictureGraphics() { type = kWBTypePicture; }
WBPictureGraphics::~WBPictureGraphics() = default;
WBBeeLineGraphics::WBBeeLineGraphics() { type = kWBTypeBeeLine; }
WBBeeLineGraphics::~WBBeeLineGraphics() = default;
WBArrowGraphics::WBArrowGraphics() { type = kWBTypeArrow; }
WBArrowGraphics::~WBArrowGraphics() = default;
WBPencilGraphics::WBPencilGraphics() { type = kWBTypePencil; }
WBPencilGraphics::~WBPencilGraphics() = default;
WBMaskPencilGraphics::WBMaskPencilGraphics() { type = kWBTypeMaskPencil; }
WBMaskPencilGraphics::~WBMaskPencilGraphics() = default;
WBHandGraphics::WBHandGraphics() { type = kWBTypeHand; }
WBHandGraphics::~WBHandGraphics() = default;

// The caller owns the result and releases it with DeleteGraphicsObj. The base, point, line and
// plane codes have no case, so they yield nullptr just as unknown codes do, and the result must be
// checked.
WBGraphicsObj* CreateGraphicsObj(uint32_t type) {
  switch (type) {
    case kWBTypeBeeLine: return new WBBeeLineGraphics();
    case kWBTypeArrow: return new WBArrowGraphics();
    case kWBTypePencil: return new WBPencilGraphics();
    case kWBTypeMaskPencil: return new WBMaskPencilGraphics();
    case kWBTypeRect: return new WBRectGraphics();
    case kWBTypeRoundRect: return new WBRoundRectGraphics();
    case kWBTypeEllipse: return new WBEllipseGraphics();
    case kWBTypeText: return new WBTextGraphics();
    case kWBTypeHand: return new WBHandGraphics();
    case kWBTypePicture: {
      auto* picture = new WBPictureGraphics();
      WBASELIB::CreateGuid(&picture->fileGuid);
      return picture;
    }
    default: return nullptr;
  }
}

void DeleteGraphicsObj(WBGraphicsObj* obj) { delete obj; }

// The destination's type selects the copy, and CopyIf does nothing unless both objects cast to
// that class. The return value is dest in every case, even when nothing was copied, so it does not
// tell the caller whether the copy took place.
WBGraphicsObj* CopyGraphicsObj(WBGraphicsObj* dest, const WBGraphicsObj* src) {
  if (dest == nullptr || src == nullptr) return dest;
  switch (dest->type) {
    case kWBTypeBase:
      dest->id = src->id;
      dest->type = src->type;
      break;
    case kWBTypePoint: CopyIf<WBPointGraphics>(dest, src, CopyPointProps); break;
    case kWBTypeHand: CopyIf<WBHandGraphics>(dest, src, CopyPointProps); break;
    case kWBTypeBeeLine: CopyIf<WBBeeLineGraphics>(dest, src, CopyLineProps); break;
    case kWBTypeArrow: CopyIf<WBArrowGraphics>(dest, src, CopyLineProps); break;
    case kWBTypePencil: CopyIf<WBPencilGraphics>(dest, src, CopyLineProps); break;
    case kWBTypeMaskPencil: CopyIf<WBMaskPencilGraphics>(dest, src, CopyLineProps); break;
    case kWBTypeLine: CopyIf<WBLineGraphics>(dest, src, CopyLineProps); break;
    case kWBTypeRect: CopyIf<WBRectGraphics>(dest, src, CopyPlaneProps); break;
    case kWBTypeRoundRect: CopyIf<WBRoundRectGraphics>(dest, src, CopyPlaneProps); break;
    case kWBTypeEllipse: CopyIf<WBEllipseGraphics>(dest, src, CopyPlaneProps); break;
    case kWBTypePlane: CopyIf<WBPlaneGraphics>(dest, src, CopyPlaneProps); break;
    case kWBTypeText:
      CopyIf<WBTextGraphics>(dest, src, [](WBTextGraphics* d, const WBTextGraphics* s) {
        CopyPlaneProps(d, s);
        d->font = s->font;
        d->textColor = s->textColor;
        if (d != s) d->text = s->text;
      });
      break;
    case kWBTypePicture:
      CopyIf<WBPictureGraphics>(dest, src, [](WBPictureGraphics* d, const WBPictureGraphics* s) {
        CopyPlaneProps(d, s);
        // The copy shares the source's file GUID, replacing the one CreateGraphicsObj generated
        // for it.
        d->fileGuid = s->fileGuid;
        if (d != s) d->fileName = s->fileName;
        d->streamPos = s->streamPos;
        d->streamLen = s->streamLen;
      });
      break;
    default: break;
  }
  return dest;
}

// Replaces the object's points with eight points around the rectangle, whose corners may come in
// any order. Left 10, right 0, top 0, bottom 5 becomes x from 0 to 10 and y from 0 to 5, with
// midpoints 5 and 2. Returns false and changes nothing if the object is not a point graphic.
bool SetRectPoints(WBGraphicsObj* obj, const WBRect& rect) {
  auto* p = GraphicsCast<WBPointGraphics>(obj);
  if (p == nullptr) return false;
  int32_t minX = rect.left < rect.right ? rect.left : rect.right;
  int32_t maxX = rect.left < rect.right ? rect.right : rect.left;
  int32_t minY = rect.top < rect.bottom ? rect.top : rect.bottom;
  int32_t maxY = rect.top < rect.bottom ? rect.bottom : rect.top;
  // Halved in 64 bits: extreme corners read from outside must not overflow.
  int32_t midX = static_cast<int32_t>(minX + (static_cast<int64_t>(maxX) - minX) / 2);
  int32_t midY = static_cast<int32_t>(minY + (static_cast<int64_t>(maxY) - minY) / 2);
  // The order is fixed: from the minimum corner along the minY edge and on around the outline,
  // with corners at even indexes and edge midpoints at odd ones.
  p->points.assign({{minX, minY}, {midX, minY}, {maxX, minY}, {maxX, midY},
                    {maxX, maxY}, {midX, maxY}, {minX, maxY}, {minX, midY}});
  return true;
}

void SetPictureFileName(const char* fileName, WBPictureGraphics* picture) {
  if (picture == nullptr) return;
  if (fileName == nullptr) fileName = "";
  size_t len = std::strlen(fileName);
  // Names of up to 255 bytes are kept as they are; a null name has already become an empty one.
  if (len < 256) {
    picture->fileName.assign(fileName, len);
    return;
  }
  char guidText[WBASELIB::kGuidTextLength + 1] = {};
  WBASELIB::GuidToString(picture->fileGuid, guidText, sizeof(guidText));
  // A longer name is replaced by the GUID text plus everything from the last dot, so a 300-byte
  // name ending in ".png" keeps that ending. The picture's fileGuid must therefore be set before
  // this call.
  const char* dot = std::strrchr(fileName, '.');
  picture->fileName = guidText;
  if (dot != nullptr) picture->fileName += dot;
}

}  // namespace multiwhiteboard
