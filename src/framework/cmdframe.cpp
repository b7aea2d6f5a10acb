#include "framework/cmdframe.h"

#include <zlib.h>

#include <cstring>
#include <string_view>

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

// Reproduces TiXmlPrinter in stream mode (no indentation, no line breaks)
// but appends into a caller-owned, pre-reserved string instead of the
// printer's private buffer, so printing a command allocates nothing.
class CompactPrinter : public TiXmlVisitor {
 public:
  CompactPrinter(std::string* out, size_t limit) : out_(out), limit_(limit) {}

  bool VisitEnter(const TiXmlDocument&) override { return Room(); }
  bool VisitExit(const TiXmlDocument&) override { return Room(); }

  bool VisitEnter(const TiXmlElement& element, const TiXmlAttribute* first) override {
    *out_ += '<';
    *out_ += element.ValueStr();
    for (const TiXmlAttribute* a = first; a != nullptr; a = a->Next()) {
      *out_ += ' ';
      TiXmlBase::EncodeString(a->NameTStr(), out_);
      // Double quotes unless the raw value holds one, as TinyXML does.
      const char quote = a->ValueStr().find('"') == std::string::npos ? '"' : '\'';
      *out_ += '=';
      *out_ += quote;
      TiXmlBase::EncodeString(a->ValueStr(), out_);
      *out_ += quote;
    }
    if (element.FirstChild() == nullptr) {
      *out_ += " />";
    } else {
      *out_ += '>';
    }
    return Room();
  }

  bool VisitExit(const TiXmlElement& element) override {
    if (element.FirstChild() != nullptr) {
      *out_ += "</";
      *out_ += element.ValueStr();
      *out_ += '>';
    }
    return Room();
  }

  bool Visit(const TiXmlDeclaration& declaration) override {
    declaration.Print(nullptr, 0, out_);
    return Room();
  }

  bool Visit(const TiXmlText& text) override {
    if (text.CDATA()) {
      *out_ += "<![CDATA[";
      *out_ += text.ValueStr();
      *out_ += "]]>";
    } else {
      TiXmlBase::EncodeString(text.ValueStr(), out_);
    }
    return Room();
  }

  bool Visit(const TiXmlComment& comment) override {
    *out_ += "<!--";
    *out_ += comment.ValueStr();
    *out_ += "-->";
    return Room();
  }

  bool Visit(const TiXmlUnknown& unknown) override {
    *out_ += '<';
    *out_ += unknown.ValueStr();
    *out_ += '>';
    return Room();
  }

  bool overflowed() const { return overflowed_; }

 private:
  bool Room() {
    if (out_->size() > limit_) overflowed_ = true;
    return !overflowed_;
  }

  std::string* out_;
  size_t limit_;
  bool overflowed_ = false;
};

}  // namespace

bool ConfMsgFrameCodec::PrintCompact(const TiXmlElement& element, std::string* out, size_t limit) {
  if (out == nullptr) return false;
  CompactPrinter printer(out, limit);
  element.Accept(&printer);
  return !printer.overflowed();
}

struct ConfMsgFrameCodec::ZStreams {
  z_stream deflater{};
  z_stream inflater{};
  bool deflaterReady = false;
  bool inflaterReady = false;

  ~ZStreams() {
    if (deflaterReady) deflateEnd(&deflater);
    if (inflaterReady) inflateEnd(&inflater);
  }
  // Each stream at the start of a new zlib stream, as a one-shot
  // compress()/uncompress() would set it up: the frames are the same bytes.
  bool StartDeflate() {
    if (deflaterReady) return deflateReset(&deflater) == Z_OK;
    deflaterReady = deflateInit(&deflater, Z_DEFAULT_COMPRESSION) == Z_OK;
    return deflaterReady;
  }
  bool StartInflate() {
    if (inflaterReady) return inflateReset(&inflater) == Z_OK;
    inflaterReady = inflateInit(&inflater) == Z_OK;
    return inflaterReady;
  }
};

ConfMsgFrameCodec::ConfMsgFrameCodec() = default;
ConfMsgFrameCodec::~ConfMsgFrameCodec() = default;

void ConfMsgFrameCodec::Init(int compression) {
  WBASELIB::WAutoLock guard(&lock_);
  text_.reserve(kBufferSize);
  // Both buffers exist whatever the compression switch says: a plain codec
  // still needs somewhere to put its frames.
  if (!encodeBuf_) encodeBuf_.reset(new uint8_t[kBufferSize]);
  if (!decodeBuf_) decodeBuf_.reset(new uint8_t[kBufferSize]);
  if (!z_) z_ = std::make_unique<ZStreams>();
  std::memset(encodeBuf_.get(), 0, kBufferSize);
  std::memset(decodeBuf_.get(), 0, kBufferSize);
  compression_ = compression != 0;
}

