// The program's whiteboard lines over loopback: the room's whiteboard
// session joins a room of the whiteboard test server in which another
// participant's engine drew before it came. What the room's document
// brings with a board is printed with the board, as what is drawn later
// is; each drawing once.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/multiwboperateadaptor.h"
#include "host/roomwhiteboard.h"
#include "multiwhiteboard/iwmultiwhiteboard.h"
#include "multiwhiteboard/wbgraphics.h"
#include "platform/mainloop.h"
#include "platform/userdefaults.h"
#include "services/dataareaservice.h"
#include "servers/whiteboard/wbserver.h"
#include "testing/filelistsupport.h"
#include "testing/temphome.h"
#include "testing/wblinenotify.h"
#include "testing/wbmember.h"

namespace {

namespace mw = multiwhiteboard;

const servers::whiteboard::WBServer::RoomId kRoom = {0x52, 0x57, 0x42, 0x01, 0x02, 0x03, 0x04, 0x05,
                                                     0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d};
constexpr uint16_t kAppId = testing_support::kWBMemberAppId;

// The lines printed, in order (they come on the main loop).
class PrintedLines {
 public:
  void Add(const std::string& line) {
    std::lock_guard<std::mutex> g(mu_);
    lines_.push_back(line);
  }
  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> g(mu_);
    return lines_;
  }
  // The lines that start with prefix, in order.
  std::vector<std::string> Starting(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& l : Lines())
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
  }
  size_t IndexOf(const std::string& line) const {
    const auto lines = Lines();
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i] == line) return i;
    return std::string::npos;
  }
  std::string Text() const {
    std::string text;
    for (const std::string& l : Lines()) text += l + "\n";
    return text;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

class RoomWhiteboardLoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(factory_.ok());
    servers::whiteboard::WBServer::Options options;
    options.appId = kAppId;
    ASSERT_TRUE(server_.Start(options));
    saved_ = services::DataAreaServiceLinks();
    services::DataAreaServiceLinks().defaults = &defaults_;
    // The program's whiteboard: a component of its own joining the room as
    // user 1.
    bridge::MultiWBOperateAdaptor::setWhiteBoardFactory([this](mw::IMultiWhiteBoardNotify* notify) {
      ann_ = std::make_unique<testing_support::WBMember>(&factory_, home_.path() + "ann/",
                                                         testing_support::WBMainLoopWait);
      return ann_->Create(kRoom, kAppId, server_.AddrLink(), 1, notify) ? ann_->wb : nullptr;
    });
  }
  void TearDown() override {
    if (board_) board_->Stop();
    board_.reset();
    bridge::MultiWBOperateAdaptor::setWhiteBoardFactory(nullptr);
    ann_.reset();
    bob_.reset();
    server_.Stop();
    platform::MainLoop::Main().RunOnce();
    services::DataAreaServiceLinks() = saved_;
  }

  // Bob's engine joins the room with every right.
  void BobJoins() {
    bob_ = std::make_unique<testing_support::WBMember>(&factory_, home_.path() + "bob/", testing_support::WBMainLoopWait);
    ASSERT_TRUE(bob_->Create(kRoom, kAppId, server_.AddrLink(), 2, &bobNotify_));
    ASSERT_TRUE(testing_support::WBMainLoopWait([&] { return bobNotify_.Has("doc"); }));
    ASSERT_TRUE(bob_->SetRights(mw::WB_ACCESS_ALL));
  }
  // Bob draws an object on page 1 of his board; its id.
  uint32_t BobDraws(uint32_t board, uint32_t type, const std::string& text = std::string()) {
    mw::WBGraphicsObj* obj = mw::CreateGraphicsObj(type);
    if (auto* points = dynamic_cast<mw::WBPointGraphics*>(obj)) points->points = {{10, 20}, {30, 40}};
    if (type == mw::kWBTypeRect || type == mw::kWBTypeText) mw::SetRectPoints(obj, mw::WBRect{40, 40, 240, 140});
    if (auto* t = dynamic_cast<mw::WBTextGraphics*>(obj)) t->text = text;
    const uint32_t id = obj->id;
    EXPECT_EQ(bob_->wb->AddObject(board, 1, obj), S_OK);
    return id;
  }
  // The program's whiteboard session starts (its lines are printed).
  void AnnStarts() {
    board_ = std::make_unique<host::RoomWhiteboard>([this](const std::string& l) { printed_.Add(l); },
                                                    [this](const std::string& l) { printed_.Add("error: " + l); });
    ASSERT_TRUE(board_->Start());
  }
  bool WaitPrinted(const std::string& line) {
    return platform::MainLoop::Main().RunUntil([&] { return printed_.IndexOf(line) != std::string::npos; }, 30000);
  }

  testing_support::TempHome home_;
  platform::UserDefaults defaults_{home_.path() + "defaults.json"};
  services::DataAreaLinks saved_;
  testing_support::TransferFactory factory_;
  servers::whiteboard::WBServer server_{&factory_};
  std::unique_ptr<testing_support::WBMember> ann_;
  std::unique_ptr<testing_support::WBMember> bob_;
  testing_support::WBLineNotify bobNotify_;
  std::unique_ptr<host::RoomWhiteboard> board_;
  PrintedLines printed_;
};

