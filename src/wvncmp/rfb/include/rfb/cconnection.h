#pragma once
// The client side of an RFB connection from the version exchange to normal
// operation (RFC 6143): security type None only; the reader and writer are
// made when authentication succeeds.
#include <cstdint>
#include <memory>

#include "rfb/cmsghandler.h"

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace vncview {
class CMsgHandlerEx;
class CVNCClientMsgReader;
class CVNCClientMsgWriter;
}  // namespace vncview

namespace rfb {

class CSecurity;

class CConnection : public CMsgHandler {
 public:
  enum State {
    RFBSTATE_UNINITIALISED = 0,
    RFBSTATE_PROTOCOL_VERSION = 1,
    RFBSTATE_SECURITY_TYPES = 2,
    RFBSTATE_SECURITY = 3,
    RFBSTATE_SECURITY_RESULT = 4,
    RFBSTATE_INITIALISATION = 5,
    RFBSTATE_NORMAL = 6,
    RFBSTATE_INVALID = 7,
  };

  CConnection();
  ~CConnection() override;

  // Neither is owned.
  void setStreams(rdr::InStream* is, rdr::OutStream* os);
  // Throws "too many security types" for a ninth.
  void addSecType(uint8_t secType);
  void setShared(bool shared) { shared_ = shared; }
  // The server's address text (for logs).
  void setServerAddress(const char* text);
  const char* getServerAddress() const;
  // Waits for the server's version text.
  void initialiseProtocol() { state_ = RFBSTATE_PROTOCOL_VERSION; }

  // Handles the next message of the current state. Protocol errors throw
  // rdr::Exception (and its connection-level kinds).
  void processMsg();

  // serverInit: normal operation begins.
  void serverInit() override;

  State state() const { return state_; }
  vncview::CVNCClientMsgReader* reader() { return reader_.get(); }
  vncview::CVNCClientMsgWriter* writer() { return writer_.get(); }
  rdr::InStream* getInStream() { return is_; }
  rdr::OutStream* getOutStream() { return os_; }

  // Answers protocol 3.3 whatever the server offers.
  bool useProtocol3_3 = false;
  // Choose the security type by the client's order rather than the server's.
  bool clientSecTypeOrder = false;

 protected:
  // The security object of a type (None only); throws "Unsupported secType?".
  virtual CSecurity* makeSecurity(int secType);
  // Where message type 10 goes; none by default.
  virtual vncview::CMsgHandlerEx* pixelFormatTarget() { return nullptr; }
  void setState(State s) { state_ = s; }

 private:
  void processVersionMsg();
  void processSecurityTypesMsg();
  void processSecurityMsg();
  void processSecurityResultMsg();
  void processInitMsg();
  // Whether the server sends a security result (not for None before 3.8).
  bool resultExpected() const;
  void onAuthSuccess();
  // State invalid, then ConnFailedException with the server's reason.
  [[noreturn]] void throwConnFailed();

  rdr::InStream* is_ = nullptr;
  rdr::OutStream* os_ = nullptr;
  std::unique_ptr<vncview::CVNCClientMsgReader> reader_;
  std::unique_ptr<vncview::CVNCClientMsgWriter> writer_;
  bool shared_ = false;
  CSecurity* security_ = nullptr;
  uint8_t secTypes_[8] = {};
  int nSecTypes_ = 0;
  State state_ = RFBSTATE_UNINITIALISED;
  char* serverAddress_ = nullptr;
};

}  // namespace rfb
