// The data-area service over loopback: the service's adaptor joins a room of
// the whiteboard test server as one participant, a bare whiteboard component
// as the other, both with file lists logged in to the loopback file server.
// Strokes, picture objects and pictures opened as whiteboards reach the
// service's subjects on their threads (the whiteboard's own, or the main
// loop for the object subjects); the cache folder and "wbFileDictionary"
// follow each callback and received pictures are shrunk to the headless
// screen; a photo the user opens as a whiteboard reaches the other side.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bridge/multiwboperateadaptor.h"
#include "servers/files/fileserver.h"
#include "filetransfer/cfilemanager.h"
#include "filetransfer/filemanager.h"
#include "framework/guidutil.h"
#include "multiwhiteboard/multiwbcontainer.h"
#include "multiwhiteboard/multiwhiteboardimp.h"
#include "multiwhiteboard/wbgraphics.h"
#include "platform/mainloop.h"
#include "platform/userdefaults.h"
#include "services/dataareaservice.h"
#include "services/fileutil.h"
#include "services/pictureshrink.h"
#include "sessionmanager/wsession.h"
#include "sessionmanager/wsessionmanager.h"
#include "testing/filelistsupport.h"
#include "servers/sessionhost/serverhost.h"
#include "testing/temphome.h"
#include "testing/wblinenotify.h"
#include "testing/wbmember.h"
#include "servers/whiteboard/wbserver.h"

namespace {

namespace mw = multiwhiteboard;
namespace fs = std::filesystem;
using services::DataAreaService;
using servers::files::FileServer;
using servers::whiteboard::WBServer;

// Both members pass this id to the server in DataareaMember::Create, which is what puts them in
// the same room.
const servers::whiteboard::WBServer::RoomId kDataareaRoom = {0x61, 0x43, 0x65, 0x87, 0xa9, 0xcb, 0xed, 0x0f,
                                            0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf3};
// The server's options and the members' join both use this value; change it in one place and the
// two no longer agree.
constexpr uint16_t kDataareaAppId = testing_support::kWBMemberAppId;

// Waits by running the main loop until done() holds. The object subjects are sent from that loop,
// so a wait that merely slept would never see their lines.
bool DataareaPump(const std::function<bool()>& done) { return testing_support::WBMainLoopWait(done); }

// One whiteboard component with its own session manager and a file list
// logged in to the file server; it waits on the main loop.
class DataareaMember : public testing_support::WBMember {
 public:
  DataareaMember(testing_support::ServiceFactory* factory, const std::string& folder)
      : WBMember(factory, folder, testing_support::WBMainLoopWait) {}
  // Logs the file list in, then starts the whiteboard's join.
  bool Create(const std::string& link, uint32_t user, servers::files::FileServer* fileServer,
              mw::IMultiWhiteBoardNotify* notify) {
    // The && makes the order a condition: if the file login fails, the whiteboard never starts its
    // join and Create returns false. User 2, for example, logs in as "user-2".
    return LoginFiles(fileServer, 77, "user-" + std::to_string(user), L"Member") &&
           WBMember::Create(kDataareaRoom, kDataareaAppId, link, user, notify);
  }
};

// Lines of what the service's subjects sent, with the thread of each.
class DataareaRecorder {
 public:
  // Called from the whiteboard's thread as well as the main loop. Both vectors grow under one
  // lock, so index i always means the same line in each.
  void Add(const std::string& line) {
    std::lock_guard<std::mutex> g(mu_);
    lines_.push_back(line);
    onMain_.push_back(std::this_thread::get_id() == mainThread_);
  }
  // Compares whole lines, so "ready 2" does not match "ready 21". Tests that know just the start
  // of a line search Lines() themselves.
  bool Has(const std::string& line) const {
    std::lock_guard<std::mutex> g(mu_);
    for (const auto& l : lines_)
      if (l == line) return true;
    return false;
  }
  // Whether the line came on the main loop (false also when it never came).
  bool OnMain(const std::string& line) const {
    // The first equal line decides. Since a missing line also gives false, a test that expects
    // false has to establish with Has() that the line came.
    std::lock_guard<std::mutex> g(mu_);
    for (size_t i = 0; i < lines_.size(); ++i)
      if (lines_[i] == line) return onMain_[i];
    return false;
  }
  // Returns a copy, so a caller can loop over it without the lock while callbacks go on adding
  // lines.
  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> g(mu_);
    return lines_;
  }

