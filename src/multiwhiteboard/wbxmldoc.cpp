/*
 * Converts whiteboard objects, pages, documents and whole items between their structs and TinyXML
 * elements. Writing fills an element the caller supplies and nests from WriteWBItemXml through
 * WriteDocXml and WritePageXml down to WriteObjectXml; reading goes the same way from ReadDocXml
 * down. ReadObjectXml needs an object already created with the right type, since that type picks
 * the attributes to read, and IsObjectValid then has the last word. Rectangular shapes are written
 * from eight points in memory but travel as two opposite corners.
 */
#include "multiwhiteboard/wbxmldoc.h"

#include <tinyxml.h>

#include <cstdlib>
#include <cstring>

#include "framework/guidutil.h"

namespace multiwhiteboard {

namespace {

// GetColorByIndex and GetColorIndex go by position and spell out the size of six themselves, so
// adding or removing an entry means changing their bounds too.
constexpr uint32_t kColorTable[6] = {0xFFFFFF, 0xEBFAE6, 0xEBFAFA, 0xFAF3E1, 0xFAEBFA, 0x000000};

// Integers travel as the signed decimal of their 32 bits; text that is not
// a number reads as 0, and wider numbers keep their low 32 bits.
int32_t ParseInt32(const char* text) {
  // Parsing in 64 bits keeps unsigned values whole: "4294967295" and "-1" both end as -1, which a
  // uint32_t field takes back as 0xFFFFFFFF.
  long long v = std::strtoll(text, nullptr, 10);
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long long>(v)));
}

// Leaves *out alone when the attribute is missing, so a caller can set a default first. An
// attribute that is there but holds no number still counts as read and gives 0.
bool ReadInt(const TiXmlElement* e, const char* name, int32_t* out) {
  const char* v = e->Attribute(name);
  if (v == nullptr) return false;
  *out = ParseInt32(v);
  return true;
}

// Goes through int32_t so that all field types share one parse. A T narrower than 32 bits keeps
// just its low bits: with an eight-bit unsigned T, "300" arrives as 44. A missing attribute leaves
// *out as it was.
template <typename T>
bool ReadNum(const TiXmlElement* e, const char* name, T* out) {
  int32_t v = 0;
  if (!ReadInt(e, name, &v)) return false;
  *out = static_cast<T>(v);
  return true;
}

// Unsigned values go out as signed text, 0xFFFFFFFF as "-1"; ParseInt32 restores the same bits.
void SetInt(TiXmlElement* e, const char* name, uint32_t v) { e->SetAttribute(name, static_cast<int32_t>(v)); }
void SetInt(TiXmlElement* e, const char* name, int32_t v) { e->SetAttribute(name, v); }

// The attribute is set only when the text came out at full length, so a failed conversion leaves
// the element without an id rather than with a cut one.
bool SetGuid(TiXmlElement* e, const char* name, const GUID& id) {
  char text[WBASELIB::kGuidTextLength + 1] = {};
  if (WBASELIB::GuidToString(id, text, sizeof(text)) != WBASELIB::kGuidTextLength) return false;
  e->SetAttribute(name, text);
  return true;
}

// Text of any other length than 38 leaves the id unchanged.
void ParseGuidText(const char* text, GUID* out) {
  if (std::strlen(text) != static_cast<size_t>(WBASELIB::kGuidTextLength)) return;
  wchar_t wide[WBASELIB::kGuidTextLength + 1] = {};
  // The cast to unsigned char keeps a byte above 127 from being sign-extended into an unrelated
  // wide character.
  for (int i = 0; i < WBASELIB::kGuidTextLength; ++i) wide[i] = static_cast<unsigned char>(text[i]);
  WBASELIB::WStringToGuid(wide, out);
}

// LinkEndChild hands the child to parent, which deletes it along with itself. The returned pointer
// is for filling the child in and must not be deleted by the caller.
TiXmlElement* AddChild(TiXmlElement* parent, const char* name) {
  auto* child = new TiXmlElement(name);
  parent->LinkEndChild(child);
  return child;
}

void AddPt(TiXmlElement* parent, int32_t id, const WBPoint& pt) {
  TiXmlElement* e = AddChild(parent, "Pt");
  SetInt(e, "Id", id);
  SetInt(e, "X", pt.x);
  SetInt(e, "Y", pt.y);
}

