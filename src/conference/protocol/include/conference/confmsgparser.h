#pragma once
// The reader of the conference command protocol: decodes one session data
// frame, reads the command id and hands the command to the family that owns
// it, which reads its fields and calls the event sink. Main thread only.
#include <tinyxml.h>

#include <cstdint>

#include "conference/cmdframe.h"

class IConfEventCallback;

class ConfMsgParser {
 public:
  // The codec's limit on element nesting.
  static constexpr int kMaxNesting = ConfMsgFrameCodec::kMaxNesting;

  ConfMsgParser();
  ~ConfMsgParser();
  ConfMsgParser(const ConfMsgParser&) = delete;
  ConfMsgParser& operator=(const ConfMsgParser&) = delete;

  // Decodes frame and dispatches the command to sink. Undecodable frames,
  // frames without an id and ids of no family are dropped.
  void ProcessMsg(uint16_t sessionId, const uint8_t* frame, uint32_t length,
                  IConfEventCallback* sink);

  // Decodes the frame and parses its text into element (emptied first); true
  // only when the text is one well-formed "cmd" element. Texts nested deeper
  // than kMaxNesting elements are refused before parsing.
  bool DecodeAndParse(const uint8_t* frame, uint32_t length, TiXmlElement* element);

  // The number printed in the dispatch log line.
  void SetSessionNumber(uint16_t number) { sessionNumber_ = number; }
  uint16_t SessionNumber() const { return sessionNumber_; }
  // The sink of the last ProcessMsg call (not owned).
  IConfEventCallback* CurrentSink() const { return sink_; }

 private:
  ConfMsgFrameCodec codec_;
  IConfEventCallback* sink_ = nullptr;
  uint16_t sessionNumber_ = 0;
};