 private:
  // Taken when the recorder is built, so the recorder must be constructed on the thread that later
  // runs the main loop, as the fixture does.
  const std::thread::id mainThread_ = std::this_thread::get_id();
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
  // Parallel to lines_: entry i tells whether line i was added on mainThread_.
  std::vector<bool> onMain_;
};

// Paints a left-to-right ramp: i / 3 is the pixel number, % w its column, and the column is scaled
// to 0..254. At w = 4000, column 2000 gives 2000 * 255 / 4000 = 127. A failed encoding is reported
// with EXPECT, because ASSERT cannot be used in a function that returns a value.
std::string DataareaJpegOf(int w, int h) {
  services::RgbPicture p;
  p.width = w;
  p.height = h;
  p.pixels.resize(static_cast<size_t>(w) * h * 3);
  for (size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = static_cast<uint8_t>((i / 3 % w) * 255 / w);
  std::string out, why;
  EXPECT_TRUE(services::EncodeJpeg(p, 85, &out, &why)) << why;
  return out;
}

// A file that cannot be loaded gives a default PictureSize instead of a test failure, so a pump
// may call this repeatedly while the picture is still on its way.
services::PictureSize DataareaSize(const std::string& path) {
  services::RgbPicture p;
  std::string why;
  if (!services::LoadPictureFile(path, &p, &why)) return {};
  return {p.width, p.height};
}

// Runs both servers and the service in one process. SetUp has to put the whiteboard factory and
// the links in place before a test first asks for the adaptor, and TearDown takes things apart
// from the subscribers down to the servers.
class DataAreaLoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KORVANA_VIEW", "headless", 1);  // the 1920 x 1080 screen
    // Starts from the current times so that fields other than these two keep their values. The
    // times are shared by the process, which is why TearDown sets them back to a default
    // SessionTimes.
    SessionTimes t = GetSessionTimes();
    t.checkPeriod = 100;
    t.ackInterval = 100;
    SetSessionTimes(t);
    ASSERT_TRUE(factory_.ok());
    servers::whiteboard::WBServer::Options options;
    options.appId = kDataareaAppId;
    options.chunkSize = 4096;
    ASSERT_TRUE(server_.Start(options));
    servers::files::FileServer::Options fileOptions;
    fileOptions.storeFolder = home_.path() + "store";
    ASSERT_TRUE(files_.Start(fileOptions));
    pictures_ = home_.path() + "pictures/";
    fs::create_directories(pictures_);
    // Runs when the service first needs its whiteboard. app_ keeps the member, and the adaptor
    // gets just the raw pointer, so app_ must outlive the service's use of it. A failed login or
    // join yields null, which JoinBoth checks for.
    bridge::MultiWBOperateAdaptor::setWhiteBoardFactory([this](mw::IMultiWhiteBoardNotify* notify) {
      app_ = std::make_unique<DataareaMember>(&factory_, home_.path() + "app/");
      return app_->Create(server_.AddrLink(), 1, &files_, notify) ? app_->wb : nullptr;
    });
    // The links are reached by reference, so the old set is copied before defaults is pointed at
    // the test's own file; TearDown puts the copy back.
    saved_ = services::DataAreaServiceLinks();
    services::DataAreaServiceLinks().defaults = &defaults_;
    service_ = DataAreaService::instance();
    // Subscriptions belong to one service instance. A test that destroys the service and asks for
    // a new one has to call Record() again.
    Record();
  }
  void TearDown() override {
    // Subscribers go first, so nothing is recorded while the rest shuts down. The service ends
    // before app_, whose whiteboard it uses, and both members go before the servers they are
    // connected to.
    subs_.clear();
    if (service_ != nullptr) service_->destroy();
    service_.reset();
    bridge::MultiWBOperateAdaptor::setWhiteBoardFactory(nullptr);
    app_.reset();
    other_.reset();
    server_.Stop();
    files_.Stop();
    // Runs what is already waiting on the shared main loop, so that it does not run in the middle
    // of the next test.
    platform::MainLoop::Main().RunOnce();
    services::DataAreaServiceLinks() = saved_;
    SetSessionTimes(SessionTimes{});
  }

  // Turns subject values into lines of the form "tag id ...", which the tests compare as text or
  // cut apart. The tag's length and the single spaces matter, because some tests take ids and
  // GUIDs out by position.
  void Record() {
    auto& s = *service_;
    // The subscribers capture this helper by value, since they live on in subs_ after Record() has
    // returned.
    const auto n = [](uint32_t id) { return std::to_string(id); };
    subs_.push_back(s.signalGetDocRep.Subscribe([this](const auto&) { seen_.Add("doc"); }));
    subs_.push_back(s.signalAddWB.Subscribe(
        [this, n](const auto& t) { seen_.Add("add " + n(std::get<0>(t)) + " " + std::get<1>(t)); }));
    subs_.push_back(s.signalInitWB.Subscribe([this, n](const auto& t) { seen_.Add("init " + n(std::get<0>(t))); }));
    subs_.push_back(s.signalWBReady.Subscribe([this, n](uint32_t id) { seen_.Add("ready " + n(id)); }));
    subs_.push_back(s.signalCanSendFile.Subscribe(
        [this, n](const auto& t) { seen_.Add("cansend " + n(std::get<0>(t)) + " " + std::get<1>(t)); }));
    subs_.push_back(s.signalSendFileComplete.Subscribe(
        [this, n](const auto& t) { seen_.Add("senddone " + n(std::get<0>(t)) + " " + std::get<1>(t)); }));
    subs_.push_back(s.signalWillRecvFile.Subscribe(
        [this, n](const auto& t) { seen_.Add("willrecv " + n(std::get<0>(t)) + " " + std::get<1>(t)); }));
    subs_.push_back(s.signalRecvSubFileComplete.Subscribe([this, n](const auto& t) {
      seen_.Add("recvsub " + n(std::get<0>(t)) + " " + std::get<1>(t) + " " + std::to_string(std::get<2>(t)) + " " +
                std::get<3>(t)->m_file_name);
    }));
    subs_.push_back(s.signalRecvFileComplete.Subscribe([this, n](const auto& t) {
      seen_.Add("recvdone " + n(std::get<0>(t)) + " " + std::get<1>(t) + " " + std::get<2>(t));
    }));
    // Gives for example "obj+ 2 1 31 type 3": whiteboard, the page number passed to AddObject,
    // object id and object type.
    subs_.push_back(s.signalAddWBObject.Subscribe([this, n](const auto& t) {
      seen_.Add("obj+ " + n(std::get<0>(t)) + " " + std::to_string(std::get<1>(t)) + " " +
                n(std::get<2>(t)->m_id) + " type " + std::to_string(std::get<2>(t)->m_obj_type));
    }));
    subs_.push_back(s.signalRemoveWBObject.Subscribe([this, n](const auto& t) {
      seen_.Add("obj- " + n(std::get<0>(t)) + " " + std::to_string(std::get<1>(t)) + " " + n(std::get<2>(t)));
    }));
  }

  // The service's whiteboard joins with all rights, then the other member.
  void JoinBoth() {
    // The first read of the adaptor is what makes the factory build app_, so whiteBoard() and app_
    // may be used after this line and not before. Asking again must return the same adaptor.
    auto* adaptor = service_->wbOperater();
    ASSERT_NE(bridge::MultiWBOperateAdaptor::whiteBoard(), nullptr);
    ASSERT_EQ(service_->wbOperater(), adaptor);
    ASSERT_TRUE(DataareaPump([&] { return seen_.Has("doc"); }));
    // Rights are set after the document reply has come. A result of 0 means the request was
    // accepted; RightsApplied then waits until the rights are in force, without which later steps
    // could run too early.
    EXPECT_EQ(adaptor->setAccessMode(mw::WB_ACCESS_ALL), 0);
    ASSERT_TRUE(app_->RightsApplied(mw::WB_ACCESS_ALL));
    // The second member joins once the first holds its rights, and reports to otherNotify_, so the
    // two sides' lines never mix.
    other_ = std::make_unique<DataareaMember>(&factory_, home_.path() + "other/");
    ASSERT_TRUE(other_->Create(server_.AddrLink(), 2, &files_, &otherNotify_));
    ASSERT_TRUE(DataareaPump([&] { return otherNotify_.Has("doc"); }));
    other_->wb->SetAccessMode(mw::WB_ACCESS_ALL);
    ASSERT_TRUE(other_->RightsApplied(mw::WB_ACCESS_ALL));
  }

  // Index keys are the whiteboard ids as decimal text. The result is empty both when the id is
  // absent and when its value is not a list. The index is held in a local copy, so the iterator
  // stays valid while it is read.
  std::vector<platform::Value> Entries(uint32_t id) const {
    const auto index = service_->cache().index();
    auto it = index.find(std::to_string(id));
    if (it == index.end() || it->second.AsList() == nullptr) return {};
    return *it->second.AsList();
  }
  std::string Folder() const { return services::FileUtil::wbFolderPath(); }

  // Declaration order matters here: home_ comes first because defaults_ takes its path, and
  // factory_ comes before the servers that keep its address. Destruction runs the other way round,
  // so the folder goes last.
  testing_support::TempHome home_;
  platform::UserDefaults defaults_{home_.path() + "defaults.json"};
  services::DataAreaLinks saved_;
  testing_support::TransferFactory factory_;
  servers::whiteboard::WBServer server_{&factory_};
  servers::files::FileServer files_{&factory_};
  std::string pictures_;
  std::unique_ptr<DataareaMember> app_;
  std::unique_ptr<DataareaMember> other_;
  testing_support::WBLineNotify otherNotify_;
  std::shared_ptr<DataAreaService> service_;
  DataareaRecorder seen_;
  std::vector<platform::reactive::Disposable> subs_;
};

