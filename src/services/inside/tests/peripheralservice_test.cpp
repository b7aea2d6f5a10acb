#include "services/peripheralservice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge/meetinginsidemanager.h"
#include "platform/mainloop.h"
#include "platform/pen/simulatedpenkit.h"
#include "services/usersservice.h"

namespace {

using platform::pen::PenScript;
using platform::pen::SimulatedPen;
using platform::pen::SimulatedPenKit;
using services::PenConnectChange;

TEST(PeripheralServiceTest, StandInHasNoPenAndPassesOnlyWritingStates) {
  services::PeripheralServiceStandIn pen;
  EXPECT_EQ(pen.connectIndex(), -1);
  std::vector<services::PenPoint> got;
  auto sub = pen.markSignal.Subscribe([&](const services::PenPoint& p) { got.push_back(p); });
  // The kit's states: 0 and 4 are not writing and never reach the page.
  const struct {
    int32_t state;
    bool sent;
  } cases[] = {{0, false}, {1, true}, {2, true}, {3, true}, {4, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(pen.reportPenPoint({1.5f, 2.25f, c.state}), c.sent) << c.state;
  }
  // Three of the five rows may pass, so got[0] is the point with state 1 and got[2] the one with
  // state 3. The coordinates 1.5 and 2.25 are exact in a float, which makes the plain equality
  // sound.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], (services::PenPoint{1.5f, 2.25f, 1}));
  EXPECT_EQ(got[2].state, 3);
}

TEST(PeripheralServiceTest, WritingAreaKeepsTheSizeSet) {
  services::PeripheralServiceStandIn pen;
  EXPECT_EQ(pen.areaSize(), (services::PenAreaSize{0, 0}));
  pen.setAreaSize({750, 1000});
  EXPECT_EQ(pen.areaSize(), (services::PenAreaSize{750, 1000}));
}

// The service over a simulated kit on a loop of the test's own and a clock
// the test moves. Public: the table of link states drives it from its rows.
class PenServiceTest : public ::testing::Test {
 public:
  void SetUp() override { Make(ThreePens()); }

  // The script holds four pens: A and B connect, S never answers and F answers with a failure.
  // Their order in the scan gives them the list indexes 0 to 3, which the tests use as bare
  // numbers, so reordering them would change what connectDevice(2) means.
  static PenScript ThreePens(bool on = true) {
    PenScript s;
    s.poweredOn = on;
    s.pens = {{"A", "AA:01", "PenA", 5, SimulatedPen::Answer::kConnects},
              {"B", "BB:02", "PenB", 6, SimulatedPen::Answer::kConnects},
              {"S", "SS:03", "Silent", 3, SimulatedPen::Answer::kSilent},
              {"F", "FF:04", "Failing", 3, SimulatedPen::Answer::kFails}};
    s.scans = {{"A", "B", "S", "F"}};
    return s;
  }

  // Starts over with another script, as often as a test likes. The subscriptions go before the
  // service they watch, so nothing sent at its end lands in the vectors. The loop and the timer
  // are kept, so the clock runs on from where the last case left it.
  void Make(PenScript script) {
    subs.clear();
    service.reset();
    changes.clear();
    errors.clear();
    refreshed.clear();
    events.clear();
    kit = std::make_shared<SimulatedPenKit>(std::move(script), &loop);
    service = std::make_unique<services::PeripheralService>(kit, timer);
    service->setPostEvent([this](const std::string& e) { events.push_back(e); });
    subs.push_back(service->connectDeviceSignal.Subscribe([this](const PenConnectChange& c) { changes.push_back(c); }));
    subs.push_back(service->errorSignal.Subscribe([this](const std::string& e) { errors.push_back(e); }));
    subs.push_back(service->updateDeviceInfoSignal.Subscribe([this](const std::string& id) { refreshed.push_back(id); }));
    Drain();
  }
  // Goes on until a pass runs nothing, so tasks queued by other tasks are run as well. Delays on
  // the manual timer are not touched. Where a test needs to stop between two reports it calls
  // RunOnce itself.
  void Drain() {
    while (loop.RunOnce() > 0) {
    }
  }
  // Searches and lets the kit report every pen of the first scan.
  void SearchAll() {
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(service->searchDevice());
    Drain();
    ASSERT_EQ(service->devices().size(), 4u);
  }
  void ConnectA() {
    SearchAll();
    service->connectDevice(0);
    Drain();
    ASSERT_EQ(service->state(), services::kPenConnected);
    // Forgets the changes of A's own connection, so a test sees just what follows. The events and
    // errors are kept.
    changes.clear();
  }

  // Members are destroyed from the last to the first: the subscriptions go before the vectors they
  // write to, and the loop goes after the kit, which holds a plain pointer to it.
  platform::MainLoop loop;
  std::shared_ptr<services::ManualRoomTimer> timer = std::make_shared<services::ManualRoomTimer>();
  std::shared_ptr<SimulatedPenKit> kit;
  std::unique_ptr<services::PeripheralService> service;
  std::vector<PenConnectChange> changes;
  std::vector<std::string> errors;
  std::vector<std::string> refreshed;
  std::vector<std::string> events;
  std::vector<platform::reactive::Disposable> subs;
};

TEST_F(PenServiceTest, PowerReportsGiveTheBluetoothState) {
  // Bluetooth that was off from the start is expected to stay unknown; switched off needs an on
  // before it. Row four goes off, on, off and ends switched off, while row two never sees an on.
  struct Case {
    bool startOn;
    std::vector<bool> switches;
    int64_t state;
  };
  const Case cases[] = {
      {true, {}, services::kBluetoothOn},
      {false, {}, services::kBluetoothUnknown},
      {true, {false}, services::kBluetoothSwitchedOff},
      {false, {true, false}, services::kBluetoothSwitchedOff},
      {true, {false, true}, services::kBluetoothOn},
  };
  for (const auto& c : cases) {
    Make(ThreePens(c.startOn));
    for (bool on : c.switches) {
      kit->setPower(on);
      Drain();
    }
    EXPECT_EQ(service->bluetoothState.Get(), c.state) << c.startOn << " " << c.switches.size();
  }
  EXPECT_FALSE(kit->autoConnect()) << "the service connects no remembered pen";
}

TEST_F(PenServiceTest, SearchEndsAtTheFirstPenWhileTheKitKeepsScanning) {
  std::vector<bool> busy;
  // Subscribing delivers the present value at once, which is the leading false in the list
  // compared below; true comes with the search and the last false with the first pen found.
  auto sub = service->searching.Signal().Subscribe([&](bool b) { busy.push_back(b); });
  ASSERT_TRUE(service->searchDevice());
  EXPECT_FALSE(service->searchDevice()) << "refused while a search runs";
  EXPECT_EQ(kit->scansStarted(), 1);
  Drain();
  EXPECT_EQ(busy, (std::vector<bool>{false, true, false}));
  EXPECT_TRUE(kit->scanning());
  ASSERT_EQ(service->devices().size(), 4u);
  // Found again: same place, the newer record; a new pen goes last.
  auto before = service->devices()[1];
  // The list holds indexes 0 to 3, so the new pen must land at 4. B and F are found again on
  // either side of it to show that neither one moves.
  kit->addPen({"N", "NN:05", "New", 4});
  ASSERT_TRUE(kit->findPen("B"));
  ASSERT_TRUE(kit->findPen("N"));
  ASSERT_TRUE(kit->findPen("F"));
  EXPECT_EQ(service->devices()[1]->identifier, "B");
  // The entries are pointers, so this tells that B's record was replaced by another object and not
  // updated in place. A pointer kept from devices() may therefore be out of date after a scan
  // report.
  EXPECT_NE(service->devices()[1], before);
  EXPECT_EQ(service->devices()[3]->identifier, "F");
  EXPECT_EQ(service->devices()[4]->identifier, "N");
  EXPECT_EQ(service->findDevice("N"), 4);
  EXPECT_EQ(service->findDevice("nobody"), -1);
  // The check 10 s later finds pens: the scan goes on.
  timer->Advance(10000);
  EXPECT_TRUE(kit->scanning());
  // A new search empties the list first.
  ASSERT_TRUE(service->searchDevice());
  // No Drain has run since the call, so the list is emptied by the search itself and not by the
  // kit's first report.
  EXPECT_TRUE(service->devices().empty());
}

TEST_F(PenServiceTest, ASearchWithoutPensStopsTheScanAfterTenSeconds) {
  PenScript none = ThreePens();
  // Both scans are empty, so no first pen can end the search and only the time limit is left to do
  // it.
  none.scans = {{}, {}};
  Make(none);
  ASSERT_TRUE(service->searchDevice());
  Drain();
  timer->Advance(9999);
  EXPECT_TRUE(service->searching.Get());
  EXPECT_TRUE(kit->scanning());
  timer->Advance(1);
  EXPECT_FALSE(service->searching.Get());
  EXPECT_FALSE(kit->scanning());
  EXPECT_TRUE(service->devices().empty());
  // A stop request ends a search at once; the old check does not end the
  // search started after it.
  ASSERT_TRUE(service->searchDevice());
  service->stopSearchSignal.OnNext({});
  EXPECT_FALSE(service->searching.Get());
  EXPECT_TRUE(kit->scanning()) << "the stop request leaves the scan";
  timer->Advance(5000);
  ASSERT_TRUE(service->searchDevice());
  // Counted from the start of the stopped search: the next one begins at 5000 ms, the old check
  // falls due at 10000 and must leave it alone, and the new search's own check comes at 15000.
  timer->Advance(5000);
  EXPECT_TRUE(service->searching.Get()) << "the older search's check";
  EXPECT_TRUE(kit->scanning());
  timer->Advance(5000);
  EXPECT_FALSE(service->searching.Get());
  service->stopScanDevice();
  EXPECT_FALSE(kit->scanning());
}

TEST_F(PenServiceTest, ConnectingAPenMovesItsEntryThroughTheStates) {
  // Set before connecting, because the width is expected to reach the kit as its scene width once
  // the link is up.
  service->setAreaSize({750, 1000});
  SearchAll();
  service->connectDevice(1);
  EXPECT_EQ(events, std::vector<std::string>{"end_setting_bluetooth"});
  EXPECT_EQ(service->state(), services::kPenConnecting);
  // A change pairs the list index with the state of that entry: 1 while connecting, 2 when
  // connected, 0 when free. This one is sent within the call, before the kit has answered.
  EXPECT_EQ(changes, (std::vector<PenConnectChange>{{1, 1}}));
  EXPECT_EQ(kit->connectingIdentifier(), "B");
  Drain();
  EXPECT_EQ(service->state(), services::kPenConnected);
  EXPECT_EQ(service->connectIndex(), 1);
  EXPECT_EQ(changes.back(), (PenConnectChange{1, 2}));
  EXPECT_TRUE(kit->optimisedOutput());
  EXPECT_FLOAT_EQ(kit->sceneWidth(), 750);
  EXPECT_FLOAT_EQ(kit->strokeWidth(), 3.0f);
  // The entry takes the pen's name and address half a second later.
  kit->rename("Renamed_B");
  // The pen was renamed after the link came up, so finding the new name in the entry shows that it
  // is read when the 500 ms are over and not at the moment of connecting.
  timer->Advance(499);
  EXPECT_TRUE(refreshed.empty());
  timer->Advance(1);
  EXPECT_EQ(refreshed, std::vector<std::string>{"B"});
  EXPECT_EQ(service->devices()[1]->peripheralName, "Renamed_B");
  // No time-out once connected.
  timer->Advance(20000);
  EXPECT_EQ(service->state(), services::kPenConnected);
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(service->connectDeviceInfo()->identifier, "B");
}

TEST_F(PenServiceTest, ASilentOrFailingPenEndsIdleWithTheTimeOutHint) {
  struct Case {
    int64_t index;
    double waitMs;
  };
  for (const Case& c : {Case{2, 10000}, Case{3, 0}}) {
    Make(ThreePens());
    SearchAll();
    service->connectDevice(c.index);
    Drain();
    // For S this moves 9999 ms, one short of the limit, and the step below adds the last one. For
    // F the wait is 0, and 0 - 1 is raised to 0: its failure has already arrived and no time needs
    // to pass.
    timer->Advance(c.waitMs - 1 > 0 ? c.waitMs - 1 : 0);
    if (c.waitMs > 0) {
      EXPECT_EQ(service->state(), services::kPenConnecting);
      timer->Advance(1);
    }
    EXPECT_EQ(service->state(), services::kPenIdle) << c.index;
    EXPECT_EQ(errors, std::vector<std::string>{"TimeOutHint"}) << c.index;
    EXPECT_EQ(changes.back(), (PenConnectChange{c.index, 0})) << c.index;
    // Runs whatever the ended attempt left on the loop before the index and the kit's link are
    // looked at.
    Drain();
    EXPECT_EQ(service->connectIndex(), -1);
    EXPECT_EQ(kit->connectedIdentifier(), "");
    // A failed pen's time-out never fires later.
    timer->Advance(20000);
    EXPECT_EQ(errors.size(), 1u);
  }
}

TEST_F(PenServiceTest, AnotherPenChosenWhileConnectingIsRefused) {
  SearchAll();
  service->connectDevice(2);
  service->connectDevice(2);
  EXPECT_TRUE(errors.empty()) << "the same pen again says nothing";
  service->connectDevice(0);
  EXPECT_EQ(errors, std::vector<std::string>{"DeviceConnecting"});
  // One change in all: neither the repeated choice nor the refused one touched an entry.
  EXPECT_EQ(changes, (std::vector<PenConnectChange>{{2, 1}}));
  // Outside the list: only the event.
  events.clear();
  // Index 4 is one past the last pen. Each call still posts its event, which gives three, but no
  // link is started, so the count of changes stays at one.
  for (int64_t bad : {int64_t{4}, int64_t{-1}, services::kPenNotFound}) service->connectDevice(bad);
  EXPECT_EQ(events.size(), 3u);
  EXPECT_EQ(changes.size(), 1u);
}

TEST_F(PenServiceTest, ChoosingASecondPenSwitches) {
  ConnectA();
  service->connectDevice(1);
  EXPECT_EQ(service->state(), services::kPenSwitching);
  // The list already shows A as free and B as connecting, although the kit keeps A's link until
  // the half second is over. Code that needs the real link must not go by the entries during a
  // switch.
  EXPECT_EQ(changes, (std::vector<PenConnectChange>{{0, 0}, {1, 1}}));
  EXPECT_EQ(kit->connectedIdentifier(), "A");
  timer->Advance(500);
  EXPECT_EQ(service->state(), services::kPenDisconnecting);
  // One Drain covers the whole second half: the report that A is gone sets off the connection to
  // B, and B's answer is run in a later pass.
  Drain();
  EXPECT_EQ(kit->connectedIdentifier(), "B");
  EXPECT_EQ(service->state(), services::kPenConnected);
  EXPECT_EQ(service->connectIndex(), 1);
  EXPECT_EQ(changes.back(), (PenConnectChange{1, 2}));
}

TEST_F(PenServiceTest, APenThatDropsItsLinkIsNotConnectedAgain) {
  ConnectA();
  kit->dropLink();
  Drain();
  EXPECT_EQ(changes, (std::vector<PenConnectChange>{{0, 0}}));
  EXPECT_EQ(service->connectIndex(), -1);
  EXPECT_EQ(service->state(), services::kPenIdle);
  EXPECT_EQ(kit->connectingIdentifier(), "");
  // 20000 ms is well past both the half-second delay of a switch and the ten-second limit, so a
  // new connection hung on either would show here.
  timer->Advance(20000);
  EXPECT_EQ(kit->connectedIdentifier(), "");
}

TEST_F(PenServiceTest, BluetoothOffDropsThePen) {
  ConnectA();
  kit->setPower(false);
  Drain();
  EXPECT_EQ(service->bluetoothState.Get(), services::kBluetoothSwitchedOff);
  EXPECT_EQ(service->connectIndex(), -1);
  EXPECT_EQ(service->state(), services::kPenIdle);
  EXPECT_EQ(kit->connectedIdentifier(), "");
}

TEST_F(PenServiceTest, ASearchWithAPenConnectedListsItFirstAndEndsAtOnce) {
  struct Case {
    bool connected;
    // The state sent for A's entry follows the service and not the kit: 2 when connected, but 1 in
    // the middle of a switch, even though the kit has the same pen linked in both cases.
    int64_t entryState;
  };
  for (const Case& c : {Case{true, 2}, Case{false, 1}}) {
    Make(ThreePens());
    ConnectA();
    if (!c.connected) {
      // The service's own state is mid-switch while the kit still has A.
      service->connectDevice(1);
      // Drops the {0, 0} and {1, 1} that the switch has just sent, so that only the search's own
      // change is compared.
      changes.clear();
    }
    ASSERT_TRUE(service->searchDevice());
    EXPECT_FALSE(service->searching.Get());
    // The scan's reports are still waiting on the loop, so the single entry is the linked pen put
    // there by the search itself. It takes index 0 whatever place it had before.
    ASSERT_EQ(service->devices().size(), 1u);
    EXPECT_EQ(service->devices()[0]->identifier, "A");
    EXPECT_EQ(service->connectIndex(), 0);
    EXPECT_EQ(changes, (std::vector<PenConnectChange>{{0, c.entryState}}));
  }
}

TEST_F(PenServiceTest, OnlyWritingPointsAndChangedBatteryValuesGoOn) {
  ConnectA();
  std::vector<int32_t> states;
  auto sub = service->markSignal.Subscribe([&](const services::PenPoint& p) { states.push_back(p.state); });
  for (int32_t s : {0, 1, 2, 3, 4, 5, -1}) kit->sendPoint({1, 2, s});
  // Just 0 and 4 are held back; 5 and -1 go through, so the rule is a list of refused states and
  // not a range of accepted ones.
  EXPECT_EQ(states, (std::vector<int32_t>{1, 2, 3, 5, -1}));
  std::vector<int64_t> levels;
  auto bsub = service->battery.Signal().Subscribe([&](int64_t b) { levels.push_back(b); });
  for (int32_t raw : {5, 5, 254, 254, 0}) kit->reportBattery(raw);
  // The first 0 is the value present at subscription. Of 5, 5, 254, 254, 0 the repeats are
  // dropped, which leaves 5, 254, 0, each passed on as the kit gave it.
  EXPECT_EQ(levels, (std::vector<int64_t>{0, 5, 254, 0}));
}

TEST_F(PenServiceTest, RenamesGoToTheKitAndTheRoomsEndDropsThePen) {
  ConnectA();
  service->modifyDeviceNameSignal.OnNext("New_Name");
  EXPECT_EQ(kit->pen("A")->name, "New_Name");
  // The service listens to the process's shared hub, so the room's end is signalled there and not
  // on the service. The state changes within the call; the index is freed only after the kit's
  // report has run.
  bridge::MeetingInsideManager::instance()->signalCloseRoom.OnNext(0);
  EXPECT_EQ(service->state(), services::kPenDisconnecting);
  Drain();
  EXPECT_EQ(service->connectIndex(), -1);
  ConnectA();
  bridge::MeetingInsideManager::instance()->signalUserKicked.OnNext(7);
  Drain();
  EXPECT_EQ(service->connectIndex(), -1);
  // One disconnection for the closed room and one for the kicked user.
  EXPECT_EQ(kit->disconnects(), 2);
}

TEST_F(PenServiceTest, DestoryCompletesTheSubjectsAndTheNextServiceIsNew) {
  bool completed = false;
  auto sub = service->markSignal.Subscribe({}, [&] { completed = true; });
  service->destory();
  EXPECT_TRUE(completed);
  EXPECT_EQ(kit->disconnects(), 0) << "no pen: the kit is not touched";
  EXPECT_FALSE(service->searchDevice());
  // With a pen connected, the pen goes.
  Make(ThreePens());
  ConnectA();
  service->destory();
  EXPECT_EQ(kit->disconnects(), 1);
  EXPECT_EQ(service->connectIndex(), -1);
  // The shared one.
  platform::pen::InstallPenKit(std::make_shared<SimulatedPenKit>(ThreePens(), &loop));
  auto first = services::PeripheralService::sharedInstance();
  EXPECT_EQ(services::PeripheralService::sharedInstance(), first);
  first->destory();
  auto second = services::PeripheralService::sharedInstance();
  // The variable first still holds the old service, so the new one cannot have been given the same
  // address and the comparison means something.
  EXPECT_NE(second, first);
  EXPECT_EQ(second->connectIndex(), -1);
  EXPECT_TRUE(second->devices().empty());
  // The installed kit points at this fixture's loop, so the shared service is ended and the kit
  // taken out before the fixture goes.
  second->destory();
  platform::pen::InstallPenKit(nullptr);
  Drain();
}

}  // namespace

namespace {

TEST_F(PenServiceTest, APenFoundAgainWhileConnectingKeepsItsEntry) {
  SearchAll();
  service->connectDevice(2);
  ASSERT_TRUE(kit->findPen("S"));
  // Counted from connectDevice: finding the pen again must neither restart nor cancel the limit.
  timer->Advance(10000);
  EXPECT_EQ(errors, std::vector<std::string>{"TimeOutHint"});
  EXPECT_EQ(changes.back(), (PenConnectChange{2, 0})) << "the entry in its place is still the pen being connected";
}

}  // namespace

namespace {

// The link states, row by row: from a state the service reached, an event,
// the state it ends in.
TEST_F(PenServiceTest, TheLinkStatesFollowTheirTable) {
  using services::PeripheralService;
  struct Row {
    const char* what;
    int64_t from;
    std::function<void(PenServiceTest&)> event;
    int64_t to;
  };
  // Makes an event that sends one device code and drains the loop. The code is captured by value
  // because the returned lambda outlives this call.
  auto code = [](int32_t c) {
    return [c](PenServiceTest& t) {
      t.kit->sendDeviceState(c);
      t.Drain();
    };
  };
  const std::vector<Row> rows = {
      {"connect from idle", services::kPenIdle, [](PenServiceTest& t) { t.service->connectDevice(2); },
       services::kPenConnecting},
      {"code 1 when idle", services::kPenIdle, code(1), services::kPenConnecting},
      {"code 1 when connected", services::kPenConnected, code(1), services::kPenConnecting},
      {"code 2 when connecting", services::kPenConnecting, code(2), services::kPenConnected},
      {"code 3 when connecting", services::kPenConnecting, code(3), services::kPenIdle},
      {"code 3 when connected", services::kPenConnected, code(3), services::kPenIdle},
      {"time-out when connecting", services::kPenConnecting, [](PenServiceTest& t) { t.timer->Advance(10000); },
       services::kPenIdle},
      {"connect when connected", services::kPenConnected, [](PenServiceTest& t) { t.service->connectDevice(1); },
       services::kPenSwitching},
      {"switching, half a second later", services::kPenSwitching, [](PenServiceTest& t) { t.timer->Advance(500); },
       services::kPenDisconnecting},
      {"connect when switching", services::kPenSwitching, [](PenServiceTest& t) { t.service->connectDevice(0); },
       services::kPenSwitching},
      {"connect when connecting", services::kPenConnecting, [](PenServiceTest& t) { t.service->connectDevice(0); },
       services::kPenConnecting},
      {"disconnect when connected", services::kPenConnected, [](PenServiceTest& t) { t.service->disconnectDevice(); },
       services::kPenDisconnecting},
      // The kit's own code 4 of the disconnection, alone (what it sets off
      // comes later).
      {"code 4 after a disconnect", services::kPenDisconnecting, [](PenServiceTest& t) { t.loop.RunOnce(); },
       services::kPenIdle},
      {"code 4 during a switch", services::kPenDisconnecting, [](PenServiceTest& t) { t.loop.RunOnce(); },
       services::kPenConnecting},
      {"code 0 and others mean nothing", services::kPenConnected,
       [](PenServiceTest& t) {
         t.kit->sendDeviceState(0);
         t.kit->sendDeviceState(9);
         t.kit->sendDeviceState(-1);
         t.Drain();
       },
       services::kPenConnected},
      {"Bluetooth off when connected", services::kPenConnected,
       [](PenServiceTest& t) {
         t.kit->setPower(false);
         t.Drain();
       },
       services::kPenIdle},
  };
  for (const Row& row : rows) {
    Make(ThreePens());
    // Reach the row's state: S is silent (stays connecting), A connects.
    SearchAll();
    // Two rows start from kPenDisconnecting and run the same single RunOnce, yet one ends idle and
    // the other connecting. Only the row's text tells them apart, so it must stay the same here
    // and in the table.
    const bool duringSwitch = std::string(row.what) == "code 4 during a switch";
    if (row.from == services::kPenConnecting) {
      service->connectDevice(2);
      Drain();
    } else if (row.from != services::kPenIdle) {
      service->connectDevice(0);
      Drain();
      if (row.from == services::kPenSwitching || duringSwitch) service->connectDevice(1);
      // Neither way is followed by a Drain: the kit's report of the disconnection must still be
      // queued, as the row's event is the one RunOnce that delivers it. A Drain here would carry
      // the switch on to the second pen.
      if (row.from == services::kPenDisconnecting) {
        if (duringSwitch)
          timer->Advance(500);
        else
          service->disconnectDevice();
      }
    }
    // A row that fails to reach its starting state ends the whole test, while a wrong end state is
    // noted and the next row still runs.
    ASSERT_EQ(service->state(), row.from) << row.what;
    row.event(*this);
    EXPECT_EQ(service->state(), row.to) << row.what;
  }
}

TEST_F(PenServiceTest, AScriptedPensStrokesReachTheWhiteboardAfterItConnects) {
  PenScript script = ThreePens();
  script.strokes = {{10, 20, 1}, {11, 21, 2}, {12, 22, 4}, {13, 23, 3}};
  Make(script);
  std::vector<services::PenPoint> got;
  // Subscribed before connecting, since the strokes are played during the Drain that brings up the
  // link. The point {12, 22} has state 4 and is the one missing from the result.
  auto sub = service->markSignal.Subscribe([&](const services::PenPoint& p) { got.push_back(p); });
  SearchAll();
  service->connectDevice(0);
  Drain();
  EXPECT_EQ(got, (std::vector<services::PenPoint>{{10, 20, 1}, {11, 21, 2}, {13, 23, 3}}));
}

}  // namespace