// Bob opens his board and draws on it before the program joins: the board
// and its drawings come in the room's document, and each drawing is printed
// after the board's line, in the order drawn. What he draws once the
// program is there follows; nothing is printed twice.
TEST_F(RoomWhiteboardLoopbackTest, DrawingsThatCameWithTheDocumentArePrintedWithTheirBoard) {
  ASSERT_NO_FATAL_FAILURE(BobJoins());
  const uint32_t board = bob_->wb->Open("Bob's sketch", nullptr, 0);
  ASSERT_GT(board, 1u);
  const uint32_t rect = BobDraws(board, mw::kWBTypeRect);
  const uint32_t stroke = BobDraws(board, mw::kWBTypePencil);
  const uint32_t text = BobDraws(board, mw::kWBTypeText, "Hello from Bob");
  // The room's document holds all three before the program comes.
  ASSERT_TRUE(server_.WaitFor([&] { return server_.Document(kRoom).find("Hello from Bob") != std::string::npos; }))
      << server_.Document(kRoom);

  ASSERT_NO_FATAL_FAILURE(AnnStarts());
  ASSERT_TRUE(WaitPrinted("whiteboard: document loaded")) << printed_.Text();
  const std::string n = std::to_string(board);
  const std::string opened = "whiteboard: board " + n + " \"Bob's sketch\" opened";
  const std::string where = "whiteboard: board " + n + " page 1: ";
  const std::vector<std::string> before = {
      where + "rectangle " + std::to_string(rect) + " added",
      where + "pencil stroke " + std::to_string(stroke) + " added",
      where + "text " + std::to_string(text) + " added \"Hello from Bob\"",
  };
  // What the document brought is told before the document is said loaded.
  EXPECT_EQ(printed_.Starting(where), before) << printed_.Text();
  EXPECT_LT(printed_.IndexOf(opened), printed_.IndexOf(before.front())) << printed_.Text();
  EXPECT_LT(printed_.IndexOf(before.back()), printed_.IndexOf("whiteboard: document loaded")) << printed_.Text();

  // Drawn with the program in the room: told as it comes, after the others.
  const uint32_t arrow = BobDraws(board, mw::kWBTypeArrow);
  const std::string after = where + "arrow " + std::to_string(arrow) + " added";
  ASSERT_TRUE(WaitPrinted(after)) << printed_.Text();
  std::vector<std::string> all = before;
  all.push_back(after);
  // A removal comes after all that was told before it: anything told twice
  // would be there by then.
  EXPECT_EQ(bob_->wb->DelObject(board, 1, arrow), S_OK);
  ASSERT_TRUE(WaitPrinted(where + "object " + std::to_string(arrow) + " removed")) << printed_.Text();
  std::vector<std::string> added;
  for (const std::string& l : printed_.Starting(where))
    if (l.find(" added") != std::string::npos) added.push_back(l);
  EXPECT_EQ(added, all) << printed_.Text();
  EXPECT_EQ(1u, printed_.Starting(opened).size()) << printed_.Text();
  EXPECT_TRUE(printed_.Starting("error: ").empty()) << printed_.Text();
}

// A board of two pages in a document written by hand: each mark is told
// with the page it is on, page by page in the document's order, and only
// the marks (a page without one tells nothing).
TEST_F(RoomWhiteboardLoopbackTest, TheDocumentsMarksAreToldWithTheirPages) {
  ASSERT_TRUE(server_.SetDocument(kRoom,
                                  R"(<WBDoc><WBItem ID="7" Name="Plan"><FileList /><Tool Sel="1" Zoom="-1" />)"
                                  R"(<Doc Count="3" Width="800" Height="1024" Type="1">)"
                                  R"(<Page Id="1"><Obj ID="41" Type="9" X="3" Y="4" /></Page><Page Id="2" />)"
                                  R"(<Page Id="3"><Obj ID="43" Type="9" X="5" Y="6" />)"
                                  R"(<Obj ID="42" Type="9" X="7" Y="8" /></Page></Doc></WBItem></WBDoc>)"));
  ASSERT_NO_FATAL_FAILURE(AnnStarts());
  ASSERT_TRUE(WaitPrinted("whiteboard: document loaded")) << printed_.Text();
  std::vector<std::string> added;
  for (const std::string& l : printed_.Starting("whiteboard: board 7 page "))
    if (l.find(": ") != std::string::npos) added.push_back(l);
  EXPECT_EQ(added, (std::vector<std::string>{"whiteboard: board 7 page 1: hand 41 added",
                                             "whiteboard: board 7 page 3: hand 43 added",
                                             "whiteboard: board 7 page 3: hand 42 added"}))
      << printed_.Text();
  if (!added.empty())
    EXPECT_LT(printed_.IndexOf("whiteboard: board 7 \"Plan\" opened"), printed_.IndexOf(added[0])) << printed_.Text();
}

}  // namespace
