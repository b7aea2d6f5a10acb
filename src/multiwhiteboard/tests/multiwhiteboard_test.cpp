// The component "MultiWhiteBoard" and its core, on their own (local mode and
// the refusals); the shared whiteboard over loopback is tested beside the
// whiteboard test server.
#include "multiwhiteboard/multiwhiteboardimp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "filetransfer/cfilemanager.h"
#include "filetransfer/filelistrecords.h"
#include "filetransfer/filemanager.h"
#include "framework/componentids.h"
#include "multiwhiteboard/multiwbcontainer.h"
#include "sessionmanager/wsessionmanager.h"
#include "testing/filemanagerstub.h"
#include "servers/sessionhost/serverhost.h"
#include "testing/servicefactory.h"
#include "testing/temphome.h"
#include "testing/wblinenotify.h"

namespace {

using namespace multiwhiteboard;
using testing_support::WaitUntil;
using testing_support::WBLineNotify;

std::atomic<int> g_deaths{0};

// A pencil stroke that counts its own end: the engine owns what it is given.
class TrackedPencil : public WBPencilGraphics {
 public:
  ~TrackedPencil() override { ++g_deaths; }
};

// A file list that starts every download it is asked for.
class StartingFileList : public FileManagerStub {
 public:
  std::atomic<int> receives{0};
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (iid != IID_IFileManager && iid != IID_IUnknown) return E_NOINTERFACE;
    *out = static_cast<IFileManager*>(this);
    return S_OK;
  }
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  HRESULT Initialize(IUnknown*, const char*, const char*) override { return S_OK; }
  HRESULT Login(uint16_t, const char*, const char*, int32_t, int32_t, int32_t, const char*, const wchar_t*,
                const char*, const char*, IFileListNotify*) override {
    return S_OK;
  }
  HRESULT Logout() override { return S_OK; }
  uint32_t StartRecvFile(const GUID*, uint32_t, uint16_t, const char*, const wchar_t*, const wchar_t*, int,
                         const WBASE_NOTIFY*) override {
    return static_cast<uint32_t>(++receives) + 4;
  }
  HRESULT TransferSubFile(uint32_t, uint32_t, uint32_t, int) override { return S_OK; }
  HRESULT StopFile(uint32_t) override { return S_OK; }
};

const GUID kRoom = {0x01020304, 0x0506, 0x0708, {1, 2, 3, 4, 5, 6, 7, 8}};

class MultiWhiteBoardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_deaths = 0;
    ASSERT_TRUE(factory_.ok());
    HRESULT hr = E_FAIL;
    auto* unknown = IMultiWhiteBoardImp::CreateInstance(nullptr, &factory_, &hr);
    ASSERT_EQ(hr, S_OK);
    ASSERT_NE(unknown, nullptr);
    unknown->NonDelegatingAddRef();
    void* out = nullptr;
    ASSERT_EQ(unknown->NonDelegatingQueryInterface(IID_IWMultiWhiteBoard, &out), S_OK);
    wb_ = static_cast<IWMultiWhiteBoard*>(out);
    unknown->NonDelegatingRelease();
    impl_ = static_cast<IMultiWhiteBoardImp*>(wb_);

    sessions_ = servers::sessionhost::StartSessionManager(&factory_);
    ASSERT_NE(sessions_, nullptr);
    auto* files = CFileManager::CreateInstance(nullptr, &factory_, &hr);
    ASSERT_NE(files, nullptr);
    files->NonDelegatingAddRef();
    files->NonDelegatingQueryInterface(IID_IFileManager, &out);
    fileList_ = static_cast<IFileManager*>(out);
    files->NonDelegatingRelease();
    folder_ = home_.path() + "wb/";
  }
  void TearDown() override {
    if (wb_ != nullptr) {
      wb_->Destroy();
      wb_->Release();
    }
    if (fileList_ != nullptr) fileList_->Release();
    servers::sessionhost::StopSessionManager(sessions_);
  }
  // Initialised and created as a local engine (all rights, no session).
  void StartLocal() {
    ASSERT_EQ(wb_->Initialize(static_cast<ISessionManager2*>(sessions_), fileList_), S_OK);
    ASSERT_EQ(wb_->Create(WB_OPENMODE_LOCAL, &kRoom, 7, 0, 0, "", folder_.c_str(), &notify_), S_OK);
    ASSERT_TRUE(WaitUntil([&] { return impl_->Core()->GetAccessMode() == WB_ACCESS_ALL; }));
  }

  testing_support::TempHome home_;
  testing_support::ServiceFactory factory_;
  IWMultiWhiteBoard* wb_ = nullptr;
  IMultiWhiteBoardImp* impl_ = nullptr;
  CWSessionManager* sessions_ = nullptr;
  IFileManager* fileList_ = nullptr;
  std::string folder_;
  WBLineNotify notify_;
  StartingFileList startingList_;
};

