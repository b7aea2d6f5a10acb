#pragma once
// The GL view's framebuffer: RGB 5-6-5 storage (the GL view's picture
// format, so the block is drawn as it is), translated from the connection's
// format as pixels arrive. A size with a zero side only clears the pixels.
// Its messages go to the RFB log channel "PixerBufferAndroid".
#include "pixerbuffer.h"

namespace vncview::ios {

class PixerBufferIOS : public PixerBuffer {
 public:
  PixerBufferIOS();
};

}  // namespace vncview::ios
