// The file-transfer component ("FileMP2") end to end over our own session
// layer on 127.0.0.1, against the small file server of filepeer.h: sends and
// receives started through IFileMP2, their events at the owner's notify
// target (each naming its transfer in the low 16 bits), the queries, a
// limited sub-file request, suspend and restart on the kept control session,
// and file ids that wrap within 16 bits without naming a live transfer.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "filepeertest.h"
#include "filetransfer/cfilemp.h"
#include "filetransfer/filetransfer.h"
#include "framework/componentids.h"
#include "framework/configcenter.h"
#include "framework/guidutil.h"
#include "framework/memoryallocator.h"
#include "sessionmanager/wsession.h"
#include "sessionmanager/wsessionmanager.h"
#include "testing/servicefactory.h"
#include "testing/temphome.h"

namespace {

using namespace filepeer;

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// The component with its id sequence reachable, to reach the wrap quickly.
class SeededFileMP : public CFileMP {
 public:
  using CFileMP::CFileMP;
  void SeedNextId(uint32_t next) { fileIds_.SetNext(next); }
  // Puts a transfer into the table as a start would (the component owns it).
  void Insert(uint32_t id, CFileTransfer* transfer) {
    WBASELIB::WAutoLock guard(&tableLock_);
    transfers_[id] = transfer;
  }
};

// A transfer whose totals and URL are set by the test.
class ScriptedTransfer : public CFileTransfer {
 public:
  ScriptedTransfer(uint64_t total, uint64_t done, std::string url) : total_(total), done_(done), url_(std::move(url)) {}
  bool GetProgress(uint64_t* total, uint64_t* done) override {
    *total = total_;
    *done = done_;
    return true;
  }
  bool GetUrl(char* buffer, uint32_t capacity) override {
    if (url_.size() >= capacity) return false;
    std::memcpy(buffer, url_.c_str(), url_.size() + 1);
    return true;
  }