TEST(MultiWhiteBoardCreateTest, CreationNeedsAResultPointerAndAContext) {
  testing_support::ServiceFactory factory;
  EXPECT_EQ(IMultiWhiteBoardImp::CreateInstance(nullptr, &factory, nullptr), nullptr);
  HRESULT hr = S_OK;
  EXPECT_EQ(IMultiWhiteBoardImp::CreateInstance(nullptr, nullptr, &hr), nullptr);
  EXPECT_EQ(hr, static_cast<HRESULT>(0x80004005));
}

TEST_F(MultiWhiteBoardTest, QueryAnswersTheWhiteboardAndIUnknownOnly) {
  void* out = nullptr;
  EXPECT_EQ(wb_->QueryInterface(IID_IWMultiWhiteBoard, nullptr), E_POINTER);
  EXPECT_EQ(wb_->QueryInterface(IID_IUnknown, &out), S_OK);
  static_cast<IUnknown*>(out)->Release();
  EXPECT_EQ(wb_->QueryInterface(IID_IFileManager, &out), E_NOINTERFACE);
}

// Before Initialize there is no core: every operation is refused and
// changes nothing; an object handed over is still freed, never leaked.
TEST_F(MultiWhiteBoardTest, EveryOperationBeforeInitializeIsRefused) {
  const GUID guid{};
  const WBPoint pt{1, 2};
  const uint32_t size[2] = {10, 10};
  FileListItem item{};
  const std::vector<std::pair<const char*, std::function<uint32_t()>>> cases = {
      {"Create", [&] { return wb_->Create(1, &kRoom, 7, 0, 0, "", folder_.c_str(), &notify_); }},
      {"SetAccessMode", [&] { return wb_->SetAccessMode(2); }},
      {"SetParentGuid", [&] { return wb_->SetParentGuid(&guid); }},
      {"SetWBFolder", [&] { return wb_->SetWBFolder("/tmp/x/"); }},
      {"SetDefaultConvertDocOutType", [&] { return wb_->SetDefaultConvertDocOutType(1); }},
      {"SetDefaultDownloadPageCount", [&] { return wb_->SetDefaultDownloadPageCount(3); }},
      {"GetCount", [&] { return wb_->GetCount(); }},
      {"Clear", [&] { return wb_->Clear(); }},
      {"Close", [&] { return wb_->Close(5); }},
      {"Open1", [&] { return wb_->Open("board", size, 10); }},
      {"Open2", [&] { return wb_->Open(&item); }},
      {"UploadDocument", [&] { return wb_->UploadDocument(5, 1); }},
      {"SetBkColorIndex", [&] { return wb_->SetBkColorIndex(5, 1); }},
      {"SetCurPage", [&] { return wb_->SetCurPage(5, 1); }},
      {"SetCurZoom", [&] { return wb_->SetCurZoom(5, 100); }},
      {"SetRotateAngle", [&] { return wb_->SetRotateAngle(5, 0); }},
      {"SetScroll", [&] { return wb_->SetScroll(5, &pt); }},
      {"SetActive", [&] { return wb_->SetActive(5, 1); }},
      {"SetIndicator", [&] { return wb_->SetIndicator(5, pt); }},
      {"AddObject", [&] { return wb_->AddObject(5, 1, new TrackedPencil()); }},
      {"ModifyObject", [&] { return wb_->ModifyObject(5, 1, new TrackedPencil()); }},
      {"DelObject", [&] { return wb_->DelObject(5, 1, 9); }},
  };
  for (const auto& [name, call] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(call(), 1u);
  }
  EXPECT_EQ(g_deaths.load(), 2);
  EXPECT_EQ(wb_->GetFileFilter(2), nullptr);
  EXPECT_EQ(wb_->Destroy(), S_OK);
  EXPECT_EQ(impl_->Core(), nullptr);
  EXPECT_TRUE(notify_.Lines().empty());
}

