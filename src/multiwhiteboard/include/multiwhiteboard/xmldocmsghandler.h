#pragma once
// Decodes each incoming message of the whiteboard session, joins the
// document's GetDocRep chunks, and hands every operation to the document
// parser. Used on the dispatcher thread only.
#include <cstdint>
#include <memory>

#include "multiwhiteboard/wbmessages.h"
#include "multiwhiteboard/wbmsginterfaces.h"

struct ISessionManager2;
struct IMemoryAllocator;
struct IWBuffer;

namespace multiwhiteboard {

// In place of the document parser until it comes: login reply, goodbye,
// clear and the end of a document reach the container; node messages are
// taken as well-formed and change nothing.
class StandinXMLDocMsgParser : public IXMLDocMsgParser {
 public:
  void SetContainer(IMultiWBContainer* container) override { container_ = container; }
  void OnLoginRep(uint16_t result) override {
    if (container_ != nullptr) container_->OnLoginRep(result);
  }
  void OnBye() override {
    if (container_ != nullptr) container_->OnBye();
  }
  void OnClearDoc() override {
    if (container_ != nullptr) container_->OnClearDoc();
  }
  int ParseDocument(char*, uint32_t) override {
    if (container_ == nullptr) return 0;
    container_->OnGetDocRep();
    return 1;
  }
  int InsertWBFileNode(uint8_t, uint8_t, char*, char*, char* nodeXml) override {
    return container_ != nullptr && nodeXml != nullptr ? 1 : 0;
  }
  int ReplaceWBNode(char* nodePath, char* nodeXml) override {
    return container_ != nullptr && nodePath != nullptr && nodeXml != nullptr ? 1 : 0;
  }
  int DeleteWBNode(char* nodePath) override { return container_ != nullptr && nodePath != nullptr ? 1 : 0; }

 private:
  IMultiWBContainer* container_ = nullptr;
};

class XMLDocMsgHandler {
 public:
  // With the stand-in parser.
  XMLDocMsgHandler();
  // With the given parser (owned).
  explicit XMLDocMsgHandler(std::unique_ptr<IXMLDocMsgParser> parser);
  virtual ~XMLDocMsgHandler();
  XMLDocMsgHandler(const XMLDocMsgHandler&) = delete;
  XMLDocMsgHandler& operator=(const XMLDocMsgHandler&) = delete;

  // False when the session manager or the allocator is null or the decoder
  // cannot be set up. A document still being joined from an earlier session
  // is dropped.
  bool Init(IMultiWBContainer* container, ISessionManager2* sessionManager, IMemoryAllocator* allocator,
            uint16_t sessionId);
  // One frame of the session. False when it was refused or ignored.
  virtual bool HandleMsg(const uint8_t* data, uint32_t length);

  IXMLDocMsgParser* Parser() { return parser_.get(); }
  // True while a document is being joined from its chunks.
  bool DocumentUnderWay() const { return docBuffer_ != nullptr; }

 private:
  bool HandleGetDocRep(const uint8_t* msg, uint32_t n);
  void DropDocument();

  IMemoryAllocator* allocator_ = nullptr;
  IWBuffer* docBuffer_ = nullptr;
  uint16_t sessionId_ = 0;
  std::unique_ptr<IXMLDocMsgParser> parser_;
  WBFrameCodec codec_;
};

}  // namespace multiwhiteboard
