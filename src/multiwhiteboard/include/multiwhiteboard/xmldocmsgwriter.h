#pragma once
// Builds and sends the whiteboard session's outgoing messages, each in one
// frame on the session. Used on the dispatcher thread only; the one send
// buffer is reused by every node message.
#include <cstdint>

#include "framework/cmdframe.h"
#include "multiwhiteboard/wbmessages.h"
#include "multiwhiteboard/wbmsginterfaces.h"

struct ISessionManager2;
struct IMemoryAllocator;
struct IWBuffer;

namespace multiwhiteboard {

class XMLDocMsgWriter : public IXMLDocMsgWriter {
 public:
  XMLDocMsgWriter() = default;
  ~XMLDocMsgWriter() override;
  XMLDocMsgWriter(const XMLDocMsgWriter&) = delete;
  XMLDocMsgWriter& operator=(const XMLDocMsgWriter&) = delete;

  // Binds the session, clears the logged-in flag and takes the 65,000-byte
  // send buffer (once). False for a null pointer, an encoder that cannot be
  // set up or a buffer the allocator refuses.
  bool Init(ISessionManager2* sessionManager, IMemoryAllocator* allocator, uint16_t sessionId);
  void SetLoggedIn(bool loggedIn) { loggedIn_ = loggedIn; }
  bool IsLoggedIn() const { return loggedIn_; }
  // Forgets the session: every later send fails until Init.
  void ClearSession() { sessionId_ = 0; loggedIn_ = false; }

  // Login needs neither the logged-in flag nor the send buffer.
  bool SendLogin(int32_t first, int32_t second, const uint8_t identifier[16]) override;
  // The rest only when logged in.
  bool SendBye() override;
  bool SendGetDoc() override;
  bool SendClearDoc() override;
  // A node message above 65,000 bytes is refused (false, nothing sent).
  bool SendInsertNode(uint8_t flagA, uint8_t flagB, const char* parentPath, const char* nodeName,
                      const char* nodeXml) override;
  bool SendReplaceNode(const char* nodePath, const char* nodeXml) override;
  bool SendDeleteNode(const char* nodePath) override;

 private:
  bool SendEmpty(uint16_t code);
  bool Send(const uint8_t* msg, uint32_t length);
  uint8_t* NodeBuffer();

  bool loggedIn_ = false;
  ISessionManager2* sessionManager_ = nullptr;
  IMemoryAllocator* allocator_ = nullptr;
  IWBuffer* sendBuffer_ = nullptr;
  uint16_t sessionId_ = 0;
  // Compression on: messages over 256 bytes go out zlib-compressed.
  ConfMsgFrameCodec codec_;
};

}  // namespace multiwhiteboard