TEST_F(MultiWhiteBoardTest, InitializeMakesTheCoreOnceAndNeedsBothObjects) {
  // A session source that is not one fails with its query's result.
  EXPECT_EQ(wb_->Initialize(fileList_, nullptr), E_NOINTERFACE);
  EXPECT_EQ(impl_->Core(), nullptr);
  // Without the file list the core is made but cannot work.
  EXPECT_EQ(wb_->Initialize(static_cast<ISessionManager2*>(sessions_), nullptr), 1);
  MultiWBContainer* core = impl_->Core();
  ASSERT_NE(core, nullptr);
  EXPECT_EQ(wb_->Initialize(nullptr, fileList_), S_OK);
  EXPECT_EQ(impl_->Core(), core);
}

TEST_F(MultiWhiteBoardTest, CreateWithoutAFolderOpensNothing) {
  ASSERT_EQ(wb_->Initialize(static_cast<ISessionManager2*>(sessions_), fileList_), S_OK);
  EXPECT_EQ(wb_->Create(WB_OPENMODE_NETSHARE, &kRoom, 7, 0, 0x2B01, "tcp:127.0.0.1:1;", "", &notify_), 1u);
  EXPECT_EQ(wb_->Create(WB_OPENMODE_NETSHARE, &kRoom, 7, 0, 0x2B01, "tcp:127.0.0.1:1;", nullptr, &notify_), 1u);
  EXPECT_EQ(impl_->Core()->GetSessionProcessor(), nullptr);
  // The core refuses what it needs (login value, link, notify).
  EXPECT_EQ(wb_->Create(WB_OPENMODE_LOCAL, &kRoom, 0, 0, 0, "", folder_.c_str(), &notify_), 1u);
  EXPECT_EQ(wb_->Create(WB_OPENMODE_LOCAL, &kRoom, 7, 0, 0, nullptr, folder_.c_str(), &notify_), 1u);
  EXPECT_EQ(wb_->Create(WB_OPENMODE_LOCAL, &kRoom, 7, 0, 0, "", folder_.c_str(), nullptr), 1u);
  EXPECT_EQ(impl_->Core()->GetSessionProcessor(), nullptr);
}

TEST_F(MultiWhiteBoardTest, FileFilterListsThePictureExtensions) {
  ASSERT_EQ(wb_->Initialize(static_cast<ISessionManager2*>(sessions_), fileList_), S_OK);
  EXPECT_STREQ(wb_->GetFileFilter(WB_FILTER_PICTURE), "bmp;cur;emf;gif;ico;jpeg;jpg;png;wmf;");
  EXPECT_STREQ(wb_->GetFileFilter(WB_FILTER_DOCUMENT), "");
  EXPECT_STREQ(wb_->GetFileFilter(WB_FILTER_LOCALCONVERT), "");
}

TEST_F(MultiWhiteBoardTest, LocalEngineOpensBlankBoardsAndCountsOpenedOnes) {
  StartLocal();
  EXPECT_EQ(wb_->Open("", nullptr, 0), 1u);
  EXPECT_EQ(wb_->Open(static_cast<const FileListItem*>(nullptr)), 1u);

  const uint32_t a = wb_->Open("whiteboard 2", nullptr, 0);
  ASSERT_GT(a, 1u);
  const std::string n = std::to_string(a);
  // A picture name without a size is a blank board named after the text.
  const uint32_t b = wb_->Open("/some/where/photo.png", nullptr, 0);
  ASSERT_GT(b, 1u);
  EXPECT_EQ(wb_->GetCount(), 2u);
  ASSERT_TRUE(WaitUntil([&] { return notify_.Has("ready " + std::to_string(b)); }));
  EXPECT_EQ(notify_.Lines(), (std::vector<std::string>{"init " + n, "ready " + n, "init " + std::to_string(b),
                                                       "ready " + std::to_string(b)}));
  EXPECT_EQ(impl_->Core()->GetMapSize(), 2u);
  auto* photo = static_cast<WBContainer*>(impl_->Core()->GetWBContainer(b));
  ASSERT_NE(photo, nullptr);
  EXPECT_EQ(photo->GetName(), "/some/where/photo.png");

  // Operations on an unknown whiteboard do nothing; Close of a known one
  // removes it.
  EXPECT_EQ(wb_->Close(12345), S_OK);
  EXPECT_EQ(wb_->Close(a), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return impl_->Core()->GetMapSize() == 1u; }));
  EXPECT_EQ(wb_->GetCount(), 1u);
  EXPECT_EQ(wb_->Clear(), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return impl_->Core()->GetMapSize() == 0u; }));
  EXPECT_EQ(wb_->Clear(), S_OK);
  EXPECT_EQ(wb_->GetCount(), 0u);
  EXPECT_EQ(notify_.Count("close"), 0u);
}

