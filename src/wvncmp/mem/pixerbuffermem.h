#pragma once
// The memory view's framebuffer: RGB 5-6-5 storage, translated from the
// connection's format as pixels arrive. Its messages go to the RFB log
// channel "PixerBufferMem".
#include "pixerbuffer.h"

namespace vncview::mem {

class PixerBufferMem : public PixerBuffer {
 public:
  PixerBufferMem();
};

}  // namespace vncview::mem
