#pragma once
// An encoder writes one rectangle of an image through a server message
// writer. Encoders are made by the factory registered for their encoding
// number.
#include "rfb/rect.h"

namespace rfb {

class ImageGetter;
class SMsgWriter;

class Encoder {
 public:
  using Factory = Encoder* (*)(SMsgWriter* writer);

  virtual ~Encoder() = default;
  // Encodes the rectangle's pixels, taken from ig, as one or more
  // rectangles; actual receives the part written (all of r unless the
  // encoder had to stop early). True when all of r was written.
  virtual bool encodeRect(const Rect& r, ImageGetter* ig, Rect* actual) = 0;
  // How many rectangles encodeRect will send for r; 0 when not known ahead
  // (the update's list is then ended by a LastRect marker).
  virtual int countRects(const Rect& r) { return 1; }
  // encodeRect without asking what was written; false when nothing or not
  // all was written.
  bool writeRect(const Rect& r, ImageGetter* ig) {
    Rect actual;
    return encodeRect(r, ig, &actual);
  }

  // Throws rdr::Exception "Encoder::registerEncoder: encoding out of range"
  // for numbers outside 0 to 255; an occupied slot is replaced (with a line
  // on standard error).
  static void registerEncoder(int encoding, Factory factory);
  static bool isRegistered(int encoding);
  // A new encoder, or null for an unregistered or out-of-range number.
  static Encoder* createEncoder(int encoding, SMsgWriter* writer);
};

// Fills the encoder table; the first call fills it, later calls return at
// once. The module calls it at its start.
void registerEncoders();

// registerDecoders and registerEncoders: the module's one registration call.
void registerEncodings();

}  // namespace rfb
