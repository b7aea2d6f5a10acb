// The marking screen's rules: the pen colours, the pen and eraser taps as
// the page canvases see them in the service, the pen pictures, the
// orientation switch and the triggers that close the screen; and who may
// open it at all.
#include "screens/data/wbmark.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "screens/data/datablocktypes.h"
#include "services/dataareaservice.h"
#include "services/layoutmodel.h"
#include "testing/temphome.h"

namespace {

// Rounds instead of truncating, since a component kept as a fraction of 255 can come back slightly
// low: a product of 102.9999 still reads as 103.
int MarkByte(double c) { return static_cast<int>(std::lround(c * 255)); }

TEST(WBMarkColorsTest, EightOpaquePenColoursByTag) {
  const struct {
    uint64_t tag;
    int r, g, b;
  } cases[] = {
      {101, 30, 30, 30},  {102, 255, 255, 255}, {103, 20, 103, 196}, {104, 20, 172, 228},
      {105, 25, 181, 62}, {106, 245, 200, 19},  {107, 255, 91, 11},  {108, 239, 52, 52},
  };
  for (const auto& c : cases) {
    const auto color = dataarea::MarkPenColor(c.tag);
    ASSERT_TRUE(color) << c.tag;
    EXPECT_EQ(MarkByte(color->red), c.r) << c.tag;
    EXPECT_EQ(MarkByte(color->green), c.g) << c.tag;
    EXPECT_EQ(MarkByte(color->blue), c.b) << c.tag;
    EXPECT_EQ(color->alpha, 1.0) << c.tag;
    // The pictures are numbered by the tag less 100, so tag 108 must give penColor_selected_8 and
    // penColor_normal_8.
    EXPECT_EQ(dataarea::MarkPenSelectedImage(c.tag), "penColor_selected_" + std::to_string(c.tag - 100));
    EXPECT_EQ(dataarea::MarkPenNormalImage(c.tag), "penColor_normal_" + std::to_string(c.tag - 100));
  }
  // 100 and 109 lie just outside the table on either side. An unknown tag has to give no colour at
  // all, because callers test the result before they use it.
  EXPECT_FALSE(dataarea::MarkPenColor(100));
  EXPECT_FALSE(dataarea::MarkPenColor(109));
  EXPECT_FALSE(dataarea::MarkPenColor(0));
}

TEST(WBMarkDecisionTest, WhoMayMarkWhichBlock) {
  using dataarea::MarkDecision;
  // The four flags are positional. Read against the rows below they are: presenting, allowed to
  // mark, applying to present, and listening only. Swapping two of them would still compile.
  const dataarea::MarkUser presenter{true, false, false, false};
  const dataarea::MarkUser marker{false, true, false, false};
  const dataarea::MarkUser applying{false, false, true, false};
  const dataarea::MarkUser attender{false, false, false, false};
  const dataarea::MarkUser listener{false, false, false, true};
  // The first four rows all use the presenter, so it is the block and not the user that refuses.
  // The whiteboard rows then keep the block fixed and vary the user. Both kOpen and kApplyPresent
  // have an empty hint key, so the decision itself has to be compared as well.
  const struct {
    std::optional<int32_t> type;
    dataarea::MarkUser user;
    MarkDecision decision;
    const char* hint;
  } cases[] = {
      {std::nullopt, presenter, MarkDecision::kNoBlock, "MarkUnEnableHint"},
      {dataarea::kBlockScreenShare, presenter, MarkDecision::kScreenShare, "VNCMarkUnEnableHint"},
      {dataarea::kBlockMediaShare, presenter, MarkDecision::kMediaShare, "MediaMarkUnEnableHint"},
      {dataarea::kBlockVote, presenter, MarkDecision::kVote, "VoteMarkUnableHint"},
      {dataarea::kBlockWhiteboard, presenter, MarkDecision::kOpen, ""},
      {dataarea::kBlockWhiteboard, marker, MarkDecision::kOpen, ""},
      {dataarea::kBlockWhiteboard, applying, MarkDecision::kWaitForPresent, "waitformainspeakerright"},
      {dataarea::kBlockWhiteboard, attender, MarkDecision::kApplyPresent, ""},
      {dataarea::kBlockWhiteboard, listener, MarkDecision::kNoPermission, "noapplicationforpermission"},
      // A listener allowed to mark may.
      {dataarea::kBlockWhiteboard, {false, true, false, true}, MarkDecision::kOpen, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dataarea::DecideMark(c.type, c.user), c.decision) << c.hint;
    EXPECT_EQ(dataarea::MarkDecisionHintKey(c.decision), c.hint);
  }
}

// Runs the view model against the real service, with the layout, the user states and the
// orientation held as members the tests can change. Tests call Open() themselves, so they can
// prepare the service first, and then read the results from the counters and from the service.
class WBMarkViewModelTest : public ::testing::Test {
 public:
  // The active block and the layout are set before a view model exists. Setting either one later,
  // while the screen is open, counts as a change and closes it.
  void SetUp() override {
    service_ = services::DataAreaService::instance();
    layout_.dataActiveBlockObj.set(bridge::DataBlockObj{0, dataarea::kBlockWhiteboard, 7, 0});
    layout_.mainViewLayout.set(1);
  }
  void TearDown() override {
    // The view model goes first, because its links hold plain pointers to the service and the
    // layout and its destructor still resets the service's marking state. Destroying the service
    // afterwards keeps a test's tool and colour from reaching the next test.
    vm_.reset();
    if (auto s = services::DataAreaService::current()) s->destroy();
  }
  // Builds a fresh view model on the fixture's members and opens it. The callbacks are attached
  // before open(), because open() already reports the orientation and that first report has to
  // land in orientations_.
  void Open() {
    dataarea::WBMarkLinks links;
    links.layout = &layout_;
    links.service = service_.get();
    links.localUserID = [] { return std::optional<uint64_t>(5); };
    links.userDataState = &dataState_;
    links.userWBMarkState = &markState_;
    // Delivers the present orientation at once and only later changes through the subject. The
    // callback is copied into the subscription, as it must outlive this call.
    links.observeLandscape = [this](std::function<void(bool)> fn) {
      fn(landscape_);
      return landscapeSubject_.Subscribe([fn](const bool& v) { fn(v); });
    };
    vm_ = std::make_unique<dataarea::WBMarkViewModel>(links);
    vm_->onStateChanged = [this] { ++changes_; };
    vm_->onOrientation = [this](bool l) { orientations_.push_back(l); };
    vm_->onDropCurrentStroke = [this] { ++drops_; };
    vm_->onClose = [this] { ++closes_; };
    vm_->open();
  }
  // Reads the colour from the service, which the canvases draw with, and not from the view model.
  // Six hex digits and the terminator need seven of the eight bytes; 30, 30, 30 gives "1E1E1E".
  std::string PenColor() const {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02X%02X%02X", MarkByte(service_->currentPenColor.red),
                  MarkByte(service_->currentPenColor.green), MarkByte(service_->currentPenColor.blue));
    return buf;
  }