 private:
  uint64_t total_, done_;
  std::string url_;
};

TEST(FileMPTest, ProgressPast4GiBKeepsItsRatioAndLongUrlsAreServed) {
  testing_support::ServiceFactory factory;
  auto* mp = new SeededFileMP(nullptr, &factory);
  mp->NonDelegatingAddRef();
  const std::string longUrl = "http://files.example/" + std::string(600, 'u');
  mp->Insert(1, new ScriptedTransfer(6ull << 30, 3ull << 30, longUrl));
  mp->Insert(2, new ScriptedTransfer(1000, 250, "http://a"));
  mp->Insert(3, new ScriptedTransfer(5ull << 30, 5ull << 30, ""));
  uint32_t total = 0, done = 0;
  ASSERT_EQ(mp->GetFileProgress(1, &total, &done), S_OK);
  EXPECT_GT(total, 0x80000000u);
  EXPECT_EQ(done * 2ull, total);
  ASSERT_EQ(mp->GetFileProgress(2, &total, &done), S_OK);
  EXPECT_EQ(total, 1000u);
  EXPECT_EQ(done, 250u);
  ASSERT_EQ(mp->GetFileProgress(3, &total, &done), S_OK);
  EXPECT_EQ(done, total);  // a finished transfer reads finished
  EXPECT_EQ(mp->GetFileProgress(3, nullptr, nullptr), S_OK);
  // A URL of 512 bytes or more is served whole to a caller with room for it.
  std::vector<wchar_t> url(1024);
  ASSERT_EQ(mp->GetFileUrl(1, url.data(), 1024), S_OK);
  EXPECT_EQ(std::wstring(url.data()), std::wstring(longUrl.begin(), longUrl.end()));
  EXPECT_EQ(mp->GetFileUrl(1, url.data(), static_cast<uint32_t>(longUrl.size())), E_OUTOFMEMORY);
  EXPECT_EQ(mp->GetFileUrl(1, nullptr, 1024), E_POINTER);
  EXPECT_EQ(mp->GetFileUrl(1, url.data(), 0), E_OUTOFMEMORY);
  mp->NonDelegatingRelease();
}

TEST(FileIdSequenceTest, IdsWrapWithin16BitsSkippingZeroAndIdsInUse) {
  struct Case {
    uint32_t next;
    std::vector<uint32_t> inUse;
    uint32_t expected;
    uint32_t nextAfter;
  };
  const Case cases[] = {
      {1, {}, 1, 2},
      {0xFFFF, {}, 0xFFFF, 0x10000},
      {0x10000, {}, 1, 2},             // past 16 bits: back to 1, never 0
      {0, {}, 1, 2},                   // 0 is never an id
      {0xFFFF, {0xFFFF, 1, 2}, 3, 4},  // ids in use are skipped across the wrap
      {7, {7, 8}, 9, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.next);
    FileIdSequence ids;
    ids.SetNext(c.next);
    const uint32_t id = ids.Take([&](uint32_t v) {
      return std::find(c.inUse.begin(), c.inUse.end(), v) != c.inUse.end();
    });
    EXPECT_EQ(id, c.expected);
    EXPECT_EQ(ids.Next(), c.nextAfter);
  }
  // Every id in use: none is given.
  FileIdSequence full;
  EXPECT_EQ(full.Take([](uint32_t) { return true; }), 0u);
}

TEST(FileTransferSettingsTest, TakenFromTheConfigurationCentreWithinBounds) {
  CConfigCenter* config = new CConfigCenter(nullptr, nullptr);
  config->NonDelegatingAddRef();
  const FileTransferSettings defaults;
  FileTransferSettings s = ReadFileTransferSettings(config);
  EXPECT_EQ(s.busyRetryLimit, defaults.busyRetryLimit);
  EXPECT_EQ(s.maxDecompressedBytes, defaults.maxDecompressedBytes);
  config->Set(kFileBusyRetryLimitKey, "7");
  config->Set(kFileBusyRetryDelayKey, "25");
  config->Set(kFileMaxExpandKey, "1048576");
  s = ReadFileTransferSettings(config);
  EXPECT_EQ(s.busyRetryLimit, 7u);
  EXPECT_EQ(s.busyRetryDelayMs, 25u);
  EXPECT_EQ(s.maxDecompressedBytes, 1048576u);
  // Values out of range or not numbers keep the defaults.
  config->Set(kFileBusyRetryLimitKey, "-1");
  config->Set(kFileMaxExpandKey, "0");
  config->Set(kFileBusyRetryDelayKey, "soon");
  s = ReadFileTransferSettings(config);
  EXPECT_EQ(s.busyRetryLimit, defaults.busyRetryLimit);
  EXPECT_EQ(s.busyRetryDelayMs, defaults.busyRetryDelayMs);
  EXPECT_EQ(s.maxDecompressedBytes, defaults.maxDecompressedBytes);
  config->NonDelegatingRelease();
}

class FileMPLoopbackTest : public FilePeerTest {
 protected:
  void SetUp() override {
    FilePeerTest::SetUp();
    if (HasFatalFailure()) return;
    HRESULT hr = E_FAIL;
    FRAMEWORKSDK::INonDelegatingUnknown* object = CFileMP::CreateInstance(nullptr, &factory_, &hr);
    ASSERT_EQ(hr, S_OK);
    ASSERT_NE(object, nullptr);
    object_ = object;
    object_->NonDelegatingAddRef();
    void* out = nullptr;
    ASSERT_EQ(object_->NonDelegatingQueryInterface(IID_IFileMP2, &out), S_OK);
    mp_ = static_cast<IFileMP2*>(out);
    root_ = home_.path();
  }
  void TearDown() override {
    ReleaseComponent();
    FileMPModuleFrameworkReleased(&factory_);
    FilePeerTest::TearDown();
  }

