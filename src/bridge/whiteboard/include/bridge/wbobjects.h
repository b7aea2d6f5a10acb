#pragma once
// The app's whiteboard data: one whiteboard's status and document with its
// pages, and the family of vector objects a page holds. Plain value holders
// filled by the whiteboard converters; the views draw them.
//
// Objects of the graphics family are held through shared pointers to their
// base, since a page's list mixes classes and the page views share the
// lists with the document.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/convert.h"

namespace bridge {

// A point and a size in page units.
struct WBPointValue {
  double x = 0;
  double y = 0;
  friend bool operator==(const WBPointValue&, const WBPointValue&) = default;
};
struct WBSizeValue {
  double width = 0;
  double height = 0;
  friend bool operator==(const WBSizeValue&, const WBSizeValue&) = default;
};

// Base of the graphics family: the object's id on the whiteboard and the
// engine type code (1 to 13, 0 for none).
struct WBGraphicsObj {
  virtual ~WBGraphicsObj() = default;
  uint32_t m_id = 0;
  int64_t m_obj_type = 0;
};

// Type 11. Points as point texts ("{x, y}"); a colour not yet set is empty.
struct WBPointGraphics : WBGraphicsObj {
  std::vector<std::string> m_point;
  uint8_t m_point_width = 0;
  std::optional<Color> m_point_color;
};

// Type 12.
struct WBLineGraphics : WBPointGraphics {
  int64_t m_line_style = 0;
};

// Type 13.
struct WBPlaneGraphics : WBLineGraphics {
  int64_t m_fill_mode = 0;
  std::optional<Color> m_brush_color;
  int64_t m_brush_style = 0;
};

struct WBHandGraphics : WBPointGraphics {};          // 9
struct WBBeeLineGraphics : WBLineGraphics {};        // 1
struct WBArrowGraphics : WBLineGraphics {};          // 2
struct WBPencilGraphics : WBLineGraphics {};         // 3
struct WBMaskPencilGraphics : WBLineGraphics {};     // 4
struct WBRectGraphics : WBPlaneGraphics {};          // 5
struct WBRoundRectGraphics : WBPlaneGraphics {};     // 6
struct WBEllipseGraphics : WBPlaneGraphics {};       // 7

// Type 8.
struct WBTextGraphics : WBPlaneGraphics {
  std::string m_text;
  std::optional<Color> m_text_color;
  int64_t fontHeight = 0;
  int64_t fontWeight = 0;
  bool fontItalic = false;
  bool fontUnderLine = false;
  bool fontStrikeOut = false;
};

// Type 10. m_page_index is the 0-based page, set by the data-area service.
struct WBPictureGraphics : WBPlaneGraphics {
  std::string m_file_guid;
  std::string m_file_name;
  uint32_t m_file_stream_pos = 0;
  uint32_t m_file_stream_length = 0;
  int32_t m_page_index = 0;
};

struct WBStatusData {
  int32_t m_page = 0;
  int32_t m_zoom = 0;
  int32_t m_roatationangle = 0;
  int32_t m_bkcolor_index = 0;
  int64_t m_bkcolor = 0;  // the engine's 0x00BBGGRR value, zero-extended
  std::optional<Color> m_bkcolor_obj;
  WBPointValue m_indicator_point;
  WBPointValue m_lefttop_position;
  std::string m_name;
};

struct WBPageData {
  int32_t m_page_index = 0;
  WBSizeValue m_page_size;
  bool m_is_save_bgstream = false;
  std::shared_ptr<WBPictureGraphics> m_bg;
  std::vector<std::shared_ptr<WBGraphicsObj>> m_graphicsobj_list;
};

struct WBDocData {
  int32_t m_page_count = 0;
  WBSizeValue m_page_size;
  int32_t m_doc_type = 0;
  bool m_is_save_stream_in_page = false;
  std::string m_file_guid;
  std::string m_file_path;
  std::string m_file_name;
  std::string m_filext_name;
  std::vector<std::shared_ptr<WBPageData>> m_page_vector;
};

struct WBData {
  WBStatusData m_status;
  WBDocData m_document;
};

}  // namespace bridge
