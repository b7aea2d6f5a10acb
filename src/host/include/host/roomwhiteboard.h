#pragma once
// The room's shared whiteboard as the main program shows it: one line per
// event of the whiteboard ("whiteboard: ..."), printed on the main thread.
// The whiteboard reports to the meeting's data-area service, which owns its
// adaptor and sends each report on a subject; each value is made a line and
// delivered on the main loop. After Mute nothing more is printed (lines
// already posted are dropped). The whiteboard is stopped before the room
// releases it (the data-area service ends): at Mute, which comes before
// the leave, else at Stop.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/reactive/disposable.h"

namespace services {
class DataAreaService;
}

namespace host {

class RoomWhiteboard final {
 public:
  using Print = std::function<void(const std::string&)>;

  RoomWhiteboard(Print out, Print err);
  // Stops the whiteboard when Stop was not called.
  ~RoomWhiteboard();
  RoomWhiteboard(const RoomWhiteboard&) = delete;
  RoomWhiteboard& operator=(const RoomWhiteboard&) = delete;

  // Has the room create its whiteboard through the meeting's data-area
  // service, whose events this object prints; false when the room has no
  // whiteboard or it did not start.
  bool Start();
  // On the main thread, before the room is left: nothing is printed from
  // now on, and the whiteboard stops (see Stop), since leaving the room
  // releases it.
  void Mute();
  // Stops the whiteboard and ends the data-area service (no event comes any
  // more); it must run while the room still holds its whiteboard.
  void Stop();

  // The name of an object type as the lines give it ("rectangle").
  static const char* TypeName(int64_t type);


 private:
  void Subscribe();

  struct Shared {
    bool muted = false;  // main thread only
    Print out;
    Print err;
  };

  std::shared_ptr<Shared> shared_;
  std::shared_ptr<services::DataAreaService> service_;
  std::vector<platform::reactive::Disposable> subs_;
};

}  // namespace host
