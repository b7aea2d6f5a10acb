/*
 * Converts whiteboard data between the engine's structs and the app's classes. Towards the app,
 * ToAppWBData walks a board down to its pages and objects, where NewAppWBObject picks the app
 * class by type code and a chain of functions fills it, base level first. Towards the engine, the
 * functions here carry type code, points, width, colour and line style. App points are text such
 * as "{10, 20}", written by PairText and read by ReadPair. Unreadable text becomes a default value
 * instead of an error, while a null output pointer makes a converter return false.
 */
#include "bridge/wbconvert.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace bridge {

namespace mw = multiwhiteboard;

namespace {

// Writes the shortest text that reads back as the same double, whatever the locale: 10.0 gives
// "10", 1.9 gives "1.9" and 100000 gives "1e+05". to_chars adds no terminator, so the end comes
// from result.ptr; 32 characters are enough for any double in this form.
void AppendNumber(double value, std::string* out) {
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  out->append(text, result.ptr);
}

// "{a, b}" as two numbers; false for any other text.
bool ReadPair(const std::string& text, double* a, double* b) {
  // One cursor moves through the text and blanks are skipped before each token, so " { 1 ,2 }"
  // reads like "{1, 2}". Reading ends at the closing brace and what follows it is not looked at.
  // On failure *a may already be written: "{3, x}" leaves 3 there, so callers must drop both
  // values.
  const char* p = text.data();
  const char* end = p + text.size();
  auto blanks = [&] {
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
  };
  auto expect = [&](char c) {
    blanks();
    if (p >= end || *p != c) return false;
    ++p;
    return true;
  };
  auto number = [&](double* v) {
    blanks();
    // from_chars accepts a minus sign but no leading plus, so the plus is stepped over first.
    if (p < end && *p == '+') ++p;
    const auto result = std::from_chars(p, end, *v);
    // Fails for text that is no number and for one beyond the range of a double, such as 1e999.
    // The words "nan" and "inf" do pass, which is why TruncateCoordinate has to cope with them.
    if (result.ec != std::errc()) return false;
    p = result.ptr;
    return true;
  };
  return expect('{') && number(a) && expect(',') && number(b) && expect('}');
}

std::string PairText(double a, double b) {
  std::string text = "{";
  AppendNumber(a, &text);
  text += ", ";
  AppendNumber(b, &text);
  text += "}";
  return text;
}

std::string AppText(const std::string& text) {
  std::string out;
  ToAppString(text, &out);
  return out;
}

}  // namespace

// ---- points, sizes and colours

std::string PointText(const WBPointValue& point) { return PairText(point.x, point.y); }

WBPointValue PointFromText(const std::string& text) {
  WBPointValue point;
  // Returns a fresh value rather than the local one, which a failed read may have left half
  // filled.
  if (!ReadPair(text, &point.x, &point.y)) return WBPointValue{};
  return point;
}

