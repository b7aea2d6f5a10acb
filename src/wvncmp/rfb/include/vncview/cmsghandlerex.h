#pragma once
// The viewer connection's answer to the server's own pixel-format message.
namespace rfb {
class PixelFormat;
}

namespace vncview {

class CMsgHandlerEx {
 public:
  virtual void onServerPixelFormat(const rfb::PixelFormat& pf) = 0;

 protected:
  ~CMsgHandlerEx() = default;
};

}  // namespace vncview
