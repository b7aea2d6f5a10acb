/*
 * Checks the codec that wraps conference command text in a frame: one flag byte, 0 for plain or 1
 * for zlib, then the text or its stream. The helpers build reference data without the codec, so
 * its output is compared with hand-made frames, one-shot zlib and TinyXML's own printer. The tests
 * sit on the edges: 256 bytes for compression, 65535 for a text, kMaxNesting for depth. The codec
 * must be initialised before use and refuses work after Release; it is reused from frame to frame,
 * so leftover state is tested too.
 */
#include "conference/cmdframe.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "framework/xmlutil.h"

namespace {

// Pseudo-random bytes (never zero) that zlib cannot shrink.
std::string NoisyText(size_t n, uint32_t seed = 12345) {
  std::string s;
  s.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    // Unsigned arithmetic wraps modulo 2^32, so a seed gives the same bytes on every run. The byte
    // comes from the upper half of the state, and 1 + x % 255 keeps it between 1 and 255.
    seed = seed * 1103515245u + 12345u;
    s.push_back(static_cast<char>(1 + (seed >> 16) % 255));
  }
  return s;
}

// The flag is written unchecked, so tests can also build frames that must be refused, such as flag
// 2 or 255.
std::vector<uint8_t> Frame(uint8_t flag, const std::string& payload) {
  std::vector<uint8_t> f(1, flag);
  f.insert(f.end(), payload.begin(), payload.end());
  return f;
}

std::vector<uint8_t> Zlib(const std::string& text) {
  // compressBound gives the largest size the stream can take, so compress cannot run out of room;
  // it then lowers n to the real size. The extra byte is the flag, which is why data starts at
  // offset 1 and the final size is n + 1.
  uLongf n = compressBound(text.size());
  std::vector<uint8_t> out(n + 1);
  out[0] = 1;
  EXPECT_EQ(compress(out.data() + 1, &n, reinterpret_cast<const Bytef*>(text.data()), text.size()), Z_OK);
  out.resize(n + 1);
  return out;
}

std::string Printed(const TiXmlElement& e) {
  TiXmlPrinter printer;
  printer.SetStreamPrinting();
  e.Accept(&printer);
  return printer.Str();
}

class CmdFrameTest : public ::testing::Test {
 protected:
  void SetUp() override { codec.Init(1); }
  ConfMsgFrameCodec codec;
};

// 256 bytes is the last length sent plain and 257 the first compressed, so the threshold
// comparison has to be strictly greater.
TEST_F(CmdFrameTest, CompressesOnlyAboveTheThreshold) {
  struct Case {
    size_t len;
    std::string text;
    uint8_t flag;
  } cases[] = {
      {0, "", 0},
      {1, "a", 0},
      {256, std::string(256, 'a'), 0},
      {257, std::string(257, 'a'), 1},
      {65535, std::string(65535, 'b'), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.len);
    const uint8_t* frame = nullptr;
    uint32_t frameLen = 0;
    ASSERT_TRUE(codec.EncodeFrame(c.text.data(), static_cast<uint32_t>(c.text.size()), &frame, &frameLen));
    EXPECT_EQ(frame[0], c.flag);
    if (c.flag == 0) {
      EXPECT_EQ(frameLen, c.text.size() + 1);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(frame + 1), frameLen - 1), c.text);
    } else {
      EXPECT_LT(frameLen, c.text.size());
    }
    std::vector<uint8_t> copy(frame, frame + frameLen);
    const char* text = nullptr;
    uint32_t textLen = 0;
    if (c.len == 0) {
      // A flag byte alone is not a frame.
      EXPECT_FALSE(codec.DecodeFrame(copy.data(), static_cast<uint32_t>(copy.size()), &text, &textLen));
      continue;
    }
    ASSERT_TRUE(codec.DecodeFrame(copy.data(), static_cast<uint32_t>(copy.size()), &text, &textLen));
    EXPECT_EQ(textLen, c.text.size());
    // A zero byte must follow the text, not counted in textLen, so the result can also be read as
    // a C string.
    EXPECT_EQ(text[textLen], 0);
    EXPECT_EQ(std::string(text, textLen), c.text);
  }
}

