// The data area's view model over fake meeting services: the layout's
// blocks, the whiteboard limit and names, the access modes, the engine's
// and the room's events, and the closing with its save prompt.
#include "screens/data/dataareaviewmodel.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "bridge/meetinginsidemanager.h"
#include "conference/voteinfo.h"
#include "platform/mainloop.h"
#include "platform/userdefaults.h"
#include "services/dataareaservice.h"
#include "testing/temphome.h"

namespace {

using dataarea::DataAreaViewModel;
using dataarea::kBlockMediaShare;
using dataarea::kBlockScreenShare;
using dataarea::kBlockVote;
using dataarea::kBlockWhiteboard;
using services::BlockList;

// One recorded call of wbOpenWithFilePath. For a new whiteboard the path holds the generated name,
// which is where the limit test reads it.
struct Opened {
  std::string path;
  bridge::WBSizeValue size;
  uint32_t length;
};

// Answers the view model from public fields that a test sets beforehand and records its requests
// in plain lists. postToMain runs its work at once, while postDelayed stores it together with its
// delay, so a test decides when the wait is over.
class FakeServices : public dataarea::DataAreaServices {
 public:
  std::shared_ptr<bridge::MeetingInsideManager> hub() override { return hubPtr; }
  std::shared_ptr<services::DataAreaService> dataAreaService() override { return service; }
  services::LocalLayoutModel& layout() override { return layoutModel; }
  uint64_t localUserId() override { return local.dwUserID; }
  bridge::RoomUserInfoObj localUserInfo() override { return local; }
  // The local user with data state 2 counts as a main speaker too, so mainSpeaker needs setting
  // only when somebody else presents.
  bool hasMainSpeaker() override { return mainSpeaker || local.bDataState == 2; }
  std::optional<bridge::RoomUserInfoObj> userInfo(uint64_t id) override {
    for (const auto& u : users)
      if (u.dwUserID == id) return u;
    return std::nullopt;
  }
  void wbSetActive(uint64_t id, bool active) override { activated.emplace_back(id, active); }
  void wbSetAccessMode(uint32_t mode) override { modes.push_back(mode); }
  void wbOpenWithFilePath(const std::string& path, bridge::WBSizeValue size, uint32_t length) override {
    opened.push_back({path, size, length});
  }
  void wbCloseAll() override { ++closeAlls; }
  bool wbFileCached(uint32_t id) override { return cached.count(id) != 0; }
  void writeCloseMediaShare(const bridge::insideOnMediaShareState& s) override { closedShares.push_back(s); }
  int64_t productType() override { return product; }
  uint64_t firstMainViewLayout() override { return firstLayout; }
  int64_t penConnectIndex() override { return pen; }
  int applicationState() override { return appState; }
  bool isStandardEdition() override { return standard; }
  std::string picturesFolder() override { return pictures; }
  void postEvent(const std::string& name) override { events.push_back(name); }
  // The key comes back in angle brackets, so an expectation shows which string was asked for and
  // depends on no translation.
  std::string commonString(const std::string& key) override { return "<" + key + ">"; }
  void postDelayed(uint32_t ms, std::function<void()> fn) override {
    delays.push_back(ms);
    delayed.push_back(std::move(fn));
  }
  void postToMain(std::function<void()> fn) override { fn(); }
  void RunDelayed() {
    // The queue is moved out before the calls, because a callback may post again. Such work waits
    // for the next RunDelayed and does not grow the vector being walked.
    auto due = std::move(delayed);
    delayed.clear();
    for (auto& fn : due) fn();
  }

