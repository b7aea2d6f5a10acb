// Feeds arbitrary bytes to the conference command reader: as a raw frame
// (flag byte, maybe zlib) and, to reach the command handlers more often, as
// XML text wrapped in a plain or a compressed frame. Every family of commands
// runs against a sink that does nothing; the sanitizers catch any read past a
// buffer, and a well-formed text must survive a frame round trip unchanged.
#include <tinyxml.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "conference/cmdframe.h"
#include "conference/confeventcallback.h"
#include "conference/confmsgparser.h"
#include "fuzzsupport.h"

namespace {

using fuzz_support::Check;

class NullSink : public IConfEventCallback {};

ConfMsgParser& Parser() {
  static ConfMsgParser* parser = new ConfMsgParser();
  return *parser;
}

ConfMsgFrameCodec& Codec() {
  static ConfMsgFrameCodec* codec = [] {
    auto* c = new ConfMsgFrameCodec();
    c->Init(1);
    return c;
  }();
  return *codec;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 200000) return 0;
  NullSink sink;
  const uint8_t mode = data[0] & 3;
  const uint8_t* rest = data + 1;
  const uint32_t restLen = static_cast<uint32_t>(size - 1);

  if (mode == 0) {
    // The bytes are the frame itself.
    Parser().ProcessMsg(1, rest, restLen, &sink);
    return 0;
  }
  // The bytes are the command text: encode it (plain or compressed, as the
  // codec decides above 256 bytes) and read it back.
  const uint8_t* frame = nullptr;
  uint32_t frameLen = 0;
  std::vector<uint8_t> copy;
  {
    WBASELIB::WAutoLock lock(&Codec().Lock());
    if (!Codec().EncodeFrame(reinterpret_cast<const char*>(rest), restLen, &frame, &frameLen))
      return 0;
    copy.assign(frame, frame + frameLen);
  }
  if (mode == 2 && restLen > 0) {
    // The text comes back unchanged.
    const char* text = nullptr;
    uint32_t textLen = 0;
    WBASELIB::WAutoLock lock(&Codec().Lock());
    Check(Codec().DecodeFrame(copy.data(), static_cast<uint32_t>(copy.size()), &text, &textLen));
    Check(textLen == restLen && std::memcmp(text, rest, textLen) == 0);
  }
  Parser().ProcessMsg(2, copy.data(), static_cast<uint32_t>(copy.size()), &sink);
  return 0;
}