// Ids count up from 1 in point order. ReadPtList insists that an Id is present but takes the order
// from the elements, not from the number.
void AddPtList(TiXmlElement* parent, const std::vector<WBPoint>& points) {
  int32_t n = 1;
  for (const WBPoint& pt : points) AddPt(parent, n++, pt);
}

// Calls f for each complete "Pt" child in order, until one lacks Id, X or Y
// or f answers false.
template <typename F>
void ForEachPt(const TiXmlElement* e, F f) {
  for (const TiXmlElement* pt = e->FirstChildElement("Pt"); pt != nullptr; pt = pt->NextSiblingElement("Pt")) {
    int32_t id = 0;
    WBPoint p;
    if (!ReadInt(pt, "Id", &id) || !ReadInt(pt, "X", &p.x) || !ReadInt(pt, "Y", &p.y)) return;
    if (!f(p)) return;
  }
}

void ReadPtList(const TiXmlElement* e, WBPointGraphics* obj) {
  obj->points.clear();
  ForEachPt(e, [obj](const WBPoint& p) {
    obj->points.push_back(p);
    return true;
  });
}

// The first two complete points are two opposite corners of the rectangle.
void ReadRectPts(const TiXmlElement* e, WBPointGraphics* obj) {
  obj->points.clear();
  WBPoint corners[2];
  int n = 0;
  ForEachPt(e, [&](const WBPoint& p) {
    corners[n++] = p;
    // Answering false at the second corner ends the walk before a third point could be written
    // past the end of corners.
    return n < 2;
  });
  // With fewer than two complete points the list stays empty, and the IsObjectValid call at the
  // end of ReadObjectXml then refuses the object. That is why ReadText and ReadPicture need not
  // check the corners themselves.
  if (n == 2) SetRectPoints(obj, WBRect{corners[0].x, corners[0].y, corners[1].x, corners[1].y});
}

void WriteHead(const WBGraphicsObj* obj, TiXmlElement* e) {
  SetInt(e, "ID", obj->id);
  SetInt(e, "Type", obj->type);
}

void WriteLineAttrs(const WBLineGraphics* l, TiXmlElement* e) {
  SetInt(e, "LS", l->lineStyle);
  SetInt(e, "LW", static_cast<uint32_t>(l->pointWidth));
  SetInt(e, "LC", l->pointColor);
}

// Overwrites obj->type with the type the element carries, and IsObjectValid later judges by that
// value. ReadPageXml creates the object from the same attribute.
bool ReadHead(const TiXmlElement* e, WBGraphicsObj* obj) {
  return ReadNum(e, "ID", &obj->id) && ReadNum(e, "Type", &obj->type);
}

// The chain stops at the first missing attribute, after earlier fields have already been stored.
// On false the object is partly filled and should be dropped; ReadPlaneAttrs builds on this and
// behaves alike.
bool ReadLineAttrs(const TiXmlElement* e, WBLineGraphics* l) {
  return ReadHead(e, l) && ReadNum(e, "LS", &l->lineStyle) && ReadNum(e, "LW", &l->pointWidth) &&
         ReadNum(e, "LC", &l->pointColor);
}

bool ReadPlaneAttrs(const TiXmlElement* e, WBPlaneGraphics* p) {
  return ReadLineAttrs(e, p) && ReadNum(e, "BC", &p->brushColor) && ReadNum(e, "BS", &p->brushStyle) &&
         ReadNum(e, "FM", &p->fillMode);
}