  std::shared_ptr<bridge::MeetingInsideManager> hubPtr = std::make_shared<bridge::MeetingInsideManager>();
  std::shared_ptr<services::DataAreaService> service;
  services::LocalLayoutModel layoutModel;
  bridge::RoomUserInfoObj local;
  std::vector<bridge::RoomUserInfoObj> users;
  bool mainSpeaker = false;
  std::vector<std::pair<uint64_t, bool>> activated;
  std::vector<uint32_t> modes;
  std::vector<Opened> opened;
  int closeAlls = 0;
  std::set<uint32_t> cached;
  std::vector<bridge::insideOnMediaShareState> closedShares;
  int64_t product = 0;
  uint64_t firstLayout = 0;
  int64_t pen = -1;
  int appState = dataarea::kAppActive;
  bool standard = true;
  std::string pictures;
  std::vector<std::string> events;
  std::vector<uint32_t> delays;
  std::vector<std::function<void()>> delayed;
};

class DataAreaViewModelTest : public ::testing::Test {
 protected:
  // The service links are global, so they are saved first and then replaced before this method
  // asks for the service instance. Both posters drop their work, so nothing the service posts
  // through them runs here. The view model must exist before its signals can be subscribed to.
  void SetUp() override {
    saved_ = services::DataAreaServiceLinks();
    auto& links = services::DataAreaServiceLinks();
    links.defaults = &defaults_;
    links.postDelayedToMain = [](uint32_t, std::function<void()>) {};
    links.postToMain = [](std::function<void()>) {};
    fake_->service = services::DataAreaService::instance();
    fake_->local.dwUserID = 7;
    fake_->pictures = home_.path() + "Pictures";
    vm_ = shell::ViewModel::Create<DataAreaViewModel>(fake_);
    subs_ += vm_->errors()->Subscribe([this](const platform::reactive::Error& e) {
      // An error without a message type is stored as -1, which keeps it apart from the real type 0
      // that several tests expect.
      errors_.emplace_back(e.description, e.messageType.value_or(-1));
    });
    subs_ += vm_->signalRemoveDataBlock->Subscribe([this](const bridge::DataBlockObj& b) { removed_.push_back(b); });
    subs_ += vm_->signalActiveDataBlock->Subscribe(
        [this](const std::optional<bridge::DataBlockObj>& b) { shown_.push_back(b); });
  }
  // Takes things down in the reverse order: the subscriptions, whose callbacks write to this
  // fixture, then the view model, then the service. The main loop gets a turn before the saved
  // links come back, so work still waiting there meets the test's links.
  void TearDown() override {
    subs_.Dispose();
    vm_.reset();
    if (auto s = services::DataAreaService::current()) s->destroy();
    platform::MainLoop::Main().RunOnce();
    services::DataAreaServiceLinks() = saved_;
  }
  // Adds blocks through the view model, so the rule of one block per id and type holds for a
  // test's own blocks too. It does not clear the list first; a test that loops over cases does
  // that itself. The result refers to the list held by the layout model, with the const taken off.
  BlockList& Seed(std::vector<std::pair<uint64_t, int32_t>> blocks) {
    for (const auto& [id, type] : blocks) vm_->creatDataBlock(id, type);
    return const_cast<BlockList&>(fake_->layoutModel.dataBlockList.get());
  }
  const BlockList& List() { return fake_->layoutModel.dataBlockList.get(); }
  // Reduces the list to ids and types in list order, so one comparison checks both which blocks
  // are left and their sequence.
  std::vector<std::pair<uint64_t, int32_t>> Pairs() {
    std::vector<std::pair<uint64_t, int32_t>> out;
    for (const auto& b : List()) out.emplace_back(b.dataID, b.dataType);
    return out;
  }
  std::optional<bridge::DataBlockObj> Active() { return fake_->layoutModel.dataActiveBlockObj.get(); }
  // An empty path makes a board with no file behind it, which the download test tells apart from a
  // board that names one.
  static std::shared_ptr<bridge::WBData> Board(int32_t docType, std::string path = "") {
    auto d = std::make_shared<bridge::WBData>();
    d->m_document.m_doc_type = docType;
    d->m_document.m_file_path = std::move(path);
    return d;
  }

