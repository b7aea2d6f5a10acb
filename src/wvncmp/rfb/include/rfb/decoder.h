#pragma once
// A decoder turns one rectangle's encoded data, read from its reader's
// input stream, into drawing calls on the handler. Decoders are made by the
// factory registered for their encoding number, on the first rectangle of
// that encoding, and live as long as their reader.
#include "rfb/rect.h"

namespace rfb {

class CMsgHandler;
class CMsgReader;

class Decoder {
 public:
  using Factory = Decoder* (*)(CMsgReader* reader);

  virtual ~Decoder() = default;
  // Reads exactly one rectangle's data (after its header and byte length)
  // and draws it; stream failures propagate as rdr::Exception.
  virtual void decodeRect(const Rect& r, CMsgHandler* handler) = 0;

  // Throws rdr::Exception "Decoder::registerDecoder: encoding out of range"
  // for numbers outside 0 to 255; an occupied slot is replaced (with a line
  // on standard error).
  static void registerDecoder(int encoding, Factory factory);
  static bool isRegistered(int encoding);
  // A new decoder, or null for an unregistered or out-of-range number.
  static Decoder* makeDecoder(int encoding, CMsgReader* reader);
};

// Fills the decoder table with the decoders of the viewer (raw, RRE,
// hextile, ZRLE, Tight, video, in that order). The first call fills it,
// later calls return at once; the module calls it at its start.
void registerDecoders();

}  // namespace rfb
