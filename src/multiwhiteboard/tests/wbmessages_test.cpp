// Whiteboard message layouts and their frame, against bytes written by hand.
#include "multiwhiteboard/wbmessages.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "framework/cmdframe.h"

namespace multiwhiteboard {
namespace {

using Bytes = std::vector<uint8_t>;

// The bytes carry no trailing NUL, so the expected messages below add {0x00} themselves and the
// terminator stays visible in each layout.
Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(WBMessagesTest, LoginIsCodeZeroValuesAndIdentifier) {
  const uint8_t id[16] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                          0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f};
  uint8_t out[kWBLoginSize];
  ASSERT_EQ(BuildLoginMsg(out, 0x01020304, -2, id), 28u);
  // Numbers go out low byte first: 0x01020304 becomes 04 03 02 01, and -2 becomes fe ff ff ff. The
  // size is 2 bytes of code, 2 zero bytes, two 4-byte values and the 16-byte identifier: 2 + 2 + 4
  // + 4 + 16 = 28.
  const Bytes want = {0x00, 0x15, 0x00, 0x00, 0x04, 0x03, 0x02, 0x01, 0xfe, 0xff, 0xff, 0xff,
                      0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x1b,
                      0x1c, 0x1d, 0x1e, 0x1f};
  EXPECT_EQ(Bytes(out, out + 28), want);
}

TEST(WBMessagesTest, EmptyMessagesAreCodeAndTwoZeroBytes) {
  const struct {
    uint16_t code;
    Bytes bytes;
  } cases[] = {
      {kWBMsgBye, {0x01, 0x15, 0x00, 0x00}},
      {kWBMsgGetDoc, {0x03, 0x15, 0x00, 0x00}},
      {kWBMsgClearDoc, {0x04, 0x15, 0x00, 0x00}},
  };
  for (const auto& c : cases) {
    // The 0xaa fill makes the two zero bytes count: they can only be there if the builder wrote
    // them.
    uint8_t out[4] = {0xaa, 0xaa, 0xaa, 0xaa};
    ASSERT_EQ(BuildEmptyMsg(out, c.code), 4u);
    EXPECT_EQ(Bytes(out, out + 4), c.bytes) << c.code;
  }
}

TEST(WBMessagesTest, NodeMessagesLayOutStringsWithTheirNul) {
  // All the build functions write into this one buffer, so each result has to be compared before
  // the next case is built.
  uint8_t buf[512];
  struct Case {
    const char* name;
    std::function<uint32_t()> build;  // builds into buf
    Bytes want;
  };
  // Each string is a 16-bit length, low byte first, then its bytes and a NUL, and the length
  // counts the NUL. "WBItem ID=7/Doc/Page Id=2" has 25 characters, so its length reads 26. An
  // absent string is a length of 0 with nothing behind it, while an empty one is a length of 1 and
  // a single NUL, as the replace case with an empty path shows.
  const Case cases[] = {
      {"insert under a page, no node name",
       [&] { return BuildInsertNodeMsg(buf, sizeof buf, 2, 0, "WBItem ID=7/Doc/Page Id=2", nullptr, "<Obj />"); },
       Cat({{0x05, 0x15, 0x02, 0x00, 26, 0x00}, Str("WBItem ID=7/Doc/Page Id=2"), {0x00}, {0x00, 0x00}, {8, 0x00},
            Str("<Obj />"), {0x00}})},
      {"insert at the root, selection flag",
       [&] { return BuildInsertNodeMsg(buf, sizeof buf, 2, 1, nullptr, nullptr, "<WBSel Sel=\"0\" />"); },
       Cat({{0x05, 0x15, 0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 18, 0x00}, Str("<WBSel Sel=\"0\" />"), {0x00}})},
      {"insert with a node name", [&] { return BuildInsertNodeMsg(buf, sizeof buf, 2, 0, "a", "b", "c"); },
       {0x05, 0x15, 0x02, 0x00, 2, 0, 'a', 0, 2, 0, 'b', 0, 2, 0, 'c', 0}},
      {"insert, all strings absent",
       [&] { return BuildInsertNodeMsg(buf, sizeof buf, 2, 0, nullptr, nullptr, nullptr); },
       {0x05, 0x15, 0x02, 0x00, 0, 0, 0, 0, 0, 0}},
      {"replace", [&] { return BuildReplaceNodeMsg(buf, sizeof buf, "WBSel", "<x />"); },
       Cat({{0x06, 0x15, 6, 0}, Str("WBSel"), {0}, {6, 0}, Str("<x />"), {0}})},
      {"replace, empty path, absent xml", [&] { return BuildReplaceNodeMsg(buf, sizeof buf, "", nullptr); },
       {0x06, 0x15, 1, 0, 0, 0, 0}},
      {"delete", [&] { return BuildDeleteNodeMsg(buf, sizeof buf, "WBItem ID=3"); },
       Cat({{0x07, 0x15, 12, 0}, Str("WBItem ID=3"), {0}})},
      {"delete, absent path", [&] { return BuildDeleteNodeMsg(buf, sizeof buf, nullptr); }, {0x07, 0x15, 0, 0}},
  };
  for (const Case& c : cases) {
    const uint32_t n = c.build();
    // The size has to match before the bytes are compared, because n also sets how much of buf is
    // read.
    ASSERT_EQ(n, c.want.size()) << c.name;
    EXPECT_EQ(Bytes(buf, buf + n), c.want) << c.name;
  }
}

TEST(WBMessagesTest, NodeMessageSizeLimitIsInclusive) {
  // The calls below pass the limit as the buffer size, not buf.size(), so the spare 16 bytes are
  // room the builders are not told about.
  std::vector<uint8_t> buf(kWBMaxNodeMsgSize + 16);
  // 10 bytes of fields plus the XML and its NUL.
  const std::string exact(kWBMaxNodeMsgSize - 11, 'x');
  // One character more than exact: 10 bytes of fields, the XML and its NUL come to the limit plus
  // 1, and the builder answers 0 instead of cutting the text.
  const std::string over(kWBMaxNodeMsgSize - 10, 'x');
  EXPECT_EQ(BuildInsertNodeMsg(buf.data(), kWBMaxNodeMsgSize, 2, 0, nullptr, nullptr, exact.c_str()),
            kWBMaxNodeMsgSize);
  EXPECT_EQ(BuildInsertNodeMsg(buf.data(), kWBMaxNodeMsgSize, 2, 0, nullptr, nullptr, over.c_str()), 0u);
  // A replace message has 6 bytes of fields, the code and two lengths, and the XML's NUL makes 7.
  const std::string rexact(kWBMaxNodeMsgSize - 7, 'y');
  EXPECT_EQ(BuildReplaceNodeMsg(buf.data(), kWBMaxNodeMsgSize, nullptr, rexact.c_str()), kWBMaxNodeMsgSize);
  // The path "p" adds two bytes, the letter and its NUL, to a message that was exactly full.
  EXPECT_EQ(BuildReplaceNodeMsg(buf.data(), kWBMaxNodeMsgSize, "p", rexact.c_str()), 0u);
  // A string longer than its 16-bit length field can say is never built.
  const std::string huge(70000, 'z');
  // With its NUL the string takes 70,001 bytes, which this buffer could hold, so lack of room is
  // not what makes the builder return 0. Cut to 16 bits, that length would read as 4,465.
  std::vector<uint8_t> big(80000);
  EXPECT_EQ(BuildDeleteNodeMsg(big.data(), static_cast<uint32_t>(big.size()), huge.c_str()), 0u);
}

TEST(WBMessagesTest, InsertNodeReadingChecksEveryLength) {
  struct Case {
    const char* name;
    Bytes msg;
    bool ok;
    const char* parent;  // expected strings (null: absent)
    const char* nodeName;
    const char* xml;
  };
  // The strings start at byte 4, after the code and the two flags, and each length is checked
  // against what is left. In the "first string" case the length says 9 but 2 bytes remain, so the
  // whole message is refused. A string whose last byte is not NUL is accepted and loses that byte:
  // a length of 3 over 'a', 'b', 'c' reads as "ab". Bytes after the third string are ignored.
  const Case cases[] = {
      {"three strings", {0x05, 0x15, 2, 1, 2, 0, 'a', 0, 2, 0, 'b', 0, 3, 0, 'x', 'y', 0}, true, "a", "b", "xy"},
      {"trailing bytes allowed", {0x05, 0x15, 2, 0, 2, 0, 'a', 0, 0, 0, 2, 0, 'x', 0, 9, 9}, true, "a", nullptr, "x"},
      {"all absent", {0x05, 0x15, 2, 0, 0, 0, 0, 0, 0, 0}, true, nullptr, nullptr, nullptr},
      {"last byte not NUL is cut", {0x05, 0x15, 2, 0, 3, 0, 'a', 'b', 'c', 0, 0, 2, 0, 'x', 'y'}, true, "ab", nullptr,
       "x"},
      {"too short for the first length", {0x05, 0x15, 2, 0, 1}, false, nullptr, nullptr, nullptr},
      {"first string runs past the end", {0x05, 0x15, 2, 0, 9, 0, 'a', 0}, false, nullptr, nullptr, nullptr},
      {"no room for the second length", {0x05, 0x15, 2, 0, 2, 0, 'a', 0, 0}, false, nullptr, nullptr, nullptr},
      {"second string runs past the end", {0x05, 0x15, 2, 0, 0, 0, 5, 0, 'b', 0, 0, 0}, false, nullptr, nullptr,
       nullptr},
      {"no third length", {0x05, 0x15, 2, 0, 0, 0, 0, 0, 0}, false, nullptr, nullptr, nullptr},
      {"third string runs past the end", {0x05, 0x15, 2, 0, 0, 0, 0, 0, 0xff, 0xff, 'x', 0}, false, nullptr, nullptr,
       nullptr},
  };
  for (const Case& c : cases) {
    // The table is const and the reader gets a writable buffer, so each case is read from its own
    // copy. The copy stays alive until the strings in f have been compared.
    Bytes msg = c.msg;
    InsertNodeFields f;
    ASSERT_EQ(ReadInsertNodeMsg(msg.data(), static_cast<uint32_t>(msg.size()), &f), c.ok) << c.name;
    // After a refused message the contents of f are not looked at.
    if (!c.ok) continue;
    EXPECT_EQ(f.flagA, msg[2]) << c.name;
    EXPECT_EQ(f.flagB, msg[3]) << c.name;
    // Tells an absent string from an empty one, and keeps a null pointer out of the std::string
    // constructor, where it would be undefined behaviour.
    const auto same = [](const char* got, const char* want) {
      return want == nullptr ? got == nullptr : got != nullptr && std::string(got) == want;
    };
    EXPECT_TRUE(same(f.parentPath, c.parent)) << c.name;
    EXPECT_TRUE(same(f.nodeName, c.nodeName)) << c.name;
    EXPECT_TRUE(same(f.nodeXml, c.xml)) << c.name;
  }
}

TEST(WBMessagesTest, ReplaceAndDeleteReading) {
  {
    Bytes m = {0x06, 0x15, 3, 0, 'p', 'q', 0, 2, 0, 'x', 'z', 7};  // xml's last byte cut, one trailing byte
    char* path = nullptr;
    char* xml = nullptr;
    ASSERT_TRUE(ReadReplaceNodeMsg(m.data(), static_cast<uint32_t>(m.size()), &path, &xml));
    EXPECT_STREQ(path, "pq");
    EXPECT_STREQ(xml, "x");
  }
  // The shortest message that reads is 6 bytes, the code and two zero lengths. From there each
  // length must fit in the bytes that follow it.
  const struct {
    Bytes msg;
    bool ok;
  } replaceCases[] = {
      {{0x06, 0x15, 0, 0, 0, 0}, true},
      {{0x06, 0x15, 0, 0, 0}, false},         // no room for the second length
      {{0x06, 0x15, 3, 0, 'a', 0}, false},    // first string past the end
      {{0x06, 0x15, 0, 0, 4, 0, 'a'}, false},  // second string past the end
      {{0x06, 0x15, 0}, false},
  };
  for (const auto& c : replaceCases) {
    Bytes m = c.msg;
    char* path = nullptr;
    char* xml = nullptr;
    EXPECT_EQ(ReadReplaceNodeMsg(m.data(), static_cast<uint32_t>(m.size()), &path, &xml), c.ok) << m.size();
  }
  // Unlike insert and replace, a delete message must end exactly where its string does. A length
  // of 3 needs 4 + 3 = 7 bytes, and both 8 and 6 are refused.
  const struct {
    Bytes msg;
    bool ok;
    const char* path;
  } deleteCases[] = {
      {{0x07, 0x15, 3, 0, 'a', 'b', 0}, true, "ab"},
      {{0x07, 0x15, 0, 0}, true, nullptr},
      {{0x07, 0x15, 3, 0, 'a', 'b', 0, 0}, false, nullptr},  // one trailing byte
      {{0x07, 0x15, 3, 0, 'a', 'b'}, false, nullptr},
      {{0x07, 0x15, 0}, false, nullptr},
  };
  for (const auto& c : deleteCases) {
    Bytes m = c.msg;
    // A marker that is compared but not dereferenced. It shows that the reader itself sets the
    // path to null when the length is 0, rather than leaving the variable as it was.
    char* path = reinterpret_cast<char*>(1);
    ASSERT_EQ(ReadDeleteNodeMsg(m.data(), static_cast<uint32_t>(m.size()), &path), c.ok) << m.size();
    if (!c.ok) continue;
    if (c.path == nullptr) {
      EXPECT_EQ(path, nullptr);
    } else {
      EXPECT_STREQ(path, c.path);
    }
  }
}

TEST(WBMessagesTest, LoginRepAndGetDocRepReading) {
  // A login reply is exactly 6 bytes, with the result in bytes 2 and 3, low byte first: 0x01, 0x02
  // reads as 0x0201. The last two bytes may hold anything, as 0xaa, 0xbb shows, but 5 or 7 bytes
  // are refused.
  const struct {
    Bytes msg;
    bool ok;
    uint16_t result;
  } loginCases[] = {
      {{0x10, 0x15, 0x00, 0x00, 0xaa, 0xbb}, true, 0},
      {{0x10, 0x15, 0x01, 0x02, 0x00, 0x00}, true, 0x0201},
      {{0x10, 0x15, 0x00, 0x00, 0x00}, false, 0},
      {{0x10, 0x15, 0x00, 0x00, 0x00, 0x00, 0x00}, false, 0},
  };
  for (const auto& c : loginCases) {
    // Starts as a value no case expects, so a result of 0 has to come from the reader.
    uint16_t r = 0xffff;
    ASSERT_EQ(ReadLoginRepMsg(c.msg.data(), static_cast<uint32_t>(c.msg.size()), &r), c.ok) << c.msg.size();
    if (c.ok) {
      EXPECT_EQ(r, c.result);
    }
  }
  // Ten bytes come before the text: the code, a 4-byte total, a 2-byte continuation and a 2-byte
  // chunk length. The size must be exactly 10 plus the chunk length, and the chunk must hold at
  // least one byte. The total is that of the whole document, so it can be larger than the chunk: 5
  // against 2 in the first case.
  const struct {
    Bytes msg;
    bool ok;
    uint32_t total;
    uint16_t continuation;
  } docCases[] = {
      {{0x13, 0x15, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 'a', 'b'}, true, 5, 0},
      {{0x13, 0x15, 0x05, 0x00, 0x00, 0x01, 0x07, 0x00, 0x01, 0x00, 'c'}, true, 0x01000005, 7},
      {{0x13, 0x15, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, false, 0, 0},  // under 11 bytes
      {{0x13, 0x15, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 'a'}, false, 0, 0},
      {{0x13, 0x15, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 'a', 'b'}, false, 0, 0},
  };
  for (const auto& c : docCases) {
    DocChunk chunk;
    ASSERT_EQ(ReadGetDocRepMsg(c.msg.data(), static_cast<uint32_t>(c.msg.size()), &chunk), c.ok) << c.msg.size();
    if (!c.ok) continue;
    EXPECT_EQ(chunk.totalLength, c.total);
    EXPECT_EQ(chunk.continuation, c.continuation);
    EXPECT_EQ(chunk.chunkLength, c.msg.size() - 10);
    // The chunk points into the message and is not a copy, so the message must outlive it.
    EXPECT_EQ(chunk.chunk, c.msg.data() + 10);
  }
}

// The whiteboard's messages travel in the conference command frame, set up
// with compression on.
bool Encode(ConfMsgFrameCodec& codec, const Bytes& msg, uint32_t length, const uint8_t** frame, uint32_t* len) {
  return codec.EncodeFrame(reinterpret_cast<const char*>(msg.data()), length, frame, len);
}

// The first byte of a frame says how the rest is stored: 0 for plain bytes, 1 for a zlib stream.
// Compression starts above 256 bytes, so the two lengths here sit on either side of that border.
TEST(WBMessagesTest, FrameFlagFollowsTheMessageLength) {
  ConfMsgFrameCodec codec;
  codec.Init(1);
  const Bytes at256(256, 'a');
  const Bytes at257(257, 'a');
  const uint8_t* frame = nullptr;
  uint32_t len = 0;
  ASSERT_TRUE(Encode(codec, at256, 256, &frame, &len));
  // One flag byte in front of the 256 unchanged ones.
  ASSERT_EQ(len, 257u);
  EXPECT_EQ(frame[0], 0);
  EXPECT_EQ(Bytes(frame + 1, frame + len), at256);

  ASSERT_TRUE(Encode(codec, at257, 257, &frame, &len));
  EXPECT_EQ(frame[0], 1);
  // A run of one letter packs well, so the frame must come out shorter than the message it
  // carries.
  ASSERT_LT(len, 257u);
  // The body is the zlib format as zlib's own uncompress reads it.
  Bytes plain(300);
  // uncompress takes the room available through this variable and leaves the real size in it. With
  // 300 bytes of room for 257, a wrong size would show in the comparison.
  uLongf plainLen = plain.size();
  ASSERT_EQ(uncompress(plain.data(), &plainLen, frame + 1, len - 1), Z_OK);
  EXPECT_EQ(Bytes(plain.begin(), plain.begin() + plainLen), at257);

  // One byte more than the 65,535 that a 16-bit length can say. The codec refuses it although it
  // would compress well.
  const Bytes tooLong(65536, 'b');
  EXPECT_FALSE(Encode(codec, tooLong, 65536, &frame, &len));
}

TEST(WBMessagesTest, FrameDecoding) {
  ConfMsgFrameCodec codec;
  codec.Init(1);
  // A zlib stream made by zlib itself.
  const std::string text(400, 'q');
  // The extra byte in front is for the flag. compressBound gives the worst-case size for the
  // stream itself.
  Bytes packed(compressBound(text.size()) + 1);
  // Room on the way in, the stream's real size on the way out. The resize below drops the unused
  // end, so that the frame stops where the stream does.
  uLongf packedLen = packed.size() - 1;
  ASSERT_EQ(compress(packed.data() + 1, &packedLen, reinterpret_cast<const Bytef*>(text.data()), text.size()), Z_OK);
  packed[0] = 1;
  packed.resize(packedLen + 1);
  Bytes broken = packed;
  // Two kinds of damage at once: a byte in the middle is inverted, and the last four bytes, where
  // the zlib format keeps its Adler-32 checksum, are cut off.
  broken[broken.size() / 2] ^= 0xff;
  broken.resize(broken.size() - 4);
  // Decompresses past 65,536 bytes.
  const Bytes bomb_plain(70000, 0);
  // 70,000 zero bytes pack into a small frame, so it is the size after decompression that gets
  // this one refused.
  Bytes bomb(compressBound(bomb_plain.size()) + 1);
  uLongf bombLen = bomb.size() - 1;
  ASSERT_EQ(compress(bomb.data() + 1, &bombLen, bomb_plain.data(), bomb_plain.size()), Z_OK);
  bomb[0] = 1;
  bomb.resize(bombLen + 1);

  // Flags other than 0 and 1 are refused, shown here with 2, and so is a frame with a flag and no
  // body.
  const struct {
    const char* name;
    Bytes frame;
    bool ok;
    std::string want;
  } cases[] = {
      {"plain", {0, 'h', 'i'}, true, "hi"},
      {"zlib", packed, true, text},
      {"flag 2", {2, 'h', 'i'}, false, ""},
      {"one byte", {0}, false, ""},
      {"broken zlib", broken, false, ""},
      {"too large when decompressed", bomb, false, ""},
  };
  for (const auto& c : cases) {
    const char* msg = nullptr;
    uint32_t n = 0;
    ASSERT_EQ(codec.DecodeFrame(c.frame.data(), static_cast<uint32_t>(c.frame.size()), &msg, &n), c.ok) << c.name;
    if (!c.ok) continue;
    EXPECT_EQ(std::string(msg, n), c.want) << c.name;
    // n does not count this NUL. It lets the decoded message be used as a C string as well.
    EXPECT_EQ(msg[n], 0) << c.name;  // NUL behind
  }
}

}  // namespace
}  // namespace multiwhiteboard