  testing_support::TempHome home_;
  // Must stay below home_: members are initialised in the order of declaration, and this one needs
  // the folder's path.
  platform::UserDefaults defaults_{home_.path() + "defaults.json"};
  services::DataAreaLinks saved_;
  std::shared_ptr<FakeServices> fake_ = std::make_shared<FakeServices>();
  std::shared_ptr<DataAreaViewModel> vm_;
  platform::reactive::CompositeDisposable subs_;
  std::vector<std::pair<std::string, int64_t>> errors_;
  std::vector<bridge::DataBlockObj> removed_;
  // An empty entry records that the view model announced that no block is active.
  std::vector<std::optional<bridge::DataBlockObj>> shown_;
};

// The first two blocks share the number 5 but differ in type, so both stay. The third repeats the
// first and adds nothing, which leaves positions 0 and 1.
TEST_F(DataAreaViewModelTest, RegisteringKeepsOneBlockPerIdAndType) {
  Seed({{5, kBlockWhiteboard}, {5, kBlockScreenShare}, {5, kBlockWhiteboard}});
  ASSERT_EQ(List().size(), 2u);
  EXPECT_EQ(List()[0].pos, 0);
  EXPECT_EQ(List()[1].pos, 1);
  EXPECT_EQ(List()[1].dataType, kBlockScreenShare);
}

// Removal finds the block by id and type: a whiteboard and a vote or a share
// with the same number are different blocks.
TEST_F(DataAreaViewModelTest, RemovalFindsTheBlockByIdAndType) {
  // The last two cases name a type and then an id that is not listed, so all four blocks must
  // stay.
  struct Case {
    std::pair<uint64_t, int32_t> remove;
    std::vector<std::pair<uint64_t, int32_t>> left;
  } cases[] = {
      {{5, kBlockWhiteboard}, {{5, kBlockScreenShare}, {5, kBlockVote}, {9, kBlockWhiteboard}}},
      {{5, kBlockScreenShare}, {{5, kBlockWhiteboard}, {5, kBlockVote}, {9, kBlockWhiteboard}}},
      {{5, kBlockVote}, {{5, kBlockWhiteboard}, {5, kBlockScreenShare}, {9, kBlockWhiteboard}}},
      {{5, kBlockMediaShare}, {{5, kBlockWhiteboard}, {5, kBlockScreenShare}, {5, kBlockVote}, {9, kBlockWhiteboard}}},
      {{8, kBlockWhiteboard}, {{5, kBlockWhiteboard}, {5, kBlockScreenShare}, {5, kBlockVote}, {9, kBlockWhiteboard}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.remove.first) + "/" + std::to_string(c.remove.second));
    fake_->layoutModel.dataBlockList.set({});
    Seed({{5, kBlockWhiteboard}, {5, kBlockScreenShare}, {5, kBlockVote}, {9, kBlockWhiteboard}});
    // Cleared after the seeding, so that the size check below counts this one removal alone.
    removed_.clear();
    vm_->removeDataBlock(c.remove.first, c.remove.second);
    EXPECT_EQ(Pairs(), c.left);
    // Positions are renumbered after a removal: taking the first of four blocks out leaves 0, 1
    // and 2, without a gap.
    for (size_t i = 0; i < List().size(); ++i) EXPECT_EQ(List()[i].pos, i);
    // The removal is announced even when nothing was listed.
    ASSERT_EQ(removed_.size(), 1u);
    EXPECT_EQ(removed_[0].dataID, c.remove.first);
    EXPECT_EQ(removed_[0].dataType, c.remove.second);
  }
}

// With blocks 1, 2 and 3 listed and 1 active, removing 1 activates 3, the end of the list, and not
// the neighbour 2. The local user presents in all cases, so whether the engine hears of it depends
// on the type of block 3 alone.
TEST_F(DataAreaViewModelTest, RemovingTheActiveBlockActivatesTheLastAndOnlyAWhiteboardGoesToTheEngine) {
  fake_->local.bDataState = 2;
  struct Case {
    int32_t lastType;
    bool engineTold;
  } cases[] = {{kBlockWhiteboard, true}, {kBlockScreenShare, false}, {kBlockMediaShare, false}, {kBlockVote, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lastType);
    fake_->layoutModel.dataBlockList.set({});
    fake_->activated.clear();
    Seed({{1, kBlockWhiteboard}, {2, kBlockWhiteboard}, {3, c.lastType}});
    // Set directly on the layout, so the removal hits the active block whatever the seeding left
    // active.
    fake_->layoutModel.dataActiveBlockObj.set(List()[0]);
    vm_->removeDataBlock(1, kBlockWhiteboard);
    ASSERT_TRUE(Active());
    EXPECT_EQ(Active()->dataID, 3u);
    EXPECT_EQ(Active()->dataType, c.lastType);
    EXPECT_EQ(fake_->layoutModel.activeDataType.get(), c.lastType);
    if (c.engineTold) {
      ASSERT_EQ(fake_->activated.size(), 1u);
      EXPECT_EQ(fake_->activated[0], std::make_pair(uint64_t{3}, true));
    } else {
      EXPECT_TRUE(fake_->activated.empty());
    }
  }
}

// Once the list is empty, the active block, the active whiteboard and the active type are all
// reset and the thumb view is told once. The change also goes out on signalActiveDataBlock, as an
// empty optional.
TEST_F(DataAreaViewModelTest, RemovingTheLastBlockLeavesNothingActive) {
  Seed({{4, kBlockWhiteboard}});
  fake_->layoutModel.dataActiveBlockObj.set(List()[0]);
  fake_->layoutModel.wbActiveBlockObj.set(List()[0]);
  // A value other than 0, so that the reset to 0 can be seen.
  fake_->layoutModel.activeDataType.set(1);
  int thumbs = 0;
  auto d = fake_->service->signalUpdateThumbView.Subscribe([&](const platform::reactive::Unit&) { ++thumbs; });
  vm_->removeDataBlock(4, kBlockWhiteboard);
  EXPECT_TRUE(List().empty());
  EXPECT_FALSE(Active());
  EXPECT_FALSE(fake_->layoutModel.wbActiveBlockObj.get());
  EXPECT_EQ(fake_->layoutModel.activeDataType.get(), 0);
  EXPECT_EQ(thumbs, 1);
  ASSERT_FALSE(shown_.empty());
  EXPECT_FALSE(shown_.back());
}

TEST_F(DataAreaViewModelTest, WhiteboardLimitIsNineAndNamesUseANumberEachTime) {
  fake_->local.bDataState = 2;
  // Eight whiteboards, a vote and a screen share make ten blocks, but only the whiteboards count
  // towards the limit, so the next one is still let through.
  for (uint64_t i = 1; i <= 8; ++i) Seed({{100 + i, kBlockWhiteboard}});
  Seed({{1, kBlockVote}, {2, kBlockScreenShare}});
  vm_->createWhiteBoardCommand->execute({});
  ASSERT_EQ(fake_->opened.size(), 1u);
  EXPECT_EQ(fake_->opened[0].path, "<WhiteBoardName> 1");
  EXPECT_EQ(fake_->opened[0].length, 0u);
  EXPECT_TRUE(errors_.empty());

  // Opening a board through the fake only records the call and adds no block, so the ninth
  // whiteboard is registered by hand.
  Seed({{109, kBlockWhiteboard}});
  // Starts from 0 to show that a refusal also switches to layout 1, where the nine boards are.
  fake_->layoutModel.mainViewLayout.set(0);
  vm_->createWhiteBoardCommand->execute({});
  EXPECT_EQ(fake_->opened.size(), 1u);
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0], std::make_pair(std::string("<wbnotmorethanfive>"), int64_t{2}));
  EXPECT_EQ(fake_->layoutModel.mainViewLayout.get(), 1);
  // The refused whiteboard used its number up.
  EXPECT_EQ(vm_->wbNewName(), "<WhiteBoardName> 3");

  // Sharing a document is held to the same limit. With nine whiteboards the command only switches
  // the layout and sends no signal; after 109 is removed there are eight and the signal comes.
  int documents = 0;
  auto d = vm_->signalGo2Document->Subscribe([&](const platform::reactive::Unit&) { ++documents; });
  fake_->layoutModel.mainViewLayout.set(0);
  vm_->shareDocumentCommand->execute({});
  EXPECT_EQ(documents, 0);
  EXPECT_EQ(fake_->layoutModel.mainViewLayout.get(), 1);
  vm_->removeDataBlock(109, kBlockWhiteboard);
  vm_->shareDocumentCommand->execute({});
  EXPECT_EQ(documents, 1);
}

