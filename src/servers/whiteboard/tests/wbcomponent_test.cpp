// The whiteboard component itself ("MultiWhiteBoard", as the framework
// creates it) over loopback against the whiteboard test server: two
// participants in one room draw and change their whiteboards through the
// component's interface; each change reaches the other's notify in order,
// both records equal the server's document, and a participant joining later
// loads the same state. Pictures travel through each participant's file
// list, logged in to the loopback file server.
#include <gtest/gtest.h>

#include <tinyxml.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "servers/files/fileserver.h"
#include "filetransfer/cfilemanager.h"
#include "filetransfer/filemanager.h"
#include "framework/componentids.h"
#include "framework/guidutil.h"
#include "multiwhiteboard/multiwbcontainer.h"
#include "multiwhiteboard/multiwhiteboardimp.h"
#include "multiwhiteboard/wbxmldoc.h"
#include "sessionmanager/wsession.h"
#include "sessionmanager/wsessionmanager.h"
#include "servers/sessionhost/serverhost.h"
#include "platform/mainloop.h"
#include "testing/filelistsupport.h"
#include "testing/temphome.h"
#include "testing/wblinenotify.h"
#include "testing/wbmember.h"
#include "servers/whiteboard/wbserver.h"

namespace {

using namespace multiwhiteboard;
using servers::files::FileServer;
using servers::whiteboard::WBServer;
using testing_support::WaitUntil;
using testing_support::WBLineNotify;

const WBServer::RoomId kRoom = {0x31, 0x43, 0x65, 0x87, 0xa9, 0xcb, 0xed, 0x0f,
                                    0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf1};
constexpr uint16_t kAppId = testing_support::kWBMemberAppId;

// One participant: the component made as the framework makes it, with its
// own session manager and file list.
class Participant : public testing_support::WBMember {
 public:
  using WBMember::WBMember;
  ~Participant() override { Close(); }

  // Logs in to the room and loads the document; then all rights. With a file
  // server, the file list logs in there first (its events come through the
  // main loop, which the caller then keeps running).
  bool Join(const std::string& link, uint32_t user, servers::files::FileServer* fileServer = nullptr) {
    if (fileServer != nullptr && !LoginFiles(fileServer, 77, "user-" + std::to_string(user), L"Participant"))
      return false;
    if (!Create(kRoom, kAppId, link, user, &notify)) return false;
    folderAtCreate = Core()->GetFileManager()->GetFolder();
    if (!WaitUntil([&] { return notify.Has("doc"); })) return false;
    return SetRights(WB_ACCESS_ALL);
  }
  // The whiteboard's record as XML; read once its last notification came,
  // when the dispatcher thread is idle.
  std::string Item(uint32_t id) {
    WBItemData* item = WBMember::Item(id);
    if (item == nullptr) return "";
    TiXmlElement e("WBItem");
    WriteWBItemXml(id, *item, &e);
    return PrintXml(e);
  }

  WBLineNotify notify;
  // The file manager's folder as Create left it.
  std::string folderAtCreate;
};

class WBComponentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SessionTimes t = GetSessionTimes();
    t.checkPeriod = 100;
    t.ackInterval = 100;
    SetSessionTimes(t);
    ASSERT_TRUE(factory_.ok());
    WBServer::Options options;
    options.chunkSize = 512;
    options.appId = kAppId;
    ASSERT_TRUE(server_.Start(options));
  }
  void TearDown() override {
    people_.clear();
    server_.Stop();
    SetSessionTimes(SessionTimes{});
  }
  Participant* Joined(uint32_t user) {
    people_.push_back(std::make_unique<Participant>(&factory_, home_.path() + "wb" + std::to_string(user) + "/"));
    Participant* p = people_.back().get();
    EXPECT_TRUE(p->Join(server_.AddrLink(), user));
    return p;
  }
  bool ServerHas(const std::string& text) {
    return WaitUntil([&] { return server_.Document(kRoom).find(text) != std::string::npos; });
  }

  testing_support::TempHome home_;
  testing_support::TransferFactory factory_;
  WBServer server_{&factory_};
  std::vector<std::unique_ptr<Participant>> people_;
};

WBGraphicsObj* Shape(uint32_t type, const WBRect& rect) {
  WBGraphicsObj* obj = CreateGraphicsObj(type);
  SetRectPoints(obj, rect);
  return obj;
}