TEST_F(CmdFrameTest, IncompressibleTextGoesOutPlain) {
  // At the longest allowed length the plain frame is 1 + 65535 = 65536 bytes, and falling back to
  // it must succeed rather than fail the encode.
  const std::string text = NoisyText(65535);
  const uint8_t* frame = nullptr;
  uint32_t frameLen = 0;
  ASSERT_TRUE(codec.EncodeFrame(text.data(), 65535, &frame, &frameLen));
  // Its zlib stream would not fit behind the flag byte: sent plain instead.
  EXPECT_EQ(frame[0], 0);
  EXPECT_EQ(frameLen, 65536u);
  std::vector<uint8_t> copy(frame, frame + frameLen);
  const char* out = nullptr;
  uint32_t outLen = 0;
  ASSERT_TRUE(codec.DecodeFrame(copy.data(), frameLen, &out, &outLen));
  EXPECT_EQ(std::string(out, outLen), text);
}

TEST_F(CmdFrameTest, CompressionOffSendsPlain) {
  // The fixture's codec was initialised with 1, so a second one is needed. 1000 equal letters are
  // over the threshold and shrink well, so flag 0 here comes from Init(0).
  ConfMsgFrameCodec plain;
  plain.Init(0);
  const std::string text(1000, 'x');
  const uint8_t* frame = nullptr;
  uint32_t frameLen = 0;
  ASSERT_TRUE(plain.EncodeFrame(text.data(), 1000, &frame, &frameLen));
  EXPECT_EQ(frame[0], 0);
  EXPECT_EQ(frameLen, 1001u);
}

TEST_F(CmdFrameTest, RefusesTextsAndFramesOverTheLimits) {
  const std::string big(65536, 'a');
  const uint8_t* frame = nullptr;
  uint32_t frameLen = 0;
  EXPECT_FALSE(codec.EncodeFrame(big.data(), 65536, &frame, &frameLen));

  TiXmlElement cmd("cmd");
  // The value alone is over 65535 bytes, so the element is refused whatever markup is printed
  // around it.
  WBASELIB::XmlAddValString(&cmd, "big", std::string(65600, 'q').c_str());
  EXPECT_FALSE(codec.EncodeElement(cmd, &frame, &frameLen));

  ConfMsgFrameCodec idle;  // never initialised
  EXPECT_FALSE(idle.EncodeFrame("abc", 3, &frame, &frameLen));
  // A valid plain frame holding two letters, so the refusals below come from the codec's state,
  // before Init and after Release, and not from the data.
  const uint8_t plain[] = {0, 'a', 'b'};
  const char* text = nullptr;
  uint32_t textLen = 0;
  EXPECT_FALSE(idle.DecodeFrame(plain, 3, &text, &textLen));
  codec.Release();
  EXPECT_FALSE(codec.DecodeFrame(plain, 3, &text, &textLen));
}

