#pragma once
// The memory view's renderer: turns the framebuffer (16-bit RGB 5-6-5, top
// row first) into an I420 picture of even size and hands it to the sink.
#include <cstddef>
#include <cstdint>

#include "mediacommon/mediaformats.h"
#include "vncview/vncviewconfig.h"

namespace WImageFilter {
class CImgConverterBase;
}

namespace vncview::mem {

class CVncVideoRenderMem {
 public:
  CVncVideoRenderMem();
  virtual ~CVncVideoRenderMem();
  CVncVideoRenderMem(const CVncVideoRenderMem&) = delete;
  CVncVideoRenderMem& operator=(const CVncVideoRenderMem&) = delete;

  // The pictures handed to drawFrame from now on; false (and no picture
  // reaches the sink until a later change succeeds) for a zero size or a
  // format the converter refuses.
  bool SetVideoFormat(const BITMAPINFOHEADER& input);
  // Clears both formats, stores the window and applies the input format it
  // had again.
  void resetForWindow(void* window);
  // Converts one picture of the input format and hands it to the sink's
  // picture operation (when there is a sink and the picture converted).
  void drawFrame(const uint8_t* pixels, IVncViewDataSink* sink);
  void getOutputSize(int* width, int* height) const;
  ViewRect getVisibleRect() const { return visible_; }
  // The output's size as the 16-bit RGB the view feeds in.
  BITMAPINFOHEADER getSourceFormat() const;

  const BITMAPINFOHEADER& inputFormat() const { return input_; }
  const BITMAPINFOHEADER& outputFormat() const { return output_; }
  void* window() const { return window_; }

 private:
  void clearOutputFormat();

  ViewRect visible_;
  void* window_ = nullptr;
  WImageFilter::CImgConverterBase* converter_ = nullptr;
  uint8_t* out_ = nullptr;
  size_t outSize_ = 0;
  BITMAPINFOHEADER input_{};
  BITMAPINFOHEADER output_{};
};

}  // namespace vncview::mem
