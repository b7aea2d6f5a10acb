/*
 * Checks the text rules for pens (battery texts, typed names, the cut, what may be saved), then
 * runs the list and information view models on a PeripheralService driven by a simulated pen kit.
 * Commands enter at the service or the kit, and their effects are read from the view models' rows
 * and values. Queued work runs when a test drains the main loop, and timed work when it advances
 * the manual timer, so states in between can be checked too.
 */
#include "screens/settings/penmodels.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/mainloop.h"
#include "platform/pen/simulatedpenkit.h"
#include "services/usersservice.h"

namespace {

using platform::pen::PenScript;
using platform::pen::SimulatedPen;
using platform::pen::SimulatedPenKit;
using settings::PeripheralNameInput;

// The brackets show which texts went through the word lookup: "<Charging>" did, "10%" did not.
std::string Words(const std::string& key) { return "<" + key + ">"; }

// Codes 0 to 6 are levels and 7 is charging. Other codes, here 8, 9 and -1, fall to the complete
// text, so an unknown code gives no error.
TEST(PenBatteryTextTest, LevelCodesGiveTheirTexts) {
  const std::vector<std::pair<int32_t, std::string>> cases = {
      {0, "0%"},   {1, "10%"},  {2, "20%"},         {3, "50%"},
      {4, "75%"},  {5, "85%"},  {6, "100%"},        {7, "<Charging>"},
      {8, "<CompleteCharging>"}, {9, "<CompleteCharging>"}, {-1, "<CompleteCharging>"}};
  for (const auto& [code, text] : cases) EXPECT_EQ(settings::PeripheralBatteryText(code, Words), text) << code;
}

// Letters means ASCII letters: é and 名 are refused, as is a four-byte UTF-8 character. Empty text
// is accepted here; whether a name may be saved is a separate rule.
TEST(PenNameRulesTest, OnlyLettersDigitsAndUnderscoreAreTyped) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", true},      {"abcXYZ_09", true}, {"a b", false},      {"pen-1", false},
      {"é", false},    {"名", false},       {"\xF0\x9F\x98\x80", false}, {"a.", false}};
  for (const auto& [text, ok] : cases) EXPECT_EQ(settings::PeripheralNameAccepts(text), ok) << text;
}

// The limit counts characters, not bytes, so 17 three-byte characters all stay. The composing flag
// matters for the composing keyboard alone: the plain keyboard cuts even when it is true.
// Dictation is stripped first, so removed spaces do not use up the 17.
TEST(PenNameRulesTest, NamesAreCutToSeventeenCharacters) {
  const std::string k17 = "abcdefghijklmnopq";
  struct Case {
    std::string text;
    PeripheralNameInput input;
    bool composing;
    std::string result;
  };
  const std::vector<Case> cases = {
      {k17, PeripheralNameInput::kKeyboard, false, k17},
      {k17 + "r", PeripheralNameInput::kKeyboard, false, k17},
      {k17 + "rst", PeripheralNameInput::kKeyboard, true, k17},
      // Composing: the cut waits until composing ends.
      {k17 + "r", PeripheralNameInput::kComposingKeyboard, true, k17 + "r"},
      {k17 + "r", PeripheralNameInput::kComposingKeyboard, false, k17},
      // Dictation loses spaces and punctuation, then the cut.
      {"Hello, pen one!", PeripheralNameInput::kDictation, false, "Hellopenone"},
      {"one two three four five", PeripheralNameInput::kDictation, false, "onetwothreefourfi"},
      // A cut never splits a character.
      {"名名名名名名名名名名名名名名名名名名", PeripheralNameInput::kKeyboard, false, "名名名名名名名名名名名名名名名名名"},
      {"", PeripheralNameInput::kKeyboard, false, ""},
  };
  for (const auto& c : cases) {
    bool changed = false;
    EXPECT_EQ(settings::PeripheralNameAfterChange(c.text, c.input, c.composing, &changed), c.result) << c.text;
    // The flag must be true exactly when the text differs, which includes dictation that was
    // stripped but not cut ("Hellopenone"), and false while a cut waits for composing to end.
    EXPECT_EQ(changed, c.result != c.text) << c.text;
  }
}

// Whitespace alone is blank, tabs and line breaks included. Spaces around a real character do not
// block saving.
TEST(PenNameRulesTest, BlankNamesCannotBeSaved) {
  const std::vector<std::pair<std::string, bool>> cases = {{"", false}, {"   ", false}, {"\t\n", false},
                                                           {"a", true}, {" a ", true}};
  for (const auto& [text, ok] : cases) EXPECT_EQ(settings::PeripheralNameSavable(text), ok) << "[" << text << "]";
}

