/*
 * Builds whiteboard messages, wraps each in one codec frame and hands it to the session manager.
 * Init comes first, then SendLogin; the other sends return false until loggedIn_ is set. Small
 * messages are built on the stack, while the node messages share sendBuffer_ and overwrite one
 * another there, so node sends must not overlap.
 */
#include "multiwhiteboard/xmldocmsgwriter.h"

#include "framework/memoryallocator.h"
#include "multiwhiteboard/wblog.h"
#include "sessionmanager/sessionmanager.h"

namespace multiwhiteboard {

// Send never splits a message, so raising one of these limits alone stops the build here.
static_assert(kWBMaxFramedMsgSize == ConfMsgFrameCodec::kMaxTextLen, "a whiteboard message fills at most one frame");

XMLDocMsgWriter::~XMLDocMsgWriter() {
  if (sendBuffer_ != nullptr) sendBuffer_->Release();
}

// Both pointers are borrowed: no reference is taken, and sessionManager is used at each send, so
// it must outlive the sending. A repeated call moves the writer to another session, which must log
// in again, and keeps the codec and the buffer.
bool XMLDocMsgWriter::Init(ISessionManager2* sessionManager, IMemoryAllocator* allocator, uint16_t sessionId) {
  if (sessionManager == nullptr || allocator == nullptr) return false;
  if (!codec_.IsInitialised()) codec_.Init(1);
  if (!codec_.IsInitialised()) return false;
  sessionManager_ = sessionManager;
  allocator_ = allocator;
  sessionId_ = sessionId;
  loggedIn_ = false;
  // One buffer for the component's life: a later session reuses it.
  if (sendBuffer_ == nullptr && (allocator_->Alloc(kWBMaxNodeMsgSize, &sendBuffer_) != S_OK || sendBuffer_ == nullptr)) {
    // Null keeps the destructor from releasing a failed allocation and lets the next Init try
    // again.
    sendBuffer_ = nullptr;
    return false;
  }
  return true;
}

// Does not check loggedIn_, since it goes out before the login is complete.
bool XMLDocMsgWriter::SendLogin(int32_t first, int32_t second, const uint8_t identifier[16]) {
  uint8_t msg[kWBLoginSize];
  BuildLoginMsg(msg, first, second, identifier);
  return Send(msg, kWBLoginSize);
}

bool XMLDocMsgWriter::SendEmpty(uint16_t code) {
  if (!loggedIn_) return false;
  uint8_t msg[kWBEmptyMsgSize];
  BuildEmptyMsg(msg, code);
  return Send(msg, kWBEmptyMsgSize);
}

bool XMLDocMsgWriter::SendBye() { return SendEmpty(kWBMsgBye); }
bool XMLDocMsgWriter::SendGetDoc() { return SendEmpty(kWBMsgGetDoc); }
bool XMLDocMsgWriter::SendClearDoc() { return SendEmpty(kWBMsgClearDoc); }

uint8_t* XMLDocMsgWriter::NodeBuffer() {
  if (!loggedIn_ || sendBuffer_ == nullptr) return nullptr;
  return sendBuffer_->Buffer();
}

bool XMLDocMsgWriter::SendInsertNode(uint8_t flagA, uint8_t flagB, const char* parentPath, const char* nodeName,
                                     const char* nodeXml) {
  uint8_t* buf = NodeBuffer();
  if (buf == nullptr) return false;
  const uint32_t n = BuildInsertNodeMsg(buf, kWBMaxNodeMsgSize, flagA, flagB, parentPath, nodeName, nodeXml);
  if (n == 0) {
    WB_LOG(LOG_WARNING, "XMLDocMsgWriter::SendInsertNode too large,size %llu.\n",
           static_cast<unsigned long long>(InsertNodeMsgSize(parentPath, nodeName, nodeXml)));
    return false;
  }
  return Send(buf, n);
}

bool XMLDocMsgWriter::SendReplaceNode(const char* nodePath, const char* nodeXml) {
  uint8_t* buf = NodeBuffer();
  if (buf == nullptr) return false;
  const uint32_t n = BuildReplaceNodeMsg(buf, kWBMaxNodeMsgSize, nodePath, nodeXml);
  if (n == 0) {
    WB_LOG(LOG_WARNING, "XMLDocMsgWriter::SendReplaceNode too large,size %llu.\n",
           static_cast<unsigned long long>(ReplaceNodeMsgSize(nodePath, nodeXml)));
    return false;
  }
  return Send(buf, n);
}

bool XMLDocMsgWriter::SendDeleteNode(const char* nodePath) {
  uint8_t* buf = NodeBuffer();
  if (buf == nullptr) return false;
  const uint32_t n = BuildDeleteNodeMsg(buf, kWBMaxNodeMsgSize, nodePath);
  if (n == 0) return false;
  return Send(buf, n);
}

// Session id 0 counts as no session. Only S_OK is success, so another non-negative HRESULT such as
// S_FALSE also gives false.
bool XMLDocMsgWriter::Send(const uint8_t* msg, uint32_t length) {
  if (sessionId_ == 0 || sessionManager_ == nullptr) return false;
  const uint8_t* frame = nullptr;
  uint32_t frameLen = 0;
  if (!codec_.EncodeFrame(reinterpret_cast<const char*>(msg), length, &frame, &frameLen)) return false;
  return sessionManager_->SendData(sessionId_, frame, frameLen) == S_OK;
}

}  // namespace multiwhiteboard
