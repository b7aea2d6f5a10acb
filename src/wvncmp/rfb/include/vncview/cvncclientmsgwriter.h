#pragma once
// The viewer's client-message writer.
#include "rfb/cmsgwriter.h"

namespace vncview {

class CVNCClientMsgWriter : public rfb::CMsgWriterV3 {
 public:
  using rfb::CMsgWriterV3::CMsgWriterV3;
};

}  // namespace vncview