// The adaptor is set up once: the whiteboard folder, the parent folder of
// the last room file of type 2, and 20 pages fetched ahead.
TEST_F(DataAreaLoopbackTest, TheAdaptorIsSetUpOnFirstRead) {
  // Ends the instance SetUp made, so that the room file list below is in place before a new
  // service sets up its adaptor.
  service_->destroy();
  auto item = [](uint16_t type, int last) {
    bridge::FileListItemObj f;
    f.wFileType = type;
    char text[64];
    // The number becomes the last group in hex, so item(2, 3) ends in ",03". The text is 42
    // characters long and fits the buffer.
    std::snprintf(text, sizeof text, "11223344,5566,7788,99,aa,bb,cc,dd,ee,ff,%02x", last);
    f.guidParent = text;
    return f;
  };
  // Four files tell the possible choices apart: the first of type 2 would give ",02", the last of
  // the list ",04", and the expected last one of type 2 gives ",03".
  services::DataAreaServiceLinks().roomFileList = [&](std::vector<bridge::FileListItemObj>* list) {
    list->push_back(item(1, 1));
    list->push_back(item(2, 2));
    list->push_back(item(2, 3));
    list->push_back(item(0, 4));
  };
  service_ = DataAreaService::instance();
  Record();
  auto* adaptor = service_->wbOperater();
  ASSERT_NE(bridge::MultiWBOperateAdaptor::whiteBoard(), nullptr);
  // app_ exists from the first wbOperater() call on, so the file manager can be reached here but
  // not earlier in the test.
  auto* files = static_cast<mw::IMultiWhiteBoardImp*>(app_->wb)->Core()->GetFileManager();
  ASSERT_TRUE(DataareaPump([&] { return files->GetDownloadPageCount() == 20; }));
  ASSERT_TRUE(DataareaPump([&] { return bridge::GuidText(files->GetParentGuid()) == "11223344,5566,7788,99,aa,bb,cc,dd,ee,ff,03"; }))
      << bridge::GuidText(files->GetParentGuid());
  ASSERT_TRUE(DataareaPump([&] { return files->GetFolder() == Folder(); })) << files->GetFolder();
  EXPECT_EQ(services::FileUtil::rootFolder(), Folder());
  EXPECT_EQ(service_->wbOperater(), adaptor);
}

