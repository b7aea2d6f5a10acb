#pragma once
// The platform renderer of the render road: turns each picture into planar
// I420 and hands it to a VideoRenderEx view it makes inside the window the
// render was given. Used under its render's lock, from one thread at a time.
#include <cstdint>
#include <memory>
#include <vector>

#include "wvideo/imageconverter.h"
#include "wvideo/render/renderbase.h"
#include "wvideo/render/videorenderex.h"

namespace wvideo {

class CVideoRenderIOS : public RenderBase {
 public:
  CVideoRenderIOS() = default;
  ~CVideoRenderIOS() override;
  CVideoRenderIOS(const CVideoRenderIOS&) = delete;
  CVideoRenderIOS& operator=(const CVideoRenderIOS&) = delete;

  int Open(RenderWindow window) override;
  void Draw(const uint8_t* picture, uint32_t length) override;
  void Close() override;
  int SetFormat(const BITMAPINFOHEADER* format) override;
  void SetWindow(RenderWindow window) override;
  void SetDisplayMode(int32_t mode) override;
  void GetDrawRect(RenderRect* rect) override;
  void GetWindowRect(RenderRect* rect) override;
  void GetScreenRect(RenderRect* rect) override;
  void GetScreenSize(double* widthInches, double* heightInches) override;
  void GetVideoOrg(int32_t* first, int32_t* second) override;
  void GetVideoOrg2(int32_t* first, int32_t* second) override;

  // The view pictures go to (empty before Open or without a window).
  const std::shared_ptr<VideoRenderEx>& view() const { return m_view; }
  const BITMAPINFOHEADER& outputFormat() const { return m_outputFormat; }
  bool hasConverter() const { return m_converter != nullptr; }

 private:
  int32_t m_displayMode = 1;
  int32_t m_videoOrg[2] = {0, 0};
  int32_t m_videoOrg2[2] = {0, 0};
  WImageFilter::CImgConverterBase* m_converter = nullptr;
  std::vector<uint8_t> m_convertBuffer;
  BITMAPINFOHEADER m_outputFormat{};
  std::shared_ptr<VideoRenderEx> m_view;
};

// Plain functions over the view class.
std::shared_ptr<VideoRenderEx> CreateRenderView(RenderWindow parent);
void SetRenderViewParent(VideoRenderEx* view, RenderWindow parent);
// Draws the picture (length bytes of I420 of the given size) in the view;
// the bytes are read only during the call.
void RenderViewTextures(VideoRenderEx* view, const uint8_t* picture, uint32_t length, int32_t width, int32_t height);
void DestroyRenderView(std::shared_ptr<VideoRenderEx>* view);
void GetViewBounds(VideoRenderEx* view, RenderRect* rect);
void GetMainScreenBounds(RenderRect* rect);
// The main screen's physical size: from the window system's report of it
// (XRandR), else its pixels at the configured density.
void GetScreenSizeInches(double* widthInches, double* heightInches);
// The fill mode a display mode selects: 2 for 3, 1 for 2, else 0.
void SetRenderViewFillMode(VideoRenderEx* view, int32_t displayMode);

}  // namespace wvideo
