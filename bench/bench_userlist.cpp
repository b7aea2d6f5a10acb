// 1,000 user events (a user's record refreshed, as the room hub does for
// each state change) on the users service in rooms of 100 and 10,000 users:
// once with the participant list sorting after every event (the events
// 500 ms apart on a manual clock) and once throttled (1 ms apart: at most
// one sort at once and one 0.3 s later). Beside them, the reference: the
// same records put in role order by std::stable_partition after every
// event.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "bridge/confdatacontaineradaptor.h"
#include "bridge/roomobjects.h"
#include "bridge/usermanageradaptor.h"
#include "conference/usermanager.h"
#include "services/usersservice.h"

namespace {

constexpr int kEvents = 1000;
constexpr uint64_t kLocalId = 1;

bridge::RoomUserInfoObj BenchUser(uint64_t id) {
  bridge::RoomUserInfoObj user;
  user.dwUserID = id;
  // Mostly attenders and listeners, some chairs and telephone users.
  user.bUserRight = static_cast<uint8_t>(id % 7 == 0 ? 3 : (id % 3 == 0 ? 1 : 2));
  user.TerminalType = id % 11 == 0 ? 4 : 1;
  return user;
}

struct BenchRoom {
  explicit BenchRoom(int64_t size) {
    engineUsers.SetLocalUserID(kLocalId);
    bridge::ConfDataContainerAdaptor::getInstance()->userMgr = std::make_shared<bridge::UserMgrAdaptor>(&engineUsers);
    services::SetRoomTimer(timer);
    for (int64_t i = 0; i < size; ++i) {
      bridge::RoomUserInfoObj user = BenchUser(static_cast<uint64_t>(size - i));
      users->addUser(&user);
    }
    users->setNeedSort(true);
    timer->Advance(1000);
  }
  ~BenchRoom() {
    users.reset();
    services::SetRoomTimer(nullptr);
    bridge::ConfDataContainerAdaptor::getInstance()->userMgr.reset();
  }
  CUserManager engineUsers;
  std::shared_ptr<services::ManualRoomTimer> timer = std::make_shared<services::ManualRoomTimer>();
  std::shared_ptr<services::UsersService> users = std::make_shared<services::UsersService>();
};

void RunEvents(benchmark::State& state, double gapMs) {
  const int64_t size = state.range(0);
  BenchRoom room(size);
  // The refreshed records, made before the clock runs.
  std::vector<bridge::RoomUserInfoObj> events;
  for (int i = 0; i < kEvents; ++i) {
    bridge::RoomUserInfoObj user = BenchUser(static_cast<uint64_t>(i % size) + 1);
    user.bDataState = static_cast<uint8_t>(i % 2);
    events.push_back(user);
  }
  for (auto _ : state) {
    for (const bridge::RoomUserInfoObj& event : events) {
      room.users->updateByUserInfo(&event);
      room.timer->Advance(gapMs);
    }
    room.timer->Advance(1000);
    benchmark::DoNotOptimize(room.users->usersList().data());
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
}

void BM_UserEventsSortedEach(benchmark::State& state) { RunEvents(state, 500); }
void BM_UserEventsThrottled(benchmark::State& state) { RunEvents(state, 1); }

// The reference: the same refresh (a new record in place) and a stable
// partition of the records by role after each event.
void BM_StablePartitionByRole(benchmark::State& state) {
  const int64_t size = state.range(0);
  std::vector<std::shared_ptr<services::BaseUser>> list;
  for (int64_t i = 0; i < size; ++i) list.push_back(services::BaseUser::baseUserWithUserInfo(BenchUser(static_cast<uint64_t>(size - i))));
  std::vector<bridge::RoomUserInfoObj> events;
  for (int i = 0; i < kEvents; ++i) {
    bridge::RoomUserInfoObj user = BenchUser(static_cast<uint64_t>(i % size) + 1);
    user.bDataState = static_cast<uint8_t>(i % 2);
    events.push_back(user);
  }
  for (auto _ : state) {
    for (const bridge::RoomUserInfoObj& event : events) {
      for (auto it = list.rbegin(); it != list.rend(); ++it)
        if ((*it)->userInfo.dwUserID == event.dwUserID) {
          *it = services::BaseUser::baseUserWithUserInfo(event);
          break;
        }
      auto next = std::stable_partition(list.begin(), list.end(),
                                        [](const auto& u) { return u->userInfo.dwUserID == kLocalId; });
      next = std::stable_partition(next, list.end(), [](const auto& u) { return u->isMainSpeaker(); });
      next = std::stable_partition(next, list.end(), [](const auto& u) { return u->isChair(); });
      next = std::stable_partition(next, list.end(),
                                   [](const auto& u) { return u->isAttender() && !u->isTelephoneUser(); });
      next = std::stable_partition(next, list.end(), [](const auto& u) { return u->isListener(); });
      std::stable_partition(next, list.end(), [](const auto& u) { return u->isTelephoneUser(); });
    }
    benchmark::DoNotOptimize(list.data());
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
}

BENCHMARK(BM_UserEventsSortedEach)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UserEventsThrottled)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StablePartitionByRole)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
