#pragma once
// Where the viewer's output stream hands each flushed RFB message: the
// screen-share framing, which sends it as one frame.
#include <cstdint>

namespace vnchost {

class IVncDataSink {
 public:
  // Sends length bytes as one frame; a length of 0 sends nothing but
  // consumes a frame number.
  virtual void SendVncData(const uint8_t* data, uint32_t length) = 0;

 protected:
  ~IVncDataSink() = default;
};

}  // namespace vnchost