TEST_F(DataAreaViewModelTest, AccessModeFollowsTheLocalUsersMarkEvents) {
  // Mark state 2 adds 1 to the mode and right 3 adds 4, so the two together give 5. Data state 2
  // yields 0xFFFF with neither of them present, while data state 1 leaves the sum as it is.
  struct Case {
    uint8_t dataState, right, mark;
    uint32_t mode;
  } cases[] = {{0, 2, 0, 0}, {0, 2, 2, 1}, {0, 3, 0, 4}, {0, 3, 2, 5}, {2, 1, 0, 0xFFFF}, {1, 3, 2, 5}};
  for (const auto& c : cases) {
    fake_->local.bDataState = c.dataState;
    fake_->local.bUserRight = c.right;
    // The local record carries the same mark as the event sent below, so the two cannot disagree
    // about the expected mode.
    fake_->local.bWBMarkState = c.mark;
    fake_->modes.clear();
    fake_->hubPtr->signalUserWBMarkState.OnNext({8, 2});  // someone else: nothing
    fake_->hubPtr->signalUserWBMarkState.OnNext({7, c.mark});
    // A single entry also proves that the event for user 8 set no mode.
    ASSERT_EQ(fake_->modes.size(), 1u);
    EXPECT_EQ(fake_->modes[0], c.mode);
  }
}

// The extension has to match as a whole, so jpgx is refused although it begins like a known
// format. A name without an extension counts as a wrong format too.
TEST_F(DataAreaViewModelTest, PictureFormatsCompareWithoutCase) {
  struct Case {
    const char* ext;
    bool wrong;
  } cases[] = {{"jpg", false}, {"JPG", false}, {"jpeg", false}, {"Gif", false}, {"bmp", false},
               {"png", false}, {"ico", false}, {"ppt", true},   {"", true},     {"jpgx", true}};
  for (const auto& c : cases) EXPECT_EQ(vm_->isWrongFormat(c.ext), c.wrong) << c.ext;
  EXPECT_EQ(dataarea::FileExtension("a/b.c/page.PNG"), "PNG");
  // The dot belongs to the folder here, so it must not be taken for the start of an extension.
  EXPECT_EQ(dataarea::FileExtension("a.b/page"), "");
}

TEST_F(DataAreaViewModelTest, TransferFeedbackAndOneFormatErrorPerWhiteboard) {
  std::vector<std::tuple<uint32_t, int32_t>> progress;
  auto d = vm_->signalSetProgress->Subscribe([&](const std::tuple<uint32_t, int32_t>& p) { progress.push_back(p); });
  auto& s = *fake_->service;
  s.signalWillRecvFile.OnNext({3, "f"});
  s.signalRecvFileProgress.OnNext({3, "f", 40});
  // A progress of -1 is passed on as it is and raises the download error as well.
  s.signalRecvFileProgress.OnNext({3, "f", -1});
  s.signalRecvFileComplete.OnNext({3, "f", "doc"});
  // Neither doc nor xls is a picture format, but board 3 has already had its format error, so this
  // one adds only another 100 to the progress.
  s.signalRecvFileComplete.OnNext({3, "f", "xls"});
  auto pic = std::make_shared<bridge::WBPictureGraphics>();
  pic->m_file_name = "x/page.JPEG";
  // The format is taken from the picture's file name. JPEG passes in capitals, so board 4 reports
  // 100 and raises no error.
  s.signalRecvSubFileComplete.OnNext({4, "f", 0, pic});
  // Sending leaves no trace in the progress list: 50 is not reported, and -1 raises the upload
  // error alone.
  s.signalSendFileProgress.OnNext({4, "f", 50});
  s.signalSendFileProgress.OnNext({4, "f", -1});
  // A message with empty text is dropped, while the next one reaches the user unchanged as an
  // error of type 0.
  s.signalMessage.OnNext({4, 1, ""});
  s.signalMessage.OnNext({4, 1, "engine says"});
  using P = std::tuple<uint32_t, int32_t>;
  EXPECT_EQ(progress, (std::vector<P>{{3, 0}, {3, 40}, {3, -1}, {3, 100}, {3, 100}, {4, 100}}));
  using E = std::pair<std::string, int64_t>;
  EXPECT_EQ(errors_, (std::vector<E>{{"<AnErrorInDownloadingDocument>", 2},
                                     {"<picturewrongfromat>", 2},
                                     {"<AnErrorInUploadingDocument>", 2},
                                     {"engine says", 0}}));
}