// The longest prefix of text, at most max bytes, that does not cut a UTF-8
// character in two.
size_t Utf8Prefix(const char* text, size_t max) {
  size_t len = std::strlen(text);
  if (len <= max) return len;
  // text[cut] is the first byte left out. If it is a continuation byte (binary 10xxxxxx), the cut
  // would fall inside a character, so it moves back to the lead byte. With max 4 and "abc"
  // followed by a two-byte character, text[4] is the second byte of that character; cut drops to 3
  // and the character is left out whole.
  size_t cut = max;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

// Each attribute is optional: one that is missing keeps the value the font already had.
void ReadFont(const TiXmlElement* e, WBLogFont* font) {
  if (const char* name = e->Attribute("Name")) {
    // Face names stay UTF-8, as written; one byte is kept for the zero.
    size_t n = Utf8Prefix(name, sizeof(font->faceName) - 1);
    // Clearing the whole array removes the rest of a longer earlier name and leaves the zero that
    // ends this one.
    std::memset(font->faceName, 0, sizeof(font->faceName));
    std::memcpy(font->faceName, name, n);
  }
  ReadNum(e, "Width", &font->width);
  ReadNum(e, "Height", &font->height);
  ReadNum(e, "Weight", &font->weight);
  ReadNum(e, "Underline", &font->underline);
  ReadNum(e, "StrikeOut", &font->strikeOut);
  ReadNum(e, "CharSet", &font->charSet);
  // WriteObjectXml does not send the fields from here on, so they get fixed values instead of
  // keeping whatever the font held before.
  font->italic = 0;
  font->escapement = 0;
  font->orientation = 0;
  font->outPrecision = 0;
  font->clipPrecision = 0;
  font->quality = 0;
  font->pitchAndFamily = 0x30;
}

bool ReadText(const TiXmlElement* e, WBTextGraphics* t) {
  if (!ReadHead(e, t) || !ReadNum(e, "TC", &t->textColor)) return false;
  const TiXmlElement* text = e->FirstChildElement("Text");
  // GetText gives null for an element with no text inside, so null has to be ruled out before the
  // first character is looked at. A text object without text is refused.
  if (text == nullptr || text->GetText() == nullptr || *text->GetText() == '\0') return false;
  t->text = text->GetText();
  if (const TiXmlElement* font = e->FirstChildElement("Font")) ReadFont(font, &t->font);
  ReadRectPts(e, t);
  return true;
}

// Hands are written with X and Y but were read only with LW, LC and points;
// both forms are read so that a hand this client wrote comes back.
bool ReadHand(const TiXmlElement* e, WBPointGraphics* h) {
  if (!ReadHead(e, h)) return false;
  // Width and color are read in separate statements, so a missing width does not keep the color
  // from being stored. Only the final test asks for both.
  bool hasWidth = ReadNum(e, "LW", &h->pointWidth);
  bool hasColor = ReadNum(e, "LC", &h->pointColor);
  ReadPtList(e, h);
  WBPoint at;
  bool hasAt = ReadInt(e, "X", &at.x) && ReadInt(e, "Y", &at.y);
  // X and Y count only when no Pt children came, so a point list wins over the single position.
  if (h->points.empty() && hasAt) h->points.push_back(at);
  // An element with just X and Y passes through hasAt and has one point. One with LW and LC but no
  // points and no position also passes here, and IsObjectValid then refuses it for its empty list.
  return (hasWidth && hasColor) || hasAt;
}

bool ReadPicture(const TiXmlElement* e, WBPictureGraphics* p) {
  if (!ReadHead(e, p)) return false;
  const TiXmlElement* stream = e->FirstChildElement("Stream");
  if (stream == nullptr) return false;
  const char* guid = stream->Attribute("Guid");
  if (guid == nullptr) return false;
  // A Guid must be present, but its length is not an error here: text that is not 38 characters
  // long leaves fileGuid at the value it had.
  ParseGuidText(guid, &p->fileGuid);
  const char* name = stream->Attribute("Name");
  if (name == nullptr) return false;
  SetPictureFileName(name, p);
  if (!ReadNum(stream, "Pos", &p->streamPos) || !ReadNum(stream, "Len", &p->streamLen)) return false;
  ReadRectPts(e, p);
  return true;
}

}  // namespace

bool WBPageInfo::HasObjectId(uint32_t objId) const {
  for (const auto& obj : objects) {
    if (obj != nullptr && obj->id == objId) return true;
  }
  return false;
}

