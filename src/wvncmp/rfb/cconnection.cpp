/*
 * Runs the client side of the RFB handshake as a state machine, then passes normal messages to the
 * reader. Each processMsg call continues at state_, and a step that cannot finish leaves the state
 * so that the next call resumes it. The security steps run on into each other within one call when
 * they can. The streams must be set before the handshake starts, and reader_ and writer_ exist
 * only once authentication has succeeded.
 */
#include "rfb/cconnection.h"

#include <cstdio>
#include <memory>

#include "rdr/exception.h"
#include "rdr/instream.h"
#include "rdr/outstream.h"
#include "rfb/csecurity.h"
#include "rfb/exception.h"
#include "rfb/logchannel.h"
#include "rfb/util.h"
#include "vncview/cvncclientmsgreader.h"
#include "vncview/cvncclientmsgwriter.h"

namespace rfb {

static LogChannel vlog("CConnection");

const char* securityTypeName(int num) {
  switch (num) {
    case 1: return "None";
    case 2: return "VncAuth";
    case 5: return "RA2";
    case 6: return "RA2ne";
    case 7: return "SSPI";
    case 8: return "SSPIne";
    default: return "[unknown secType]";
  }
}

CConnection::CConnection() = default;

CConnection::~CConnection() {
  if (security_) security_->destroy();
  delete[] serverAddress_;
}

void CConnection::setStreams(rdr::InStream* is, rdr::OutStream* os) {
  is_ = is;
  os_ = os;
}

// The order of calls matters: with clientSecTypeOrder set, a type added earlier is preferred. A
// ninth type throws.
void CConnection::addSecType(uint8_t secType) {
  if (nSecTypes_ == 8) throw rdr::Exception("too many security types");
  secTypes_[nSecTypes_++] = secType;
}

void CConnection::setServerAddress(const char* text) {
  // The copy is made before the old text is freed, so passing in the result of getServerAddress
  // works.
  char* copy = copyText(text ? text : "");
  delete[] serverAddress_;
  serverAddress_ = copy;
}

const char* CConnection::getServerAddress() const { return serverAddress_ ? serverAddress_ : ""; }

void CConnection::processMsg() {
  switch (state_) {
    case RFBSTATE_PROTOCOL_VERSION: processVersionMsg(); break;
    case RFBSTATE_SECURITY_TYPES: processSecurityTypesMsg(); break;
    case RFBSTATE_SECURITY: processSecurityMsg(); break;
    case RFBSTATE_SECURITY_RESULT: processSecurityResultMsg(); break;
    case RFBSTATE_INITIALISATION: processInitMsg(); break;
    case RFBSTATE_NORMAL: reader_->readMsg(); break;
    case RFBSTATE_UNINITIALISED: throw rdr::Exception("CConnection::processMsg: not initialised yet?");
    default: throw rdr::Exception("CConnection::processMsg: invalid state");
  }
}

void CConnection::processVersionMsg() {
  vlog.debug("reading protocol version");
  bool done = false;
  if (!cp.readVersionText(is_, &done)) {
    state_ = RFBSTATE_INVALID;
    throw rdr::Exception("reading version failed: not an RFB server?");
  }
  // The version text is not complete yet; the state stays, so the next processMsg call comes back
  // here.
  if (!done) return;

  vlog.info("Server supports RFB protocol version %d.%d", cp.majorVersion, cp.minorVersion);
  if (cp.beforeVersion(3, 3)) {
    char msg[128];
    std::snprintf(msg, sizeof(msg), "Server gave unsupported RFB protocol version %d.%d", cp.majorVersion,
                  cp.minorVersion);
    vlog.error("%s", msg);
    state_ = RFBSTATE_INVALID;
    throw rdr::Exception(msg);
  }
  // Settles on 3.3, 3.7 or 3.8. A server at 3.5 is answered with 3.3, one at 3.7 keeps its
  // version, and one at 4.0 is answered with 3.8.
  if (useProtocol3_3 || cp.beforeVersion(3, 7)) {
    cp.majorVersion = 3;
    cp.minorVersion = 3;
  } else if (cp.isVersion(3, 7) || cp.isVersion(3, 8)) {
    // the server's own
  } else {
    cp.majorVersion = 3;
    cp.minorVersion = 8;
  }
  cp.writeVersionText(os_);
  vlog.info("Using RFB protocol version %d.%d", cp.majorVersion, cp.minorVersion);
  state_ = RFBSTATE_SECURITY_TYPES;
}

void CConnection::processSecurityTypesMsg() {
  vlog.debug("processing security types message");
  int secType = secTypeInvalid;

  if (cp.isVersion(3, 3)) {
    // In 3.3 the server alone decides the type and sends it as a 32-bit number; the client checks
    // that it has the type enabled and sends no choice back.
    const uint32_t offered = is_->readU32();
    if (offered == secTypeInvalid) throwConnFailed();
    if (offered == secTypeNone || offered == secTypeVncAuth) {
      for (int i = 0; i < nSecTypes_; i++)
        if (secTypes_[i] == offered) secType = static_cast<int>(offered);
      if (secType == secTypeInvalid) {
        state_ = RFBSTATE_INVALID;
        vlog.error("No matching security types");
        throw rdr::Exception("No matching security types");
      }
    } else {
      vlog.error("Unknown 3.3 security type %d", static_cast<int>(offered));
      throw rdr::Exception("Unknown 3.3 security type");
    }
  } else {
    const int nServerTypes = is_->readU8();
    // An empty list means the server refuses the connection, and a reason string follows in place
    // of the types.
    if (nServerTypes == 0) throwConnFailed();
    // Starts one past the last valid index, so the first match is always taken. If the client
    // lists 2, 1 and the server offers 1, 2, client order ends with 2, while server order keeps 1.
    // The loop does not stop at a match, because every offered byte has to be read off the stream.
    int clientIndex = nSecTypes_;
    for (int i = 0; i < nServerTypes; i++) {
      const int serverType = is_->readU8();
      vlog.debug("Server offers security type %s(%d)", securityTypeName(serverType), serverType);
      for (int j = 0; j < nSecTypes_; j++) {
        if (secTypes_[j] != serverType) continue;
        if (clientSecTypeOrder) {
          // The enabled type that comes first in the client's list.
          if (j < clientIndex) {
            clientIndex = j;
            secType = serverType;
          }
        } else if (secType == secTypeInvalid) {
          secType = serverType;
        }
      }
    }
    if (secType == secTypeInvalid) {
      state_ = RFBSTATE_INVALID;
      vlog.error("No matching security types");
      throw rdr::Exception("No matching security types");
    }
    os_->writeU8(static_cast<rdr::U8>(secType));
    os_->flush();
    vlog.debug("Choosing security type %s(%d)", securityTypeName(secType), secType);
  }

  // Set before the first security step, which may not finish in this call; processMsg then resumes
  // there.
  state_ = RFBSTATE_SECURITY;
  if (security_) security_->destroy();
  // Cleared first because makeSecurity can throw, and the destructor would otherwise destroy the
  // old object a second time.
  security_ = nullptr;
  security_ = makeSecurity(secType);
  processSecurityMsg();
}

void CConnection::processSecurityMsg() {
  vlog.debug("processing security message");
  if (security_->processMsg(this)) {
    state_ = RFBSTATE_SECURITY_RESULT;
    // The server sends its result only after it has read the client's
    // choice, so it comes in a later frame: wait for it rather than read
    // past the end of this one.
    if (resultExpected() && is_->getptr() == is_->getend()) return;
    processSecurityResultMsg();
  }
}

void CConnection::processSecurityResultMsg() {
  vlog.debug("processing security result message");
  // When the server sends no result, zero stands in for it and takes the success path.
  const uint32_t result = resultExpected() ? is_->readU32() : 0;
  switch (result) {
    case 0: onAuthSuccess(); return;
    case 1: vlog.debug("auth failed"); break;
    case 2: vlog.debug("auth failed - too many tries"); break;
    default: throw rdr::Exception("Unknown security result from server");
  }
  state_ = RFBSTATE_INVALID;
  // From 3.8 on, a reason string follows a failed result; older versions send none, so a fixed
  // text is used.
  if (!cp.beforeVersion(3, 8)) {
    std::unique_ptr<char[]> reason(is_->readString());
    throw AuthFailureException(reason.get());
  }
  throw AuthFailureException("Authentication failure");
}

bool CConnection::resultExpected() const {
  return !(cp.beforeVersion(3, 8) && security_->getType() == secTypeNone);
}

void CConnection::processInitMsg() {
  vlog.debug("reading server initialisation");
  // The state is not advanced here; serverInit moves it to normal.
  reader_->readServerInitialisation();
}

void CConnection::onAuthSuccess() {
  state_ = RFBSTATE_INITIALISATION;
  // Both are built before the client's init message, which goes out through writer_ and which the
  // server needs before it sends its own initialisation.
  reader_ = std::make_unique<vncview::CVNCClientMsgReader>(this, pixelFormatTarget(), is_);
  writer_ = std::make_unique<vncview::CVNCClientMsgWriter>(&cp, os_);
  vlog.debug("Authentication success!.\n");
  writer_->writeClientInitMsg(shared_);
}

void CConnection::serverInit() {
  state_ = RFBSTATE_NORMAL;
  vlog.debug("initialisation done");
}

// Any type other than None throws, which leaves security_ null.
CSecurity* CConnection::makeSecurity(int secType) {
  if (secType == secTypeNone) return new CSecurityNone();
  throw rdr::Exception("Unsupported secType?");
}

void CConnection::throwConnFailed() {
  // Set before the reason is read, so the connection is marked invalid even if that read throws.
  state_ = RFBSTATE_INVALID;
  std::unique_ptr<char[]> reason(is_->readString());
  throw ConnFailedException(reason.get());
}

}  // namespace rfb
