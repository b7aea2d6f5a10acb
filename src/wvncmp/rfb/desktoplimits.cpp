/*
 * Holds the configurable upper bounds for desktop width and height and tests sizes against them.
 * checkDesktopSize() turns a refusal by desktopSizeAllowed() into an rdr::BadDataException, so
 * both apply the same bounds.
 */
#include "rfb/desktoplimits.h"

#include <cstdio>

#include "rdr/exception.h"
#include "rfb/configuration.h"

namespace rfb {

IntParameter maxDesktopWidth("MaxDesktopWidth", "The widest desktop the viewer accepts, in pixels", 8192, 1, 65535);
IntParameter maxDesktopHeight("MaxDesktopHeight", "The tallest desktop the viewer accepts, in pixels", 8192, 1,
                              65535);

// Both limits are inclusive, and a zero width or height is accepted.
bool desktopSizeAllowed(int width, int height) {
  return width >= 0 && height >= 0 && width <= maxDesktopWidth.getValue() && height <= maxDesktopHeight.getValue();
}

void checkDesktopSize(int width, int height) {
  if (desktopSizeAllowed(width, height)) return;
  char msg[128];
  std::snprintf(msg, sizeof(msg), "Desktop size %dx%d exceeds the limit of %dx%d", width, height,
                maxDesktopWidth.getValue(), maxDesktopHeight.getValue());
  throw rdr::BadDataException(msg);
}

}  // namespace rfb