// Returns e when the object was written and null when it does not fit its type. The casts and
// point counts are checked before the first attribute is set, so a null result means e is
// untouched.
TiXmlElement* WriteObjectXml(const WBGraphicsObj* obj, TiXmlElement* e) {
  if (obj == nullptr || e == nullptr) return nullptr;
  switch (obj->type) {
    case kWBTypeBeeLine:
    case kWBTypeArrow:
    case kWBTypePencil:
    case kWBTypeMaskPencil:
    case kWBTypeLine: {
      const auto* l = GraphicsCast<WBLineGraphics>(obj);
      if (l == nullptr || l->points.size() < 2) return nullptr;
      WriteHead(l, e);
      WriteLineAttrs(l, e);
      AddPtList(e, l->points);
      return e;
    }
    case kWBTypeRect:
    case kWBTypeRoundRect:
    case kWBTypeEllipse:
    case kWBTypePlane: {
      const auto* p = GraphicsCast<WBPlaneGraphics>(obj);
      if (p == nullptr || p->points.size() != 8) return nullptr;
      WriteHead(p, e);
      WriteLineAttrs(p, e);
      SetInt(e, "BC", p->brushColor);
      SetInt(e, "BS", p->brushStyle);
      SetInt(e, "FM", p->fillMode);
      // Points 0 and 4 of the eight serve as the two opposite corners, sent with ids 1 and 2.
      // ReadRectPts passes them to SetRectPoints to get the full outline back.
      AddPt(e, 1, p->points[0]);
      AddPt(e, 2, p->points[4]);
      return e;
    }
    case kWBTypeText: {
      const auto* t = GraphicsCast<WBTextGraphics>(obj);
      if (t == nullptr || t->points.size() != 8) return nullptr;
      WriteHead(t, e);
      SetInt(e, "TC", t->textColor);
      TiXmlElement* font = AddChild(e, "Font");
      // strnlen stops at the end of the array, so a face name that fills it without a closing zero
      // is not read beyond it.
      font->SetAttribute("Name", std::string(t->font.faceName, strnlen(t->font.faceName, sizeof(t->font.faceName))));
      SetInt(font, "Width", t->font.width);
      SetInt(font, "Height", t->font.height);
      SetInt(font, "Weight", t->font.weight);
      SetInt(font, "Underline", static_cast<uint32_t>(t->font.underline));
      SetInt(font, "StrikeOut", static_cast<uint32_t>(t->font.strikeOut));
      SetInt(font, "CharSet", static_cast<uint32_t>(t->font.charSet));
      TiXmlElement* text = AddChild(e, "Text");
      if (!t->text.empty()) text->LinkEndChild(new TiXmlText(t->text));
      AddPt(e, 1, t->points[0]);
      AddPt(e, 2, t->points[4]);
      return e;
    }
    case kWBTypeHand: {
      const auto* h = GraphicsCast<WBPointGraphics>(obj);
      if (h == nullptr || h->points.empty()) return nullptr;
      WriteHead(h, e);
      // A hand sends its first point as attributes instead of a Pt list; ReadHand turns them back
      // into a list of one point.
      SetInt(e, "X", h->points[0].x);
      SetInt(e, "Y", h->points[0].y);
      return e;
    }
    case kWBTypePicture: {
      const auto* p = GraphicsCast<WBPictureGraphics>(obj);
      if (p == nullptr || p->points.size() != 8) return nullptr;
      WriteHead(p, e);
      TiXmlElement* stream = AddChild(e, "Stream");
      SetGuid(stream, "Guid", p->fileGuid);
      stream->SetAttribute("Name", p->fileName);
      SetInt(stream, "Pos", p->streamPos);
      SetInt(stream, "Len", p->streamLen);
      AddPt(e, 1, p->points[0]);
      AddPt(e, 2, p->points[4]);
      return e;
    }
    case kWBTypePoint: {
      const auto* p = GraphicsCast<WBPointGraphics>(obj);
      if (p == nullptr) return nullptr;
      WriteHead(p, e);
      SetInt(e, "LW", static_cast<uint32_t>(p->pointWidth));
      SetInt(e, "LC", p->pointColor);
      AddPtList(e, p->points);
      return e;
    }
    default: return nullptr;
  }
}