WBGraphicsObj* Stroke(uint32_t type, std::vector<WBPoint> points) {
  auto* obj = static_cast<WBPointGraphics*>(CreateGraphicsObj(type));
  obj->points = std::move(points);
  return obj;
}

TEST_F(WBComponentTest, DrawingReachesTheOtherParticipantInOrderAndEveryRecordEqualsTheServers) {
  Participant* a = Joined(1);
  Participant* b = Joined(2);

  const uint32_t id = a->wb->Open("Plan", nullptr, 0);
  ASSERT_GT(id, 1u);
  const std::string n = std::to_string(id);

  std::vector<WBGraphicsObj*> objs = {
      Stroke(kWBTypePencil, {{1, 1}, {20, 30}, {40, 10}}),
      Stroke(kWBTypeBeeLine, {{0, 0}, {50, 50}}),
      Stroke(kWBTypeArrow, {{5, 5}, {60, 5}}),
      Shape(kWBTypeRect, WBRect{10, 20, 110, 70}),
      Shape(kWBTypeEllipse, WBRect{30, 30, 90, 80}),
      Shape(kWBTypeText, WBRect{0, 0, 50, 20}),
  };
  static_cast<WBTextGraphics*>(objs.back())->text = "hello";
  std::vector<std::string> expected = {"add " + n + " Plan", "init " + n, "ready " + n, "bk " + n + " 0",
                                       "indicator " + n + " 0,0", "scroll " + n + " 0,0"};
  std::vector<uint32_t> ids;
  for (WBGraphicsObj* obj : objs) {
    ids.push_back(obj->id);
    expected.push_back("obj+ " + n + " 1 " + std::to_string(obj->id));
    ASSERT_EQ(a->wb->AddObject(id, 1, obj), S_OK);
  }
  WBGraphicsObj* change = Stroke(kWBTypePencil, {{5, 5}, {6, 6}});
  change->id = ids[0];
  ASSERT_EQ(a->wb->ModifyObject(id, 1, change), S_OK);
  ASSERT_EQ(a->wb->DelObject(id, 1, ids[3]), S_OK);
  ASSERT_EQ(a->wb->SetCurZoom(id, 150), S_OK);
  ASSERT_EQ(a->wb->SetRotateAngle(id, 0), S_OK);
  ASSERT_EQ(a->wb->SetBkColorIndex(id, 3), S_OK);
  const WBPoint scroll{7, -7};
  ASSERT_EQ(a->wb->SetScroll(id, &scroll), S_OK);
  ASSERT_EQ(a->wb->SetIndicator(id, WBPoint{11, 12}), S_OK);
  ASSERT_EQ(a->wb->SetActive(id, 1), S_OK);
  for (const std::string& line :
       {"obj~ " + n + " 1 " + std::to_string(ids[0]), "obj- " + n + " 1 " + std::to_string(ids[3]),
        "zoom " + n + " 150", "rotate " + n + " 90", "bk " + n + " 3", "scroll " + n + " 7,-7",
        "indicator " + n + " 11,12", "active " + n})
    expected.push_back(line);

  ASSERT_TRUE(WaitUntil([&] { return b->notify.Has("active " + n); }));
  EXPECT_EQ(b->notify.Only({"add ", "init ", "ready ", "obj", "zoom ", "rotate ", "bk ", "scroll ", "indicator ",
                            "active "}),
            expected);

  // B turns the board back, zooms, scrolls, points and changes the
  // background; A hears each.
  ASSERT_EQ(b->wb->SetRotateAngle(id, 1), S_OK);
  ASSERT_EQ(b->wb->SetCurZoom(id, 80), S_OK);
  const WBPoint back{-3, 4};
  ASSERT_EQ(b->wb->SetScroll(id, &back), S_OK);
  ASSERT_EQ(b->wb->SetIndicator(id, WBPoint{1, 2}), S_OK);
  ASSERT_EQ(b->wb->SetBkColorIndex(id, 5), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return a->notify.Has("bk " + n + " 5"); }));
  EXPECT_EQ(a->notify.Only({"rotate ", "zoom ", "scroll ", "indicator ", "bk "}),
            (std::vector<std::string>{"rotate " + n + " 0", "zoom " + n + " 80", "scroll " + n + " -3,4",
                                      "indicator " + n + " 1,2", "bk " + n + " 5"}));

  // Both records, written as XML, are the server's.
  const std::string item = a->Item(id);
  ASSERT_FALSE(item.empty());
  EXPECT_EQ(b->Item(id), item);
  EXPECT_TRUE(ServerHas(item)) << server_.Document(kRoom) << "\n" << item;

  // A participant joining later loads the same board, in chunks.
  Participant* c = Joined(3);
  EXPECT_EQ(c->Item(id), item);
  EXPECT_EQ(c->notify.Only({"add "}), (std::vector<std::string>{"add " + n + " Plan"}));
  EXPECT_EQ(c->wb->GetCount(), 1u);

  // Calls no engine operation makes.
  for (Participant* p : {a, b, c})
    for (const char* never : {"totalpage ", "message ", "convertprogress ", "convertdone "})
      EXPECT_EQ(p->notify.Count(never), 0u) << never;

  // A closes the board: everyone's goes.
  ASSERT_EQ(a->wb->Close(id), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return b->notify.Has("close " + n) && c->notify.Has("close " + n); }));
  // The notify comes before the board is freed, on the engine's thread.
  EXPECT_TRUE(WaitUntil([&] { return b->Core()->GetWBContainer(id) == nullptr; }));
}

