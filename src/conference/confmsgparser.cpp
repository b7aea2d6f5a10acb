#include "conference/confmsgparser.h"

#include <string>
#include <string_view>

#include "conference/confeventcallback.h"
#include "conference/conflog.h"
#include "conference/confparse.h"
#include "framework/xmlutil.h"

namespace {

// The deepest element nesting of text, counted without parsing. Quoted
// attribute values, comments, CDATA and declarations are skipped so that
// their '<' and '>' do not count; the count errs high, never low.
int MaxNesting(const char* text, uint32_t length, int limit) {
  int depth = 0;
  int deepest = 0;
  uint32_t i = 0;
  while (i < length) {
    if (text[i] != '<') {
      ++i;
      continue;
    }
    if (i + 1 >= length) break;
    const char next = text[i + 1];
    if (next == '/') {
      if (depth > 0) --depth;
      while (i < length && text[i] != '>') ++i;
      continue;
    }
    if (next == '!' || next == '?') {
      // Comment, CDATA or declaration: nothing nests inside, and comments
      // and CDATA run to their own terminator.
      const std::string_view rest(text + i, length - i);
      std::string_view end = ">";
      if (rest.substr(0, 4) == "<!--") {
        end = "-->";
      } else if (rest.substr(0, 9) == "<![CDATA[") {
        end = "]]>";
      }
      const size_t stop = rest.find(end, 2);
      if (stop == std::string_view::npos) break;
      i += static_cast<uint32_t>(stop + end.size());
      continue;
    }
    // An opening tag: find its end, stepping over quoted values.
    char quote = 0;
    uint32_t j = i + 1;
    for (; j < length; ++j) {
      const char c = text[j];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        break;
      }
    }
    const bool selfClosing = j < length && text[j - 1] == '/';
    if (!selfClosing) {
      ++depth;
      if (depth > deepest) deepest = depth;
      if (deepest > limit) return deepest;
    }
    i = j;
  }
  return deepest;
}

bool ParseText(const char* text, uint32_t textLen, TiXmlElement* element) {
  if (MaxNesting(text, textLen, ConfMsgParser::kMaxNesting) > ConfMsgParser::kMaxNesting) {
    return false;
  }
  // Parsing appends to what the element holds: start from an empty one.
  element->Clear();
  while (const TiXmlAttribute* a = element->FirstAttribute()) element->RemoveAttribute(a->Name());
  return WBASELIB::XmlGetCmdElement(element, text, static_cast<int>(textLen) + 1) != nullptr;
}

}  // namespace

ConfMsgParser::ConfMsgParser() { codec_.Init(1); }

ConfMsgParser::~ConfMsgParser() { codec_.Release(); }

bool ConfMsgParser::DecodeAndParse(const uint8_t* frame, uint32_t length, TiXmlElement* element) {
  if (element == nullptr) return false;
  WBASELIB::WAutoLock guard(&codec_.Lock());
  const char* text = nullptr;
  uint32_t textLen = 0;
  if (!codec_.DecodeFrame(frame, length, &text, &textLen)) return false;
  return ParseText(text, textLen, element);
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
    if (!codec_.DecodeFrame(frame, length, &text, &textLen) || !ParseText(text, textLen, &cmd)) {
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