TEST_F(DataAreaLoopbackTest, StrokesAndPicturesReachTheSubjectsAndTheCacheFollows) {
  ASSERT_NO_FATAL_FAILURE(JoinBoth());
  const uint32_t id = other_->wb->Open("Plan", nullptr, 0);
  ASSERT_GT(id, 1u);
  const std::string n = std::to_string(id);
  // Waiting for "ready" is enough for the next check too, because the "add" line has to be there
  // by then.
  ASSERT_TRUE(DataareaPump([&] { return seen_.Has("ready " + n); })) << testing::PrintToString(seen_.Lines());
  EXPECT_TRUE(seen_.Has("add " + n + " Plan"));
  // These two checks prove the whiteboard's thread because both lines are known to have come; for
  // a missing line OnMain would be false as well.
  EXPECT_FALSE(seen_.OnMain("ready " + n));
  EXPECT_FALSE(seen_.OnMain("add " + n + " Plan"));

  // A stroke: its subject follows on the main loop.
  auto* pencil = static_cast<mw::WBPointGraphics*>(mw::CreateGraphicsObj(mw::kWBTypePencil));
  pencil->points = {{1, 2}, {30, 40}};
  // The trailing type is 3 for a pencil; the picture further down arrives as type 10.
  const std::string stroke = "obj+ " + n + " 1 " + std::to_string(pencil->id) + " type 3";
  ASSERT_EQ(other_->wb->AddObject(id, 1, pencil), S_OK);
  ASSERT_TRUE(DataareaPump([&] { return seen_.Has(stroke); })) << testing::PrintToString(seen_.Lines());
  EXPECT_TRUE(seen_.OnMain(stroke));

  // A picture object and its file: the object on the main loop, the file on
  // the whiteboard's thread; the index gets the picture entry and the
  // picture is shrunk to the 1920-pixel screen.
  const std::string bytes = DataareaJpegOf(4000, 3000);
  ASSERT_TRUE(testing_support::WriteFile(pictures_ + "sketch.jpg", bytes));
  auto* picture = static_cast<mw::WBPictureGraphics*>(mw::CreateGraphicsObj(mw::kWBTypePicture));
  mw::SetRectPoints(picture, mw::WBRect{10, 10, 330, 250});
  picture->fileName = pictures_ + "sketch.jpg";
  // The same GUID is needed in two spellings: the braced one names the cache folder and stands in
  // the index, the comma one is what the subjects send. formatGuidString must turn the second into
  // the first.
  char text[64] = {};
  WBASELIB::GuidToString(picture->fileGuid, text, sizeof(text));
  const std::string braced = text;
  const std::string objId = std::to_string(picture->id);
  const std::string comma = bridge::GuidText(picture->fileGuid);
  ASSERT_EQ(other_->wb->AddObject(id, 1, picture), S_OK);
  const std::string done = "recvdone " + n + " " + comma + " jpg";
  // The object and its file come on different threads, so neither order may be assumed and the
  // wait asks for both.
  ASSERT_TRUE(DataareaPump([&] { return seen_.Has(done) && seen_.Has("obj+ " + n + " 1 " + objId + " type 10"); }))
      << testing::PrintToString(seen_.Lines()) << "\n" << testing::PrintToString(otherNotify_.Lines());
  EXPECT_FALSE(seen_.OnMain(done));
  EXPECT_TRUE(seen_.OnMain("obj+ " + n + " 1 " + objId + " type 10"));
  EXPECT_EQ(braced, services::FileUtil::formatGuidString(comma));
  const std::string cached = Folder() + "/" + braced + "/sketch.jpg";
  // The longer side is cut to the screen's: 4000 becomes 1920 and 3000 * 1920 / 4000 = 1440. The
  // size is polled, because the shrunk file may appear after the "recvdone" line.
  ASSERT_TRUE(DataareaPump([&] { return DataareaSize(cached) == services::PictureSize{1920, 1440}; }))
      << DataareaSize(cached).width;
  const auto entries = Entries(id);
  ASSERT_EQ(entries.size(), 1u);
  // A reference into entries, which therefore has to stay a named local for as long as entry is
  // read.
  const auto& entry = *entries[0].AsDictionary();
  EXPECT_EQ(entry.at("dwWBID"), platform::Value(id));
  EXPECT_EQ(entry.at("fileIndex"), platform::Value(0));
  EXPECT_EQ(entry.at("fileGuid"), platform::Value(braced));
  EXPECT_EQ(entry.at("fileName"), platform::Value("sketch.jpg"));
  EXPECT_EQ(entry.at("objID"), platform::Value(picture->id));
  ASSERT_NE(entry.at("point").AsStrings(), std::nullopt);
  EXPECT_EQ(entry.at("point").AsStrings()->size(), 8u);
  // Stored in the user defaults' file, not only in memory.
  platform::UserDefaults reread(defaults_.Path());
  EXPECT_EQ(reread.GetDictionary(services::WBCache::kIndexKey), service_->cache().index());

  // The picture is removed: its subject on the main loop, its file and entry gone.
  ASSERT_EQ(other_->wb->DelObject(id, 1, picture->id), S_OK);
  // There is no further wait after this line, so the file and its index entry must already be gone
  // when the remove subject is sent.
  ASSERT_TRUE(DataareaPump([&] { return seen_.Has("obj- " + n + " 1 " + objId); }));
  EXPECT_TRUE(seen_.OnMain("obj- " + n + " 1 " + objId));
  EXPECT_FALSE(testing_support::PathExists(cached));
  EXPECT_TRUE(Entries(id).empty());
}

