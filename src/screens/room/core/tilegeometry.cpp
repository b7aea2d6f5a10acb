#include "screens/room/tilegeometry.h"

namespace room {

namespace {
constexpr double kTabletScale = 1.5;
}  // namespace

double NameBarFontSize(bool big, bool tablet) {
  const double size = big ? 15 : 11;
  return tablet ? size * kTabletScale : size;
}

NameBarGeometry NameBarLayout(const NameBarInput& in) {
  NameBarGeometry g;
  g.fontSize = NameBarFontSize(in.big, in.tablet);
  if (in.textEmpty) return g;
  // Inner inset of the label in the bar, margin of the bar in the tile.
  const double h = in.big ? 6 : 5;
  const double m = in.big ? 5 : 2;
  const double frame = 2 * m + 2 * h;
  const double labelWidth = in.textWidth + frame > in.tileWidth ? in.tileWidth - frame : in.textWidth;
  // Clear of the status area of a notched phone held upright.
  const double top = in.notchedPhone && in.big && !in.landscape ? 24 : 0;
  double barHeight = in.big ? 24 : 15;
  if (in.tablet) barHeight *= kTabletScale;
  g.bar = {m, m + top, 2 * h + labelWidth, barHeight};
  g.label = {h, 0, labelWidth, barHeight};
  return g;
}

}  // namespace room
