/*
 * Turns three streams of local media state into short status lines. Each subscription compares the
 * new value with the last one kept in the object, stores it and passes a line on if there is
 * something to say.
 */
#include "screens/room/localmedialines.h"

#include <utility>

namespace room {

namespace {

// What the user hears of an audio state: speaking, asking, or neither.
int AudioKind(int64_t state) { return state == 2 ? 2 : state == 1 ? 1 : 0; }

}  // namespace

// States are compared by kind, so 0 to 3 gives no line. From kind 0, the line for "off" can come
// only after 2: 1 to 0 ends a request, 2 to 0 turns the microphone off.
std::optional<std::string> MicrophoneLine(int64_t before, int64_t now) {
  const int was = AudioKind(before), is = AudioKind(now);
  if (was == is) return std::nullopt;
  if (is == 2) return "your microphone is on";
  if (is == 1) return "you asked to speak";
  if (was == 1) return "your request to speak ended";
  return "your microphone is off";
}

std::optional<std::string> CameraLine(bool before, bool now) {
  if (before == now) return std::nullopt;
  return now ? "your camera is on" : "your camera is off";
}

std::optional<std::string> SpeakerLine(bool silencedBefore, bool silencedNow) {
  if (silencedBefore == silencedNow) return std::nullopt;
  return silencedNow ? "the room's sound is off (silenced)" : "the room's sound is on";
}

LocalMediaLines::LocalMediaLines(platform::reactive::Observable<int64_t> audioState,
                                 platform::reactive::Observable<bool> cameraOpen,
                                 platform::reactive::Observable<bool> silenced, Line line)
    : line_(std::move(line)) {
  // The new state is stored before the line goes out, so a callback that causes another change is
  // compared with the right one.
  watching_ += audioState.Subscribe([this](const int64_t& state) {
    const std::optional<std::string> text = MicrophoneLine(audio_, state);
    audio_ = state;
    if (text && line_) line_(*text);
  });
  watching_ += cameraOpen.Subscribe([this](const bool& open) {
    const std::optional<std::string> text = CameraLine(camera_, open);
    camera_ = open;
    if (text && line_) line_(*text);
  });
  watching_ += silenced.Subscribe([this](const bool& silent) {
    const std::optional<std::string> text = SpeakerLine(silenced_, silent);
    silenced_ = silent;
    if (text && line_) line_(*text);
  });
}

// The subscriptions capture this and must end before the members go.
LocalMediaLines::~LocalMediaLines() { watching_.Dispose(); }

}  // namespace room
