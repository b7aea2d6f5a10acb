// The lines told of the local microphone, camera and the room's sound, from
// the room's record of the local user.
#include "screens/room/localmedialines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/reactive/behaviorsubject.h"

namespace {

using platform::reactive::BehaviorSubject;

// Every case builds its own subjects and its own LocalMediaLines, so what one step leaves behind
// carries over to the next step but not to the next case.
TEST(RoomLocalMediaLines, EachChangeOfTheRecordIsOneLine) {
  struct Step {
    char what;  // 'a' audio state, 'c' camera, 's' silence
    // Passed on as it is for 'a'; for 'c' and 's' a value other than 0 becomes true.
    int64_t value;
    const char* line;  // nullptr: none
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"the room's start: closed and aloud say nothing", {{'a', 0, nullptr}, {'c', 0, nullptr}, {'s', 0, nullptr}}},
      {"the microphone opens and closes",
       {{'a', 2, "your microphone is on"}, {'a', 2, nullptr}, {'a', 0, "your microphone is off"}}},
      {"asking to speak, then allowed",
       {{'a', 1, "you asked to speak"}, {'a', 2, "your microphone is on"}, {'a', 0, "your microphone is off"}}},
      {"asking to speak, then withdrawn", {{'a', 1, "you asked to speak"}, {'a', 0, "your request to speak ended"}}},
      // A state the room does not define is off for the user.
      {"an unknown state is off", {{'a', 2, "your microphone is on"}, {'a', 7, "your microphone is off"}, {'a', 0, nullptr}}},
      {"the camera closes and opens",
       {{'c', 1, "your camera is on"}, {'c', 1, nullptr}, {'c', 0, "your camera is off"}, {'c', 1, "your camera is on"}}},
      {"the room silenced and back",
       {{'s', 1, "the room's sound is off (silenced)"}, {'s', 1, nullptr}, {'s', 0, "the room's sound is on"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BehaviorSubject<int64_t> audio{0};
    BehaviorSubject<bool> camera{false};
    BehaviorSubject<bool> silence{false};
    std::vector<std::string> lines;
    // Subscribing to a BehaviorSubject delivers its current value at once, so the callback can run
    // inside this constructor. The vector it fills must therefore exist before it, and being
    // declared last, the object also goes first.
    room::LocalMediaLines told(audio.Signal(), camera.Signal(), silence.Signal(),
                               [&](const std::string& line) { lines.push_back(line); });
    EXPECT_TRUE(lines.empty()) << "the first values are the room's start";
    for (const Step& s : c.steps) {
      // Emptied before the step, so what is compared below was told by this step alone.
      lines.clear();
      if (s.what == 'a') audio.OnNext(s.value);
      if (s.what == 'c') camera.OnNext(s.value != 0);
      if (s.what == 's') silence.OnNext(s.value != 0);
      // Comparing the whole vector also catches a line told twice, which a search for the text
      // would miss.
      if (s.line) EXPECT_EQ(lines, std::vector<std::string>{s.line}) << s.what << " " << s.value;
      else EXPECT_TRUE(lines.empty()) << s.what << " " << s.value << ": " << (lines.empty() ? "" : lines[0]);
    }
  }
}

TEST(RoomLocalMediaLines, AFirstValueThatIsOpenIsTold) {
  // Entering a room that has the microphone and camera open already.
  BehaviorSubject<int64_t> audio{2};
  BehaviorSubject<bool> camera{true};
  BehaviorSubject<bool> silence{true};
  std::vector<std::string> lines;
  {
    // With 2, true and true held by the subjects, all three lines come out during construction, in
    // the order microphone, camera, sound.
    room::LocalMediaLines told(audio.Signal(), camera.Signal(), silence.Signal(),
                               [&](const std::string& line) { lines.push_back(line); });
    EXPECT_EQ(lines, (std::vector<std::string>{"your microphone is on", "your camera is on",
                                               "the room's sound is off (silenced)"}));
  }
  // Gone, it tells nothing more.
  lines.clear();
  // The subjects outlive the object, so a subscription left behind would still push a line here.
  audio.OnNext(0);
  camera.OnNext(false);
  EXPECT_TRUE(lines.empty());
}

}  // namespace
