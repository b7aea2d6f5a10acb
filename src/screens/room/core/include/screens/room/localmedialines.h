#pragma once
// What the local user's microphone, camera and loudspeaker do in the room,
// told as lines for those who watch the program and for the app log: the
// microphone opening, closing or asking to speak, the camera opening and
// closing, the room's sound silenced and back. A
// line is told when the room's record of the local user changes, whoever
// changed it (the user's buttons, a chair, the room's start), and not for a
// repeat; the room starts with both closed, so a first value that is
// closed says nothing. Main thread only.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/reactive/disposable.h"
#include "platform/reactive/observable.h"

namespace room {

// The line of a change of the local audio state (0 off, 1 applying to
// speak, 2 speaking); none when nothing changed for the user.
std::optional<std::string> MicrophoneLine(int64_t before, int64_t now);
// The line of the local camera opening or closing; none for no change.
std::optional<std::string> CameraLine(bool before, bool now);
// The line of the received sound silenced or back; none for no change.
std::optional<std::string> SpeakerLine(bool silencedBefore, bool silencedNow);

class LocalMediaLines {
 public:
  using Line = std::function<void(const std::string&)>;
  // Watches the values (each may send its current value first) until
  // destroyed; the room starts speaking aloud, with microphone and camera
  // closed.
  LocalMediaLines(platform::reactive::Observable<int64_t> audioState, platform::reactive::Observable<bool> cameraOpen,
                  platform::reactive::Observable<bool> silenced, Line line);
  ~LocalMediaLines();
  LocalMediaLines(const LocalMediaLines&) = delete;
  LocalMediaLines& operator=(const LocalMediaLines&) = delete;

 private:
  Line line_;
  int64_t audio_ = 0;
  bool camera_ = false;
  bool silenced_ = false;
  platform::reactive::CompositeDisposable watching_;
};

}  // namespace room
