#pragma once
// Writes the client's messages (RFC 6143), one message per call, each
// flushed so that it travels as one frame. Also the image buffer of the
// encoders that write through it.
#include <cstddef>
#include <cstdint>

#include "rfb/inputhandler.h"
#include "rfb/imagebuffer.h"
#include "rfb/rect.h"

namespace rdr {
class OutStream;
}

namespace rfb {

class ConnectionParams;
class PixelFormat;

class CMsgWriter : public InputHandler {
 public:
  // Neither is owned.
  CMsgWriter(ConnectionParams* cp, rdr::OutStream* os);
  ~CMsgWriter() override;
  CMsgWriter(const CMsgWriter&) = delete;
  CMsgWriter& operator=(const CMsgWriter&) = delete;

  // Type 4: down, 2 bytes 0, key.
  virtual void writeKeyEventMsg(uint32_t key, bool down);
  // Type 5: button mask, x, y; the position is first clamped to the
  // framebuffer.
  virtual void writePointerEventMsg(const Point& pos, int buttonMask);
  // Type 6: 3 bytes 0, length, the bytes.
  virtual void writeCutTextMsg(const char* text, int length);
  // The shared-flag byte.
  virtual void writeClientInitMsg(bool shared);
  // Type 0: 3 bytes 0, then the 16-byte pixel format.
  virtual void writePixelFormatMsg(const PixelFormat& pf);
  // Type 2: 1 byte 0, the count, then each encoding (S32).
  virtual void writeEncodingsMsg(int nEncodings, const int32_t* encodings);
  // The connection's own encoding list as a SetEncodings message.
  virtual void writeEncodingListMsg();
  // Type 3: incremental, x, y, width, height.
  virtual void writeUpdateRequestMsg(const Rect& r, bool incremental);

  // InputHandler: the matching messages.
  void keyEvent(uint32_t key, bool down) override { writeKeyEventMsg(key, down); }
  void pointerEvent(const Point& pos, int buttonMask) override { writePointerEventMsg(pos, buttonMask); }
  void clientCutText(const char* text, int length) override { writeCutTextMsg(text, length); }

  // For the encoders: a buffer of at least required pixels of the writer's
  // pixel format (requested: how many the caller could use, up to the ideal
  // size); nPixels receives how many it holds. It only grows.
  uint8_t* getImageBuf(int required, int requested = 0, int* nPixels = nullptr);
  int bpp() const;
  ConnectionParams* getConnParams() { return cp; }
  rdr::OutStream* getOutStream() { return os; }

  int imageBufIdealSize = 0;

 protected:
  // The message type byte.
  virtual void beginMessage(int type);
  // Flushes the stream: the message goes out as one frame.
  virtual void finishMessage();

  ConnectionParams* cp;
  rdr::OutStream* os;

 private:
  ImageBuffer imageBuf_;
};

class CMsgWriterV3 : public CMsgWriter {
 public:
  using CMsgWriter::CMsgWriter;
};

}  // namespace rfb