// Builds the chain of loop, kit, service and list model afresh for each test, with two pens that
// one scan finds together. The model is released before the service is shut down.
class PenListModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PenScript s;
    // The number is the pen's raw battery report, not a text code: B's 254 is shown as charging by
    // the information test.
    s.pens = {{"A", "AA:01", "PenA", 5, SimulatedPen::Answer::kConnects},
              {"B", "BB:02", "PenB", 254, SimulatedPen::Answer::kConnects}};
    s.scans = {{"A", "B"}};
    kit = std::make_shared<SimulatedPenKit>(s, &loop);
    service = std::make_shared<services::PeripheralService>(kit, timer);
    service->setPostEvent([](const std::string&) {});
    model = std::make_unique<settings::SearchPeripheralViewModel>(service);
    sub = model->reloadDataSignal.Subscribe([this](const services::PenSignalValue&) { ++reloads; });
    Drain();
  }
  void TearDown() override {
    model.reset();
    service->destory();
  }
  // Work may queue more work, so the loop runs until a pass reports nothing done.
  void Drain() {
    while (loop.RunOnce() > 0) {
    }
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> n;
    for (const auto& i : model->dataSource()) n.push_back(i->uuid + "/" + i->name + "/" + i->macAddress);
    return n;
  }

  // Members are destroyed in reverse order. The kit is given the loop's address, so the loop
  // stands before it and outlives it.
  platform::MainLoop loop;
  std::shared_ptr<services::ManualRoomTimer> timer = std::make_shared<services::ManualRoomTimer>();
  std::shared_ptr<SimulatedPenKit> kit;
  std::shared_ptr<services::PeripheralService> service;
  std::unique_ptr<settings::SearchPeripheralViewModel> model;
  platform::reactive::Disposable sub;
  int reloads = 0;
};

TEST_F(PenListModelTest, TheListMirrorsTheServicesDevices) {
  ASSERT_TRUE(service->searchDevice());
  Drain();
  EXPECT_EQ(Names(), (std::vector<std::string>{"A/PenA/AA:01", "B/PenB/BB:02"}));
  EXPECT_EQ(reloads, 2);
  // Found again with a new name: same row, the new name.
  kit->addPen({"A", "AA:09", "Again", 5});
  // The uuid identifies the row: the address changes as well, yet no third row appears. The change
  // is visible without draining the loop.
  ASSERT_TRUE(kit->findPen("A"));
  EXPECT_EQ(Names(), (std::vector<std::string>{"A/Again/AA:09", "B/PenB/BB:02"}));
  // Connect B: the row follows the entry; out-of-range changes are dropped.
  auto b = model->dataSource()[1];
  service->connectDevice(1);
  // State 1 is set within the call and 2 once the loop has run. The row object was fetched
  // beforehand, so this also shows that rows are updated in place.
  EXPECT_EQ(b->connectState.Get(), 1);
  Drain();
  EXPECT_EQ(b->connectState.Get(), 2);
  // The first value is a row index and the second the new state. With two rows, -1, kPenNotFound
  // and 2 match none, so B must not drop to 0.
  service->connectDeviceSignal.OnNext({-1, 0});
  service->connectDeviceSignal.OnNext({services::kPenNotFound, 0});
  service->connectDeviceSignal.OnNext({2, 0});
  EXPECT_EQ(b->connectState.Get(), 2);
  // The pen renamed: its row takes the new name half a second after the
  // connection, and on the next appearance.
  kit->rename("Pen_B2");
  const int before = reloads;
  timer->Advance(500);
  EXPECT_EQ(Names()[1], "B/Pen_B2/BB:02");
  EXPECT_EQ(reloads, before + 1);
  kit->rename("Pen_B3");
  model->willAppear();
  EXPECT_EQ(Names()[1], "B/Pen_B3/BB:02");
  // A new search: the connected pen first, marked connected.
  ASSERT_TRUE(service->searchDevice());
  // Checked before draining: the list already starts over with the connected pen, and A joins
  // again when the scan's results arrive. B therefore comes first, although the scan names A
  // first.
  ASSERT_EQ(model->dataSource().size(), 1u);
  EXPECT_EQ(model->dataSource()[0]->uuid, "B");
  EXPECT_EQ(model->dataSource()[0]->connectState.Get(), 2);
  Drain();
  EXPECT_EQ(Names().size(), 2u);
  EXPECT_EQ(Names()[1], "A/Again/AA:09");
}

TEST_F(PenListModelTest, TheInformationFollowsTheConnectedPen) {
  ASSERT_TRUE(service->searchDevice());
  Drain();
  service->connectDevice(1);
  Drain();
  settings::PeripheralInfomationViewModel info(service, Words);
  EXPECT_EQ(info.name, "PenB");
  EXPECT_EQ(info.macAddress, "BB:02");
  EXPECT_EQ(info.electricity.Get(), "<Charging>");
  // Raw reports are converted before the text is chosen: 7 would be charging as a code but reads
  // 100% here, 2 reads 10%, and the out-of-range 100 falls to 0%.
  const std::vector<std::pair<int32_t, std::string>> reports = {
      {255, "<CompleteCharging>"}, {7, "100%"}, {2, "10%"}, {100, "0%"}};
  for (const auto& [raw, text] : reports) {
    kit->reportBattery(raw);
    EXPECT_EQ(info.electricity.Get(), text) << raw;
  }
  info.disconnectDevice();
  Drain();
  // Disconnecting from the information model reaches the service, where -1 stands for no connected
  // pen, and through it the list's row.
  EXPECT_EQ(service->connectIndex(), -1);
  EXPECT_EQ(model->dataSource()[1]->connectState.Get(), 0);
}

}  // namespace
