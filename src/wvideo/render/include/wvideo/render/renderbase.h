#pragma once
// The renderer interface of the render road: a platform renderer draws the
// pictures of one render into the window (a native view) it was given.
#include <cstdint>

#include "mediacommon/mediaformats.h"

namespace wvideo {

// Left, top, right, bottom.
struct RenderRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  bool operator==(const RenderRect&) const = default;
};

// An opaque platform window handle: here a platform::video::NativeView*
// owned by the app.
using RenderWindow = void*;

class RenderBase {
 public:
  virtual ~RenderBase() = default;
  // 1 on success.
  virtual int Open(RenderWindow window) = 0;
  virtual void Draw(const uint8_t* picture, uint32_t length) = 0;
  virtual void Close() = 0;
  // 1 on success.
  virtual int SetFormat(const BITMAPINFOHEADER* format) = 0;
  virtual void SetWindow(RenderWindow window) = 0;
  virtual void SetDisplayMode(int32_t mode) = 0;
  virtual void GetDrawRect(RenderRect* rect) = 0;
  virtual void GetWindowRect(RenderRect* rect) = 0;
  virtual void GetScreenRect(RenderRect* rect) = 0;
  virtual void GetScreenSize(double* widthInches, double* heightInches) = 0;
  virtual void GetVideoOrg(int32_t* first, int32_t* second) = 0;
  virtual void GetVideoOrg2(int32_t* first, int32_t* second) = 0;

 protected:
  RenderWindow m_window = nullptr;
  BITMAPINFOHEADER m_inputFormat{};
  void* m_rendererOption = nullptr;
};

}  // namespace wvideo