// Pages and the active whiteboard travel both ways on a document of three
// pages that the room already holds.
TEST_F(WBComponentTest, PageAndActiveBoardTravelBothWays) {
  WBItemData deck;
  deck.status.name = "Deck";
  deck.doc.pageCount = 3;
  deck.doc.noBackground = 1;
  for (uint32_t p = 1; p <= 3; ++p) {
    deck.doc.pages.push_back(std::make_unique<WBPageInfo>());
    deck.doc.pages.back()->id = p;
  }
  constexpr uint32_t kDeck = 4242;
  TiXmlElement item("WBItem");
  ASSERT_TRUE(WriteWBItemXml(kDeck, deck, &item));
  ASSERT_TRUE(server_.SetDocument(kRoom, "<WBDoc>" + PrintXml(item) + "</WBDoc>"));

  Participant* a = Joined(1);
  Participant* b = Joined(2);
  const std::string d = std::to_string(kDeck);
  ASSERT_TRUE(a->notify.Has("add " + d + " Deck"));
  ASSERT_TRUE(b->notify.Has("add " + d + " Deck"));

  ASSERT_EQ(a->wb->SetCurPage(kDeck, 2), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return b->notify.Has("page " + d + " 2"); }));
  ASSERT_EQ(b->wb->SetCurPage(kDeck, 3), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return a->notify.Has("page " + d + " 3"); }));
  // A page the document does not have stays local.
  ASSERT_EQ(a->wb->SetCurPage(kDeck, 9), S_OK);
  // B's own board; A makes the deck active again, B follows.
  const uint32_t mine = b->wb->Open("Mine", nullptr, 0);
  ASSERT_GT(mine, 1u);
  ASSERT_EQ(b->wb->SetActive(mine, 1), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return a->notify.Has("active " + std::to_string(mine)); }));
  ASSERT_EQ(a->wb->SetActive(kDeck, 1), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return b->notify.Has("active " + d); }));
  EXPECT_EQ(a->notify.Count("page " + d + " 9"), 0u);
  EXPECT_EQ(b->notify.Count("page " + d + " 9"), 0u);
  EXPECT_EQ(a->Item(kDeck), b->Item(kDeck));
}

// A whiteboard that arrives while the participant has no rights is not
// published from: its changes stay local until a right is given.
TEST_F(WBComponentTest, BoardsArrivingWithoutRightsPublishNothing) {
  Participant* a = Joined(1);
  Participant* b = Joined(2);
  ASSERT_TRUE(b->SetRights(0));
  const uint32_t id = a->wb->Open("Plan", nullptr, 0);
  ASSERT_GT(id, 1u);
  const std::string n = std::to_string(id);
  ASSERT_TRUE(WaitUntil([&] { return b->notify.Has("ready " + n); }));
  ASSERT_EQ(b->wb->SetCurZoom(id, 300), S_OK);
  ASSERT_TRUE(b->SetRights(WB_ACCESS_ALL));
  ASSERT_EQ(b->wb->SetRotateAngle(id, 0), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return a->notify.Has("rotate " + n + " 90"); }));
  EXPECT_EQ(a->notify.Count("zoom " + n + " 300"), 0u);
}

