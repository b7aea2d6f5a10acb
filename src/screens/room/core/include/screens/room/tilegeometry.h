#pragma once
// The sizes of a video tile's name bar, in logical pixels: the font, the
// bar's frame inside the tile and the name label's frame inside the bar.
// Pure functions; the tile measures its text and places its widgets with
// them.

namespace room {

struct TileRect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const TileRect&) const = default;
};

// What the name bar's geometry depends on.
struct NameBarInput {
  double tileWidth = 0;
  // The width the name takes in the bar's font (NameBarFontSize), measured
  // within the tile's width.
  double textWidth = 0;
  bool textEmpty = false;
  // The tile is the large view or fills the video area.
  bool big = false;
  // The device is a tablet: text and bar are half as large again.
  bool tablet = false;
  // A phone with a home indicator (a notched phone).
  bool notchedPhone = false;
  // The meeting screen is in landscape.
  bool landscape = false;
};

struct NameBarGeometry {
  double fontSize = 0;
  // Both zero when the name is empty.
  TileRect bar;
  TileRect label;
};

// 15 for a big tile, else 11; times 1.5 on a tablet.
double NameBarFontSize(bool big, bool tablet);

NameBarGeometry NameBarLayout(const NameBarInput& in);

}  // namespace room