TEST_F(CmdFrameTest, BadFramesAreRefused) {
  std::vector<uint8_t> corrupt = Zlib("<cmd id=\"1000\" />" + std::string(400, 'z'));
  // The byte halfway in lies behind the zlib header, so the stream starts out looking valid and
  // the damage has to be found while inflating.
  corrupt[corrupt.size() / 2] ^= 0x5A;
  std::vector<uint8_t> truncated = Zlib(std::string(1000, 'y'));
  truncated.resize(truncated.size() / 2);
  // The 65536 cases are one byte over the text limit, once plain and once inflated. The 8 MiB of
  // zeros travel in a small frame, so the limit has to be enforced on the output and cannot be
  // judged from the frame size.
  struct Case {
    const char* name;
    std::vector<uint8_t> frame;
  } cases[] = {
      {"empty", {}},
      {"flag only", {0}},
      {"flag 2", Frame(2, "<cmd />")},
      {"flag 255", Frame(255, "<cmd />")},
      {"plain 65536", Frame(0, std::string(65536, 'a'))},
      {"inflates to 65536", Zlib(std::string(65536, 'a'))},
      {"zlib bomb", Zlib(std::string(8 << 20, 0))},
      {"corrupt stream", corrupt},
      {"truncated stream", truncated},
      {"not zlib", Frame(1, "hello, not a zlib stream")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const char* text = nullptr;
    uint32_t textLen = 0;
    EXPECT_FALSE(codec.DecodeFrame(c.frame.empty() ? nullptr : c.frame.data(),
                                   static_cast<uint32_t>(c.frame.size()), &text, &textLen));
    TiXmlElement e("cmd");
    EXPECT_FALSE(codec.DecodeAndParse(c.frame.empty() ? nullptr : c.frame.data(),
                                      static_cast<uint32_t>(c.frame.size()), &e));
  }
}

// Counterpart of the 65536-byte refusals: one byte less is accepted both plain and inflated, which
// fixes the limit at exactly 65535.
TEST_F(CmdFrameTest, LongestTextsDecode) {
  const std::string plainText(65535, 'p');
  const char* text = nullptr;
  uint32_t textLen = 0;
  auto f = Frame(0, plainText);
  ASSERT_TRUE(codec.DecodeFrame(f.data(), static_cast<uint32_t>(f.size()), &text, &textLen));
  EXPECT_EQ(textLen, 65535u);
  auto z = Zlib(plainText);
  ASSERT_TRUE(codec.DecodeFrame(z.data(), static_cast<uint32_t>(z.size()), &text, &textLen));
  EXPECT_EQ(textLen, 65535u);
}

// Text after the closing tag is ignored, but the front is strict: a declaration before cmd,
// another root name, a mismatched tag or an unfinished one is refused.
TEST_F(CmdFrameTest, ParsesOnlyOneWellFormedCmdElement) {
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {"<cmd id=\"1000\" />", true},
      {"<cmd id=\"1000\"><a val=\"1\" /></cmd>trailing", true},
      {"<msg id=\"1000\" />", false},
      {"<?xml version=\"1.0\" ?><cmd id=\"1000\" />", false},
      {"<cmd id=\"1000\"><a></cmd>", false},
      {"<cmd id=\"1000\"", false},
      {"just text", false},
      {"<cmd id=\"10", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    for (bool big : {false, true}) {
      // The same text plain and compressed (padded past the threshold by a tail
      // that the parser ignores or that stays malformed).
      std::string text = c.text;
      if (big) text += std::string(300, ' ');
      std::vector<uint8_t> f = big ? Zlib(text) : Frame(0, text);
      TiXmlElement e("old");
      // The target starts with another name and an attribute, so a successful parse has to replace
      // the old content and not merge into it.
      e.SetAttribute("stale", "1");
      EXPECT_EQ(codec.DecodeAndParse(f.data(), static_cast<uint32_t>(f.size()), &e), c.ok);
      if (c.ok) {
        EXPECT_EQ(e.ValueStr(), "cmd");
        EXPECT_EQ(e.Attribute("stale"), nullptr);
        uint16_t id = 0;
        ASSERT_NE(WBASELIB::XmlGetCmdId(&e, &id), nullptr);
        EXPECT_EQ(id, 1000);
      }
    }
  }
}

// Every reader of commands (conference, file list, test servers) goes through
// this codec, so the nesting limit that keeps the recursive parser off a
// hostile stack depth holds for all of them, compressed or not.
TEST_F(CmdFrameTest, RefusesTextNestedDeeperThanTheLimit) {
  // The cmd element counts as level 1, which is why the loops start at 1: nested(3) gives cmd, a,
  // a.
  auto nested = [](int depth) {
    std::string s = R"(<cmd id="1000">)";
    for (int i = 1; i < depth; ++i) s += "<a>";
    for (int i = 1; i < depth; ++i) s += "</a>";
    return s + "</cmd>";
  };
  struct Case {
    int depth;
    bool ok;
  } cases[] = {{ConfMsgFrameCodec::kMaxNesting, true}, {ConfMsgFrameCodec::kMaxNesting + 1, false}, {5000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.depth);
    const std::string text = nested(c.depth);
    for (const std::vector<uint8_t>& f : {Frame(0, text), Zlib(text)}) {
      TiXmlElement e("cmd");
      EXPECT_EQ(codec.DecodeAndParse(f.data(), static_cast<uint32_t>(f.size()), &e), c.ok);
      // ParseCmdText is called without a codec object, so the limit has to hold there as well as
      // behind both kinds of frame.
      TiXmlElement direct("cmd");
      EXPECT_EQ(ConfMsgFrameCodec::ParseCmdText(text.c_str(), static_cast<uint32_t>(text.size()), &direct), c.ok);
    }
  }
}

TEST_F(CmdFrameTest, PrintsByteForByteAsTinyXmlCompactForm) {
  TiXmlElement cmd("cmd");
  WBASELIB::XmlSetCmdId(&cmd, 6509);
  WBASELIB::XmlSetCmdVer(&cmd, "1.4");
  // 4294967295 converted to int becomes -1, so a large unsigned id is printed as a negative
  // number; the find below pins that.
  WBASELIB::XmlAddValInt(&cmd, "uid", static_cast<int>(4294967295u));
  WBASELIB::XmlAddValString(&cmd, "name", "a<b>&\"c'\x01 \xE4\xB8\xAD &#x41;");
  WBASELIB::XmlAddValString(&cmd, "plain", "it's");
  WBASELIB::XmlAddValString(&cmd, "empty", "");
  // LinkEndChild takes ownership of the node it is given, so the nodes made with new are freed
  // together with cmd.
  TiXmlElement* nested = new TiXmlElement("list");
  nested->SetAttribute("val", "3");
  TiXmlElement* item = new TiXmlElement("item");
  item->LinkEndChild(new TiXmlText("t<x>&y"));
  nested->LinkEndChild(item);
  TiXmlText* cdata = new TiXmlText("raw <b>");
  cdata->SetCDATA(true);
  nested->LinkEndChild(cdata);
  nested->LinkEndChild(new TiXmlComment(" note "));
  TiXmlElement* mixed = new TiXmlElement("mixed");
  mixed->LinkEndChild(new TiXmlText("one"));
  mixed->LinkEndChild(new TiXmlElement("two"));
  nested->LinkEndChild(mixed);
  cmd.LinkEndChild(nested);

  const std::string expected = Printed(cmd);
  EXPECT_NE(expected.find("val=\"-1\""), std::string::npos);

  std::string mine;
  ASSERT_TRUE(ConfMsgFrameCodec::PrintCompact(cmd, &mine, 65535));
  EXPECT_EQ(mine, expected);

  const uint8_t* frame = nullptr;
  uint32_t frameLen = 0;
  ASSERT_TRUE(codec.EncodeElement(cmd, &frame, &frameLen));
  EXPECT_EQ(codec.Text(), expected);
  std::vector<uint8_t> copy(frame, frame + frameLen);
  TiXmlElement back("x");
  ASSERT_TRUE(codec.DecodeAndParse(copy.data(), frameLen, &back));
  EXPECT_EQ(Printed(back), expected);
}

TEST_F(CmdFrameTest, ElementRoundTripsAcrossTheThreshold) {
  // Grow the element one byte at a time across 256 bytes of text.
  TiXmlElement cmd("cmd");
  WBASELIB::XmlSetCmdId(&cmd, 1000);
  WBASELIB::XmlAddValString(&cmd, "pad", "");
  // This is the length with an empty pad, and the letter k needs no escaping, so a pad of n
  // letters gives base + n bytes. The loop therefore covers lengths 254 to 258: the first three go
  // out plain, the last two compressed.
  const size_t base = Printed(cmd).size();
  for (size_t extra = 256 - base - 2; extra <= 256 - base + 2; ++extra) {
    TiXmlElement c("cmd");
    WBASELIB::XmlSetCmdId(&c, 1000);
    WBASELIB::XmlAddValString(&c, "pad", std::string(extra, 'k').c_str());
    const size_t len = Printed(c).size();
    SCOPED_TRACE(len);
    const uint8_t* frame = nullptr;
    uint32_t frameLen = 0;
    ASSERT_TRUE(codec.EncodeElement(c, &frame, &frameLen));
    EXPECT_EQ(frame[0], len > 256 ? 1 : 0);
    std::vector<uint8_t> copy(frame, frame + frameLen);
    TiXmlElement back("x");
    ASSERT_TRUE(codec.DecodeAndParse(copy.data(), frameLen, &back));
    char pad[300] = {};
    ASSERT_NE(WBASELIB::XmlGetValString(&back, "pad", pad, sizeof pad), nullptr);
    EXPECT_EQ(std::string(pad), std::string(extra, 'k'));
  }
}

// One codec keeps its zlib streams from frame to frame: every compressed
// frame must still be the bytes a fresh one-shot stream gives, whatever came
// before it (a long text, a text that did not fit, a broken frame), and every
// good frame must decode after a bad one.
TEST_F(CmdFrameTest, ConsecutiveFramesMatchOneShotZlibWhateverCameBefore) {
  const std::string texts[] = {
      std::string(300, 'a'),
      "<cmd id=\"1\">" + std::string(5000, 'x') + "</cmd>",
      NoisyText(65535),  // too big compressed: plain, leaving the stream unfinished
      std::string(257, 'c'),
      NoisyText(400, 7),  // compressed, slightly larger than the text
      std::string(65535, 'd'),
      std::string(300, 'a'),
  };
  // The second round starts straight after the last text, so the opening text is encoded on a used
  // stream as well.
  for (int round = 0; round < 2; ++round) {
    for (const std::string& text : texts) {
      SCOPED_TRACE(text.size());
      const uint8_t* frame = nullptr;
      uint32_t frameLen = 0;
      ASSERT_TRUE(codec.EncodeFrame(text.data(), static_cast<uint32_t>(text.size()), &frame, &frameLen));
      const std::vector<uint8_t> got(frame, frame + frameLen);
      // The choice of flag is not asserted here; whichever it is, the bytes must equal the
      // independently built frame. For flag 1 that holds only while the codec's compression
      // settings give the same stream as compress().
      if (got[0] == 1) {
        EXPECT_EQ(got, Zlib(text));
      } else {
        EXPECT_EQ(got, Frame(0, text));
      }
    }
  }

  std::vector<uint8_t> corrupt = Zlib(std::string(2000, 'q') + NoisyText(500));
  corrupt[corrupt.size() / 2] ^= 0x5A;
  std::vector<uint8_t> truncated = Zlib(std::string(3000, 'r'));
  truncated.resize(truncated.size() / 2);
  const std::vector<uint8_t> bomb = Zlib(std::string(1 << 20, 0));
  // The 600 letters lift the text over 256 bytes, so EncodeFrame compresses it further down and
  // its frame can be compared with goodFrame.
  const std::string good = "<cmd id=\"7\" />" + std::string(600, 'g');
  const std::vector<uint8_t> goodFrame = Zlib(good);
  const std::vector<uint8_t>* bads[] = {&corrupt, &truncated, &bomb};
  // The bad frames stop inflating for different reasons: damaged data, input that ends early,
  // output past the limit. Decoding a good frame right after each one shows that no state leaks
  // into the next call.
  for (const std::vector<uint8_t>* bad : bads) {
    const char* text = nullptr;
    uint32_t textLen = 0;
    EXPECT_FALSE(codec.DecodeFrame(bad->data(), static_cast<uint32_t>(bad->size()), &text, &textLen));
    ASSERT_TRUE(codec.DecodeFrame(goodFrame.data(), static_cast<uint32_t>(goodFrame.size()), &text, &textLen));
    EXPECT_EQ(std::string(text, textLen), good);
  }
  // Released and set up again, the codec works as new.
  codec.Release();
  codec.Init(1);
  const uint8_t* frame = nullptr;
  uint32_t frameLen = 0;
  ASSERT_TRUE(codec.EncodeFrame(good.data(), static_cast<uint32_t>(good.size()), &frame, &frameLen));
  EXPECT_EQ(std::vector<uint8_t>(frame, frame + frameLen), goodFrame);
  const std::vector<uint8_t> copy(frame, frame + frameLen);
  const char* text = nullptr;
  uint32_t textLen = 0;
  ASSERT_TRUE(codec.DecodeFrame(copy.data(), frameLen, &text, &textLen));
  EXPECT_EQ(std::string(text, textLen), good);
}

}  // namespace
