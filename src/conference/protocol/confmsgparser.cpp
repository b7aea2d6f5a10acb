#include "conference/confmsgparser.h"

#include <string>

#include "conference/confeventcallback.h"
#include "conference/conflog.h"
#include "conference/confparse.h"
#include "framework/xmlutil.h"

ConfMsgParser::ConfMsgParser() { codec_.Init(1); }

ConfMsgParser::~ConfMsgParser() { codec_.Release(); }

bool ConfMsgParser::DecodeAndParse(const uint8_t* frame, uint32_t length, TiXmlElement* element) {
  return codec_.DecodeAndParse(frame, length, element);
}

void ConfMsgParser::ProcessMsg(uint16_t sessionId, const uint8_t* frame, uint32_t length,
                               IConfEventCallback* sink) {
  if (sink == nullptr) {
    CONF_LOG(4, "ProcessMsg:pReadCallback is NULL.\n");
    return;
  }
  sink_ = sink;

  // Each command gets its own element, so a sink that feeds another frame
  // through this parser from inside a callback cannot pull the tree away
  // from the handler still reading it.
  TiXmlElement cmd("cmd");
  const char* text = nullptr;
  uint32_t textLen = 0;
  {
    WBASELIB::WAutoLock guard(&codec_.Lock());
    if (!codec_.DecodeFrame(frame, length, &text, &textLen) || !ConfMsgFrameCodec::ParseCmdText(text, textLen, &cmd)) {
      CONF_LOG(4, "ProcessMsg: cann't En Data.\n");
      return;
    }
  }
  uint16_t id = 0;
  if (WBASELIB::XmlGetCmdId(&cmd, &id) == nullptr) return;
  CONF_LOG(2, "ProcessMsg  [%d][%d]:Command:%u.\n", sessionId, sessionNumber_,
           static_cast<unsigned>(id));

  // The handlers log the text; keep a copy so that a nested decode cannot
  // overwrite it under them.
  const std::string textCopy(text, textLen);
  confparse::ParseContext ctx;
  ctx.cmdId = id;
  ctx.cmd = &cmd;
  ctx.text = textCopy.c_str();
  ctx.textLen = textLen;
  ctx.sink = sink;
  if (confparse::ParseFrontFamily(ctx)) return;
  if (confparse::ParseLoginFamily(ctx)) return;
  if (confparse::ParseSharedRecordFamily(ctx)) return;
  if (confparse::ParseRoomNotifyFamily(ctx)) return;
  if (confparse::ParseUserDataFamily(ctx)) return;
  confparse::ParsePhoneFamily(ctx);
}