// Long strokes: one that fits a node message reaches the other participant;
// a 5,000-point one does not fit (over 65,000 bytes) and is reported to its
// drawer as removed, so that no board holds what the others lack.
TEST_F(WBComponentTest, LongStrokeReachesTheOtherOrIsReportedAsNotSent) {
  Participant* a = Joined(1);
  Participant* b = Joined(2);
  const uint32_t id = a->wb->Open("Long", nullptr, 0);
  ASSERT_GT(id, 1u);
  const std::string n = std::to_string(id);
  auto stroke = [](int count) {
    std::vector<WBPoint> points;
    for (int32_t i = 0; i < count; ++i) points.push_back(WBPoint{i % 797, (i * 7) % 1021});
    return Stroke(kWBTypePencil, points);
  };
  WBGraphicsObj* fits = stroke(1500);
  const uint32_t fitsId = fits->id;
  WBGraphicsObj* huge = stroke(5000);
  const uint32_t hugeId = huge->id;
  ASSERT_EQ(a->wb->AddObject(id, 1, fits), S_OK);
  ASSERT_EQ(a->wb->AddObject(id, 1, huge), S_OK);
  ASSERT_EQ(a->wb->SetCurZoom(id, 120), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return b->notify.Has("zoom " + n + " 120"); }));
  EXPECT_TRUE(b->notify.Has("obj+ " + n + " 1 " + std::to_string(fitsId)));
  EXPECT_FALSE(b->notify.Has("obj+ " + n + " 1 " + std::to_string(hugeId)));
  EXPECT_TRUE(a->notify.Has("obj- " + n + " 1 " + std::to_string(hugeId)));
  const std::string item = a->Item(id);
  EXPECT_EQ(b->Item(id), item);
  EXPECT_EQ(item.find("ID=\"" + std::to_string(static_cast<int32_t>(hugeId)) + "\""), std::string::npos);
  EXPECT_TRUE(ServerHas(item));
}

// A change too large for one node message reaches no one: the drawer's
// object takes back what the others have, the drawer is shown it, and every
// record still equals the server's.
TEST_F(WBComponentTest, ChangeNotSentLeavesTheDrawersBoardAsTheOthers) {
  Participant* a = Joined(1);
  Participant* b = Joined(2);
  const uint32_t id = a->wb->Open("Long", nullptr, 0);
  ASSERT_GT(id, 1u);
  const std::string n = std::to_string(id);
  WBGraphicsObj* drawn = Stroke(kWBTypePencil, {{1, 1}, {20, 30}});
  const uint32_t objId = drawn->id;
  const std::string line = n + " 1 " + std::to_string(objId);
  ASSERT_EQ(a->wb->AddObject(id, 1, drawn), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return b->notify.Has("obj+ " + line); }));
  std::vector<WBPoint> points;
  for (int32_t i = 0; i < 5000; ++i) points.push_back(WBPoint{i % 797, (i * 7) % 1021});
  WBGraphicsObj* huge = Stroke(kWBTypePencil, points);
  huge->id = objId;
  ASSERT_EQ(a->wb->ModifyObject(id, 1, huge), S_OK);
  ASSERT_EQ(a->wb->SetCurZoom(id, 120), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return b->notify.Has("zoom " + n + " 120"); }));
  EXPECT_EQ(a->notify.Count("obj~ " + line), 1u);
  EXPECT_EQ(b->notify.Count("obj~ " + line), 0u);
  const std::string item = a->Item(id);
  EXPECT_LT(item.size(), 10000u);  // the two-point stroke, not the 5,000-point change
  EXPECT_EQ(b->Item(id), item);
  EXPECT_TRUE(ServerHas(item)) << server_.Document(kRoom) << "\n" << item;
}

// The server going away: the owner hears the logout.
TEST_F(WBComponentTest, DroppedSessionIsReportedAsLogout) {
  Participant* a = Joined(1);
  ASSERT_TRUE(server_.DropUser(1));
  ASSERT_TRUE(WaitUntil([&] { return a->notify.Has("logout 1"); }));
}

// The folder is the file manager's when Create returns: the session's first
// reply may already carry a document whose files are fetched at once, and a
// fetch without a folder was refused without a word (the late joiner then
// never got its pictures).
TEST_F(WBComponentTest, CreateGivesTheFileManagerItsFolderBeforeTheSessionAnswers) {
  Participant* a = Joined(1);
  EXPECT_EQ(a->folder(), a->folderAtCreate);
}

