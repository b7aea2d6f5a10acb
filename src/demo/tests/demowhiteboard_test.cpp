// Bob's whiteboard engine against the room's whiteboard server over
// loopback, with a guest's whiteboard engine beside it: Bob draws his board,
// and what the guest draws and erases there reaches Bob's engine, which
// tells each as one line with the object's type, page and points.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "demo/demomeeting.h"
#include "demo/demowhiteboard.h"
#include "filetransfer/cfilemanager.h"
#include "filetransfer/filemanager.h"
#include "multiwhiteboard/iwmultiwhiteboard.h"
#include "multiwhiteboard/multiwbcontainer.h"
#include "multiwhiteboard/multiwhiteboardimp.h"
#include "multiwhiteboard/wbgraphics.h"
#include "platform/mainloop.h"
#include "servers/files/fileserver.h"
#include "servers/sessionhost/serverhost.h"
#include "servers/whiteboard/wbserver.h"
#include "sessionmanager/wsessionmanager.h"
#include "testing/filelistsupport.h"
#include "testing/temphome.h"
#include "testing/wblinenotify.h"
#include "testing/wbmember.h"

namespace {

using namespace multiwhiteboard;
using testing_support::WaitUntil;

const servers::whiteboard::WBServer::RoomId kBoardRoom = {0x42, 0x6f, 0x62, 0x27, 0x73, 0x20, 0x72, 0x6f,
                                                          0x6f, 0x6d, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05};
constexpr uint32_t kBob = 9001;
constexpr uint32_t kGuest = 17;

GUID BoardRoomGuid() { return testing_support::WBRoomGuid(kBoardRoom); }

// The guest's engine, made as the framework makes it.
class BoardGuest : public testing_support::WBMember {
 public:
  using WBMember::WBMember;
  ~BoardGuest() override { Close(); }
  // The guest's file list logs in to the room's file server first (its
  // events come through the main loop, run meanwhile); the list's files
  // land in owner.listed.
  bool LoginFiles(servers::files::FileServer* server, int roomId) {
    return WBMember::LoginFiles(server, static_cast<uint32_t>(roomId), "guest-node", L"Guest") &&
           files()->QueryFileList() == S_OK;
  }
  bool Join(const std::string& link, uint16_t appId) {
    if (!Create(kBoardRoom, appId, link, kGuest, &notify)) return false;
    if (!WaitUntil([&] { return notify.Has("doc"); })) return false;
    return SetRights(WB_ACCESS_ALL);
  }

  testing_support::WBLineNotify notify;
};

class DemoWhiteboardLines : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(factory_.ok());
    servers::whiteboard::WBServer::Options options;
    ASSERT_TRUE(server_.Start(options));
    appId_ = options.appId;
  }
  void TearDown() override {
    guest_.reset();
    bob_.reset();
    server_.Stop();
  }

  // Bob joins and draws his board; its id.
  uint32_t BobDraws() {
    bob_ = std::make_unique<demo::DemoWhiteboardUser>(&factory_);
    demo::DemoWhiteboardUser::Options o;
    o.addrLink = server_.AddrLink();
    o.appId = appId_;
    o.room = BoardRoomGuid();
    o.userId = kBob;
    o.folder = home_.path() + "bob/";
    o.said = [this](const std::string& line) {
      std::lock_guard<std::mutex> g(lock_);
      said_.push_back(line);
    };
    o.drew = [this](uint32_t board) {
      std::lock_guard<std::mutex> g(lock_);
      drewBoard_ = board;
    };
    if (!bob_->Start(o)) return 0;
    if (!WaitUntil([&] { return bob_->Drew() || !bob_->Error().empty(); }, std::chrono::milliseconds(60000))) return 0;
    std::lock_guard<std::mutex> g(lock_);
    EXPECT_EQ(drewBoard_, bob_->Board());
    return bob_->Drew() ? bob_->Board() : 0;
  }

  std::vector<std::string> Said() {
    std::lock_guard<std::mutex> g(lock_);
    return said_;
  }
  bool SaidSoFar(size_t n) {
    return WaitUntil([&] { return Said().size() >= n; }, std::chrono::milliseconds(60000));
  }

  testing_support::TempHome home_;
  testing_support::TransferFactory factory_;
  servers::whiteboard::WBServer server_{&factory_};
  uint16_t appId_ = 0;
  std::unique_ptr<demo::DemoWhiteboardUser> bob_;
  std::unique_ptr<BoardGuest> guest_;
  std::mutex lock_;
  std::vector<std::string> said_;
  uint32_t drewBoard_ = 0;
};

