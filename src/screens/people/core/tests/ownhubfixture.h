#pragma once
// The meeting's own services without a room: the real user list over a
// room event hub of the test's own, the engine's user manager naming the
// local user, and the room's clock held by the test. TearDown drops the
// services and gives the room services back to the process's hub.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "bridge/confdatacontaineradaptor.h"
#include "bridge/meetinginsidemanager.h"
#include "bridge/usermanageradaptor.h"
#include "conference/usermanager.h"
#include "platform/mainloop.h"
#include "services/networkuse.h"
#include "services/roomservice.h"
#include "services/roomservices.h"
#include "services/usersservice.h"
#include "testing/temphome.h"

namespace people_test {

class OwnHubServicesTest : public ::testing::Test {
 protected:
  explicit OwnHubServicesTest(uint64_t localId) : localId_(localId) {}
  void SetUp() override {
    engineUsers_.SetLocalUserID(localId_);
    bridge::ConfDataContainerAdaptor::getInstance()->userMgr = std::make_shared<bridge::UserMgrAdaptor>(&engineUsers_);
    services::SetRoomTimer(std::make_shared<services::ManualRoomTimer>());
    services::InstallRoomServices(hub_);
  }
  void TearDown() override {
    services::UsersService::destroy();
    services::MeetingRoomService::destroy();
    services::NetworkUseService::shareInstance()->destroy();
    services::InstallRoomServices(bridge::MeetingInsideManager::instance());
    services::SetRoomTimer(nullptr);
    bridge::ConfDataContainerAdaptor::getInstance()->userMgr.reset();
    platform::MainLoop::Main().RunUntil([] { return platform::MainLoop::Main().Pending() == 0; }, 20000);
  }

  testing_support::TempHome home_;
  CUserManager engineUsers_;
  std::shared_ptr<bridge::MeetingInsideManager> hub_ = std::make_shared<bridge::MeetingInsideManager>();

 private:
  uint64_t localId_;
};

}  // namespace people_test