// Pictures: a participant's picture goes up to the room's file server
// through its file list, the whiteboard document names it, and the other
// participant's whiteboard fetches it from there.
class WBPictureTest : public WBComponentTest {
 protected:
  void SetUp() override {
    WBComponentTest::SetUp();
    servers::files::FileServer::Options options;
    options.storeFolder = home_.path() + "store";
    ASSERT_TRUE(files_.Start(options));
    pictures_ = home_.path() + "pictures/";
    std::filesystem::create_directories(pictures_);
  }
  void TearDown() override {
    WBComponentTest::TearDown();
    files_.Stop();
  }
  Participant* JoinedWithFiles(uint32_t user) {
    people_.push_back(std::make_unique<Participant>(&factory_, home_.path() + "wb" + std::to_string(user) + "/"));
    Participant* p = people_.back().get();
    EXPECT_TRUE(p->Join(server_.AddrLink(), user, &files_));
    return p;
  }
  // File events reach the whiteboard from the file list through the main loop.
  bool Pump(const std::function<bool()>& done) { return platform::MainLoop::Main().RunUntil(done, 30000); }
  std::string Picture(const std::string& name, size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    EXPECT_TRUE(testing_support::WriteFile(pictures_ + name, bytes));
    return bytes;
  }
  // Where a participant's whiteboard keeps a received file.
  static std::string Received(Participant* p, const std::string& guid, const std::string& name) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(p->folder(), ec))
      if (entry.path().filename() == name && entry.path().parent_path().filename() == guid)
        return testing_support::ReadFile(entry.path().string());
    return "";
  }
  static std::string Listing(Participant* p) {
    std::string out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(p->folder(), ec))
      out += entry.path().string() + " " + (entry.is_regular_file() ? std::to_string(entry.file_size()) : "") + "\n";
    return out;
  }
  // The transfer of a file is over for a participant: done or failed.
  static bool Settled(Participant* p, const std::string& n, const std::string& guid, bool sending) {
    const std::string tail = " " + n + " " + guid;
    return sending ? p->notify.Has("senddone" + tail) || p->notify.Has("sendprogress" + tail + " -1")
                   : p->notify.Has("recvdone" + tail) || p->notify.Has("recvprogress" + tail + " -1");
  }
  // A whiteboard's record names no files; the server's document lists the
  // picture where the file server keeps it.
  std::string WithFile(const std::string& item, const std::string& guid) const {
    const std::string file = "<FileList><File Guid=\"" + guid + "\" Link=\"" + files_.FileLink() + "\" AppID=\"" +
                             std::to_string(files_.options().fileAppId) + "\" CheckCode=\"" +
                             std::to_string(files_.CheckCodeOf(guid)) + "\" /></FileList>";
    std::string out = item;
    const size_t at = out.find("<FileList />");
    if (at != std::string::npos) out.replace(at, std::string("<FileList />").size(), file);
    return out;
  }
  static std::string GuidOf(const std::string& line) { return line.substr(line.rfind(' ') + 1); }

  servers::files::FileServer files_{&factory_};
  std::string pictures_;
};

// The picture opened as a whiteboard of its own: its drawer is asked, uploads
// it, and the other participant gets the board, then the file, then the page
// background; someone joining later fetches it from the document's file list.
TEST_F(WBPictureTest, OpenedPictureReachesTheOtherParticipants) {
  Participant* a = JoinedWithFiles(1);
  Participant* b = JoinedWithFiles(2);
  const std::string bytes = Picture("harbour.png", 120000);  // three transfer chunks
  const uint32_t size[2] = {640, 480};
  const uint32_t id = a->wb->Open((pictures_ + "harbour.png").c_str(), size, static_cast<uint32_t>(bytes.size()));
  ASSERT_GT(id, 1u);
  const std::string n = std::to_string(id);

  std::string guid;
  ASSERT_TRUE(Pump([&] {
    for (const std::string& line : a->notify.Only({"cansend " + n + " "})) guid = GuidOf(line);
    return !guid.empty();
  }));
  ASSERT_EQ(a->wb->UploadDocument(id, 0), S_OK);
  ASSERT_TRUE(Pump([&] { return Settled(a, n, guid, true) && Settled(b, n, guid, false); }))
      << "A: " << ::testing::PrintToString(a->notify.Lines()) << "\nB: " << ::testing::PrintToString(b->notify.Lines());
  EXPECT_TRUE(a->notify.Has("senddone " + n + " " + guid));
  EXPECT_TRUE(files_.StoredContent(guid, "harbour.png") == bytes);
  EXPECT_TRUE(Received(b, guid, "harbour.png") == bytes) << Listing(b);
  const std::vector<std::string> heard = {"add " + n + " harbour", "ready " + n, "willrecv " + n + " " + guid,
                                          "recvsub " + n + " " + guid + " 0 harbour.png",
                                          "recvdone " + n + " " + guid};
  const std::vector<std::string> kinds = {"add ",      "ready ",    "willrecv ",
                                          "recvsub ",  "recvdone ", "recvprogress " + n + " " + guid + " -1"};
  EXPECT_EQ(b->notify.Only(kinds), heard);

  const std::string item = a->Item(id);
  ASSERT_FALSE(item.empty());
  EXPECT_NE(item.find("<BG Guid=\"" + guid + "\" Name=\"harbour.png\""), std::string::npos) << item;
  EXPECT_EQ(b->Item(id), item);
  EXPECT_TRUE(ServerHas(WithFile(item, guid))) << server_.Document(kRoom) << "\n" << item;

  // Someone joining later loads the board and fetches its picture.
  Participant* c = JoinedWithFiles(3);
  ASSERT_TRUE(Pump([&] { return Settled(c, n, guid, false); })) << ::testing::PrintToString(c->notify.Lines());
  EXPECT_EQ(c->notify.Only(kinds), heard);
  EXPECT_TRUE(Received(c, guid, "harbour.png") == bytes) << Listing(c);
  EXPECT_EQ(c->Item(id), item);
}

