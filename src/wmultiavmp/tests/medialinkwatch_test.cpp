// The media link as the sessions report it: lost once at the first break,
// back only when no broken session is left and one works again.
#include "wmultiavmp/medialinkwatch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class LinkLineRecorder final : public IMediaLinkNotify {
 public:
  void OnMediaLinkLost() override { told += "L"; }
  void OnMediaLinkBack() override { told += "B"; }
  std::string told;
};

struct LinkWatchCase {
  const char* name;
  // Events, each a letter and a session number: "d1" session 1 breaks,
  // "u1" it works again, "f1" it goes away.
  std::vector<std::string> events;
  const char* told;  // L lost, B back, in order
};

TEST(MediaLinkWatch, LostAtTheFirstBreakBackWhenNoBrokenSessionIsLeft) {
  const std::vector<LinkWatchCase> cases = {
      {"nothing broke", {"u1", "u2", "u1"}, ""},
      {"one session breaks and returns", {"u1", "d1", "u1"}, "LB"},
      {"a second break while lost is not told again", {"d1", "d2", "d1", "u1"}, "L"},
      {"back only when both returned", {"d1", "d2", "u1", "u2"}, "LB"},
      {"a session that went away is not waited for", {"d1", "d2", "u1", "f2", "u3"}, "LB"},
      {"going away alone does not say back", {"d1", "f1"}, "L"},
      {"lost again after back", {"d1", "u1", "d2", "u2"}, "LBLB"},
      {"a working session's return says nothing while another is broken", {"d1", "u2", "u2"}, "L"},
  };
  for (const LinkWatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    LinkLineRecorder recorder;
    wmultiavmp::CMediaLinkWatch watch;
    watch.SetNotify(&recorder);
    int sessions[4] = {};
    for (const std::string& e : c.events) {
      const void* session = &sessions[e[1] - '0'];
      if (e[0] == 'd') watch.Down(session);
      if (e[0] == 'u') watch.Up(session);
      if (e[0] == 'f') watch.Forget(session);
    }
    EXPECT_EQ(c.told, recorder.told);
    EXPECT_EQ(!recorder.told.empty() && recorder.told.back() == 'L', watch.Lost());
  }
}

TEST(MediaLinkWatch, NoListenerIsCalledAfterItWasTakenAway) {
  LinkLineRecorder recorder;
  wmultiavmp::CMediaLinkWatch watch;
  int session = 0;
  watch.SetNotify(&recorder);
  watch.Down(&session);
  watch.SetNotify(nullptr);
  watch.Up(&session);
  EXPECT_EQ("L", recorder.told);
  EXPECT_FALSE(watch.Lost());
}

}  // namespace
