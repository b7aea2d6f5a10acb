#pragma once
// The frame every conference command travels in: one flag byte (0 plain,
// 1 zlib) followed by the compact TinyXML text of one "cmd" element.
// The codec owns fixed buffers so that steady-state encoding and decoding
// allocate nothing.
#include <tinyxml.h>

#include <cstdint>
#include <memory>
#include <string>

#include "framework/wlock.h"

class ConfMsgFrameCodec {
 public:
  static constexpr uint8_t kFlagPlain = 0;
  static constexpr uint8_t kFlagZlib = 1;
  // Longest XML text a frame may carry (after decompression).
  static constexpr uint32_t kMaxTextLen = 65535;
  // Size of the encode and decode buffers.
  static constexpr uint32_t kBufferSize = 65536;
  // Texts of this length or shorter always go out plain.
  static constexpr uint32_t kCompressThreshold = 256;
  // Commands nest a handful of elements; far deeper text is hostile and
  // would exhaust the stack of the recursive XML parser.
  static constexpr int kMaxNesting = 64;

  ConfMsgFrameCodec();
  ~ConfMsgFrameCodec();
  ConfMsgFrameCodec(const ConfMsgFrameCodec&) = delete;
  ConfMsgFrameCodec& operator=(const ConfMsgFrameCodec&) = delete;

  // Allocates the buffers (once; later calls reuse them), clears them and sets
  // the compression switch (non-zero: on).
  void Init(int compression);
  // Frees the encode and decode buffers and the zlib streams; the codec
  // refuses work until Init.
  void Release();
  bool IsInitialised() const { return encodeBuf_ != nullptr; }
  bool CompressionOn() const { return compression_; }

  // Serialises encoding, decoding and sending through this codec. Callers of
  // the raw Encode/Decode steps hold it while they use the returned buffers.
  WBASELIB::WLock& Lock() { return lock_; }

  // Prints element in TinyXML's compact form into the text buffer and encodes
  // it. Fails (false) when the codec is not initialised or the text is longer
  // than kMaxTextLen. The frame stays valid until the next codec call.
  bool EncodeElement(const TiXmlElement& element, const uint8_t** frame, uint32_t* frameLen);
  // Encodes text (length bytes, no terminating zero needed) into a frame.
  bool EncodeFrame(const char* text, uint32_t length, const uint8_t** frame, uint32_t* frameLen);
  // Decodes a frame into the zero-terminated text in the decode buffer.
  bool DecodeFrame(const uint8_t* frame, uint32_t length, const char** text, uint32_t* textLen);
  // Under the lock: decodes the frame and parses its text into element, which
  // is emptied first. True only when the text is one well-formed "cmd" element.
  // Texts nested deeper than kMaxNesting elements are refused before parsing.
  bool DecodeAndParse(const uint8_t* frame, uint32_t length, TiXmlElement* element);
  // Parses decoded text (textLen bytes and a terminating zero) into element as
  // DecodeAndParse does, for callers that also keep the text.
  static bool ParseCmdText(const char* text, uint32_t textLen, TiXmlElement* element);

  // The text printed by the last EncodeElement.
  const std::string& Text() const { return text_; }

  // Appends element in TinyXML's compact printing to out; stops (false) once
  // out grows past limit bytes.
  static bool PrintCompact(const TiXmlElement& element, std::string* out, size_t limit);

 private:
  WBASELIB::WLock lock_;
  std::string text_;
  std::unique_ptr<uint8_t[]> encodeBuf_;
  std::unique_ptr<uint8_t[]> decodeBuf_;
  // One deflate and one inflate stream, each set up on its first use and
  // reset for every frame: a fresh stream per frame would allocate and
  // clear some 300 KB for each command sent or received.
  struct ZStreams;
  std::unique_ptr<ZStreams> z_;
  bool compression_ = false;
};
