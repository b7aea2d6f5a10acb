#pragma once
// A connection's two byte streams and its end points.
#include <string>

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace network {

class Socket {
 public:
  virtual ~Socket() = default;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  rdr::InStream& inStream() { return *instream_; }
  rdr::OutStream& outStream() { return *outstream_; }

  virtual void shutdown() = 0;
  virtual std::string getMyAddress() = 0;
  virtual int getMyPort() = 0;
  virtual std::string getMyEndpoint() = 0;
  virtual std::string getPeerAddress() = 0;
  virtual int getPeerPort() = 0;
  virtual std::string getPeerEndpoint() = 0;
  virtual bool sameMachine() = 0;

 protected:
  Socket() = default;
  // Set by the derived socket, which owns them.
  rdr::InStream* instream_ = nullptr;
  rdr::OutStream* outstream_ = nullptr;
};

}  // namespace network