TEST_F(DataAreaViewModelTest, InitialisedWhiteboardBecomesActiveByThePresenterRule) {
  // A local presenter switches to the new board and tells the engine. While somebody else
  // presents, the board is shown only if the active type is 1, a whiteboard; with no presenter,
  // only if the active type is 0. In both of these the engine is not told.
  struct Case {
    const char* name;
    uint8_t localData;
    bool otherPresents;
    int32_t activeType;
    bool mediaSharing;
    bool becomesActive;
    bool engineTold;
  } cases[] = {
      {"local presenter", 2, false, 2, false, true, true},
      {"other presents a whiteboard", 0, true, 1, false, true, false},
      {"other presents a screen", 0, true, 2, false, false, false},
      {"other presents media", 0, true, 4, true, false, false},
      {"other presents media that ended", 0, true, 4, false, false, false},
      {"nobody presents, nothing shown", 0, false, 0, false, true, false},
      {"nobody presents, a vote shown", 0, false, 5, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_->layoutModel.dataBlockList.set({});
    fake_->layoutModel.dataActiveBlockObj.set(std::nullopt);
    fake_->activated.clear();
    fake_->local.bDataState = c.localData;
    fake_->mainSpeaker = c.otherPresents;
    // The two media cases differ in this flag alone, and the new board becomes active in neither.
    vm_->isMediaSharing = c.mediaSharing;
    // Type 0 still seeds a vote, but the line below does not make it active. The list therefore
    // holds two blocks after the new board in all cases.
    const auto& other = Seed({{50, c.activeType == 0 ? kBlockVote : c.activeType}});
    if (c.activeType != 0) fake_->layoutModel.dataActiveBlockObj.set(other[0]);
    fake_->layoutModel.activeDataType.set(c.activeType);
    fake_->layoutModel.mainViewLayout.set(0);
    int added = 0;
    auto d = vm_->signalAddWBBlock->Subscribe([&](const auto&) { ++added; });
    fake_->service->signalInitWB.OnNext({11, Board(1)});
    EXPECT_EQ(added, 1);
    ASSERT_EQ(List().size(), 2u);
    EXPECT_EQ(Active() && Active()->dataID == 11, c.becomesActive);
    EXPECT_EQ(!fake_->activated.empty(), c.engineTold);
  }
}

// Document type 2 is refused before a block is made, so the list stays empty and the one error has
// type 0.
TEST_F(DataAreaViewModelTest, UnsupportedDocumentAndPendingDownload) {
  fake_->service->signalInitWB.OnNext({12, Board(2)});
  EXPECT_TRUE(List().empty());
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0], std::make_pair(std::string("<meetingDataArea_UnSupportWhiteBoard_PPT>"), int64_t{0}));

  std::vector<std::tuple<uint32_t, int32_t>> progress;
  auto d = vm_->signalSetProgress->Subscribe([&](const std::tuple<uint32_t, int32_t>& p) { progress.push_back(p); });
  // Boards 13 and 14 both name a file, but 14 is already cached, and 15 has no file at all. A
  // progress of 0, the start of a wait, is therefore announced for 13 alone.
  fake_->cached.insert(14);
  fake_->service->signalInitWB.OnNext({13, Board(1, "doc.pdf")});
  fake_->service->signalInitWB.OnNext({14, Board(1, "doc.pdf")});
  fake_->service->signalInitWB.OnNext({15, Board(1)});
  EXPECT_EQ(progress, (std::vector<std::tuple<uint32_t, int32_t>>{{13, 0}}));
  EXPECT_EQ(fake_->layoutModel.mainViewLayout.get(), 1);
}