TEST_F(DataAreaLoopbackTest, ADocumentOfTheOtherSideArrivesAsASubFileAndIsShrunk) {
  ASSERT_NO_FATAL_FAILURE(JoinBoth());
  const std::string bytes = DataareaJpegOf(1200, 3000);
  ASSERT_TRUE(testing_support::WriteFile(pictures_ + "scan.jpg", bytes));
  const uint32_t size[2] = {1200, 3000};
  // Given a path, a pixel size and a byte count, Open makes a whiteboard for a document; the
  // stroke test passes null and 0 for a blank one.
  const uint32_t id = other_->wb->Open((pictures_ + "scan.jpg").c_str(), size, static_cast<uint32_t>(bytes.size()));
  ASSERT_GT(id, 1u);
  const std::string n = std::to_string(id);
  std::string guid;
  ASSERT_TRUE(DataareaPump([&] {
    // The GUID is the last word of the line. On this side it is in the braced spelling, which is
    // why it can be compared with the index and the folder name below.
    for (const std::string& line : otherNotify_.Only({"cansend " + n + " "})) guid = line.substr(line.rfind(' ') + 1);
    return !guid.empty();
  }));
  // The upload has to wait for the "cansend" line above. 0 is the index under which the file then
  // arrives.
  ASSERT_EQ(other_->wb->UploadDocument(id, 0), S_OK);
  ASSERT_TRUE(DataareaPump([&] {
    for (const auto& l : seen_.Lines())
      if (l.rfind("recvdone " + n + " ", 0) == 0) return true;
    return false;
  })) << testing::PrintToString(seen_.Lines());
  std::string recvsub;
  for (const auto& l : seen_.Lines())
    if (l.rfind("recvsub " + n + " ", 0) == 0) recvsub = l;
  ASSERT_FALSE(recvsub.empty()) << testing::PrintToString(seen_.Lines());
  EXPECT_FALSE(seen_.OnMain(recvsub));
  EXPECT_NE(recvsub.find(" 0 scan.jpg"), std::string::npos) << recvsub;
  const auto entries = Entries(id);
  ASSERT_FALSE(entries.empty());
  const auto& entry = *entries[0].AsDictionary();
  EXPECT_EQ(entry.at("fileIndex"), platform::Value(0));
  EXPECT_EQ(entry.at("fileGuid"), platform::Value(guid));
  EXPECT_EQ(entry.at("fileName"), platform::Value("scan.jpg"));
  // A document's entry carries no object id, unlike the entry of a picture object in the test
  // before.
  EXPECT_EQ(entry.count("objID"), 0u);
  // The file extension of the whiteboard's first entry.
  EXPECT_TRUE(seen_.Has("recvdone " + n + " " + recvsub.substr(recvsub.find(' ', 8) + 1, 42) + " jpg"))
      << testing::PrintToString(seen_.Lines());
  const std::string cached = Folder() + "/" + guid + "/scan.jpg";
  // A tall picture is bounded by its height: 3000 becomes 1920 and 1200 * 1920 / 3000 = 768.
  ASSERT_TRUE(DataareaPump([&] { return DataareaSize(cached) == services::PictureSize{768, 1920}; }));

  // A room file already open is found again and activated, not reopened.
  bridge::FileListItemObj item;
  item.guidFile = recvsub.substr(recvsub.find(' ', 8) + 1, 42);
  std::vector<uint32_t> activated;
  auto a = service_->signalActiveWB.Subscribe([&](uint32_t v) { activated.push_back(v); });
  // Counted before the call: an unchanged count afterwards shows that the file was not opened a
  // second time.
  const int32_t boards = service_->wbOperater()->getCount();
  service_->openWithFileListItem(item);
  // Read without pumping, so the activation must be sent before openWithFileListItem returns.
  EXPECT_EQ(activated, std::vector<uint32_t>{id});
  EXPECT_EQ(service_->wbOperater()->getCount(), boards);

  // Closing the whiteboard deletes its files.
  service_->removeSubFileList(id);
  EXPECT_FALSE(testing_support::PathExists(Folder() + "/" + guid));
  EXPECT_TRUE(Entries(id).empty());
}

