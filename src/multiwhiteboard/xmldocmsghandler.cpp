#include "multiwhiteboard/xmldocmsghandler.h"

#include "framework/memoryallocator.h"
#include "multiwhiteboard/wblog.h"
#include "multiwhiteboard/xmldocmsgparser.h"

namespace multiwhiteboard {

XMLDocMsgHandler::XMLDocMsgHandler() : parser_(std::make_unique<XMLDocMsgParser>()) {}

XMLDocMsgHandler::XMLDocMsgHandler(std::unique_ptr<IXMLDocMsgParser> parser) : parser_(std::move(parser)) {
  if (!parser_) parser_ = std::make_unique<XMLDocMsgParser>();
}

XMLDocMsgHandler::~XMLDocMsgHandler() { DropDocument(); }

void XMLDocMsgHandler::DropDocument() {
  if (docBuffer_ != nullptr) {
    docBuffer_->Release();
    docBuffer_ = nullptr;
  }
}

bool XMLDocMsgHandler::Init(IMultiWBContainer* container, ISessionManager2* sessionManager,
                            IMemoryAllocator* allocator, uint16_t sessionId) {
  if (sessionManager == nullptr || allocator == nullptr) return false;
  if (!codec_.IsInitialised()) codec_.Init(1);
  if (!codec_.IsInitialised()) return false;
  parser_->SetContainer(container);
  // Chunks of a document from an earlier session never complete now.
  DropDocument();
  allocator_ = allocator;
  sessionId_ = sessionId;
  return true;
}

bool XMLDocMsgHandler::HandleMsg(const uint8_t* data, uint32_t length) {
  if (data == nullptr || length < 3) return false;
  const char* text = nullptr;
  uint32_t n = 0;
  if (!codec_.DecodeFrame(data, length, &text, &n)) {
    WB_LOG(LOG_WARNING, "XMLDocMsgHandler::HandleMsg drop frame,len %u.\n", length);
    return false;
  }
  // The decoded message lies in the codec's own buffer, ours until the next
  // frame: the readers cut each string by writing NUL over its last byte.
  auto* msg = reinterpret_cast<uint8_t*>(const_cast<char*>(text));
  if (n < 2) return false;
  switch (ReadU16(msg)) {
    case kWBMsgBye:
      if (n != kWBEmptyMsgSize) return false;
      parser_->OnBye();
      return true;
    case kWBMsgClearDoc:
      if (n != kWBEmptyMsgSize) return false;
      parser_->OnClearDoc();
      return true;
    case kWBMsgInsertNode: {
      InsertNodeFields f;
      if (!ReadInsertNodeMsg(msg, n, &f)) return false;
      return parser_->InsertWBFileNode(f.flagA, f.flagB, f.parentPath, f.nodeName, f.nodeXml) != 0;
    }
    case kWBMsgReplaceNode: {
      char* path = nullptr;
      char* xml = nullptr;
      if (!ReadReplaceNodeMsg(msg, n, &path, &xml)) return false;
      return parser_->ReplaceWBNode(path, xml) != 0;
    }
    case kWBMsgDeleteNode: {
      char* path = nullptr;
      if (!ReadDeleteNodeMsg(msg, n, &path)) return false;
      return parser_->DeleteWBNode(path) != 0;
    }
    case kWBMsgLoginRep: {
      uint16_t result = 0;
      if (!ReadLoginRepMsg(msg, n, &result)) return false;
      // A new login starts a new document: chunks of one whose rest was
      // lost must not block it.
      DropDocument();
      parser_->OnLoginRep(result);
      return true;
    }
    case kWBMsgGetDocRep:
      return HandleGetDocRep(msg, n);
    default:
      return false;
  }
}

bool XMLDocMsgHandler::HandleGetDocRep(const uint8_t* msg, uint32_t n) {
  DocChunk c;
  if (!ReadGetDocRepMsg(msg, n, &c)) return false;
  if (docBuffer_ != nullptr) {
    if (c.continuation == 0) return false;
    uint32_t capacity = 0;
    docBuffer_->GetSize(&capacity);
    // The buffer holds the total and its NUL.
    if (c.totalLength >= capacity) return false;
    if (static_cast<uint64_t>(docBuffer_->DataLen()) + c.chunkLength > c.totalLength) return false;
  } else {
    if (c.continuation != 0) return false;
    // A chunk longer than the whole, or a total that leaves no room for the
    // NUL, is no document.
    if (c.chunkLength > c.totalLength || c.totalLength == UINT32_MAX || allocator_ == nullptr) return false;
    IWBuffer* buffer = nullptr;
    if (allocator_->Alloc(c.totalLength + 1, &buffer) != S_OK || buffer == nullptr) {
      WB_LOG(LOG_WARNING, "XMLDocMsgHandler::HandleGetDocRep alloc failed,total %u.\n", c.totalLength);
      return false;
    }
    docBuffer_ = buffer;
    docBuffer_->SetDataLen(0);
  }
  if (docBuffer_->AppendData(c.chunk, c.chunkLength) != S_OK) return false;
  const uint32_t have = docBuffer_->DataLen();
  if (have != c.totalLength) return true;
  uint8_t* text = docBuffer_->Buffer();
  text[have] = 0;
  parser_->ParseDocument(reinterpret_cast<char*>(text), have);
  DropDocument();
  return true;
}

}  // namespace multiwhiteboard
