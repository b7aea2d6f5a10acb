// The two process-wide tables that map an encoding number to the factory of
// its decoder or encoder. They are filled by an explicit call at module
// start (registerDecoders, registerEncoders), never by static initialisers,
// and only read afterwards.
#include <atomic>
#include <cstdio>
#include <mutex>

#include "rdr/exception.h"
#include "rfb/decoder.h"
#include "rfb/encoder.h"
#include "rfb/encodings.h"
#include "rfb/hextiledecoder.h"
#include "rfb/hextileencoder.h"
#include "rfb/rawdecoder.h"
#include "rfb/rawencoder.h"
#include "rfb/rredecoder.h"
#include "rfb/rreencoder.h"
#include "rfb/tightdecoder.h"
#include "rfb/tightencoder.h"
#include "rfb/videodecoder.h"
#include "rfb/videoencoder.h"
#include "rfb/zrledecoder.h"
#include "rfb/zrleencoder.h"

namespace rfb {

namespace {

constexpr unsigned kSlots = 256;

// Static storage starts out as null pointers before any code runs, and null means that no factory
// is registered for that number.
std::atomic<Decoder::Factory> g_decoders[kSlots];
std::atomic<Encoder::Factory> g_encoders[kSlots];

// The cast folds both bounds into one comparison: -1 becomes 4294967295 and fails just as 256
// does, so negative encoding numbers never index the tables.
bool inRange(int encoding) { return static_cast<unsigned>(encoding) < kSlots; }

// Each instantiation is an ordinary function whose address fits a Factory slot. The object comes
// from new and belongs to the caller.
template <typename T>
Decoder* makeOne(CMsgReader* reader) {
  return new T(reader);
}

template <typename T>
Encoder* makeEncoder(SMsgWriter* writer) {
  return new T(writer);
}

}  // namespace

// The last registration wins. An out-of-range number throws here, whereas the lookups below answer
// it with false or null.
void Decoder::registerDecoder(int encoding, Factory factory) {
  if (!inRange(encoding)) throw rdr::Exception("Decoder::registerDecoder: encoding out of range");
  // exchange stores the new factory and returns the old one in one atomic step. Registering the
  // same factory twice prints the message as well.
  if (g_decoders[encoding].exchange(factory) != nullptr)
    std::fprintf(stderr, "Replacing existing decoder for encoding %s (%d)\n", encodingName(encoding), encoding);
}

bool Decoder::isRegistered(int encoding) { return inRange(encoding) && g_decoders[encoding].load() != nullptr; }

Decoder* Decoder::makeDecoder(int encoding, CMsgReader* reader) {
  if (!inRange(encoding)) return nullptr;
  // The slot is loaded once, so the pointer tested is the pointer called.
  const Factory f = g_decoders[encoding].load();
  return f ? f(reader) : nullptr;
}

void Encoder::registerEncoder(int encoding, Factory factory) {
  if (!inRange(encoding)) throw rdr::Exception("Encoder::registerEncoder: encoding out of range");
  if (g_encoders[encoding].exchange(factory) != nullptr)
    std::fprintf(stderr, "Replacing existing encoder for encoding %s (%d)\n", encodingName(encoding), encoding);
}

bool Encoder::isRegistered(int encoding) { return inRange(encoding) && g_encoders[encoding].load() != nullptr; }

// Null means an unknown or unregistered encoding. SMsgWriter::writeRect turns that into a false
// result.
Encoder* Encoder::createEncoder(int encoding, SMsgWriter* writer) {
  if (!inRange(encoding)) return nullptr;
  const Factory f = g_encoders[encoding].load();
  return f ? f(writer) : nullptr;
}

void registerDecoders() {
  static std::once_flag once;
  // Repeated calls are harmless: later ones skip the body, and a concurrent one waits until the
  // table is filled. If a registration throws, the flag stays unset and the next call runs the
  // body again.
  std::call_once(once, [] {
    Decoder::registerDecoder(encodingRaw, makeOne<RawDecoder>);
    Decoder::registerDecoder(encodingRRE, makeOne<RREDecoder>);
    Decoder::registerDecoder(encodingHextile, makeOne<HextileDecoder>);
    Decoder::registerDecoder(encodingZRLE, makeOne<ZRLEDecoder>);
    Decoder::registerDecoder(encodingTight, makeOne<vncDecodeTight>);
    Decoder::registerDecoder(encodingVideo, makeOne<VideoDecoder>);
  });
}

void registerEncoders() {
  static std::once_flag once;
  std::call_once(once, [] {
    Encoder::registerEncoder(encodingRaw, makeEncoder<RawEncoder>);
    Encoder::registerEncoder(encodingRRE, makeEncoder<RREEncoder>);
    Encoder::registerEncoder(encodingHextile, makeEncoder<HextileEncoder>);
    Encoder::registerEncoder(encodingZRLE, makeEncoder<ZRLEEncoder>);
    Encoder::registerEncoder(encodingTight, makeEncoder<vncEncodeTight>);
    Encoder::registerEncoder(encodingVideo, makeEncoder<VideoEncoder>);
  });
}

void registerEncodings() {
  registerDecoders();
  registerEncoders();
}

}  // namespace rfb