bool ReadObjectXml(const TiXmlElement* e, WBGraphicsObj* obj) {
  if (e == nullptr || obj == nullptr) return false;
  bool read = false;
  // The branch is chosen by the type the object was created with, before ReadHead replaces it. If
  // GraphicsCast finds that the object is not of the class the branch needs, read stays false.
  switch (obj->type) {
    case kWBTypeBeeLine:
    case kWBTypeArrow:
    case kWBTypePencil:
    case kWBTypeMaskPencil:
    case kWBTypeLine:
      if (auto* l = GraphicsCast<WBLineGraphics>(obj)) {
        read = ReadLineAttrs(e, l);
        if (read) ReadPtList(e, l);
      }
      break;
    case kWBTypeRect:
    case kWBTypeRoundRect:
    case kWBTypeEllipse:
    case kWBTypePlane:
      if (auto* p = GraphicsCast<WBPlaneGraphics>(obj)) {
        read = ReadPlaneAttrs(e, p);
        if (read) ReadRectPts(e, p);
      }
      break;
    case kWBTypeText:
      if (auto* t = GraphicsCast<WBTextGraphics>(obj)) read = ReadText(e, t);
      break;
    case kWBTypeHand:
      if (auto* h = GraphicsCast<WBPointGraphics>(obj)) read = ReadHand(e, h);
      break;
    case kWBTypePicture:
      if (auto* p = GraphicsCast<WBPictureGraphics>(obj)) read = ReadPicture(e, p);
      break;
    case kWBTypePoint:
      if (auto* p = GraphicsCast<WBPointGraphics>(obj)) {
        read = ReadHead(e, p) && ReadNum(e, "LW", &p->pointWidth) && ReadNum(e, "LC", &p->pointColor);
        if (read) ReadPtList(e, p);
      }
      break;
    default: break;
  }
  // Complete attributes are not enough: a rectangle with a single Pt child gets this far with read
  // true and no points, and fails here.
  return read && IsObjectValid(obj);
}

// Sets the number of points a type needs: eight for the outlined shapes, text and pictures, at
// least one for a hand or a point, at least two for the rest. Types outside 1 to 13 are refused.
bool IsObjectValid(const WBGraphicsObj* obj) {
  const auto* p = GraphicsCast<WBPointGraphics>(obj);
  if (p == nullptr || p->type < 1 || p->type > 13 || p->points.empty()) return false;
  switch (p->type) {
    case kWBTypeRect:
    case kWBTypeRoundRect:
    case kWBTypeEllipse:
    case kWBTypeText:
    case kWBTypePicture: return p->points.size() == 8;
    case kWBTypeHand:
    case kWBTypePoint: return true;
    // kWBTypePlane is not listed above, so it is held to this test together with the line types.
    default: return p->points.size() >= 2;
  }
}

bool WritePageXml(const WBPageInfo& page, TiXmlElement* e) {
  if (e == nullptr) return false;
  SetInt(e, "Id", page.id);
  // The background goes out only when the flag is set and a picture exists; a page can hold the
  // picture with the flag at 0, and then no BG is written.
  if (page.bgFlag != 0 && page.background != nullptr) {
    TiXmlElement* bg = AddChild(e, "BG");
    SetGuid(bg, "Guid", page.background->fileGuid);
    bg->SetAttribute("Name", page.background->fileName);
    SetInt(bg, "Pos", page.background->streamPos);
    SetInt(bg, "Len", page.background->streamLen);
  }
  for (const auto& obj : page.objects) {
    // The element is built on its own and linked only after the object was written, so an object
    // that is refused leaves no empty Obj behind. release() passes ownership to e; otherwise the
    // unique_ptr deletes the element.
    auto obj_e = std::make_unique<TiXmlElement>("Obj");
    if (WriteObjectXml(obj.get(), obj_e.get()) != nullptr) e->LinkEndChild(obj_e.release());
  }
  return true;
}