TEST_F(DataAreaViewModelTest, EngineActivationAndCloseAllKeepSharesAndVotes) {
  Seed({{1, kBlockWhiteboard}, {2, kBlockScreenShare}, {1, kBlockVote}, {3, kBlockWhiteboard}, {9, kBlockVote}});
  // Type 1 means a whiteboard is shown, so the engine's choice may replace the shown block. The
  // vote with the same number 1 must not be picked in its place.
  fake_->layoutModel.activeDataType.set(1);
  fake_->service->signalActiveWB.OnNext(1);
  ASSERT_TRUE(Active());
  EXPECT_EQ(Active()->dataType, kBlockWhiteboard);
  EXPECT_EQ(fake_->layoutModel.wbActiveBlockObj.get()->dataID, 1u);
  // With a screen share shown, type 2, the engine's choice of 3 is only remembered as the active
  // whiteboard, and the shown block stays 1.
  fake_->layoutModel.activeDataType.set(2);
  fake_->service->signalActiveWB.OnNext(3);
  EXPECT_EQ(Active()->dataID, 1u);
  EXPECT_EQ(fake_->layoutModel.wbActiveBlockObj.get()->dataID, 3u);

  removed_.clear();
  // Takes out whiteboards 1 and 3 and announces each in list order. The three blocks left are
  // renumbered from 0, and the last of them, vote 9, becomes active.
  fake_->service->signalCloseAllWB.OnNext({});
  EXPECT_EQ(Pairs(), (std::vector<std::pair<uint64_t, int32_t>>{{2, kBlockScreenShare}, {1, kBlockVote}, {9, kBlockVote}}));
  EXPECT_EQ(List()[2].pos, 2);
  ASSERT_EQ(removed_.size(), 2u);
  EXPECT_EQ(removed_[1].dataID, 3u);
  EXPECT_EQ(Active()->dataID, 9u);
  EXPECT_EQ(Active()->dataType, kBlockVote);
}

TEST_F(DataAreaViewModelTest, ScreenShareStartAndStop) {
  fake_->users.push_back({});
  fake_->users[0].dwUserID = 30;
  // Terminal type 16 makes the start of this share a casting event. User 31 has no record in the
  // list and gets the plain sharing event.
  fake_->users[0].TerminalType = 16;
  std::vector<bridge::insideOnVNCAudioState> audio;
  auto d = vm_->signalModifyVNCAudio->Subscribe([&](const bridge::insideOnVNCAudioState& a) { audio.push_back(a); });
  int added = 0;
  auto d2 = vm_->signalAddVNCBlock->Subscribe([&](const bridge::insideOnVNCState&) { ++added; });
  fake_->hubPtr->signalUserVNCState.OnNext({30, 2});
  fake_->hubPtr->signalUserVNCState.OnNext({31, 2});
  EXPECT_EQ(added, 2);
  EXPECT_EQ(fake_->events, (std::vector<std::string>{"Receive_casting_screen", "Receive_sharing_screen"}));
  EXPECT_EQ(Active()->dataID, 31u);
  EXPECT_EQ(fake_->layoutModel.mainViewLayout.get(), 1);
  // Of the three audio ids, 1 is dropped: two records arrive and the first of them is 253.
  for (uint8_t id : {1, 253, 0}) fake_->hubPtr->signalUserVNCAudioState.OnNext({30, id});
  ASSERT_EQ(audio.size(), 2u);
  EXPECT_EQ(audio[0].bAudioShareID, 253);
  // Stopping a share sends one more audio record, here the third, for the user who stopped. The
  // block of 31 goes, and 30 becomes active again as the last block left.
  fake_->hubPtr->signalUserVNCState.OnNext({31, 0});
  ASSERT_EQ(audio.size(), 3u);
  EXPECT_EQ(audio[2].dwStateUserID, 31);
  EXPECT_EQ(Pairs(), (std::vector<std::pair<uint64_t, int32_t>>{{30, kBlockScreenShare}}));
  EXPECT_EQ(Active()->dataID, 30u);
}

TEST_F(DataAreaViewModelTest, MediaShareStartStopAndLocalClose) {
  fake_->hubPtr->signalMediaShare.OnNext({40, 1, 2, 2});
  EXPECT_TRUE(vm_->isMediaSharing);
  EXPECT_EQ(Active()->dataType, kBlockMediaShare);
  // Lowered by hand, so that a second start that raised the flag would be noticed.
  vm_->isMediaSharing = false;
  // A second sharer while the first is remembered leaves the flag alone.
  fake_->hubPtr->signalMediaShare.OnNext({41, 1, 2, 2});
  EXPECT_FALSE(vm_->isMediaSharing);
  EXPECT_EQ(vm_->lastMediaShareInfo.dwStateUserID, 41);
  // Removes the block of 40 only. The remembered record is emptied although it named 41, and the
  // block of 41 stays listed.
  fake_->hubPtr->signalMediaShare.OnNext({40, 0, 0, 0});
  EXPECT_FALSE(vm_->isMediaSharing);
  EXPECT_EQ(vm_->lastMediaShareInfo.dwStateUserID, 0);
  EXPECT_EQ(Pairs(), (std::vector<std::pair<uint64_t, int32_t>>{{41, kBlockMediaShare}}));

  // Sent again for 41 so that there is a remembered record for the close to use. Its block is
  // already listed, and no second one is made.
  fake_->hubPtr->signalMediaShare.OnNext({41, 3, 4, 2});
  // The block's close sends the empty record on the hub.
  fake_->hubPtr->signalMediaShare.OnNext({});
  // The empty record names no user, so what is passed on is the remembered one, with user 41 and
  // video id 4, and the block of 41 goes with it.
  ASSERT_EQ(fake_->closedShares.size(), 1u);
  EXPECT_EQ(fake_->closedShares[0].dwStateUserID, 41);
  EXPECT_EQ(fake_->closedShares[0].bVideoShareID, 4);
  EXPECT_TRUE(List().empty());
}

