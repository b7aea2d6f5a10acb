#pragma once
// Decodes each incoming message of the whiteboard session, joins the
// document's GetDocRep chunks, and hands every operation to the document
// parser. Used on the dispatcher thread only.
#include <cstdint>
#include <memory>

#include "framework/cmdframe.h"
#include "multiwhiteboard/wbmessages.h"
#include "multiwhiteboard/wbmsginterfaces.h"

struct ISessionManager2;
struct IMemoryAllocator;
struct IWBuffer;

namespace multiwhiteboard {

class XMLDocMsgHandler {
 public:
  // With the document parser.
  XMLDocMsgHandler();
  // With the given parser (owned); null gives the document parser.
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
  ConfMsgFrameCodec codec_;
};

}  // namespace multiwhiteboard