  // Releases the component, which stops its transfers: no event is told
  // after this returns.
  void ReleaseComponent() {
    if (mp_ != nullptr) mp_->Release();
    if (object_ != nullptr) object_->NonDelegatingRelease();
    mp_ = nullptr;
    object_ = nullptr;
  }

  uint32_t Send(const GUID& g, const std::string& path, Events* ev, int compress = FILE_ENCRYPT_NONE,
                const wchar_t* display = L"") {
    const WBASE_NOTIFY target = ev->Target();
    return mp_->StartSendFile(&g, 5, 9, kAppId, peer_.Link().c_str(), compress, Wide(path).c_str(), display,
                              (root_ + "stage/root").c_str(), &target);
  }
  uint32_t Recv(const GUID& g, const std::string& folder, Events* ev, const wchar_t* name = L"") {
    const WBASE_NOTIFY target = ev->Target();
    return mp_->StartRecvFile(&g, 5, 9, kAppId, peer_.Link().c_str(), Wide(folder).c_str(), name, 0,
                              (root_ + "stage/root").c_str(), &target);
  }
  // Every event reached the target with the transfer's id in its low 16 bits.
  static void ExpectAllFor(Events& ev, uint32_t fileId) {
    std::lock_guard<std::mutex> g(ev.mu);
    for (const auto& [event, param] : ev.list) EXPECT_EQ(param & 0xFFFF, fileId & 0xFFFF) << event;
  }
  static std::vector<uint64_t> Params(Events& ev, uint32_t event) {
    std::lock_guard<std::mutex> g(ev.mu);
    std::vector<uint64_t> out;
    for (const auto& [e, p] : ev.list) {
      if (e == event) out.push_back(p);
    }
    return out;
  }