TEST_F(DataAreaViewModelTest, EnteringSharerIsPickedUpHalfASecondLater) {
  bridge::RoomUserInfoObj user;
  user.dwUserID = 60;
  user.bVNCState = 2;
  user.bVNCAudioID = 253;
  std::vector<bridge::insideOnVNCAudioState> audio;
  auto d = vm_->signalModifyVNCAudio->Subscribe([&](const bridge::insideOnVNCAudioState& a) { audio.push_back(a); });
  fake_->hubPtr->signalUserEnter.OnNext(user);
  // The event alone adds nothing; it only posts a check, and that check makes the block once
  // RunDelayed lets it run.
  EXPECT_TRUE(List().empty());
  EXPECT_EQ(fake_->delays, (std::vector<uint32_t>{500}));
  // The users list is still empty here, so the block and the audio record come from the user
  // object that the event carried.
  fake_->RunDelayed();
  EXPECT_EQ(Pairs(), (std::vector<std::pair<uint64_t, int32_t>>{{60, kBlockScreenShare}}));
  EXPECT_EQ(audio.size(), 1u);

  // Leaving takes the share away.
  fake_->users.push_back(user);
  fake_->hubPtr->signalUserLeave.OnNext(60);
  EXPECT_TRUE(List().empty());
  EXPECT_EQ(audio.size(), 2u);
}

TEST_F(DataAreaViewModelTest, PresenterChanges) {
  int lost = 0;
  auto d = vm_->signalLoseSpeaker->Subscribe([&](const platform::reactive::Unit&) { ++lost; });
  Seed({{21, kBlockWhiteboard}, {5, kBlockVote}});
  fake_->layoutModel.dataActiveBlockObj.set(List()[0]);
  // User 8 is not the local user, so this changes nothing. The next event takes the data state
  // from user 7 and gives the single loss counted below.
  fake_->hubPtr->signalUserDataState.OnNext({8, 0});
  fake_->hubPtr->signalUserDataState.OnNext({7, 0});
  fake_->hubPtr->signalUserDataState.OnNext({7, 2});
  // With a vote active, becoming presenter again sends nothing to the engine, so whiteboard 21
  // from the event before stays the only activation.
  fake_->layoutModel.dataActiveBlockObj.set(List()[1]);
  fake_->hubPtr->signalUserDataState.OnNext({7, 2});
  EXPECT_EQ(lost, 1);
  EXPECT_EQ(fake_->activated, (std::vector<std::pair<uint64_t, bool>>{{21, true}}));
}

TEST_F(DataAreaViewModelTest, VotesComeAndGoAsBlocks) {
  auto record = std::make_unique<CVoteInfo>();
  record->VoteID = 21;
  auto vote = std::make_shared<bridge::CVoteInfoObj>();
  // The record is handed over by move, so its id has to be set before this call.
  vote->setVoteInfo(std::move(record));
  std::vector<uint64_t> stopped;
  auto d = vm_->signalStopVote->Subscribe([&](const uint64_t& id) { stopped.push_back(id); });
  int started = 0, results = 0;
  auto d2 = vm_->signalAddVoteBlock->Subscribe([&](const auto&) { ++started; });
  auto d3 = vm_->signalBrdVoteResult->Subscribe([&](const auto&) { ++results; });
  // A whiteboard with the vote's number is listed first, so that closing the vote by number alone
  // would take out the wrong block.
  Seed({{21, kBlockWhiteboard}});
  fake_->hubPtr->signalStartVote.OnNext(vote);
  // A null vote must be ignored: it is neither counted as started nor listed.
  fake_->hubPtr->signalStartVote.OnNext(nullptr);
  EXPECT_EQ(started, 1);
  EXPECT_EQ(Pairs(), (std::vector<std::pair<uint64_t, int32_t>>{{21, kBlockWhiteboard}, {21, kBlockVote}}));
  EXPECT_EQ(Active()->dataType, kBlockVote);
  // Stopping the vote and broadcasting its result are passed on as signals, but the block stays
  // listed until the close arrives.
  fake_->hubPtr->signalStopVote.OnNext(21);
  fake_->hubPtr->signalBrdVoteResult.OnNext(vote);
  EXPECT_EQ(results, 1);
  EXPECT_EQ(List().size(), 2u);
  EXPECT_EQ(stopped, (std::vector<uint64_t>{21}));
  fake_->hubPtr->signalCloseVote.OnNext(21);
  EXPECT_EQ(Pairs(), (std::vector<std::pair<uint64_t, int32_t>>{{21, kBlockWhiteboard}}));
}

