#pragma once
// The protocol-3 reader: server initialisation, and the server messages of
// RFC 6143 with their rectangles one at a time.
#include "rfb/cmsgreader.h"

namespace rfb {

class CMsgReaderV3 : public CMsgReader {
 public:
  CMsgReaderV3(CMsgHandler* handler, rdr::InStream* is);

  // Width, height, pixel format and name, then the handler's
  // setDesktopSize, setServerPixelFormat, setServerName and serverInit.
  void readServerInitialisation() override;
  // One message, or one rectangle of the current update.
  void readMsg() override;

  int rectsLeft() const { return nUpdateRectsLeft; }

 protected:
  // A rectangle header and its body; ends the update after its last one.
  void readRectangleStep();
  // A message type RFC 6143 does not give: throws rdr::Exception "unknown
  // message type".
  virtual void readOtherMsg(int type);

  int nUpdateRectsLeft = 0;
};

}  // namespace rfb