  // The service's whiteboard cache lives under a home of the test's own.
  testing_support::TempHome home_;
  std::shared_ptr<services::DataAreaService> service_;
  services::LocalLayoutModel layout_;
  platform::reactive::Subject<bridge::insideOnUserDataState> dataState_;
  platform::reactive::Subject<bridge::insideOnUserWBMarkState> markState_;
  platform::reactive::Subject<bool> landscapeSubject_;
  bool landscape_ = false;
  std::unique_ptr<dataarea::WBMarkViewModel> vm_;
  int changes_ = 0;
  int drops_ = 0;
  int closes_ = 0;
  std::vector<bool> orientations_;
};

TEST_F(WBMarkViewModelTest, OpensWithTheDarkPen) {
  // Starting from red shows that open() really writes the dark pen, and does not merely find it
  // there.
  service_->currentPenColor = *dataarea::MarkPenColor(108);
  Open();
  EXPECT_TRUE(vm_->penSelected());
  EXPECT_TRUE(vm_->isMarking());
  EXPECT_FALSE(vm_->eraserSelected());
  EXPECT_EQ(vm_->selectedColorTag(), 101u);
  EXPECT_EQ(PenColor(), "1E1E1E");
  EXPECT_EQ(service_->markTool, 1u);
  EXPECT_TRUE(service_->isInMaringVc);
  EXPECT_TRUE(vm_->colorButtonsEnabled());
  EXPECT_EQ(vm_->penOpacity(), 1.0);
  EXPECT_EQ(vm_->penImage(), "penColor_selected_1");
  // Exactly one report, made while opening.
  EXPECT_EQ(orientations_, std::vector<bool>{false});
}

