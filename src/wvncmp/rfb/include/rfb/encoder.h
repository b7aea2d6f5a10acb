#pragma once
// An encoder writes one rectangle of an image through a message writer.
// Encoders are made by the factory registered for their encoding number.
#include "rfb/rect.h"

namespace rfb {

class CMsgWriter;
class ImageGetter;

class Encoder {
 public:
  using Factory = Encoder* (*)(CMsgWriter* writer);

  virtual ~Encoder() = default;
  // Encodes and writes the rectangle's pixels, taken from ig; false when
  // nothing was written.
  virtual bool writeRect(const Rect& r, ImageGetter* ig) = 0;

  // Throws rdr::Exception "Encoder::registerEncoder: encoding out of range"
  // for numbers outside 0 to 255; an occupied slot is replaced (with a line
  // on standard error).
  static void registerEncoder(int encoding, Factory factory);
  static bool isRegistered(int encoding);
  // A new encoder, or null for an unregistered or out-of-range number.
  static Encoder* createEncoder(int encoding, CMsgWriter* writer);
};

// Fills the encoder table; the first call fills it, later calls return at
// once. The module calls it at its start.
void registerEncoders();

// registerDecoders and registerEncoders: the module's one registration call.
void registerEncodings();

}  // namespace rfb
