#pragma once
// Crossings between the whiteboard engine's records and objects and the
// app's whiteboard data. The common rules of convert.h hold: a missing app
// object or list makes a converter answer false; a text that is not valid
// UTF-8 gives an empty string.
//
// Points travel as point texts "{x, y}" (shortest decimal form of each
// coordinate); colours as 0x00BBGGRR values.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bridge/convert.h"
#include "bridge/wbobjects.h"
#include "multiwhiteboard/wbgraphics.h"
#include "multiwhiteboard/wbxmldoc.h"

namespace bridge {

// ---- points, sizes and colours

// The text of a point, "{x, y}".
std::string PointText(const WBPointValue& point);
// Reads "{x, y}" (blanks allowed around the numbers and braces); any other
// text reads as the point (0, 0), as the platform's reader does.
WBPointValue PointFromText(const std::string& text);
// A coordinate as a signed 32-bit integer, truncated toward zero; values
// past the range are held to it and NaN reads 0.
int32_t TruncateCoordinate(double value);

bool ToAppPointText(const multiwhiteboard::WBPoint& point, std::string* out);
// Emptied first, then one text per point, in order.
bool ToAppPointTextList(const std::vector<multiwhiteboard::WBPoint>& points, std::vector<std::string>* out);
bool ToAppSizeText(int32_t width, int32_t height, std::string* out);
WBSizeValue SizeFromText(const std::string& text);
// Red in bits 0-7, green 8-15, blue 16-23, each /255; opaque.
Color ToAppColor(uint32_t value);

// ---- code ranges

int64_t ToAppWBObjectType(uint32_t type);  // 1..13 kept, else 0
int64_t ToAppLineStyle(uint32_t style);    // 1..4 kept, else 0
int64_t ToAppFillMode(uint32_t mode);      // 1 and 2 kept, else 0
int64_t ToAppBrushStyle(uint32_t style);   // 1..6 kept, else 0

// ---- objects, engine to app; each level first fills its base's fields

bool ToAppWBObject(const multiwhiteboard::WBGraphicsObj& obj, WBGraphicsObj* out);
bool ToAppWBPointObject(const multiwhiteboard::WBPointGraphics& obj, WBPointGraphics* out);
bool ToAppWBLineObject(const multiwhiteboard::WBLineGraphics& obj, WBLineGraphics* out);
bool ToAppWBPlaneObject(const multiwhiteboard::WBPlaneGraphics& obj, WBPlaneGraphics* out);
bool ToAppWBTextObject(const multiwhiteboard::WBTextGraphics& obj, WBTextGraphics* out);
bool ToAppWBPictureObject(const multiwhiteboard::WBPictureGraphics& obj, WBPictureGraphics* out);

// A new object of the class of the engine object's type (1..13), filled by
// the converter of its level; null for another type, a missing object, or
// an engine object that is not of the class its type needs.
std::shared_ptr<WBGraphicsObj> NewAppWBObject(const multiwhiteboard::WBGraphicsObj* obj);
// Emptied first, then one new object per engine object that NewAppWBObject
// converts, in list order; the others are skipped.
bool ToAppWBObjectList(const std::vector<std::unique_ptr<multiwhiteboard::WBGraphicsObj>>& objs,
                       std::vector<std::shared_ptr<WBGraphicsObj>>* out);
// The background picture is not carried (m_bg stays empty).
bool ToAppWBPage(const multiwhiteboard::WBPageInfo& page, WBPageData* out);
// Emptied first, then one new page per record, in order (missing records
// skipped).
bool ToAppWBPageList(const std::vector<std::unique_ptr<multiwhiteboard::WBPageInfo>>& pages,
                     std::vector<std::shared_ptr<WBPageData>>* out);
// A whiteboard's whole record: status, document and every page.
bool ToAppWBData(const multiwhiteboard::WBItemData& record, WBData* out);
// The picture of a received sub-file: the file GUID given (not the
// picture's own), the picture's file, point, line and plane fields; id and
// type stay 0.
bool ToAppWBReceivedPicture(const GUID& fileGuid, const multiwhiteboard::WBPictureGraphics& picture,
                            WBPictureGraphics* out);

// ---- app to engine

uint32_t ToEngineWBObjectType(int64_t type);  // 0..13 kept, else 0
// The point text read and each coordinate truncated toward zero.
bool ToEnginePoint(const std::string& text, multiwhiteboard::WBPoint* out);
// Emptied first, then one point per text, in order.
bool ToEnginePointList(const std::vector<std::string>* texts, std::vector<multiwhiteboard::WBPoint>* out);
// Points, width and colour (an empty colour leaves the engine's).
bool ToEngineWBPointObject(const WBPointGraphics* obj, multiwhiteboard::WBPointGraphics* out);
// Type, then the point level when obj is a point object, then the line
// style when obj is a line object and the style is 0..4 (the engine's own
// otherwise). The engine object's id is not touched.
bool ToEngineWBLineObject(const WBGraphicsObj* obj, multiwhiteboard::WBLineGraphics* out);

}  // namespace bridge
