#pragma once
// Stand-ins shared by the conference tests: a session manager whose every
// operation is inert (tests override what they watch), plain frames, and a
// harness that sends command texts through the frame codec into the parser.
// Header-only; only conference tests include it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "conference/cmdframe.h"
#include "conference/confmsgparser.h"
#include "sessionmanager/sessionmanager.h"
#include "testing/inertsessionmanager.h"

namespace testing_support {

// An uncompressed frame around text: the flag byte 0, then the text.
inline std::vector<uint8_t> PlainFrame(const std::string& text) {
  std::vector<uint8_t> frame(1, 0);
  frame.insert(frame.end(), text.begin(), text.end());
  return frame;
}

// One command text and the sink calls it must give, in order.
struct DeliveryCase {
  const char* name;
  std::string xml;
  std::vector<std::string> calls;
};

// Sends texts through a compressing frame codec and a parser into a sink
// that keeps its calls as text in `calls`.
template <class Sink>
class ParserHarness {
 public:
  ParserHarness() { codec.Init(1); }

  // The calls one text gives, from a fresh sink.
  std::vector<std::string> Deliver(const std::string& text) {
    sink = Sink();
    const uint8_t* frame = nullptr;
    uint32_t len = 0;
    EXPECT_TRUE(codec.EncodeFrame(text.data(), static_cast<uint32_t>(text.size()), &frame, &len)) << text.substr(0, 400);
    if (frame == nullptr) return {};
    std::vector<uint8_t> copy(frame, frame + len);
    parser.ProcessMsg(1, copy.data(), static_cast<uint32_t>(copy.size()), &sink);
    return sink.calls;
  }

  void RunCases(const std::vector<DeliveryCase>& cases) {
    for (const auto& c : cases) EXPECT_EQ(Deliver(c.xml), c.calls) << c.name << "\n" << c.xml.substr(0, 400);
  }

  ConfMsgFrameCodec codec;
  ConfMsgParser parser;
  Sink sink;
};

}  // namespace testing_support