  FRAMEWORKSDK::INonDelegatingUnknown* object_ = nullptr;
  IFileMP2* mp_ = nullptr;
  std::string root_;
};

TEST_F(FileMPLoopbackTest, AFileGoesUpAndComesBackThroughTheComponent) {
  ASSERT_EQ(mp_->Initialize(Sm()), S_OK);
  const Bytes content = Pattern(3 * kChunk + 17, 1);
  ASSERT_EQ(CreateDir((root_ + "up").c_str()), 0);
  ASSERT_TRUE(testing_support::WriteFile(root_ + "up/Report.PDF", content));
  {
    // Upload confirmations wait until a progress tick came.
    std::lock_guard<std::mutex> l(peer_.Lock());
    peer_.holdRecvOK = true;
  }
  const GUID g = MakeGuid(1);
  Events up;
  const uint32_t sendId = Send(g, root_ + "up/Report.PDF", &up, FILE_ENCRYPT_NONE, L"Report.PDF");
  ASSERT_EQ(sendId, 1u);
  ASSERT_TRUE(testing_support::WaitUntil([&] { return up.Count(FILEMP_EVENT_PROGRESS) > 0; },
                                         std::chrono::milliseconds(30000)));
  uint32_t total = 0, done = 0;
  ASSERT_EQ(mp_->GetFileProgress(sendId, &total, &done), S_OK);
  EXPECT_EQ(total, content.size());
  EXPECT_LE(done, total);
  {
    std::lock_guard<std::mutex> l(peer_.Lock());
    peer_.ReleaseRecvOK();
  }
  ASSERT_TRUE(testing_support::WaitUntil([&] { return up.Ended(); }, std::chrono::milliseconds(30000)));
  EXPECT_EQ(mp_->GetErrorCode(sendId), 0u);
  EXPECT_EQ(up.Count(FILEMP_EVENT_FINISHED), 1u);
  EXPECT_EQ(up.Count(FILEMP_EVENT_FILEURL), 1u);
  EXPECT_EQ(Params(up, FILEMP_EVENT_SUBFILEFINISHED), std::vector<uint64_t>({sendId}));  // sub-file 0
  ExpectAllFor(up, sendId);
  ASSERT_EQ(mp_->GetFileProgress(sendId, &total, &done), S_OK);
  EXPECT_EQ(done, total);
  wchar_t url[64];
  ASSERT_EQ(mp_->GetFileUrl(sendId, url, 64), S_OK);
  EXPECT_STREQ(url, L"http://files.example/1");
  EXPECT_EQ(mp_->GetSubFileCount(sendId), 1u);
  FILEMP_SUBFILE_INFO info;
  ASSERT_EQ(mp_->GetSubFileInfo(sendId, 0, &info), S_OK);
  EXPECT_EQ(std::wstring(info.wszPath), Wide(root_ + "up/Report.PDF"));
  EXPECT_EQ(info.dwSize, content.size());
  EXPECT_EQ(info.dwDone, content.size());
  EXPECT_EQ(info.bMain, 1);
  EXPECT_EQ(mp_->GetSubFileInfo(sendId, 1, &info), E_INVALIDARG);
  EXPECT_EQ(mp_->GetSubFileInfo(sendId, 0, nullptr), E_POINTER);
  // The transfer stays until the owner stops it.
  EXPECT_EQ(mp_->StopFile(sendId), S_OK);
  EXPECT_EQ(mp_->GetFileProgress(sendId, &total, &done), E_FAIL);
  // The staging root was made, the owner's only.
  struct stat st;
  ASSERT_EQ(stat((root_ + "stage/root").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Back down under the name asked for.
  Events down;
  const uint32_t recvId = Recv(g, root_ + "down", &down, L"Mine.pdf");
  ASSERT_EQ(recvId, 2u);
  ASSERT_TRUE(testing_support::WaitUntil([&] { return down.Ended(); }, std::chrono::milliseconds(30000)));
  EXPECT_EQ(mp_->GetErrorCode(recvId), 0u);
  EXPECT_EQ(testing_support::ReadFile(root_ + "down/Mine.pdf"), content);
  EXPECT_EQ(down.Count(FILEMP_EVENT_FINISHED), 1u);
  ExpectAllFor(down, recvId);
  // The sub-file's path is where its data is.
  ASSERT_EQ(mp_->GetSubFileInfo(recvId, 0, &info), S_OK);
  EXPECT_EQ(std::wstring(info.wszPath), Wide(root_ + "down/Mine.pdf"));
  ASSERT_EQ(mp_->GetFileUrl(recvId, url, 64), S_OK);
  EXPECT_STREQ(url, L"http://files.example/get");
  EXPECT_EQ(mp_->StopFile(recvId), S_OK);
  EXPECT_TRUE(testing_support::WaitUntil([&] {
    std::lock_guard<std::mutex> l(peer_.Lock());
    return peer_.byes == 2;
  }));
}

TEST_F(FileMPLoopbackTest, ArgumentChecksUnknownIdsAndTheUrlBeforeTheLogin) {
  Events ev;
  const WBASE_NOTIFY target = ev.Target();
  const GUID g = MakeGuid(2);
  const std::string link = peer_.Link();
  // Null GUID, link or notify target: E_POINTER and no id used.
  EXPECT_EQ(mp_->StartSendFile(nullptr, 5, 9, kAppId, link.c_str(), 0, L"/x", L"", nullptr, &target),
            static_cast<uint32_t>(E_POINTER));
  EXPECT_EQ(mp_->StartSendFile(&g, 5, 9, kAppId, nullptr, 0, L"/x", L"", nullptr, &target),
            static_cast<uint32_t>(E_POINTER));
  EXPECT_EQ(mp_->StartRecvFile(&g, 5, 9, kAppId, link.c_str(), L"/x", L"", 0, nullptr, nullptr),
            static_cast<uint32_t>(E_POINTER));
  // Before Initialize a start fails, and uses up id 1.
  EXPECT_EQ(Recv(g, root_ + "down", &ev), 0u);
  EXPECT_EQ(mp_->Initialize(nullptr), E_POINTER);
  ASSERT_EQ(mp_->Initialize(Sm()), S_OK);
  // An empty path or folder is refused (it would name the root folder) and uses up ids 2 and 3.
  EXPECT_EQ(mp_->StartSendFile(&g, 5, 9, kAppId, link.c_str(), 0, L"", L"", nullptr, &target), 0u);
  EXPECT_EQ(mp_->StartRecvFile(&g, 5, 9, kAppId, link.c_str(), L"", L"", 0, nullptr, &target), 0u);

  {
    std::lock_guard<std::mutex> l(peer_.Lock());
    peer_.files[Key(g)] = {SubFile{"a.bin", Pattern(100, 2), 0, 1}};
    peer_.holdLogin = true;
  }
  const uint32_t id = Recv(g, root_ + "down", &ev);
  ASSERT_EQ(id, 4u);
  ASSERT_TRUE(testing_support::WaitUntil([&] {
    std::lock_guard<std::mutex> l(peer_.Lock());
    return peer_.loginHeld;
  }));
  // Before the login reply the URL is the GUID's text (38 characters).
  char text[64];
  WBASELIB::GuidToString(g, text, sizeof(text));
  wchar_t url[64];
  EXPECT_EQ(mp_->GetFileUrl(id, url, 38), E_OUTOFMEMORY);
  ASSERT_EQ(mp_->GetFileUrl(id, url, 39), S_OK);
  EXPECT_EQ(std::wstring(url), Wide(text));
  EXPECT_EQ(mp_->GetSubFileCount(id), 0u);
  {
    std::lock_guard<std::mutex> l(peer_.Lock());
    peer_.ReleaseLogin();
  }
  ASSERT_TRUE(testing_support::WaitUntil([&] { return ev.Ended(); }, std::chrono::milliseconds(30000)));
  EXPECT_EQ(ev.Count(FILEMP_EVENT_FINISHED), 1u);
  // "http://files.example/get" is 24 characters: a capacity of 24 is too small.
  EXPECT_EQ(mp_->GetFileUrl(id, url, 24), E_OUTOFMEMORY);
  ASSERT_EQ(mp_->GetFileUrl(id, url, 25), S_OK);
  EXPECT_STREQ(url, L"http://files.example/get");

  // Unknown ids.
  uint32_t total = 0, done = 0;
  FILEMP_SUBFILE_INFO info;
  EXPECT_EQ(mp_->GetSubFileCount(77), 0u);
  EXPECT_EQ(mp_->GetErrorCode(77), 0u);
  EXPECT_EQ(mp_->StopFile(77), S_OK);
  EXPECT_EQ(mp_->GetSubFileInfo(77, 0, &info), E_FAIL);
  EXPECT_EQ(mp_->TransferSubFile(77, 0, 0, 0), E_FAIL);
  EXPECT_EQ(mp_->RestartFile(77), E_FAIL);
  EXPECT_EQ(mp_->SuspendFile(77), E_FAIL);
  EXPECT_EQ(mp_->GetFileProgress(77, &total, &done), E_FAIL);
  EXPECT_EQ(mp_->GetFileUrl(77, url, 64), E_FAIL);
  // The interface answers for itself and for IUnknown only.
  void* out = nullptr;
  EXPECT_EQ(mp_->QueryInterface(IID_IMemoryAllocator, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(mp_->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
}

TEST_F(FileMPLoopbackTest, PagesOnDemandThenSuspendAndRestartOnTheKeptLogin) {
  ASSERT_EQ(mp_->Initialize(Sm()), S_OK);
  const GUID g = MakeGuid(3);
  const std::vector<SubFile> pages = StorePagesHoldingLogin(g, 5, 4000);
  Events ev;
  const uint32_t id = Recv(g, root_ + "doc", &ev);
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(WhileLoginHeld([&] { return mp_->TransferSubFile(id, 3, 0, 1) == S_OK; }));
  ASSERT_TRUE(testing_support::WaitUntil([&] { return ev.Count(FILEMP_EVENT_SUBFILEFINISHED) == 1; }));
  EXPECT_EQ(Params(ev, FILEMP_EVENT_SUBFILEFINISHED), std::vector<uint64_t>({id | (3u << 16)}));
  EXPECT_EQ(mp_->GetSubFileCount(id), 5u);
  EXPECT_EQ(testing_support::ReadFile(root_ + "doc/page3.jpg"), pages[3].data);

  ASSERT_EQ(mp_->SuspendFile(id), S_OK);
  ASSERT_EQ(mp_->RestartFile(id), S_OK);
  ASSERT_EQ(mp_->TransferSubFile(id, 1, 0, 1), S_OK);
  ASSERT_TRUE(testing_support::WaitUntil([&] { return ev.Count(FILEMP_EVENT_SUBFILEFINISHED) == 2; }));
  EXPECT_EQ(testing_support::ReadFile(root_ + "doc/page1.jpg"), pages[1].data);
  EXPECT_EQ(ev.Count(FILEMP_EVENT_FINISHED), 0u);
  ExpectAllFor(ev, id);
  {
    std::lock_guard<std::mutex> l(peer_.Lock());
    EXPECT_EQ(peer_.logins, 1u);  // the restart went on without logging in again
    EXPECT_EQ(peer_.recvReqs, std::vector<uint16_t>({3, 1}));
  }
  EXPECT_EQ(mp_->StopFile(id), S_OK);
  EXPECT_EQ(mp_->GetSubFileCount(id), 0u);
}

TEST_F(FileMPLoopbackTest, FileIdsWrapWithoutNamingALiveTransfer) {
  ReleaseComponent();
  auto* seeded = new SeededFileMP(nullptr, &factory_);
  seeded->NonDelegatingAddRef();
  object_ = seeded;
  mp_ = seeded;
  mp_->AddRef();
  ASSERT_EQ(mp_->Initialize(Sm()), S_OK);

  const GUID held = MakeGuid(4);
  const GUID g = MakeGuid(5);
  {
    std::lock_guard<std::mutex> l(peer_.Lock());
    peer_.files[Key(held)] = {SubFile{"h.bin", Pattern(10, 4), 0, 1}};
    peer_.files[Key(g)] = {SubFile{"g.bin", Pattern(5000, 5), 0, 1}};
    peer_.holdLogin = true;
  }
  // Transfer 1 stays alive, waiting for its login reply.
  Events first;
  ASSERT_EQ(Recv(held, root_ + "held", &first), 1u);
  ASSERT_TRUE(testing_support::WaitUntil([&] {
    std::lock_guard<std::mutex> l(peer_.Lock());
    return peer_.loginHeld;
  }));
  {
    std::lock_guard<std::mutex> l(peer_.Lock());
    peer_.holdLogin = false;  // later logins are answered; the held one stays held
  }
  seeded->SeedNextId(0xFFFF);
  Events last;
  ASSERT_EQ(Recv(g, root_ + "last", &last), 0xFFFFu);
  Events wrapped;
  const uint32_t id = Recv(g, root_ + "wrapped", &wrapped);
  EXPECT_EQ(id, 2u);  // neither 0 nor the live 1
  ASSERT_TRUE(testing_support::WaitUntil([&] { return last.Ended() && wrapped.Ended(); },
                                         std::chrono::milliseconds(30000)));
  EXPECT_EQ(wrapped.Count(FILEMP_EVENT_FINISHED), 1u);
  ExpectAllFor(last, 0xFFFF);
  ExpectAllFor(wrapped, 2);
  EXPECT_EQ(first.Count(FILEMP_EVENT_FINISHED) + first.Count(FILEMP_EVENT_FAILED), 0u);
  EXPECT_EQ(testing_support::ReadFile(root_ + "wrapped/g.bin"), Pattern(5000, 5));
  // The held transfer still tells `first`: the component goes before the
  // events it tells do.
  ReleaseComponent();
}

TEST_F(FileMPLoopbackTest, ReleasingTheComponentStopsItsTransfersAndLeavesNoStaging) {
  ASSERT_EQ(mp_->Initialize(Sm()), S_OK);
  ASSERT_EQ(CreateDir((root_ + "up").c_str()), 0);
  ASSERT_TRUE(testing_support::WriteFile(root_ + "up/a.txt", Pattern(100000, 6)));
  {
    std::lock_guard<std::mutex> l(peer_.Lock());
    peer_.holdRecvOK = true;
  }
  Events ev;
  const uint32_t id = Send(MakeGuid(6), root_ + "up/a.txt", &ev, 1);
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(testing_support::WaitUntil([&] {
    std::lock_guard<std::mutex> l(peer_.Lock());
    return peer_.heldRecvOK.size() == 1;
  }));
  // The gzip copy is in the staging folder while the send runs.
  EXPECT_NE(std::system(("test -z \"$(ls -A '" + root_ + "stage/root')\"").c_str()), 0);
  ReleaseComponent();
  EXPECT_EQ(std::system(("test -z \"$(ls -A '" + root_ + "stage/root')\"").c_str()), 0);
  EXPECT_TRUE(testing_support::WaitUntil([&] {
    std::lock_guard<std::mutex> l(peer_.Lock());
    return peer_.byes == 1;
  }));
  EXPECT_EQ(ev.Count(FILEMP_EVENT_FINISHED), 0u);
}

// A disk slower than the link: every chunk takes a while to write, so the
// data sessions deliver faster than the transfers take their events in.
long SlowDiskWrite(int fd, const void* data, unsigned long length) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(40);
  while (std::chrono::steady_clock::now() < until) {
  }
  return ::write(fd, data, length);
}

TEST_F(FileMPLoopbackTest, ManyDownloadsAtOnceOnASlowDiskAllFinishAndALaterOneStillWorks) {
  ASSERT_EQ(mp_->Initialize(Sm()), S_OK);
  auto* component = static_cast<CFileMP*>(mp_);
  FileTransferSettings slow = component->Settings();
  slow.writer = &SlowDiskWrite;
  component->SetSettings(slow);
  constexpr int kParallel = 8;
  const GUID g = MakeGuid(40);
  const Bytes content = Pattern(1 << 20, 40);
  {
    std::lock_guard<std::mutex> l(peer_.Lock());
    peer_.files[Key(g)] = {SubFile{"many.bin", content, 0, 1}};
    peer_.downloadChunk = 1024;  // a data event per KiB
  }
  std::vector<Events> events(kParallel);
  std::vector<uint32_t> ids;
  for (int i = 0; i < kParallel; ++i) {
    ids.push_back(Recv(g, root_ + "many" + std::to_string(i), &events[i]));
    ASSERT_NE(ids.back(), 0u);
  }
  for (int i = 0; i < kParallel; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(testing_support::WaitUntil([&] { return events[i].Ended(); }, std::chrono::milliseconds(120000)));
    EXPECT_EQ(events[i].Count(FILEMP_EVENT_FINISHED), 1u);
    EXPECT_EQ(testing_support::ReadFile(root_ + "many" + std::to_string(i) + "/many.bin"), content);
  }
  for (uint32_t id : ids) mp_->StopFile(id);

  // The session layer and the server are still fine for the next one.
  component->SetSettings(FileTransferSettings());
  {
    std::lock_guard<std::mutex> l(peer_.Lock());
    peer_.downloadChunk = kChunk;
  }
  Events later;
  const uint32_t id = Recv(g, root_ + "later", &later);
  ASSERT_NE(id, 0u);
  EXPECT_TRUE(testing_support::WaitUntil([&] { return later.Ended(); }, std::chrono::milliseconds(30000)));
  EXPECT_EQ(later.Count(FILEMP_EVENT_FINISHED), 1u);
  EXPECT_EQ(testing_support::ReadFile(root_ + "later/many.bin"), content);
  mp_->StopFile(id);
}

}  // namespace