void ConfMsgFrameCodec::Release() {
  WBASELIB::WAutoLock guard(&lock_);
  encodeBuf_.reset();
  decodeBuf_.reset();
  z_.reset();
}

bool ConfMsgFrameCodec::EncodeElement(const TiXmlElement& element, const uint8_t** frame,
                                      uint32_t* frameLen) {
  WBASELIB::WAutoLock guard(&lock_);
  if (!encodeBuf_) return false;
  text_.clear();
  if (!PrintCompact(element, &text_, kMaxTextLen)) return false;
  return EncodeFrame(text_.data(), static_cast<uint32_t>(text_.size()), frame, frameLen);
}

bool ConfMsgFrameCodec::EncodeFrame(const char* text, uint32_t length, const uint8_t** frame,
                                    uint32_t* frameLen) {
  WBASELIB::WAutoLock guard(&lock_);
  if (!encodeBuf_ || frame == nullptr || frameLen == nullptr) return false;
  if (text == nullptr && length != 0) return false;
  if (length > kMaxTextLen) return false;
  uint8_t* out = encodeBuf_.get();
  if (compression_ && length > kCompressThreshold) {
    z_stream& zs = z_->deflater;
    if (z_->StartDeflate()) {
      zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text));
      zs.avail_in = length;
      zs.next_out = out + 1;
      zs.avail_out = kMaxTextLen;
      if (deflate(&zs, Z_FINISH) == Z_STREAM_END) {
        out[0] = kFlagZlib;
        *frame = out;
        *frameLen = kMaxTextLen - zs.avail_out + 1;
        return true;
      }
    }
    // Incompressible beyond the buffer: the frame goes out plain.
  }
  out[0] = kFlagPlain;
  if (length != 0) std::memcpy(out + 1, text, length);
  *frame = out;
  *frameLen = length + 1;
  return true;
}

bool ConfMsgFrameCodec::DecodeFrame(const uint8_t* frame, uint32_t length, const char** text,
                                    uint32_t* textLen) {
  WBASELIB::WAutoLock guard(&lock_);
  if (!decodeBuf_ || frame == nullptr || length < 2 || text == nullptr || textLen == nullptr) {
    return false;
  }
  uint8_t* out = decodeBuf_.get();
  const uint32_t payload = length - 1;
  uint32_t produced = 0;
  switch (frame[0]) {
    case kFlagPlain:
      if (payload >= kBufferSize) return false;
      std::memcpy(out, frame + 1, payload);
      produced = payload;
      break;
    case kFlagZlib: {
      // The output bound is the buffer: a stream that would inflate further
      // is a zlib error, never a write past it.
      z_stream& zs = z_->inflater;
      if (!z_->StartInflate()) return false;
      zs.next_in = const_cast<Bytef*>(frame + 1);
      zs.avail_in = payload;
      zs.next_out = out;
      zs.avail_out = kBufferSize;
      // Only a whole stream counts; what follows its end is not read.
      if (inflate(&zs, Z_FINISH) != Z_STREAM_END) return false;
      if (zs.avail_out == 0) return false;  // no room left for the terminating zero
      produced = kBufferSize - zs.avail_out;
      break;
    }
    default:
      return false;
  }
  out[produced] = 0;
  *text = reinterpret_cast<const char*>(out);
  *textLen = produced;
  return true;
}

bool ConfMsgFrameCodec::DecodeAndParse(const uint8_t* frame, uint32_t length, TiXmlElement* element) {
  if (element == nullptr) return false;
  WBASELIB::WAutoLock guard(&lock_);
  const char* text = nullptr;
  uint32_t textLen = 0;
  if (!DecodeFrame(frame, length, &text, &textLen)) return false;
  return ParseCmdText(text, textLen, element);
}

bool ConfMsgFrameCodec::ParseCmdText(const char* text, uint32_t textLen, TiXmlElement* element) {
  if (text == nullptr || element == nullptr) return false;
  if (MaxNesting(text, textLen, kMaxNesting) > kMaxNesting) return false;
  // Parsing appends to what the element holds: start from an empty one.
  element->Clear();
  while (const TiXmlAttribute* a = element->FirstAttribute()) element->RemoveAttribute(a->Name());
  return WBASELIB::XmlGetCmdElement(element, text, static_cast<int>(textLen) + 1) != nullptr;
}
