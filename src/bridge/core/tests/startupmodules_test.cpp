// A failed room module's login reaches a start-up receiver that asks for
// module results, through each of the three start-up callback objects; a
// receiver that does not ask gets nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bridge/clientsupport.h"
#include "bridge/roomstateadaptors.h"

namespace {

class ModuleRecording : public bridge::StartupRoomStateDelegate, public bridge::StartupModuleReceiver {
 public:
  void OnModuleLoginResult(int32_t module, int32_t result) override { modules.emplace_back(module, result); }
  void OnActionResult(int32_t result) override { results.push_back(result); }
  std::vector<std::pair<int32_t, int32_t>> modules;
  std::vector<int32_t> results;
};

template <class Notify>
void ExpectModulesPassedOn() {
  Notify notify;
  auto receiver = std::make_shared<ModuleRecording>();
  notify.SetReceiver(receiver);
  notify.OnModuleLoginResult(bridge::kStartupModuleMediaProcessor, -1);
  notify.OnModuleLoginResult(bridge::kStartupModuleFileServer, 7);
  notify.OnActionResult(bridge::kStartupResultModuleFailed);
  const std::vector<std::pair<int32_t, int32_t>> expected = {{1, -1}, {2, 7}};
  EXPECT_EQ(expected, receiver->modules);
  EXPECT_EQ(std::vector<int32_t>{4098}, receiver->results);
  // A receiver that has gone gets nothing, and nothing breaks.
  receiver.reset();
  notify.OnModuleLoginResult(bridge::kStartupModuleMeetingJoin, -1);
}

TEST(StartupModuleResults, ReachAReceiverThatAsksForThemThroughEachStartupCallback) {
  ExpectModulesPassedOn<bridge::CStartupRoomNotify>();
  ExpectModulesPassedOn<bridge::SwitchGroupRoomNotify>();
  ExpectModulesPassedOn<bridge::SwitchMainRoomNotify>();
}

}  // namespace