TEST_F(DataAreaLoopbackTest, APhotoOpenedAsAWhiteboardReachesTheOtherSide) {
  ASSERT_NO_FATAL_FAILURE(JoinBoth());
  const std::string picked = pictures_ + "IMG_0001.jpg";
  ASSERT_TRUE(testing_support::WriteFile(picked, DataareaJpegOf(3024, 4032)));
  service_->openWithImage({"public.image", picked});
  // The photo lies in the whiteboard folder at its redrawn size.
  std::string photo;
  // Looks at the top level of the folder alone, where picked photos are written; received files
  // lie in subfolders named by GUID. The file is expected as soon as openWithImage has returned.
  for (const auto& e : fs::directory_iterator(Folder()))
    if (e.is_regular_file() && e.path().extension() == ".jpg") photo = e.path().string();
  ASSERT_FALSE(photo.empty());
  // The width becomes 640 and the height 4032 * 640 / 3024 = 853.3, cut to 853.
  EXPECT_EQ(DataareaSize(photo), (services::PictureSize{640, 853}));
  const std::string name = fs::path(photo).filename().string();

  // The whiteboard asks to send it; the service uploads it and the other
  // side receives the same bytes.
  std::string line;
  ASSERT_TRUE(DataareaPump([&] {
    for (const auto& l : seen_.Lines())
      if (l.rfind("senddone ", 0) == 0) line = l;
    return !line.empty();
  })) << testing::PrintToString(seen_.Lines());
  // openWithImage returns no id, so it is read from the line: "senddone " has 9 characters and the
  // id runs to the next blank. What follows those 9 characters, id and GUID, is the same in the
  // "cansend" line.
  const std::string n = line.substr(9, line.find(' ', 9) - 9);
  EXPECT_TRUE(seen_.Has("cansend " + line.substr(9)));
  EXPECT_FALSE(seen_.OnMain("cansend " + line.substr(9)));
  std::string received;
  ASSERT_TRUE(DataareaPump([&] {
    std::error_code ec;
    // The error code keeps a folder that cannot be opened yet from throwing, so the pump simply
    // tries again.
    for (const auto& e : fs::recursive_directory_iterator(other_->folder(), ec))
      if (e.path().filename() == name) received = testing_support::ReadFile(e.path().string());
    return !received.empty() && otherNotify_.Count("recvdone " + n + " ") > 0;
  })) << testing::PrintToString(otherNotify_.Lines());
  // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both pictures' bytes on a failure.
  EXPECT_TRUE(received == testing_support::ReadFile(photo));

  // The whiteboard's document entry names the local photo; closing the
  // whiteboard deletes it.
  ASSERT_TRUE(DataareaPump([&] { return !Entries(static_cast<uint32_t>(std::stoul(n))).empty(); }))
      << testing::PrintToString(service_->cache().index().size());
  const auto entries = Entries(static_cast<uint32_t>(std::stoul(n)));
  const auto& entry = *entries[0].AsDictionary();
  EXPECT_EQ(entry.at("fileName"), platform::Value(name));
  // Here the file lies directly in the whiteboard folder and not in a GUID subfolder, so this
  // covers the other place a document's file can be deleted from.
  service_->removeSubFileList(static_cast<uint32_t>(std::stoul(n)));
  EXPECT_FALSE(testing_support::PathExists(photo));
}

}  // namespace