// Adds to page.objects without clearing it, so a fresh page is needed to get just what the element
// holds; ReadDocXml supplies new ones. On false, what was read up to that point stays in the page.
bool ReadPageXml(WBPageInfo& page, const TiXmlElement* e) {
  if (e == nullptr || !ReadNum(e, "Id", &page.id)) return false;
  if (const TiXmlElement* bg = e->FirstChildElement("BG")) {
    const char* guid = bg->Attribute("Guid");
    if (guid == nullptr) return false;
    if (page.background == nullptr) page.background = std::make_unique<WBPictureGraphics>();
    ParseGuidText(guid, &page.background->fileGuid);
    // Background names stay UTF-8, as written.
    const char* name = bg->Attribute("Name");
    if (name == nullptr) return false;
    SetPictureFileName(name, page.background.get());
    if (!ReadNum(bg, "Pos", &page.background->streamPos) || !ReadNum(bg, "Len", &page.background->streamLen)) {
      return false;
    }
  }
  for (const TiXmlElement* o = e->FirstChildElement("Obj"); o != nullptr; o = o->NextSiblingElement("Obj")) {
    int32_t type = 0;
    // An Obj without a Type ends the page with false, while one that has a Type but cannot be
    // created or read is skipped below and the next is tried.
    if (!ReadInt(o, "Type", &type)) return false;
    std::unique_ptr<WBGraphicsObj> obj(CreateGraphicsObj(static_cast<uint32_t>(type)));
    if (obj != nullptr && ReadObjectXml(o, obj.get())) page.objects.push_back(std::move(obj));
  }
  return true;
}

bool WriteDocXml(const WBDocInfo& doc, TiXmlElement* e) {
  if (e == nullptr) return false;
  // A document with no pages is sent as one page, since ReadDocXml refuses a Count below 1.
  SetInt(e, "Count", doc.pageCount < 2 ? 1u : doc.pageCount);
  SetInt(e, "Width", doc.pageWidth);
  SetInt(e, "Height", doc.pageHeight);
  SetInt(e, "Type", doc.docType);
  if (doc.noBackground == 0) {
    TiXmlElement* bg = AddChild(e, "BG");
    SetGuid(bg, "Guid", doc.docGuid);
    bg->SetAttribute("Name", doc.fileName);
    bg->SetAttribute("ExName", doc.fileExt);
  }
  for (const auto& page : doc.pages) {
    if (page != nullptr) WritePageXml(*page, AddChild(e, "Page"));
  }
  return true;
}

// Replaces the pages of doc with those the element describes. A wrong Count or a missing size
// fails before the old pages are cleared; after that point the function returns true, whatever the
// Page and BG children hold.
bool ReadDocXml(WBDocInfo& doc, const TiXmlElement* e) {
  if (e == nullptr) return false;
  int32_t count = 0;
  ReadInt(e, "Count", &count);
  // The limit has to be tested before count decides how many pages are reserved and created below.
  if (count > 0 && static_cast<uint32_t>(count) > kWBMaxDocPages) return false;
  doc.pageCount = static_cast<uint32_t>(count);
  if (count <= 0) return false;
  if (!ReadNum(e, "Width", &doc.pageWidth) || !ReadNum(e, "Height", &doc.pageHeight)) return false;
  if (!ReadNum(e, "Type", &doc.docType)) doc.docType = 1;
  // The element describes the whole document: earlier pages go.
  doc.pages.clear();
  doc.pages.reserve(static_cast<size_t>(count));
  // All pages are made first, so Page elements may come in any order and a page without an element
  // is still there, empty, with the document's size.
  for (int32_t n = 1; n <= count; ++n) {
    auto page = std::make_unique<WBPageInfo>();
    page->id = static_cast<uint32_t>(n);
    page->pageWidth = doc.pageWidth;
    page->pageHeight = doc.pageHeight;
    doc.pages.push_back(std::move(page));
  }
  for (const TiXmlElement* p = e->FirstChildElement("Page"); p != nullptr; p = p->NextSiblingElement("Page")) {
    int32_t id = 0;
    // The range check keeps the index below in bounds: with a Count of 3, id 3 goes to index 2,
    // and id 4 ends the loop. The pages read so far stay.
    if (!ReadInt(p, "Id", &id) || id < 1 || id > count) break;
    WBPageInfo& page = *doc.pages[static_cast<size_t>(id - 1)];
    // Of several pages with a background the last one read sets docGuid. The document's own BG is
    // read after this loop and so takes precedence.
    if (ReadPageXml(page, p) && page.background != nullptr) doc.docGuid = page.background->fileGuid;
  }
  if (const TiXmlElement* bg = e->FirstChildElement("BG")) {
    const char* guid = bg->Attribute("Guid");
    const char* name = bg->Attribute("Name");
    const char* ext = bg->Attribute("ExName");
    // A BG lacking one of the three attributes is ignored as a whole, so name, extension and
    // noBackground change together.
    if (guid != nullptr && name != nullptr && ext != nullptr) {
      ParseGuidText(guid, &doc.docGuid);
      doc.fileName = name;
      doc.fileExt = ext;
      doc.noBackground = 0;
    }
  }
  return true;
}

