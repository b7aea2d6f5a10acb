#pragma once
// The largest desktop the viewer accepts, checked before any framebuffer is
// allocated for a size from the wire.
namespace rfb {

class IntParameter;

// "MaxDesktopWidth" and "MaxDesktopHeight", 8192 each by default.
extern IntParameter maxDesktopWidth;
extern IntParameter maxDesktopHeight;

// Whether width x height lies within 0 .. the limits.
bool desktopSizeAllowed(int width, int height);
// Throws rdr::BadDataException naming the size and the limits when it does not.
void checkDesktopSize(int width, int height);

}  // namespace rfb
