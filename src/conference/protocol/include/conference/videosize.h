#pragma once
// The video sizes the client snaps every chosen resolution to, and the
// helpers that put a size in portrait or landscape order.
#include <cstdint>

struct VideoSizeEntry {
  uint32_t width;
  uint32_t height;
};

// Number of rows of the size table (ascending by width).
int GetVideoSizeCount();
// The row's size; false (and out values untouched) for a row outside the table.
bool GetVideoSize(int row, uint32_t* width, uint32_t* height);

// Portrait: the width becomes not larger than the height; landscape: not
// smaller. The two values are swapped when needed.
void SetSizeOrientation(uint32_t& width, uint32_t& height, bool portrait);
// The width and height of the last row whose width is not larger than the
// given width; row 0 when the width is not larger than row 0's.
void SnapVideoSize(uint32_t& width, uint32_t& height);

// The same on a video parameter record: the configuration's form
// (VideoWidth/VideoHeight) or the command form (Width/Heigth).
template <typename P>
void SetSizeOrientation(P& param, bool portrait) {
  if constexpr (requires { param.VideoWidth; }) {
    uint32_t w = static_cast<uint32_t>(param.VideoWidth), h = static_cast<uint32_t>(param.VideoHeight);
    SetSizeOrientation(w, h, portrait);
    param.VideoWidth = static_cast<decltype(param.VideoWidth)>(w);
    param.VideoHeight = static_cast<decltype(param.VideoHeight)>(h);
  } else {
    uint32_t w = static_cast<uint32_t>(param.Width), h = static_cast<uint32_t>(param.Heigth);
    SetSizeOrientation(w, h, portrait);
    param.Width = static_cast<decltype(param.Width)>(w);
    param.Heigth = static_cast<decltype(param.Heigth)>(h);
  }
}

template <typename P>
void SnapVideoSize(P& param) {
  if constexpr (requires { param.VideoWidth; }) {
    uint32_t w = static_cast<uint32_t>(param.VideoWidth), h = static_cast<uint32_t>(param.VideoHeight);
    SnapVideoSize(w, h);
    param.VideoWidth = static_cast<decltype(param.VideoWidth)>(w);
    param.VideoHeight = static_cast<decltype(param.VideoHeight)>(h);
  } else {
    // A negative width counts as the smallest size.
    uint32_t w = param.Width < 0 ? 0 : static_cast<uint32_t>(param.Width);
    uint32_t h = 0;
    SnapVideoSize(w, h);
    param.Width = static_cast<decltype(param.Width)>(w);
    param.Heigth = static_cast<decltype(param.Heigth)>(h);
  }
}
