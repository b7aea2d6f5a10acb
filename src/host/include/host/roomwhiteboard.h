#pragma once
// The room's shared whiteboard as the main program shows it: one line per
// event of the whiteboard ("whiteboard: ..."), printed on the main thread.
// The whiteboard reports on its own thread through the app's whiteboard
// adaptor; each report is made a line there and posted to the main loop.
// After Mute nothing more is printed (lines already posted are dropped).
// The whiteboard is stopped before the room releases it: at Mute, which
// comes before the leave, else at Stop.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace bridge {
class MultiWBOperateAdaptor;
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

  // Has the room create its whiteboard with this object as the receiver of
  // its events; false when the room has no whiteboard or it did not start.
  bool Start();
  // On the main thread, before the room is left: nothing is printed from
  // now on, and the whiteboard stops (see Stop), since leaving the room
  // releases it.
  void Mute();
  // Stops the whiteboard and detaches this object from it (no event comes
  // any more); it must run while the room still holds its whiteboard.
  void Stop();

  // The name of an object type as the lines give it ("rectangle").
  static const char* TypeName(int64_t type);

  class Events;

 private:
  struct Shared {
    bool muted = false;  // main thread only
    Print out;
    Print err;
  };

  std::shared_ptr<Shared> shared_;
  std::shared_ptr<Events> events_;
  std::unique_ptr<bridge::MultiWBOperateAdaptor> adaptor_;
};

}  // namespace host