bool WriteWBItemXml(uint32_t wbId, const WBItemData& data, TiXmlElement* e) {
  // An item without a name is refused before anything is written, just as
  // XMLDocMsgParser::ApplyWBItem ignores one without a Name attribute.
  if (e == nullptr || data.status.name.empty()) return false;
  const WBItemStatus& s = data.status;
  SetInt(e, "ID", wbId);
  e->SetAttribute("Name", s.name);
  // Left empty but still needed: XMLDocMsgParser::ApplyWBItem drops an item that has no FileList,
  // Tool or Doc child.
  AddChild(e, "FileList");
  TiXmlElement* tool = AddChild(e, "Tool");
  SetInt(tool, "Sel", s.curPage);
  SetInt(tool, "Zoom", s.zoom);
  SetInt(AddChild(e, "Rotate"), "Angle", s.rotateAngle);
  SetInt(AddChild(e, "BkColor"), "color", s.bkColorIndex);
  TiXmlElement* indicator = AddChild(e, "Indicator");
  SetInt(indicator, "X", s.indicator.x);
  SetInt(indicator, "Y", s.indicator.y);
  WriteDocXml(data.doc, AddChild(e, "Doc"));
  TiXmlElement* scroll = AddChild(e, "Scroll");
  SetInt(scroll, "ptX", s.scroll.x);
  SetInt(scroll, "ptY", s.scroll.y);
  AddChild(e, "Action")->SetAttribute("Name", "");
  return true;
}

// Reuses the page's picture if there is one, so pointers to it stay good and its other fields keep
// their values. A null fileName is stored as an empty name, and the picture covers the area from
// 0,0 to width,height.
void SetPageBackground(WBPageInfo& page, const GUID& fileGuid, const char* fileName, uint32_t pos, uint32_t len,
                       uint32_t bgFlag, uint32_t width, uint32_t height) {
  if (page.background == nullptr) page.background = std::make_unique<WBPictureGraphics>();
  WBPictureGraphics& bg = *page.background;
  bg.fileGuid = fileGuid;
  bg.fileName = fileName != nullptr ? fileName : "";
  bg.streamPos = pos;
  bg.streamLen = len;
  page.bgFlag = bgFlag;
  SetRectPoints(&bg, WBRect{0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height)});
}

// Gives obj a new id until no other object of the page has it, and returns the id it ends with, or
// 0 for a null obj. obj itself is left out of the comparison, so the call works both before and
// after it joins the page.
uint32_t MakeObjectIdUnique(const WBPageInfo& page, WBGraphicsObj* obj) {
  if (obj == nullptr) return 0;
  auto taken = [&page, obj](uint32_t id) {
    for (const auto& other : page.objects) {
      if (other.get() != obj && other != nullptr && other->id == id) return true;
    }
    return false;
  };
  while (taken(obj->id)) obj->id = NewGraphicsObjId();
  return obj->id;
}

bool GetColorByIndex(int32_t index, uint32_t* color) {
  if (index < 0 || index > 5 || color == nullptr) return false;
  *color = kColorTable[index];
  return true;
}

// Matches exactly, with no search for the nearest color: 0xFAF3E1 gives 3, and a color not in the
// table gives false with *index unchanged.
bool GetColorIndex(uint32_t color, uint32_t* index) {
  if (index == nullptr) return false;
  for (uint32_t i = 0; i < 6; ++i) {
    if (kColorTable[i] == color) {
      *index = i;
      return true;
    }
  }
  return false;
}

// TinyXML's operator for strings appends the node in its compact form, without indentation or line
// breaks.
std::string PrintXml(const TiXmlNode& node) {
  std::string out;
  out << node;
  return out;
}

}  // namespace multiwhiteboard
