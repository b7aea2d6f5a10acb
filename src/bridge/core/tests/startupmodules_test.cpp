// What a client without the app's screens needs beyond the adaptors: a
// failed room module's login reaches a start-up receiver that asks for
// module results, through each of the three start-up callback objects (a
// receiver that does not ask gets nothing); a feature switch given as text
// is kept as that text among the configuration service's values.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bridge/clientsupport.h"
#include "bridge/roomstateadaptors.h"
#include "conference/configchannel.h"
#include "stateadaptorfixture.h"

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

class ClientSupportFeatures : public bridge_states_test::StateAdaptorFixture {};

TEST_F(ClientSupportFeatures, ServiceValuesKeepTheirText) {
  ConfigChannel* channel = Box()->GetConfigChannel();
  ASSERT_NE(nullptr, channel);
  if (!channel->IsBound()) channel->Init(&factory_);
  const std::pair<const char*, const char*> cases[] = {
      {"korvana.test.number", "200"}, {"korvana.test.word", "fast"}, {"korvana.test.one", "1"}};
  for (const auto& [key, value] : cases) {
    ASSERT_TRUE(bridge::SetServiceFeatureText(key, value)) << key;
    char text[64] = {};
    uint32_t length = sizeof(text);
    ASSERT_NE(0, channel->Get(key, text, &length)) << key;
    EXPECT_EQ(std::string(value), text) << key;
  }
}

}  // namespace
