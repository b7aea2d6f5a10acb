#pragma once
// The shared whiteboard document: per-whiteboard records, the XML elements
// each record and graphics object is written as and read from, the
// background colour table.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/wtypes.h"
#include "multiwhiteboard/wbgraphics.h"

class TiXmlElement;
class TiXmlNode;

namespace multiwhiteboard {

struct WBPageInfo {
  uint32_t id = 0;  // 1-based
  uint32_t pageWidth = 800;
  uint32_t pageHeight = 1024;
  // When not 0 the page's background picture is written.
  uint32_t bgFlag = 0;
  std::unique_ptr<WBPictureGraphics> background;
  std::vector<std::unique_ptr<WBGraphicsObj>> objects;

  bool HasObjectId(uint32_t objId) const;
};

struct WBDocInfo {
  uint32_t pageCount = 1;
  uint32_t pageWidth = 800;
  uint32_t pageHeight = 1024;
  uint32_t docType = 1;
  // When not 0 the document's background element is left out.
  uint32_t noBackground = 0;
  GUID docGuid{};
  std::string filePath;
  std::string fileName;
  std::string fileExt;
  // A null entry is skipped on writing.
  std::vector<std::unique_ptr<WBPageInfo>> pages;
};

struct WBItemStatus {
  uint32_t curPage = 1;  // 1-based
  int32_t zoom = -1;
  int32_t rotateAngle = 0;
  uint32_t bkColorIndex = 0;
  uint32_t bkColor = 0;
  WBPoint indicator;
  WBPoint scroll;
  std::string name;  // at most kWBNameMaxBytes
};

inline constexpr size_t kWBNameMaxBytes = 1039;
// A document read from outside holds at most this many pages: each costs a
// record, so a hostile count must not exhaust memory.
inline constexpr uint32_t kWBMaxDocPages = 10000;

struct WBItemData {
  WBItemStatus status;
  WBDocInfo doc;
};

// Fills the given "Obj" element; null (and the element untouched) when the
// object or element is null, the type is not 1 to 13, the object is not of
// the class the type needs, or its points do not fit the type.
TiXmlElement* WriteObjectXml(const WBGraphicsObj* obj, TiXmlElement* element);
// Reads an "Obj" element into an object made for its "Type"; answers whether
// the result is a valid object.
bool ReadObjectXml(const TiXmlElement* element, WBGraphicsObj* obj);
bool IsObjectValid(const WBGraphicsObj* obj);

bool WriteDocXml(const WBDocInfo& doc, TiXmlElement* element);
// Replaces the document's pages by those the element describes.
bool ReadDocXml(WBDocInfo& doc, const TiXmlElement* element);
bool WritePageXml(const WBPageInfo& page, TiXmlElement* element);
bool ReadPageXml(WBPageInfo& page, const TiXmlElement* element);
// The whole "WBItem" element of one whiteboard; false for an empty name.
bool WriteWBItemXml(uint32_t wbId, const WBItemData& data, TiXmlElement* element);

void SetPageBackground(WBPageInfo& page, const GUID& fileGuid, const char* fileName, uint32_t pos, uint32_t len,
                       uint32_t bgFlag, uint32_t width, uint32_t height);

// When another object on the page already has obj's id, obj takes fresh ids
// until it has one of its own; answers the id.
uint32_t MakeObjectIdUnique(const WBPageInfo& page, WBGraphicsObj* obj);

bool GetColorByIndex(int32_t index, uint32_t* color);
bool GetColorIndex(uint32_t color, uint32_t* index);
inline int32_t GetRotateStep() { return 90; }

// The compact printed form: no whitespace between elements, " />" closing
// an element without children.
std::string PrintXml(const TiXmlNode& node);

}  // namespace multiwhiteboard
