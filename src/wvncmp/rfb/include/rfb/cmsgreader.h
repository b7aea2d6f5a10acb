#pragma once
// The base of the server-message readers: it owns the decoders (one per
// encoding number, made on first use) and the image buffer they share, and
// reads the message bodies the protocol readers dispatch to.
#include <cstdint>

#include "rfb/imagebuffer.h"
#include "rfb/rect.h"

namespace rdr {
class InStream;
}

namespace rfb {

class CMsgHandler;
class Decoder;

class CMsgReader {
 public:
  virtual ~CMsgReader();
  CMsgReader(const CMsgReader&) = delete;
  CMsgReader& operator=(const CMsgReader&) = delete;

  virtual void readServerInitialisation() = 0;
  virtual void readMsg() = 0;

  // Services of the decoders.
  rdr::InStream* getInStream() { return is; }
  CMsgHandler* getHandler() { return handler; }
  // The shared image buffer, holding at least required pixels of the
  // current pixel size (requested: how many the caller could use); nPixels,
  // when given, receives how many it holds. It only grows.
  uint8_t* getImageBuf(int required, int requested = 0, int* nPixels = nullptr);
  // Bits per pixel of the handler's current format.
  int bpp() const;

  // The most bytes a request beyond its requirement may grow the image
  // buffer to (0: only what is required).
  int imageBufIdealSize = 0;

 protected:
  CMsgReader(CMsgHandler* handler, rdr::InStream* is);

  // The message bodies; the message type byte has been read.
  virtual void readColourMapMsg();
  virtual void readBellMsg();
  virtual void readCutTextMsg();
  virtual void readUpdateStart();
  virtual void readUpdateEnd();
  virtual void readRect(const Rect& r, int encoding);
  virtual void readCopyRectData(const Rect& r);
  virtual void readCursorMsg(int width, int height, const Point& hotspot);

  // The decoder of an encoding from 0 to 255, made on first use; null when
  // none is registered.
  Decoder* decoderFor(int encoding);
  // Deletes the decoder of an encoding, so the next rectangle makes it anew.
  void dropDecoder(int encoding);

  CMsgHandler* handler;
  rdr::InStream* is;

 private:
  Decoder* decoders_[256] = {};
  ImageBuffer imageBuf_;
};

// The longest server cut text passed on; longer ones are skipped.
inline constexpr uint32_t kMaxCutText = 262144;

}  // namespace rfb
