// Entering a room of 5,000 users: the engine's user list filled and the
// whole list handed to the room's callback object, which converts each user
// and sends it to the room event hub, which lists it in the user list
// service and publishes it to a subscriber; beside the engine's user
// manager alone taking the same users (the floor the app's road stands on).
//
// Counters: items_per_second, users entered per second; allocs/user, heap
// allocations per user on the hub's road.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bridge/meetinginsidemanager.h"
#include "bridge/meetingroomnotify.h"
#include "bridge/usersservice.h"
#include "conference/roomuserinfo.h"
#include "conference/usermanager.h"
#include "testing/allocationcounter.h"

namespace {

constexpr int kRoomUsers = 5000;

std::vector<RoomUserInfo> RoomUsers() {
  std::vector<RoomUserInfo> users(kRoomUsers);
  for (int i = 0; i < kRoomUsers; ++i) {
    RoomUserInfo& user = users[i];
    user.dwUserID = 10000 + i;
    user.strUserName = "user" + std::to_string(i);
    user.strNickName = (i % 2 ? "\xe5\xbc\xa0\xe4\xb8\x89 " : "Zhang San ") + std::to_string(i);
    user.bUserRight = i == 0 ? 3 : 2;
    user.bUserState = 1;
    // One user in ten shares video, so the entry's follow-up messages run too.
    if (i % 10 == 0) user.bVideoShareID = 1;
  }
  return users;
}

void BM_UserManagerAlone(benchmark::State& state) {
  const std::vector<RoomUserInfo> users = RoomUsers();
  for (auto _ : state) {
    CUserManager manager;
    for (const RoomUserInfo& user : users) manager.AddUser(user);
    benchmark::DoNotOptimize(manager.GetUserCount());
  }
  state.SetItemsProcessed(state.iterations() * kRoomUsers);
}
BENCHMARK(BM_UserManagerAlone)->Unit(benchmark::kMillisecond);

void BM_ThroughCallbackAndHub(benchmark::State& state) {
  const std::vector<RoomUserInfo> users = RoomUsers();
  auto hub = std::make_shared<bridge::MeetingInsideManager>();
  size_t published = 0;
  auto entered = hub->signalUserEnter.Subscribe([&](const bridge::RoomUserInfoObj&) { ++published; });
  long allocations = 0;
  for (auto _ : state) {
    CUserManager manager;
    auto listed = std::make_shared<bridge::UsersServiceStandIn>();
    hub->setUsersService(listed);
    bridge::CMeetingRoomNotify notify;
    notify.SetReceiver(hub);
    const long before = testing_support::HeapAllocations();
    for (const RoomUserInfo& user : users) manager.AddUser(user);
    notify.OnUserListEnter(users);
    allocations += testing_support::HeapAllocations() - before;
    if (listed->users().size() != users.size()) state.SkipWithError("a user was not listed");
  }
  state.SetItemsProcessed(state.iterations() * kRoomUsers);
  state.counters["allocs/user"] =
      benchmark::Counter(static_cast<double>(allocations) / (static_cast<double>(state.iterations()) * kRoomUsers));
  benchmark::DoNotOptimize(published);
}
BENCHMARK(BM_ThroughCallbackAndHub)->Unit(benchmark::kMillisecond);

}  // namespace
