#pragma once
// The viewer's server-message reader: protocol 3 with a byte length before
// every rectangle's payload, and the server's own message type 10 that
// announces a new pixel format.
#include <cstdint>

#include "rfb/cmsgreaderv3.h"

namespace vncview {

class CMsgHandlerEx;

class CVNCClientMsgReader : public rfb::CMsgReaderV3 {
 public:
  // pfTarget may be null (pixel-format messages are then read and dropped).
  CVNCClientMsgReader(rfb::CMsgHandler* handler, CMsgHandlerEx* pfTarget, rdr::InStream* is);

  // Bits per second of rectangle payload since the last call (0 when no
  // time has passed); restarts the count.
  uint32_t getKbps();
  // Payload bytes counted since the last getKbps.
  uint32_t payloadBytes() const { return payloadBytes_; }
  // The byte length of the rectangle being read (0 between rectangles).
  uint32_t currentRectLength() const { return rectLength_; }

 protected:
  // Encodings outside 0 to 255 and rectangles outside the framebuffer throw
  // rdr::BadDataException; whatever the decoder read, the stream ends up
  // right behind the rectangle's payload.
  void readRect(const rfb::Rect& r, int encoding) override;
  // Type 10, the server's pixel format; every other type throws
  // rdr::BadDataException "unknown message type".
  void readOtherMsg(int type) override;
  void readServerPixelFormat();

 private:
  CMsgHandlerEx* pfTarget_;
  uint32_t payloadBytes_ = 0;
  uint32_t rectLength_ = 0;
  uint32_t lastQueryMs_;
};

}  // namespace vncview
