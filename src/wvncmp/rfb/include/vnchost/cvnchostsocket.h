#pragma once
// The viewer connection's socket: no network socket of its own, only the
// frame input stream and the output stream over the framing. Both ends are
// 127.0.0.1, port 0.
#include <cstddef>

#include "network/socket.h"

namespace vnchost {

class CVNCHostInStream;
class CVNCHostOutStream;
class IVncDataSink;

class CVNCHostSocket : public network::Socket {
 public:
  CVNCHostSocket(IVncDataSink* sink, size_t outBufferSize);
  ~CVNCHostSocket() override;

  CVNCHostInStream& hostInStream() { return *in_; }
  CVNCHostOutStream& hostOutStream() { return *out_; }

  void shutdown() override {}
  std::string getMyAddress() override;
  int getMyPort() override { return 0; }
  std::string getMyEndpoint() override;
  std::string getPeerAddress() override;
  int getPeerPort() override { return 0; }
  std::string getPeerEndpoint() override;
  bool sameMachine() override;

 private:
  CVNCHostInStream* in_;
  CVNCHostOutStream* out_;
};

}  // namespace vnchost