TEST_F(DemoWhiteboardLines, AGuestsStrokeTextAndErasingReachBobAsLines) {
  const uint32_t board = BobDraws();
  ASSERT_GT(board, 1u) << bob_->Error();
  guest_ = std::make_unique<BoardGuest>(&factory_, home_.path() + "guest/");
  ASSERT_TRUE(guest_->Join(server_.AddrLink(), appId_));
  // The document Bob's own drawing came in is no news to him.
  EXPECT_TRUE(Said().empty()) << testing::PrintToString(Said());

  // A stroke as the page canvas sends a finger's: type 3, width 6.
  auto* stroke = static_cast<WBPointGraphics*>(CreateGraphicsObj(kWBTypePencil));
  stroke->points = {{100, 300}, {130, 320}, {170, 310}};
  stroke->pointWidth = 6;
  stroke->pointColor = 0x0000FF;
  ASSERT_EQ(guest_->wb->AddObject(board, 1, stroke), S_OK);
  const uint32_t strokeId = stroke->id;
  // A text whose characters would move a terminal's cursor.
  WBGraphicsObj* text = CreateGraphicsObj(kWBTypeText);
  SetRectPoints(text, WBRect{10, 400, 90, 420});
  static_cast<WBTextGraphics*>(text)->text = "hi\x1b[2J\nthere";
  ASSERT_EQ(guest_->wb->AddObject(board, 1, text), S_OK);
  const uint32_t textId = text->id;
  ASSERT_NE(strokeId, textId);
  ASSERT_TRUE(SaidSoFar(2)) << testing::PrintToString(Said());
  ASSERT_EQ(guest_->wb->DelObject(board, 1, strokeId), S_OK);
  ASSERT_TRUE(SaidSoFar(3)) << testing::PrintToString(Said());

  const std::string on = " on page 1 of \"Bob's sketch\"";
  const std::vector<std::string> lines = Said();
  ASSERT_EQ(lines.size(), 3u) << testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "whiteboard: Bob received a pencil stroke (type 3, object " + std::to_string(strokeId) + ")" +
                          on + ", width 6, colour 0x0000ff, 3 points: 100,300 130,320 170,310");
  EXPECT_EQ(lines[1].rfind("whiteboard: Bob received a text (type 8, object " + std::to_string(textId) + ")" + on +
                               ": \"hi [2J there\", width ",
                           0),
            0u)
      << lines[1];
  EXPECT_EQ(lines[2], "whiteboard: Bob received the removal of object " + std::to_string(strokeId) + on);
}

