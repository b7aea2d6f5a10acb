// The participant list screen under a burst of user events in a room of
// 5,000 users: 1,000 events 1 ms apart, each replacing one user's record
// as the users service does, each asking the screen to reload through its
// throttle (one reload at once, one 0.3 s later), a reload building the
// mode's list and filtering it by the search text. Beside it, the plain
// model reset: the same list built and filtered after every event.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "screens/people/participantscreen.h"
#include "services/usersservice.h"

namespace {

constexpr int kPlEvents = 1000;
constexpr uint64_t kPlLocalId = 1;

std::shared_ptr<services::BaseUser> PlUser(uint64_t id) {
  bridge::RoomUserInfoObj user;
  user.dwUserID = id;
  user.bUserRight = static_cast<uint8_t>(id % 7 == 0 ? 3 : (id % 3 == 0 ? 1 : 2));
  user.TerminalType = id % 11 == 0 ? 4 : 1;
  user.strNickName = "Participant " + std::to_string(id);
  return services::BaseUser::baseUserWithUserInfo(user);
}

struct PlRoom {
  explicit PlRoom(int64_t size) {
    for (int64_t i = 1; i <= size; ++i) users.push_back(PlUser(static_cast<uint64_t>(i)));
    for (int i = 0; i < kPlEvents; ++i) refreshed.push_back(PlUser(static_cast<uint64_t>(2 + (i * 37) % (size - 1))));
  }
  // The screen's reload: the mode's list, then the search.
  size_t Reload(int64_t entrance, const std::string& search) {
    shown = people::ParticipantScreenList(users, entrance, kPlLocalId, users.front().get(), true);
    if (!search.empty()) shown = people::FilterByNickName(shown, search);
    return shown.size();
  }
  void Replace(int i) {
    const auto& fresh = refreshed[size_t(i)];
    users[size_t(fresh->userInfo.dwUserID - 1)] = fresh;
  }
  services::UserList users;
  services::UserList refreshed;
  services::UserList shown;
};

void BM_ThrottledReloads(benchmark::State& state) {
  const int64_t entrance = state.range(1);
  PlRoom room(state.range(0));
  size_t reloads = 0;
  for (auto _ : state) {
    auto clock = std::make_shared<services::ManualRoomTimer>();
    people::ReloadThrottle throttle(clock, [&] {
      ++reloads;
      benchmark::DoNotOptimize(room.Reload(entrance, "7"));
    });
    for (int i = 0; i < kPlEvents; ++i) {
      room.Replace(i);
      throttle.Request();
      clock->Advance(1);
    }
    clock->Advance(1000);
  }
  state.counters["reloads/burst"] = benchmark::Counter(static_cast<double>(reloads) / state.iterations());
  state.SetItemsProcessed(state.iterations() * kPlEvents);
}

void BM_PlainModelReset(benchmark::State& state) {
  const int64_t entrance = state.range(1);
  PlRoom room(state.range(0));
  for (auto _ : state) {
    for (int i = 0; i < kPlEvents; ++i) {
      room.Replace(i);
      benchmark::DoNotOptimize(room.Reload(entrance, "7"));
    }
  }
  state.SetItemsProcessed(state.iterations() * kPlEvents);
}

// Room size, mode (0 management, 1 chat target).
BENCHMARK(BM_ThrottledReloads)->Args({5000, 0})->Args({5000, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainModelReset)->Args({5000, 0})->Args({5000, 1})->Unit(benchmark::kMillisecond);

}  // namespace
