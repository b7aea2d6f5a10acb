/*
 * Converts stored pictures to I420 and passes them to a sink. SetVideoFormat prepares everything
 * that depends on size: the even output size, converter_ and the out_ buffer; drawFrame then only
 * converts and delivers. An input that is already I420 skips the converter and reaches the sink
 * straight from the caller's memory.
 */
#include "vncvideorendermem.h"

#include <cstdlib>
#include <cstring>

#include "viewlog.h"
#include "wvideo/imageconverter.h"

namespace vncview::mem {

CVncVideoRenderMem::CVncVideoRenderMem() {
  input_ = BITMAPINFOHEADER{};
  input_.biSize = 0;
  clearOutputFormat();
}

CVncVideoRenderMem::~CVncVideoRenderMem() {
  TImage_Convert_Destroy(&converter_);
  std::free(out_);
}

void CVncVideoRenderMem::clearOutputFormat() {
  output_ = BITMAPINFOHEADER{};
  output_.biSize = 40;
  output_.biPlanes = 1;
  output_.biBitCount = 12;
  output_.biCompression = kFourCCI420;
}

bool CVncVideoRenderMem::SetVideoFormat(const BITMAPINFOHEADER& input) {
  if (input.biWidth <= 0 || input.biHeight <= 0) {
    VNCVIEW_LOG("CVncVideoRenderMem::SetVideoFormat failed,invalid input format.\n");
    return false;
  }
  // The whole header is compared, so a difference in any field, not just the size, rebuilds the
  // converter.
  if (std::memcmp(&input, &input_, sizeof(input)) == 0) {
    VNCVIEW_LOG("CVncVideoRenderMem::SetVideoFormat,format unchanged.\n");
    return true;
  }
  TImage_Convert_Destroy(&converter_);
  // Clearing the lowest bit rounds down to even, because I420 chroma has half the width and
  // height. An input of 1367x769 gives 1366x768 and 1366 * 768 * 12 / 8 = 1573632 bytes; the
  // product is taken in 64 bits so it cannot overflow before the division.
  output_.biWidth = input.biWidth & ~1;
  output_.biHeight = input.biHeight & ~1;
  output_.biSizeImage = static_cast<uint32_t>(static_cast<uint64_t>(output_.biWidth) * output_.biHeight * 12 / 8);
  if (!(input.biCompression == output_.biCompression && input.biBitCount == output_.biBitCount &&
        input.biPlanes == output_.biPlanes)) {
    converter_ = TImage_Convert_Create();
    if (!converter_) {
      VNCVIEW_LOG("CVncVideoRenderMem::SetVideoFormat,TImage_Convert_Create failed.\n");
      return false;
    }
    // The framebuffer is top row first; RGB is bottom-up to the converter.
    if (TImage_Convert_SetFormat(converter_, &input, &output_, 1) != 1) {
      TImage_Convert_Destroy(&converter_);
      VNCVIEW_LOG("CVncVideoRenderMem::SetVideoFormat,TImage_Convert_SetFormat failed.\n");
      return false;
    }
    VNCVIEW_LOG(
        "TImage_Convert_SetFormat::SetVideoFormat,In compression = %u,bitcount = %d,render compression = "
        "%u,bitcount = %d.\n",
        input.biCompression, input.biBitCount, output_.biCompression, output_.biBitCount);
  }
  // The buffer only grows; a smaller picture reuses it. Its old contents are not needed, so it is
  // freed before the new allocation.
  if (outSize_ < output_.biSizeImage) {
    std::free(out_);
    out_ = static_cast<uint8_t*>(std::malloc(output_.biSizeImage));
    outSize_ = out_ ? output_.biSizeImage : 0;
    if (!out_) {
      TImage_Convert_Destroy(&converter_);
      VNCVIEW_LOG("CVncVideoRenderMem::SetVideoFormat,aligned_malloc failed.\n");
      return false;
    }
  }
  // Stored only after every step succeeded, so repeating a refused format tries again instead of
  // passing the equality check above.
  input_ = input;
  visible_ = ViewRect{0, 0, output_.biWidth, output_.biHeight};
  VNCVIEW_LOG("Set render video input format,width = %d,height = %d,bitcount = %d,compression = %u.\n",
              input.biWidth, input.biHeight, input.biBitCount, input.biCompression);
  return true;
}

void CVncVideoRenderMem::resetForWindow(void* window) {
  const BITMAPINFOHEADER had = input_;
  // Clearing input_ makes the saved format differ from it, which forces SetVideoFormat to rebuild
  // the converter. If no format was set yet, the saved size is zero and the call is refused,
  // leaving the output size zero.
  input_ = BITMAPINFOHEADER{};
  input_.biSize = 0;
  TImage_Convert_Destroy(&converter_);
  clearOutputFormat();
  window_ = window;
  SetVideoFormat(had);
}

void CVncVideoRenderMem::drawFrame(const uint8_t* pixels, IVncViewDataSink* sink) {
  if (!pixels || input_.biWidth <= 0 || output_.biWidth <= 0 || output_.biHeight <= 0) return;
  const uint8_t* picture = pixels;
  if (!(input_.biCompression == output_.biCompression && input_.biBitCount == output_.biBitCount)) {
    if (!converter_ || !out_) return;
    // Bytes per row without padding: 1366 pixels of 16 bits take 2732 bytes.
    const int inStride = input_.biWidth * input_.biBitCount / 8;
    if (TImage_Convert_Convert(converter_, pixels, input_.biSizeImage, inStride, out_, output_.biWidth) != 0) return;
    picture = out_;
  }
  if (sink) sink->OnPicture(output_.biWidth, output_.biHeight, output_.biSizeImage, picture);
}

void CVncVideoRenderMem::getOutputSize(int* width, int* height) const {
  if (width) *width = output_.biWidth;
  if (height) *height = output_.biHeight;
}

BITMAPINFOHEADER CVncVideoRenderMem::getSourceFormat() const {
  BITMAPINFOHEADER f = output_;
  f.biPlanes = 1;
  f.biBitCount = 16;
  f.biCompression = 0;
  return f;
}

}  // namespace vncview::mem
