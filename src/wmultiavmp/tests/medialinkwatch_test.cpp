// The media link as the sessions report it: lost once at the first break,
// back only when no broken session is left and one works again (and, with a
// settle time, none broke for that long).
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

// With a settle time the watch tells back only from its tick, once no
// session has broken for that long: a session that notices the outage after
// the others are whole again belongs to the same outage.
TEST(MediaLinkWatch, BackWaitsOutTheSettleTimeAndALateBreakIsTheSameOutage) {
  struct SettleCase {
    const char* name;
    // As above, and "k" ticks, "w300" lets 300 ms pass.
    std::vector<std::string> events;
    const char* told;
  };
  const std::vector<SettleCase> cases = {
      {"back only on a tick after the settle time", {"d1", "u1", "k", "w999", "k", "w1", "k", "k"}, "LB"},
      {"a session noticing the outage late",
       {"d1", "d2", "u1", "u2", "w60", "d3", "k", "w1000", "k", "u3", "w1000", "k"},
       "LB"},
      {"a break after back is a new outage", {"d1", "u1", "w1000", "k", "d2", "u2", "w1000", "k"}, "LBLB"},
      {"no tick, no back", {"d1", "u1", "w5000"}, "L"},
      {"a tick with a session still broken", {"d1", "d2", "u1", "w5000", "k"}, "L"},
      {"ticks without an outage", {"u1", "k", "w2000", "k"}, ""},
  };
  for (const SettleCase& c : cases) {
    SCOPED_TRACE(c.name);
    LinkLineRecorder recorder;
    wmultiavmp::CMediaLinkWatch watch;
    uint32_t now = 0xFFFFFF00u;  // the clock wraps during the case
    watch.SetSettle(1000, [&now] { return now; });
    watch.SetNotify(&recorder);
    int sessions[4] = {};
    for (const std::string& e : c.events) {
      if (e[0] == 'k') {
        watch.Tick();
        continue;
      }
      if (e[0] == 'w') {
        now += static_cast<uint32_t>(std::stoul(e.substr(1)));
        continue;
      }
      const void* session = &sessions[e[1] - '0'];
      if (e[0] == 'd') watch.Down(session);
      if (e[0] == 'u') watch.Up(session);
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
