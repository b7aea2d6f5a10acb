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
#include <map>
#include <memory>
#include <string>
#include <utility>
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

  // A typed line: true when it was a whiteboard command (and was handled).
  // "/draw X,Y X,Y ..." sends a pencil stroke through those page points to
  // the board last made active (else last opened), on its current page, as
  // the page canvas sends a finger's (type 3, width 6, black); "/erase ID"
  // removes the object of that id there, as the eraser does.
  bool Command(const std::string& line);
  // The local user's rights on the boards, as the room gives them: all of
  // them for the presenter, else the chair's (4) and the marking right's (1).
  void SetRights(bool presenter, bool chair, bool mayMark);
  // The points of a "/draw" line ("X,Y X,Y ..."); false for anything else,
  // for no point or more than kMaxDrawPoints, or a coordinate beyond
  // kMaxCoordinate either way.
  static constexpr size_t kMaxDrawPoints = 1000;
  static constexpr int32_t kMaxCoordinate = 100000;
  static bool ParsePoints(const std::string& text, std::vector<std::pair<int32_t, int32_t>>* points);


 private:
  void Subscribe();

  struct Shared {
    bool muted = false;  // main thread only
    Print out;
    Print err;
    // The board drawn on and each board's current page (main thread only).
    uint32_t board = 0;
    std::map<uint32_t, int32_t> pages;
  };

  std::shared_ptr<Shared> shared_;
  std::shared_ptr<services::DataAreaService> service_;
  std::vector<platform::reactive::Disposable> subs_;
};

}  // namespace host