TEST_F(WBMarkViewModelTest, PenAndEraserTaps) {
  enum Tap { kPen, kEraser };
  const struct {
    // The tool is 0 for none, 1 for the pen and 2 for the eraser. Tapping the selected tool turns
    // it off, tapping the other one switches straight to it: eraser then pen goes 1, 2, 1, while
    // pen then eraser goes 1, 0, 2.
    std::vector<Tap> taps;
    uint32_t tool;
    bool pen, eraser;
    double opacity;
    const char* image;
  } cases[] = {
      {{}, 1, true, false, 1.0, "penColor_selected_1"},
      {{kPen}, 0, false, false, 0.5, "penColor_normal_1"},
      {{kPen, kPen}, 1, true, false, 1.0, "penColor_selected_1"},
      {{kEraser}, 2, false, true, 0.5, "penColor_normal_1"},
      {{kEraser, kEraser}, 0, false, false, 0.5, "penColor_normal_1"},
      {{kEraser, kPen}, 1, true, false, 1.0, "penColor_selected_1"},
      {{kPen, kEraser}, 2, false, true, 0.5, "penColor_normal_1"},
  };
  for (const auto& c : cases) {
    Open();
    for (Tap t : c.taps) t == kPen ? vm_->tapPen() : vm_->tapEraser();
    const std::string what = std::to_string(c.taps.size()) + " taps, tool " + std::to_string(c.tool);
    EXPECT_EQ(service_->markTool, c.tool) << what;
    EXPECT_EQ(vm_->penSelected(), c.pen) << what;
    EXPECT_EQ(vm_->eraserSelected(), c.eraser) << what;
    // The colours can be chosen only while the pen is selected, so this follows the pen column and
    // is false for the eraser too.
    EXPECT_EQ(vm_->colorButtonsEnabled(), c.pen) << what;
    EXPECT_EQ(vm_->penOpacity(), c.opacity) << what;
    EXPECT_EQ(vm_->penImage(), c.image) << what;
    // The service is shared by the cases. Closing here leaves its tool at 0, so the next case sees
    // the pen only if open() selects it again.
    vm_->done();
  }
}

TEST_F(WBMarkViewModelTest, ChoosingRed) {
  Open();
  // Changes are counted from here, because opening may have reported some already.
  const int before = changes_;
  vm_->tapColor(108);
  EXPECT_EQ(vm_->selectedColorTag(), 108u);
  EXPECT_EQ(PenColor(), "EF3434");
  EXPECT_EQ(vm_->penImage(), "penColor_selected_8");
  EXPECT_EQ(changes_, before + 1);
  // Red again, a tag outside the table and a colour with the pen off: nothing.
  vm_->tapColor(108);
  vm_->tapColor(109);
  EXPECT_EQ(changes_, before + 1);
  vm_->tapPen();
  vm_->tapColor(103);
  EXPECT_EQ(vm_->selectedColorTag(), 108u);
  EXPECT_EQ(PenColor(), "EF3434");
  // Turning the pen off keeps tag 108 selected but shows its normal picture, so the number stays 8
  // and only the prefix changes.
  EXPECT_EQ(vm_->penImage(), "penColor_normal_8");
}

