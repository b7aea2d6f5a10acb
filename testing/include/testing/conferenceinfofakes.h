#pragma once
// The meeting information's web requests, recorded: the test answers a
// request (reply) or times it out (timedOut).
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "screens/room/conferenceinfo.h"

namespace testing_support {

class RecordingInfoWeb : public room::ConferenceInfoWeb {
 public:
  struct Request {
    int32_t roomId = 0;
    Reply reply;
    std::function<void()> timedOut;
  };
  void queryMeetingRoomInfo(int32_t roomId, Reply reply, std::function<void()> timedOut) override {
    requests.push_back({roomId, std::move(reply), std::move(timedOut)});
  }
  std::vector<Request> requests;
};

}  // namespace testing_support