TEST_F(DataAreaViewModelTest, CloseAllAndTheOneSavePrompt) {
  // Product 0 ends in layout 0 although the first layout is 1. Product 1 ends in whatever
  // firstMainViewLayout gives, first 1 and then 0.
  struct Case {
    int64_t product;
    uint64_t first;
    int64_t layoutAfter;
  } cases[] = {{0, 1, 0}, {1, 1, 1}, {1, 0, 0}};
  for (const auto& c : cases) {
    fake_->product = c.product;
    fake_->firstLayout = c.first;
    fake_->layoutModel.mainViewLayout.set(1);
    Seed({{1, kBlockWhiteboard}, {2, kBlockScreenShare}});
    fake_->layoutModel.dataActiveBlockObj.set(List()[0]);
    fake_->service->localCloseAllWBSignal.OnNext({});
    EXPECT_TRUE(List().empty());
    EXPECT_FALSE(Active());
    EXPECT_EQ(fake_->layoutModel.mainViewLayout.get(), c.layoutAfter);
  }
  // One call to the engine for each of the three cases.
  EXPECT_EQ(fake_->closeAlls, 3);

  // A presenter with a pen is asked once.
  std::vector<std::tuple<uint64_t, bool>> prompts;
  auto d = vm_->signalSaveWhiteBoard->Subscribe([&](const std::tuple<uint64_t, bool>& p) { prompts.push_back(p); });
  fake_->local.bDataState = 2;
  // The fake starts at -1, which means no pen, so index 0 already counts as a connected one.
  fake_->pen = 0;
  Seed({{3, kBlockWhiteboard}, {4, kBlockWhiteboard}});
  fake_->service->signalSaveWhiteBoard.OnNext(3);
  EXPECT_EQ(prompts, (std::vector<std::tuple<uint64_t, bool>>{{3, false}}));
  // While the prompt is open nothing is removed, so the block of 3 is still listed next to 4.
  EXPECT_EQ(List().size(), 2u);
  // The question has been asked already, so block 4 is closed without waiting for an answer, and 3
  // stays.
  fake_->service->signalSaveWhiteBoard.OnNext(4);
  EXPECT_EQ(Pairs(), (std::vector<std::pair<uint64_t, int32_t>>{{3, kBlockWhiteboard}}));
}

TEST_F(DataAreaViewModelTest, SavedPageGoesIntoTheEditionsAlbum) {
  std::vector<std::string> results;
  auto d = vm_->signalSaveWhiteBoardResult->Subscribe([&](const std::string& r) { results.push_back(r); });
  // Empty picture data ends the save before anything happens: no result is signalled, and the
  // album is not created either.
  vm_->saveWBToPicture({});
  EXPECT_TRUE(results.empty());
  EXPECT_FALSE(vm_->fetchAssetCollection("Velmarin"));
  vm_->saveWBToPicture({0x89, 'P', 'N', 'G'});
  // The same bytes are saved twice on purpose. Each save needs a file name of its own, or the
  // count of 2 below would be 1.
  vm_->saveWBToPicture({0x89, 'P', 'N', 'G'});
  // The edition is read at the time of each save, so the third picture goes to the other album.
  fake_->standard = false;
  vm_->saveWBToPicture({1});
  EXPECT_EQ(results, (std::vector<std::string>{"<SaveWhiteBoardSuccess>", "<SaveWhiteBoardSuccess>",
                                               "<SaveWhiteBoardSuccess>"}));
  auto count = [](const std::string& dir) {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) n += e.path().extension() == ".png" ? 1 : 0;
    return n;
  };
  EXPECT_EQ(count(fake_->pictures + "/Velmarin"), 2u);
  EXPECT_EQ(count(fake_->pictures + "/tessaro"), 1u);
  // Read back as binary from the path that the latest save left behind, to check that the bytes
  // arrive unchanged.
  std::ifstream saved(vm_->lastSavedPicture, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saved), {}), std::string(1, '\1'));
  // A folder that cannot be written reports the failure.
  fake_->pictures = "/proc/korvana-no-pictures";
  vm_->saveWBToPicture({1});
  EXPECT_EQ(results.back(), "<SaveWhiteBoardFailed>");
}

TEST_F(DataAreaViewModelTest, AppearanceDecidesMarkingAndResendsTheActiveBlock) {
  Seed({{1, kBlockWhiteboard}, {2, kBlockVote}});
  fake_->layoutModel.dataActiveBlockObj.set(List()[0]);
  EXPECT_EQ(fake_->service->oldActiveBlockObj->dataID, 1u);
  // Setting the same block again is no change, so the flag lowered here stays false. Moving on to
  // block 2 is a change and raises it.
  fake_->service->isFirstCanNotMark = false;
  fake_->layoutModel.dataActiveBlockObj.set(List()[0]);
  EXPECT_FALSE(fake_->service->isFirstCanNotMark);
  fake_->layoutModel.dataActiveBlockObj.set(List()[1]);
  EXPECT_TRUE(fake_->service->isFirstCanNotMark);
  EXPECT_EQ(fake_->service->oldActiveBlockObj->dataID, 2u);

  // Emptied so that the one entry counted below can only come from the view disappearing and
  // appearing.
  shown_.clear();
  vm_->willDisappearSignal()->OnNext({});
  EXPECT_FALSE(fake_->service->isCanMark);
  // Appearing allows marking again and announces the active block once more, although it has not
  // changed, so a view that comes back learns what to show.
  vm_->willAppearSignal()->OnNext({});
  EXPECT_TRUE(fake_->service->isCanMark);
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0]->dataID, 2u);
}

}  // namespace