// A paged document as Bob shares it, opened by the guest from the room's
// list: its pages come down to her, and the page she turns to reaches Bob's
// engine, named as the document.
TEST_F(DemoWhiteboardLines, ThePageAGuestTurnsADocumentToReachesBob) {
  ASSERT_GT(BobDraws(), 1u) << bob_->Error();
  servers::files::FileServer files(&factory_);
  servers::files::FileServer::Options fo;
  fo.storeFolder = home_.path() + "store/";
  ASSERT_TRUE(files.Start(fo));
  constexpr int kFilesRoom = 77;
  servers::files::FileServer::FileSpec doc;
  doc.displayName = demo::DemoMeeting::kDocumentName;
  doc.fileName = "bobs-pictures";
  doc.exName = "png";
  doc.type = 1;
  doc.width = demo::DemoMeeting::kDocumentPageWidth;
  doc.height = demo::DemoMeeting::kDocumentPageHeight;
  for (int page = 1; page <= demo::DemoMeeting::kDocumentPages; ++page)
    doc.subFiles.emplace_back("page" + std::to_string(page) + ".png", demo::DemoMeeting::DocumentPage(page));
  files.AddFile(doc, kFilesRoom);

  guest_ = std::make_unique<BoardGuest>(&factory_, home_.path() + "guest/");
  ASSERT_TRUE(guest_->LoginFiles(&files, kFilesRoom));
  ASSERT_TRUE(platform::MainLoop::Main().RunUntil([&] { return !guest_->owner.listed.empty(); }, 30000));
  ASSERT_TRUE(guest_->Join(server_.AddrLink(), appId_));
  const FileListItem item = guest_->owner.listed.front();
  EXPECT_EQ(item.wSubFileCount, 3);
  const uint32_t board = guest_->wb->Open(&item);
  ASSERT_GT(board, 1u);
  const std::string n = std::to_string(board);
  // Her first page arrives.
  ASSERT_TRUE(platform::MainLoop::Main().RunUntil([&] { return guest_->notify.Count("recvsub " + n + " ") > 0; },
                                                  30000))
      << testing::PrintToString(guest_->notify.Lines());
  ASSERT_EQ(guest_->wb->SetCurPage(board, 2), S_OK);
  ASSERT_TRUE(SaidSoFar(1)) << testing::PrintToString(Said());
  const std::vector<std::string> lines = Said();
  EXPECT_EQ(lines.front(), "whiteboard: Bob received page 2 of \"Bob's pictures\"") << testing::PrintToString(lines);
  // A page below 1 or beyond the document is no page turned.
  ASSERT_EQ(guest_->wb->SetCurPage(board, 4), S_OK);
  ASSERT_EQ(guest_->wb->SetCurPage(board, 0), S_OK);
  ASSERT_EQ(guest_->wb->SetCurPage(board, 3), S_OK);
  ASSERT_TRUE(SaidSoFar(2)) << testing::PrintToString(Said());
  EXPECT_EQ(Said(), (std::vector<std::string>{"whiteboard: Bob received page 2 of \"Bob's pictures\"",
                                              "whiteboard: Bob received page 3 of \"Bob's pictures\""}));
  guest_.reset();
  files.Stop();
}

TEST(DemoWhiteboardLineTexts, NameEveryTypeAndBoundTheirPoints) {
  struct Case {
    uint32_t type;
    const char* name;
  } cases[] = {{1, "straight line"}, {2, "arrow"},      {3, "pencil stroke"}, {4, "highlighter stroke"},
               {5, "rectangle"},     {6, "rounded rectangle"}, {7, "ellipse"}, {8, "text"},
               {9, "hand mark"},     {10, "picture"},    {11, "point"},       {12, "line"},
               {13, "shape"},        {0, "object"},      {99, "object"}};
  for (const Case& c : cases) EXPECT_EQ(demo::DemoWhiteboardUser::ObjectName(c.type), c.name) << c.type;

  // A stroke of many points is written out up to the bound.
  auto* stroke = static_cast<WBPointGraphics*>(CreateGraphicsObj(kWBTypeMaskPencil));
  std::unique_ptr<WBGraphicsObj> owned(stroke);
  for (int i = 0; i < 1000; ++i) stroke->points.push_back({i, -i});
  stroke->id = 5;
  const std::string line = demo::DemoWhiteboardUser::AddedLine("board 3", 2, *stroke, true);
  EXPECT_EQ(line.rfind("whiteboard: Bob received a changed highlighter stroke (type 4, object 5) on page 2 of "
                       "\"board 3\", width ",
                       0),
            0u)
      << line;
  EXPECT_NE(line.find(", 1000 points: 0,0 1,-1 "), std::string::npos) << line;
  EXPECT_NE(line.find(" 199,-199 ..."), std::string::npos);
  EXPECT_EQ(line.find(" 200,-200"), std::string::npos);
  EXPECT_EQ(demo::DemoWhiteboardUser::PageLine("Bob's pictures", 2), "whiteboard: Bob received page 2 of \"Bob's pictures\"");
  // An arrow takes "an".
  WBGraphicsObj* arrow = CreateGraphicsObj(kWBTypeArrow);
  std::unique_ptr<WBGraphicsObj> ownedArrow(arrow);
  EXPECT_EQ(demo::DemoWhiteboardUser::AddedLine("b", 1, *arrow, false).rfind("whiteboard: Bob received an arrow (", 0),
            0u);
}

}  // namespace