// A picture drawn on a board: the object reaches the other participant and
// its file follows; both boards and the server's document agree, and
// someone joining later gets both.
TEST_F(WBPictureTest, DrawnPictureObjectAndItsFileReachTheOtherParticipants) {
  Participant* a = JoinedWithFiles(1);
  Participant* b = JoinedWithFiles(2);
  const uint32_t id = a->wb->Open("Plan", nullptr, 0);
  ASSERT_GT(id, 1u);
  const std::string n = std::to_string(id);
  ASSERT_TRUE(Pump([&] { return b->notify.Has("ready " + n); }));

  const std::string bytes = Picture("sketch.jpg", 70000);
  auto* picture = static_cast<WBPictureGraphics*>(Shape(kWBTypePicture, WBRect{10, 10, 330, 250}));
  picture->fileName = pictures_ + "sketch.jpg";
  char text[64] = {};
  WBASELIB::GuidToString(picture->fileGuid, text, sizeof(text));
  const std::string guid = text;
  const std::string obj = std::to_string(picture->id);
  ASSERT_EQ(a->wb->AddObject(id, 1, picture), S_OK);

  ASSERT_TRUE(Pump([&] { return Settled(a, n, guid, true) && Settled(b, n, guid, false); }))
      << "A: " << ::testing::PrintToString(a->notify.Lines()) << "\nB: " << ::testing::PrintToString(b->notify.Lines());
  EXPECT_TRUE(a->notify.Has("senddone " + n + " " + guid));
  EXPECT_TRUE(files_.StoredContent(guid, "sketch.jpg") == bytes);
  EXPECT_TRUE(Received(b, guid, "sketch.jpg") == bytes) << Listing(b);
  const std::vector<std::string> kinds = {"obj+ ", "willrecv ", "recvdone ", "recvprogress " + n + " " + guid + " -1"};
  EXPECT_EQ(b->notify.Only(kinds), (std::vector<std::string>{"obj+ " + n + " 1 " + obj, "willrecv " + n + " " + guid,
                                                             "recvdone " + n + " " + guid}));

  const std::string item = a->Item(id);
  ASSERT_FALSE(item.empty());
  EXPECT_NE(item.find("<Stream Guid=\"" + guid + "\" Name=\"sketch.jpg\""), std::string::npos) << item;
  EXPECT_EQ(item.find(pictures_), std::string::npos) << "the drawer's folder is not published: " << item;
  EXPECT_EQ(b->Item(id), item);
  EXPECT_TRUE(ServerHas(WithFile(item, guid))) << server_.Document(kRoom) << "\n" << item;

  Participant* c = JoinedWithFiles(3);
  ASSERT_TRUE(Pump([&] { return Settled(c, n, guid, false); })) << ::testing::PrintToString(c->notify.Lines());
  EXPECT_TRUE(c->notify.Has("recvdone " + n + " " + guid));
  EXPECT_TRUE(Received(c, guid, "sketch.jpg") == bytes) << Listing(c);
  EXPECT_EQ(c->Item(id), item);
}

}  // namespace