TEST_F(MultiWhiteBoardTest, ObjectsHandedOverAreFreedOnEveryPath) {
  StartLocal();
  const uint32_t id = wb_->Open("board", nullptr, 0);
  ASSERT_GT(id, 1u);
  ASSERT_TRUE(WaitUntil([&] { return notify_.Has("ready " + std::to_string(id)); }));

  // Refused at once: a negative page or a null object.
  EXPECT_EQ(wb_->AddObject(id, -1, new TrackedPencil()), 1);
  EXPECT_EQ(g_deaths.load(), 1);
  EXPECT_EQ(wb_->ModifyObject(id, -1, new TrackedPencil()), 1);
  EXPECT_EQ(g_deaths.load(), 2);
  EXPECT_EQ(wb_->AddObject(id, 1, nullptr), 1);
  EXPECT_EQ(wb_->DelObject(id, 1, 0), 1);
  EXPECT_EQ(wb_->DelObject(id, -1, 5), 1);

  // Queued, then failing on the dispatcher thread: page 0, an unknown
  // whiteboard, and every modification.
  EXPECT_EQ(wb_->AddObject(id, 0, new TrackedPencil()), S_OK);
  EXPECT_EQ(wb_->AddObject(99, 1, new TrackedPencil()), S_OK);
  EXPECT_EQ(wb_->ModifyObject(99, 1, new TrackedPencil()), S_OK);
  EXPECT_EQ(wb_->ModifyObject(id, 1, new TrackedPencil()), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return g_deaths.load() == 6; }));

  // Kept by its page until the whiteboard goes.
  auto* kept = new TrackedPencil();
  kept->points = {{1, 1}, {2, 2}};
  EXPECT_EQ(wb_->AddObject(id, 1, kept), S_OK);
  EXPECT_EQ(wb_->DelObject(id, 1, kept->id), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return g_deaths.load() == 7; }));
}

// A stalled dispatcher fills its queue: what cannot be queued answers 1 and
// is freed; what was queued but never ran is freed when the engine stops.
TEST_F(MultiWhiteBoardTest, OperationsThatCannotBeQueuedFreeTheirObjects) {
  StartLocal();
  std::mutex mu;
  std::condition_variable cv;
  bool stalled = false;
  bool release = false;
  notify_.onLine = [&](const std::string& line) {
    if (line.rfind("init ", 0) != 0) return;
    std::unique_lock<std::mutex> lock(mu);
    stalled = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  };
  const uint32_t id = wb_->Open("board", nullptr, 0);
  ASSERT_GT(id, 1u);
  {
    std::unique_lock<std::mutex> lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return stalled; }));
  }
  int refused = 0;
  int queued = 0;
  for (int i = 0; i < static_cast<int>(MsgDispatcher::kQueueCapacity) + 50; ++i) {
    if (wb_->AddObject(id, 1, new TrackedPencil()) == S_OK) {
      ++queued;
    } else {
      ++refused;
    }
  }
  EXPECT_GT(refused, 0);
  EXPECT_EQ(g_deaths.load(), refused);
  // An opening that cannot be queued leaves no whiteboard behind.
  EXPECT_EQ(wb_->Open("another", nullptr, 0), 0u);
  EXPECT_EQ(wb_->GetCount(), 1u);
  {
    std::lock_guard<std::mutex> lock(mu);
    release = true;
  }
  cv.notify_all();
  wb_->Destroy();
  // Every object: refused, kept by the page (freed with the whiteboard), or
  // dropped unrun.
  EXPECT_EQ(g_deaths.load(), refused + queued);
}