TEST_F(WBMarkViewModelTest, RotationKeepsTheChoice) {
  Open();
  vm_->tapColor(105);
  landscapeSubject_.OnNext(true);
  landscapeSubject_.OnNext(true);  // repeated: dropped
  // The first false comes from opening. The two equal reports that follow add a single true.
  EXPECT_EQ(orientations_, (std::vector<bool>{false, true}));
  EXPECT_TRUE(vm_->landscape());
  EXPECT_EQ(vm_->selectedColorTag(), 105u);
  EXPECT_EQ(PenColor(), "19B53E");
  EXPECT_TRUE(vm_->penSelected());
  EXPECT_EQ(service_->markTool, 1u);
  vm_->tapEraser();
  // Turning back is checked with the eraser, so that a rotation which simply selected the pen
  // again would be noticed.
  landscapeSubject_.OnNext(false);
  EXPECT_TRUE(vm_->eraserSelected());
  EXPECT_EQ(service_->markTool, 2u);
}

TEST_F(WBMarkViewModelTest, DoneResetsTheToolButKeepsTheColour) {
  Open();
  vm_->tapColor(103);
  vm_->done();
  EXPECT_EQ(closes_, 1);
  // Finishing normally does not ask for the current stroke to be dropped; only the forced closes
  // below do.
  EXPECT_EQ(drops_, 0);
  EXPECT_FALSE(service_->isInMaringVc);
  EXPECT_EQ(service_->markTool, 0u);
  EXPECT_EQ(PenColor(), "1467C4");
  // Once closed, the room's changes do nothing more.
  layout_.mainViewLayout.set(0);
  EXPECT_EQ(closes_, 1);
}

TEST_F(WBMarkViewModelTest, ForcedCloses) {
  const struct {
    const char* what;
    // Each action gets the fixture as an argument, so the table needs no captures and can reach
    // the members directly.
    std::function<void(WBMarkViewModelTest&)> act;
    bool closes;
  } cases[] = {
      {"active block set",
       [](WBMarkViewModelTest& t) {
         t.layout_.dataActiveBlockObj.set(bridge::DataBlockObj{1, dataarea::kBlockWhiteboard, 8, 0});
       },
       true},
      {"main layout set", [](WBMarkViewModelTest& t) { t.layout_.mainViewLayout.set(0); }, true},
      {"presenter moved away", [](WBMarkViewModelTest& t) { t.dataState_.OnNext({5, 0}); }, true},
      {"another user's data state", [](WBMarkViewModelTest& t) { t.dataState_.OnNext({6, 2}); }, false},
      {"marking right lost", [](WBMarkViewModelTest& t) { t.markState_.OnNext({5, 0}); }, true},
      {"another user's marking right", [](WBMarkViewModelTest& t) { t.markState_.OnNext({6, 0}); }, false},
      {"marking right granted", [](WBMarkViewModelTest& t) { t.markState_.OnNext({5, 2}); }, false},
      {"full video", [](WBMarkViewModelTest& t) { t.layout_.fullVideoBlockObj.set(bridge::DataBlockObj{}); }, false},
  };
  for (const auto& c : cases) {
    // The counters are cleared before opening, so that the assertion after Open() also proves that
    // opening closes nothing by itself. That matters because the block and layout set by earlier
    // rows stay as they were left.
    closes_ = drops_ = 0;
    Open();
    ASSERT_EQ(closes_, 0) << c.what;
    c.act(*this);
    EXPECT_EQ(closes_, c.closes ? 1 : 0) << c.what;
    // A forced close also drops the unfinished stroke, once.
    EXPECT_EQ(drops_, c.closes ? 1 : 0) << c.what;
    EXPECT_EQ(service_->isInMaringVc, !c.closes) << c.what;
    EXPECT_EQ(service_->markTool, c.closes ? 0u : 1u) << c.what;
    // Ends the rows that stayed open. For the others the screen is closed already, and the
    // counters are reset before they are read again.
    vm_->done();
  }
}

TEST_F(WBMarkViewModelTest, ReleasedWhileOpenLeavesNoToolArmed) {
  Open();
  vm_->tapEraser();
  // Destroying the view model without done() must still clear the service's marking state, or the
  // canvases would go on drawing with the eraser. The close callback stays silent, since nobody
  // asked to close.
  vm_.reset();
  EXPECT_FALSE(service_->isInMaringVc);
  EXPECT_EQ(service_->markTool, 0u);
  EXPECT_EQ(closes_, 0);
}

}  // namespace
