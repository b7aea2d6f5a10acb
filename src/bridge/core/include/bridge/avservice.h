#pragma once
// The app's audio and video service as the room event hub asks it: the
// largest video size the room may send. Set at start-up; the stand-in
// answers the sizes it was given (0 by 0 until then). Main thread only.
#include <cstdint>

namespace bridge {

class AVService {
 public:
  virtual ~AVService() = default;
  virtual uint64_t videoMaxWidth() = 0;
  virtual uint64_t videoMaxHeight() = 0;
};

class AVServiceStandIn : public AVService {
 public:
  uint64_t videoMaxWidth() override { return maxWidth; }
  uint64_t videoMaxHeight() override { return maxHeight; }

  uint64_t maxWidth = 0;
  uint64_t maxHeight = 0;
};

}  // namespace bridge