// The parser's side of the core: whiteboards by id, never one outside the map.
TEST_F(MultiWhiteBoardTest, CoreKeepsEveryWhiteboardItMakesInItsMap) {
  MultiWBContainer core;
  // Before Create there is no notify: a whiteboard cannot be set up and
  // none is left behind.
  ASSERT_TRUE(core.Init(&factory_, static_cast<ISessionManager2*>(sessions_), fileList_));
  EXPECT_EQ(core.AllocWBContainer(5), nullptr);
  EXPECT_EQ(core.GetMapSize(), 0u);
  ASSERT_TRUE(core.Create(WB_OPENMODE_LOCAL, &kRoom, 7, 0, 0, "", &notify_));
  IWBNetContainer* five = core.AllocWBContainer(5);
  ASSERT_NE(five, nullptr);
  EXPECT_EQ(core.AllocWBContainer(5), five);
  EXPECT_EQ(core.GetWBContainer(5), five);
  ASSERT_NE(core.AllocWBContainer(0), nullptr);
  EXPECT_EQ(core.GetMapSize(), 2u);
  // Entries the server has not opened yet are not counted.
  EXPECT_EQ(core.GetCount(), 0u);
  core.FreeWBContainer(five);
  EXPECT_EQ(core.GetWBContainer(5), nullptr);
  EXPECT_EQ(core.GetMapSize(), 1u);
  core.AllocWBContainer(6);
  // The server clearing the document: one OnCloseAllWB, no OnCloseWB.
  core.OnClearDoc();
  EXPECT_EQ(core.GetMapSize(), 0u);
  EXPECT_EQ(notify_.Count("closeall"), 1u);
  EXPECT_EQ(notify_.Count("close "), 0u);
  // File events for unknown whiteboards do nothing.
  EXPECT_EQ(core.OnFileServerInfo(77, GUID{}, 1, 2, "x"), 0);
  core.Destroy();
  core.Destroy();
}

TEST_F(MultiWhiteBoardTest, NetworkModeOpensNothingUntilTheRightHasRun) {
  ASSERT_EQ(wb_->Initialize(static_cast<ISessionManager2*>(sessions_), fileList_), S_OK);
  // Nothing listens there; the session is created all the same.
  ASSERT_EQ(wb_->Create(WB_OPENMODE_NETSHARE, &kRoom, 7, 0, 0x2B01, "tcp:127.0.0.1:1;", folder_.c_str(), &notify_),
            S_OK);
  ASSERT_TRUE(WaitUntil([&] { return impl_->Core()->GetAccessMode() == 0; }));
  EXPECT_EQ(wb_->Open("board", nullptr, 0), 0u);
  EXPECT_EQ(wb_->SetAccessMode(WB_ACCESS_DOC), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return impl_->Core()->GetAccessMode() == WB_ACCESS_DOC; }));
  EXPECT_GT(wb_->Open("board", nullptr, 0), 1u);
}

// A document of the room's file list opens once: a second Open of the same
// file answers 0 and starts nothing.
TEST_F(MultiWhiteBoardTest, FileListDocumentOpensOnce) {
  // The component keeps the list until it is released in TearDown.
  StartingFileList& list = startingList_;
  std::filesystem::create_directories(folder_);
  ASSERT_EQ(wb_->Initialize(static_cast<ISessionManager2*>(sessions_), &list), S_OK);
  ASSERT_EQ(wb_->Create(WB_OPENMODE_NETSHARE, &kRoom, 7, 0, 0x2B01, "tcp:127.0.0.1:1;", folder_.c_str(), &notify_),
            S_OK);
  ASSERT_EQ(wb_->SetAccessMode(WB_ACCESS_DOC), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return impl_->Core()->GetAccessMode() == WB_ACCESS_DOC; }));

  FileListItem item{};
  item.guidFile = GUID{0x11223344, 0x5566, 0x7788, {9, 8, 7, 6, 5, 4, 3, 2}};
  std::wcscpy(item.strFileDisplayName, L"deck.pdf");
  item.wSubFileCount = 2;
  item.wFileWidth = 800;
  item.wFileHeight = 600;
  std::strcpy(item.strFileServerAddrLink, "tcp:127.0.0.1:2;");
  const uint32_t id = wb_->Open(&item);
  ASSERT_GT(id, 1u);
  ASSERT_TRUE(WaitUntil([&] { return notify_.Has("ready " + std::to_string(id)); }));
  EXPECT_EQ(list.receives.load(), 1);
  EXPECT_EQ(wb_->Open(&item), 0u);
  EXPECT_EQ(list.receives.load(), 1);
  EXPECT_EQ(wb_->GetCount(), 1u);
  wb_->Destroy();
}

}  // namespace