// Cuts towards zero, so 1.9 gives 1 and -3.5 gives -3. NaN and values outside int32_t are settled
// before the cast, because casting them would be undefined behaviour; 3e9 becomes 2147483647.
int32_t TruncateCoordinate(double value) {
  if (std::isnan(value)) return 0;
  if (value <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  if (value >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(value);
}

bool ToAppPointText(const mw::WBPoint& point, std::string* out) {
  if (out == nullptr) return false;
  *out = PairText(point.x, point.y);
  return true;
}

bool ToAppPointTextList(const std::vector<mw::WBPoint>& points, std::vector<std::string>* out) {
  if (out == nullptr) return false;
  // Old content is dropped, so a list can be reused; order and count then match points.
  out->clear();
  out->reserve(points.size());
  for (const mw::WBPoint& point : points) out->push_back(PairText(point.x, point.y));
  return true;
}

bool ToAppSizeText(int32_t width, int32_t height, std::string* out) {
  if (out == nullptr) return false;
  *out = PairText(width, height);
  return true;
}

WBSizeValue SizeFromText(const std::string& text) {
  WBSizeValue size;
  if (!ReadPair(text, &size.width, &size.height)) return WBSizeValue{};
  return size;
}

// Red sits in the lowest byte, then green, then blue: 0x000000FF is pure red and 0x00FF0000 pure
// blue. The top byte is ignored and alpha is fixed at 1.
Color ToAppColor(uint32_t value) {
  Color color;
  color.red = static_cast<double>(value & 0xFF) / 255.0;
  color.green = static_cast<double>((value >> 8) & 0xFF) / 255.0;
  color.blue = static_cast<double>((value >> 16) & 0xFF) / 255.0;
  color.alpha = 1;
  return color;
}

// ---- code ranges

int64_t ToAppWBObjectType(uint32_t type) { return type >= 1 && type <= 13 ? type : 0; }
// Codes outside the range collapse to 0, so 4 stays 4 and 5 becomes 0. Fill mode and brush style
// below follow the same pattern with their own ranges.
int64_t ToAppLineStyle(uint32_t style) { return style >= 1 && style <= 4 ? style : 0; }
int64_t ToAppFillMode(uint32_t mode) { return mode == 1 || mode == 2 ? mode : 0; }
int64_t ToAppBrushStyle(uint32_t style) { return style >= 1 && style <= 6 ? style : 0; }

// ---- objects, engine to app

bool ToAppWBObject(const mw::WBGraphicsObj& obj, WBGraphicsObj* out) {
  // The null check for the whole chain: each wider converter calls the next narrower one first and
  // stops before touching out when this returns false.
  if (out == nullptr) return false;
  out->m_id = obj.id;
  out->m_obj_type = ToAppWBObjectType(obj.type);
  return true;
}

bool ToAppWBPointObject(const mw::WBPointGraphics& obj, WBPointGraphics* out) {
  if (!ToAppWBObject(obj, out)) return false;
  // The result can be ignored, since the address of a member is never null.
  ToAppPointTextList(obj.points, &out->m_point);
  out->m_point_width = obj.pointWidth;
  out->m_point_color = ToAppColor(obj.pointColor);
  return true;
}

bool ToAppWBLineObject(const mw::WBLineGraphics& obj, WBLineGraphics* out) {
  if (!ToAppWBPointObject(obj, out)) return false;
  out->m_line_style = ToAppLineStyle(obj.lineStyle);
  return true;
}

// The line and point levels run first, so type, points, width, colour and line style are already
// set when fill and brush follow.
bool ToAppWBPlaneObject(const mw::WBPlaneGraphics& obj, WBPlaneGraphics* out) {
  if (!ToAppWBLineObject(obj, out)) return false;
  out->m_fill_mode = ToAppFillMode(obj.fillMode);
  out->m_brush_color = ToAppColor(obj.brushColor);
  out->m_brush_style = ToAppBrushStyle(obj.brushStyle);
  return true;
}

bool ToAppWBTextObject(const mw::WBTextGraphics& obj, WBTextGraphics* out) {
  if (!ToAppWBPlaneObject(obj, out)) return false;
  out->m_text = AppText(obj.text);
  out->m_text_color = ToAppColor(obj.textColor);
  out->fontHeight = obj.font.height;
  out->fontWeight = obj.font.weight;
  // The engine keeps these font flags as numbers, and any nonzero value counts as set.
  out->fontItalic = obj.font.italic != 0;
  out->fontUnderLine = obj.font.underline != 0;
  out->fontStrikeOut = obj.font.strikeOut != 0;
  return true;
}

bool ToAppWBPictureObject(const mw::WBPictureGraphics& obj, WBPictureGraphics* out) {
  if (!ToAppWBPlaneObject(obj, out)) return false;
  out->m_file_guid = GuidText(obj.fileGuid);
  out->m_file_name = AppText(obj.fileName);
  out->m_file_stream_pos = obj.streamPos;
  out->m_file_stream_length = obj.streamLen;
  return true;
}

namespace {

// A new app object of class A filled from the engine object's level E;
// null when the engine object is not of that class.
template <class A, class E, class F>
std::shared_ptr<WBGraphicsObj> MakeAs(const mw::WBGraphicsObj* obj, F fill) {
  // The type code chose A, but the object's real class decides here: an object marked type 8 that
  // is not an mw::WBTextGraphics yields null instead of being read as one.
  const E* level = mw::GraphicsCast<E>(obj);
  if (level == nullptr) return nullptr;
  auto made = std::make_shared<A>();
  fill(*level, made.get());
  return made;
}

}  // namespace

// The code picks the app class, and the engine level named beside it sets how much is copied.
// Types 5, 6 and 7 share the plane level and differ only in the class made, while type 9 gets just
// points, width and colour. Codes outside 1 to 13 turn into 0 and end in the default branch as
// null.
std::shared_ptr<WBGraphicsObj> NewAppWBObject(const mw::WBGraphicsObj* obj) {
  if (obj == nullptr) return nullptr;
  switch (ToAppWBObjectType(obj->type)) {
    case 1: return MakeAs<WBBeeLineGraphics, mw::WBLineGraphics>(obj, ToAppWBLineObject);
    case 2: return MakeAs<WBArrowGraphics, mw::WBLineGraphics>(obj, ToAppWBLineObject);
    case 3: return MakeAs<WBPencilGraphics, mw::WBLineGraphics>(obj, ToAppWBLineObject);
    case 4: return MakeAs<WBMaskPencilGraphics, mw::WBLineGraphics>(obj, ToAppWBLineObject);
    case 5: return MakeAs<WBRectGraphics, mw::WBPlaneGraphics>(obj, ToAppWBPlaneObject);
    case 6: return MakeAs<WBRoundRectGraphics, mw::WBPlaneGraphics>(obj, ToAppWBPlaneObject);
    case 7: return MakeAs<WBEllipseGraphics, mw::WBPlaneGraphics>(obj, ToAppWBPlaneObject);
    case 8: return MakeAs<WBTextGraphics, mw::WBTextGraphics>(obj, ToAppWBTextObject);
    case 9: return MakeAs<WBHandGraphics, mw::WBPointGraphics>(obj, ToAppWBPointObject);
    case 10: return MakeAs<WBPictureGraphics, mw::WBPictureGraphics>(obj, ToAppWBPictureObject);
    case 11: return MakeAs<WBPointGraphics, mw::WBPointGraphics>(obj, ToAppWBPointObject);
    case 12: return MakeAs<WBLineGraphics, mw::WBLineGraphics>(obj, ToAppWBLineObject);
    case 13: return MakeAs<WBPlaneGraphics, mw::WBPlaneGraphics>(obj, ToAppWBPlaneObject);
    default: return nullptr;
  }
}

bool ToAppWBObjectList(const std::vector<std::unique_ptr<mw::WBGraphicsObj>>& objs,
                       std::vector<std::shared_ptr<WBGraphicsObj>>* out) {
  if (out == nullptr) return false;
  out->clear();
  for (const auto& obj : objs) {
    // Null entries and objects of unknown type are left out, so the result can be shorter than
    // objs and positions need not match; use m_id to pair them.
    if (auto made = NewAppWBObject(obj.get())) out->push_back(std::move(made));
  }
  return true;
}

bool ToAppWBPage(const mw::WBPageInfo& page, WBPageData* out) {
  if (out == nullptr) return false;
  out->m_page_index = static_cast<int32_t>(page.id);
  std::string size;
  // The size takes a detour through text such as "{800, 600}" and back. Nothing is lost, as the
  // written number reads back as the same double.
  ToAppSizeText(static_cast<int32_t>(page.pageWidth), static_cast<int32_t>(page.pageHeight), &size);
  out->m_page_size = SizeFromText(size);
  out->m_is_save_bgstream = page.bgFlag != 0;
  ToAppWBObjectList(page.objects, &out->m_graphicsobj_list);
  return true;
}

bool ToAppWBPageList(const std::vector<std::unique_ptr<mw::WBPageInfo>>& pages,
                     std::vector<std::shared_ptr<WBPageData>>* out) {
  if (out == nullptr) return false;
  out->clear();
  for (const auto& page : pages) {
    // Missing pages are skipped, so find a page by its m_page_index rather than by its place in
    // the list.
    if (page == nullptr) continue;
    auto made = std::make_shared<WBPageData>();
    ToAppWBPage(*page, made.get());
    out->push_back(std::move(made));
  }
  return true;
}

bool ToAppWBData(const mw::WBItemData& record, WBData* out) {
  if (out == nullptr) return false;
  const mw::WBItemStatus& s = record.status;
  WBStatusData& status = out->m_status;
  status.m_page = static_cast<int32_t>(s.curPage);
  status.m_zoom = s.zoom;
  status.m_roatationangle = s.rotateAngle;
  status.m_bkcolor_index = static_cast<int32_t>(s.bkColorIndex);
  // Stays the engine's packed number; unlike the colours of objects it does not go through
  // ToAppColor.
  status.m_bkcolor = static_cast<int64_t>(s.bkColor);
  // The casts are needed because braces reject an implicit conversion from an integer variable to
  // double.
  status.m_indicator_point = WBPointValue{static_cast<double>(s.indicator.x), static_cast<double>(s.indicator.y)};
  status.m_lefttop_position = WBPointValue{static_cast<double>(s.scroll.x), static_cast<double>(s.scroll.y)};
  status.m_name = AppText(s.name);

  const mw::WBDocInfo& d = record.doc;
  WBDocData& doc = out->m_document;
  doc.m_page_count = static_cast<int32_t>(d.pageCount);
  // Goes through int32_t before double, as the page size in ToAppWBPage does, so both treat the
  // sign alike.
  doc.m_page_size = WBSizeValue{static_cast<double>(static_cast<int32_t>(d.pageWidth)),
                                static_cast<double>(static_cast<int32_t>(d.pageHeight))};
  doc.m_doc_type = static_cast<int32_t>(d.docType);
  doc.m_is_save_stream_in_page = d.noBackground != 0;
  doc.m_file_guid = GuidText(d.docGuid);
  doc.m_file_path = AppText(d.filePath);
  doc.m_file_name = AppText(d.fileName);
  doc.m_filext_name = AppText(d.fileExt);
  ToAppWBPageList(d.pages, &doc.m_page_vector);
  return true;
}

// The GUID comes from the argument and not from picture.fileGuid. Neither m_id nor m_obj_type is
// set, so out keeps whatever it had there.
bool ToAppWBReceivedPicture(const GUID& fileGuid, const mw::WBPictureGraphics& picture, WBPictureGraphics* out) {
  if (out == nullptr) return false;
  out->m_file_guid = GuidText(fileGuid);
  out->m_file_name = AppText(picture.fileName);
  out->m_file_stream_pos = picture.streamPos;
  out->m_file_stream_length = picture.streamLen;
  out->m_fill_mode = ToAppFillMode(picture.fillMode);
  out->m_brush_color = ToAppColor(picture.brushColor);
  out->m_brush_style = ToAppBrushStyle(picture.brushStyle);
  out->m_line_style = ToAppLineStyle(picture.lineStyle);
  out->m_point_width = picture.pointWidth;
  out->m_point_color = ToAppColor(picture.pointColor);
  ToAppPointTextList(picture.points, &out->m_point);
  return true;
}

// ---- app to engine

uint32_t ToEngineWBObjectType(int64_t type) { return type >= 0 && type <= 13 ? static_cast<uint32_t>(type) : 0; }

bool ToEnginePoint(const std::string& text, mw::WBPoint* out) {
  if (out == nullptr) return false;
  // Unreadable text still counts as success and yields the default point; "{1.9, 2.2}" becomes (1,
  // 2).
  const WBPointValue point = PointFromText(text);
  out->x = TruncateCoordinate(point.x);
  out->y = TruncateCoordinate(point.y);
  return true;
}

bool ToEnginePointList(const std::vector<std::string>* texts, std::vector<mw::WBPoint>* out) {
  if (texts == nullptr || out == nullptr) return false;
  out->clear();
  out->reserve(texts->size());
  // Each text gives exactly one point, even when it cannot be read, so the number of points is
  // kept.
  for (const std::string& text : *texts) {
    mw::WBPoint point;
    ToEnginePoint(text, &point);
    out->push_back(point);
  }
  return true;
}

bool ToEngineWBPointObject(const WBPointGraphics* obj, mw::WBPointGraphics* out) {
  if (obj == nullptr || out == nullptr) return false;
  ToEnginePointList(&obj->m_point, &out->points);
  out->pointWidth = obj->m_point_width;
  // The app colour is optional; without one, the colour already in out stays.
  if (obj->m_point_color) ToEngineColor(&*obj->m_point_color, &out->pointColor);
  return true;
}

// Accepts any app object and copies as much as its class offers: the type code in each case, then
// points, then line style. The app's m_id is not carried over.
bool ToEngineWBLineObject(const WBGraphicsObj* obj, mw::WBLineGraphics* out) {
  if (obj == nullptr || out == nullptr) return false;
  out->type = ToEngineWBObjectType(obj->m_obj_type);
  if (const auto* point = dynamic_cast<const WBPointGraphics*>(obj)) ToEngineWBPointObject(point, out);
  if (const auto* line = dynamic_cast<const WBLineGraphics*>(obj)) {
    // A style outside 0 to 4 leaves the value already in out, whereas ToAppLineStyle would turn it
    // into 0.
    if (line->m_line_style >= 0 && line->m_line_style <= 4) out->lineStyle = static_cast<uint32_t>(line->m_line_style);
  }
  return true;
}

}  // namespace bridge
