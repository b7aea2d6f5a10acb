// The whiteboard file manager against a recording file-list client: the
// records kept by the add operations, the transfers started and stopped,
// the folders made and removed, picture data read back, and the transfer
// events passed on to the core.
#include "multiwhiteboard/multiwbfilemanager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "filetransfer/filelistrecords.h"
#include "filetransfer/filemanager.h"
#include "framework/guidutil.h"
#include "framework/textutil.h"
#include "multiwhiteboard/msgdispatcher.h"
#include "testing/temphome.h"

namespace multiwhiteboard {
namespace {

using testing_support::PathExists;
using testing_support::ReadFile;
using testing_support::WriteFile;

// The tests use this text both in expected call lines and in folder names, since a download folder
// is named after the file's GUID.
std::string G(const GUID& g) {
  char text[64] = {};
  WBASELIB::GuidToString(g, text, sizeof(text));
  return text;
}
// Null and empty wide strings both become an empty string, so a recorded path needs no special
// case.
std::string W(const wchar_t* wide) {
  char text[8192] = {};
  if (wide != nullptr && wide[0] != L'\0') WBASELIB::WideToUtf8(wide, text, sizeof(text));
  return text;
}
// Makes a null pointer visible in a line, where an empty string would look like a missing word.
std::string S(const char* t) { return t == nullptr ? "(null)" : t; }
std::string N(uint64_t v) { return std::to_string(v); }

constexpr GUID kFileA = {0x11111111, 0x2222, 0x3333, {0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb}};
constexpr GUID kFileB = {0xa0a0a0a0, 0x0102, 0x0304, {0, 1, 2, 3, 4, 5, 6, 7}};
constexpr GUID kParent = {0xdeadbeef, 0x1, 0x2, {9, 9, 9, 9, 9, 9, 9, 9}};

// Each call of the file-list client as one line; answers set by the test.
class RecordingFileList : public IFileManager {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  HRESULT Initialize(IUnknown*, const char*, const char*) override { return S_OK; }
  HRESULT Login(uint16_t, const char*, const char*, int32_t, int32_t, int32_t, const char*, const wchar_t*, const char*,
                const char*, IFileListNotify*) override {
    return S_OK;
  }
  HRESULT Logout() override { return S_OK; }
  HRESULT AddDir(const GUID*, const GUID*, const wchar_t*) override { return S_OK; }
  HRESULT DeleteDir(const GUID*) override { return S_OK; }
  HRESULT DeleteFile(const GUID*) override { return S_OK; }
  HRESULT RenameFile(const GUID*, const wchar_t*) override { return S_OK; }
  HRESULT MoveFile(const GUID*, const GUID*) override { return S_OK; }
  uint32_t StartSendFile(const GUID* g, const wchar_t* path, const wchar_t* mainName,
                         const WBASE_NOTIFY* requester) override {
    // Only the presence of a main name is recorded, because the tests check that none is passed.
    Add("StartSendFile " + G(*g) + " " + W(path) + " " + (mainName == nullptr ? "(null)" : "name") + Target(requester));
    // The returned number is the transfer id that the manager stores in its record and later
    // matches against events.
    return nextId;
  }
  uint32_t StartSendFile2(const FileListItem* item, const wchar_t* path, const wchar_t* mainName,
                          const WBASE_NOTIFY* requester) override {
    // Kept by value so that the test can look at the fields after the call has returned.
    lastItem = *item;
    Add("StartSendFile2 " + G(item->guidFile) + " " + W(path) + " " + (mainName == nullptr ? "(null)" : "name") +
        Target(requester));
    return nextId;
  }
  uint32_t StartSendFile3(const GUID*, const GUID*, const wchar_t*, const wchar_t*, int, const char*, uint32_t,
                          const WBASE_NOTIFY*) override {
    Add("StartSendFile3");
    return 0;
  }
  HRESULT GetFileServerInfo(uint32_t id, uint32_t* check, uint16_t* app, char* link, uint32_t size) override {
    Add("GetFileServerInfo " + N(id) + " " + N(size));
    *check = 77;
    *app = 5;
    // snprintf keeps within the given size and ends the text, whatever buffer the manager passes.
    snprintf(link, size, "%s", "10.0.0.1:1089");
    return S_OK;
  }
  HRESULT GetConvertState(uint32_t, FileConvertState*) override { return E_FAIL; }
  uint32_t StartRecvFile(const GUID* g, uint32_t check, uint16_t app, const char* link, const wchar_t* folder,
                         const wchar_t* name, int skip, const WBASE_NOTIFY* requester) override {
    // The int is narrowed to 32 bits first because N takes 64: a value of -1 would otherwise print
    // as a 20-digit number and not as 4294967295.
    Add("StartRecvFile " + G(*g) + " " + N(check) + " " + N(app) + " " + S(link) + " " + W(folder) + " " +
        (name == nullptr ? "(null)" : "name") + " " + N(static_cast<uint32_t>(skip)) + Target(requester));
    return nextId;
  }
  uint32_t GetSubFileCount(uint32_t) override { return 0; }
  HRESULT GetSubFileInfo(uint32_t id, uint32_t index, FILEMP_SUBFILE_INFO* info) override {
    Add("GetSubFileInfo " + N(id) + " " + N(index));
    // Failure codes are negative as HRESULT. The query is recorded before the refusal, and info
    // stays unwritten.
    if (subFileResult < 0) return subFileResult;
    WBASELIB::Utf8ToWide("/down/page2.png", info->wszPath, 4096);
    info->dwSize = 10;
    info->dwDone = 10;
    return S_OK;
  }
  HRESULT TransferSubFile(uint32_t id, uint32_t index, uint32_t range, int limit) override {
    Add("TransferSubFile " + N(id) + " " + N(index) + " " + N(range) + " " + N(static_cast<uint32_t>(limit)));
    return S_OK;
  }
  HRESULT RetryFile(uint32_t) override { return S_OK; }
  HRESULT SuspendFile(uint32_t) override { return S_OK; }
  HRESULT StopFile(uint32_t id) override {
    Add("StopFile " + N(id));
    return S_OK;
  }
  HRESULT CancelSendFile(const GUID*) override { return S_OK; }
  HRESULT GetFileProgress(uint32_t id, uint32_t* total, uint32_t* done) override {
    // The totals set below exceed 2147483647, the largest signed 32-bit value, so passing them
    // through a signed type would show in the expected line.
    Add("GetFileProgress " + N(id));
    *total = 3000000000u;
    *done = 1500000000u;
    return S_OK;
  }
  HRESULT GetFileUrl(uint32_t, wchar_t*, uint32_t) override { return E_FAIL; }
  uint32_t GetFileState(uint32_t) override { return 0; }
  uint8_t EnableSaveFileInServer() override {
    Add("EnableSaveFileInServer");
    return saveAllowed;
  }
  HRESULT QueryFileList() override { return S_OK; }

  std::vector<std::string> calls;
  // Answered by every start until the test changes it. Two transfers begun without a change share
  // an id, so tests that need to tell them apart set it between the calls.
  uint32_t nextId = 7;
  uint8_t saveAllowed = 1;
  // Set to a failure code by a test that wants the sub-file query to fail.
  HRESULT subFileResult = S_OK;
  FileListItem lastItem{};

 private:
  // Prints the message id of the notify target, so " ->6002" in a line proves that the manager
  // passed on the target it got from the channel.
  static std::string Target(const WBASE_NOTIFY* n) { return n == nullptr ? " (no target)" : " ->" + N(n->msgId); }
  void Add(std::string s) { calls.push_back(std::move(s)); }
};

// The channel 6002 as the core's dispatcher offers it.
class RecordingChannel : public IFileManagerMsgDispatcher {
 public:
  void GetFileManagerNotify(WBASE_NOTIFY* notify) override {
    // Cleared first, so the fields not set below are zero and not whatever the caller's memory
    // held.
    memset(notify, 0, sizeof(*notify));
    notify->kind = WBASE_NOTIFY_FUNCTION;
    notify->msgId = kWBFileManagerMsg;
  }
  // Kept in a public field so that the Init tests can see which handler was registered.
  void SetFileManagerMsgHandler(IFileMangerMsgHandler* h) override { handler = h; }
  IFileMangerMsgHandler* handler = nullptr;
};

// Records without a lock. Most tests call the manager directly on their own thread; the one that
// goes through a dispatcher reads the lines after stopping it.
class RecordingFileNotify : public IMultiWBFileNotify {
 public:
  void OnGetSubFile(uint32_t wb, const GUID& g, uint32_t index, const FILEMP_SUBFILE_INFO& info) override {
    Add("OnGetSubFile " + N(wb) + " " + G(g) + " " + N(index) + " " + W(info.wszPath));
  }
  void OnFileError(uint32_t wb, const GUID& g, bool sending) override {
    Add("OnFileError " + N(wb) + " " + G(g) + " " + N(sending));
  }
  void OnFileFinished(uint32_t wb, const GUID& g, bool sending) override {
    Add("OnFileFinished " + N(wb) + " " + G(g) + " " + N(sending));
  }
  void OnFileProgress(uint32_t wb, const GUID& g, bool sending, uint32_t total, uint32_t done) override {
    Add("OnFileProgress " + N(wb) + " " + G(g) + " " + N(sending) + " " + N(total) + " " + N(done));
  }
  int OnFileServerInfo(uint32_t wb, const GUID& g, uint32_t check, uint16_t app, const char* link) override {
    Add("OnFileServerInfo " + N(wb) + " " + G(g) + " " + N(check) + " " + N(app) + " " + S(link));
    return 1;
  }
  std::vector<std::string> calls;

 private:
  void Add(std::string s) { calls.push_back(std::move(s)); }
};

// Builds the message the channel would deliver. For most events the parameter is the transfer id;
// for a sub-file event the low 16 bits hold the id and the high 16 bits the page index.
HandlerMsg Event(uint32_t event, uint32_t param) {
  HandlerMsg msg;
  msg.id = kWBFileManagerMsg;
  msg.type = event;
  msg.value = param;
  return msg;
}

// A manager online, with its folder in a fresh temporary folder.
class WBFileManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = home.path() + "wb";
    ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
    ASSERT_TRUE(fm.Init(0, &notify, factory(), session(), &list, &channel));
    fm.SetFolder(root.c_str());
  }
  // Init checks only that these are given.
  static IComponentFactory* factory() { return reinterpret_cast<IComponentFactory*>(0x1000); }
  static ISessionManager2* session() { return reinterpret_cast<ISessionManager2*>(0x2000); }
  // Mirrors the folder the manager makes for a remote file: the set folder, the GUID text and a
  // closing slash, so tests can append a name directly.
  std::string Dir(const GUID& g) const { return root + "/" + G(g) + "/"; }
  // Expects the record to exist. When it does not, the failure is noted and the test continues
  // with zeroed values.
  WBFileInfo Info(const GUID& g) {
    WBFileInfo info{};
    EXPECT_TRUE(fm.GetFileInfo(g, &info));
    return info;
  }

  testing_support::TempHome home;
  std::string root;
  // The fakes are declared before the manager that receives their addresses, so they are destroyed
  // after it.
  RecordingFileList list;
  RecordingChannel channel;
  RecordingFileNotify notify;
  MultiWBFileManager fm;
};

TEST(MultiWBFileManagerInit, RefusesMissingPointersUnlessOffline) {
  RecordingFileList list;
  RecordingChannel channel;
  RecordingFileNotify notify;
  auto* f = reinterpret_cast<IComponentFactory*>(0x1000);
  auto* s = reinterpret_cast<ISessionManager2*>(0x2000);
  struct Case {
    uint8_t offline;
    IComponentFactory* factory;
    ISessionManager2* session;
    IFileManager* list;
    bool ok;
  } cases[] = {
      {0, f, s, &list, true},    {0, nullptr, s, &list, false},        {0, f, nullptr, &list, false},
      {0, f, s, nullptr, false}, {1, nullptr, nullptr, nullptr, true},
  };
  for (const Case& c : cases) {
    MultiWBFileManager fm;
    // Reset so that a handler left by the previous case cannot satisfy the check below.
    channel.handler = nullptr;
    EXPECT_EQ(fm.Init(c.offline, &notify, c.factory, c.session, c.list, &channel), c.ok);
    // The handler is registered even when Init refuses its pointers. The cast turns the manager's
    // address into that of its handler base, which is what the channel stores.
    EXPECT_EQ(channel.handler, static_cast<IFileMangerMsgHandler*>(&fm));
  }
}

// Page counts above 999 are stored as 999 and 0 is allowed. A new manager starts with 2.
TEST(MultiWBFileManagerInit, SettingsAndTheirLimits) {
  MultiWBFileManager fm;
  EXPECT_EQ(fm.GetDownloadPageCount(), 2u);
  struct {
    uint32_t given, stored;
  } counts[] = {{0, 0}, {1, 1}, {998, 998}, {999, 999}, {5000, 999}, {0xFFFFFFFFu, 999}};
  for (auto c : counts) {
    fm.SetDownloadPageCount(c.given);
    EXPECT_EQ(fm.GetDownloadPageCount(), c.stored) << c.given;
  }
  fm.SetFolder("/data/wb");
  fm.SetFolder(nullptr);
  // A null folder is ignored, so the one set before stays.
  EXPECT_EQ(fm.GetFolder(), "/data/wb");
  fm.SetParentGuid(kParent);
  EXPECT_TRUE(IsEqualGUID(fm.GetParentGuid(), kParent));
}

TEST_F(WBFileManagerTest, AddRulesAndRecordValuesByKind) {
  // A local record needs a folder: both kinds of add refuse a null one.
  EXPECT_FALSE(fm.AddLocalMainFile(1, kFileA, 1, 3, "Board", nullptr, "a.pdf", "pdf", 800, 600));
  EXPECT_FALSE(fm.AddLocalFile(1, kFileA, 1, nullptr, "a.png"));
  EXPECT_FALSE(fm.GetFileInfo(kFileA, nullptr));

  ASSERT_TRUE(fm.AddLocalMainFile(1, kFileA, 1, 3, "Board", "/tmp/wb", "a.pdf", "pdf", 800, 600));
  // One GUID has one record. A second add is refused whatever its kind or whiteboard, and the
  // values checked below are still those of the first.
  EXPECT_FALSE(fm.AddLocalMainFile(1, kFileA, 0, 1, nullptr, "/x", nullptr, nullptr, 0, 0));
  EXPECT_FALSE(fm.AddLocalFile(2, kFileA, 0, "/x", "b.png"));
  list.nextId = 9;
  EXPECT_FALSE(fm.AddRemoteFile(2, kFileA, 0, 0, "link", 1, 2));
  ASSERT_TRUE(fm.AddLocalFile(2, kFileB, 0, "/tmp/pics/", nullptr));

  WBFileInfo a = Info(kFileA);
  // A closing slash is added when the folder lacks one, and "/tmp/pics/" further down shows that
  // it is not doubled.
  EXPECT_STREQ(a.folder, "/tmp/wb/");
  EXPECT_STREQ(a.name, "a.pdf");
  EXPECT_STREQ(a.extension, "pdf");
  EXPECT_STREQ(a.displayName, "Board");
  EXPECT_EQ(a.wbId, 1u);
  // The small fields are collected as ints, so a single comparison covers them and a failure
  // prints numbers, not characters.
  EXPECT_EQ(std::vector<int>(
                {a.main, a.ownFolder, a.saveOnServer, a.pageCount, a.pageWidth, a.pageHeight, a.limitPages, a.local}),
            std::vector<int>({1, 1, 0, 3, 800, 600, 0, 1}));
  // A local record has no transfer until it is sent, and 0 marks that.
  EXPECT_EQ(a.transferId, 0u);

  WBFileInfo b = Info(kFileB);
  EXPECT_STREQ(b.folder, "/tmp/pics/");
  // A null name is stored as an empty string.
  EXPECT_STREQ(b.name, "");
  EXPECT_EQ(std::vector<int>(
                {b.main, b.ownFolder, b.saveOnServer, b.pageCount, b.pageWidth, b.pageHeight, b.limitPages, b.local}),
            std::vector<int>({0, 0, 0, 0, 0, 0, 0, 1}));

  GUID remote = kFileA;
  // Changing one field is enough to get a third, distinct GUID.
  remote.Data1 = 0x5;
  ASSERT_TRUE(fm.AddRemoteFile(3, remote, 1, 1, "10.0.0.1:1089", 4, 99));
  WBFileInfo r = Info(remote);
  EXPECT_EQ(std::string(r.folder), Dir(remote));
  EXPECT_EQ(std::vector<int>(
                {r.main, r.ownFolder, r.saveOnServer, r.pageCount, r.pageWidth, r.pageHeight, r.limitPages, r.local}),
            std::vector<int>({1, 1, 0, 0, 0, 0, 1, 0}));
  // Unlike a local file, a remote one starts its transfer while being added, so the record already
  // carries the client's id.
  EXPECT_EQ(r.transferId, 9u);

  std::vector<WBFileInfo> files;
  // An entry is put in beforehand to show that GetWBFiles appends to the list and does not clear
  // it.
  files.push_back(WBFileInfo{});
  ASSERT_TRUE(fm.GetWBFiles(2, files));
  ASSERT_EQ(files.size(), 2u);
  EXPECT_TRUE(IsEqualGUID(files[1].fileGuid, kFileB));
}

TEST_F(WBFileManagerTest, RemoteFileDownloadsIntoAFolderOfItsOwn) {
  ASSERT_TRUE(fm.AddRemoteFile(3, kFileA, 0, 1, "10.0.0.1:1089", 4, 99));
  struct stat st {};
  ASSERT_EQ(stat(Dir(kFileA).c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // Only the owner may enter or list the download folder.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(list.calls.size(), 1u);
  // The add takes the application id 4 before the check code 99, while the client call takes them
  // the other way round, hence "99 4" in the line. The request goes out with the folder already
  // created.
  EXPECT_EQ(list.calls[0], "StartRecvFile " + G(kFileA) + " 99 4 10.0.0.1:1089 " + Dir(kFileA) + " (null) 1 ->6002");

  // Download pages ask for the stored page count, with the record's limit.
  fm.SetDownloadPageCount(5000);
  EXPECT_TRUE(fm.DownloadSubFile(kFileA, 4));
  EXPECT_FALSE(fm.DownloadSubFile(kFileB, 0));
  // Reads as transfer 7, page 4, the count of 5000 cut to 999, and the limit flag the record was
  // added with. The call for the unknown file in between reached the client with nothing.
  EXPECT_EQ(list.calls.back(), "TransferSubFile 7 4 999 1");
}

// The client's id is unsigned, so a failure arrives as 0 or as an error code's bit pattern, such
// as 0x80004003 for E_POINTER. Taken for an id, such a number would leave a record waiting for
// events that never match.
TEST_F(WBFileManagerTest, RemoteFileRefusals) {
  // The file-list client answers errors as numbers; none of them is a transfer.
  for (uint32_t failed : {0u, 0x80004003u, 0x8000FFFFu}) {
    list.calls.clear();
    list.nextId = failed;
    EXPECT_FALSE(fm.AddRemoteFile(3, kFileA, 0, 0, "link", 4, 99)) << failed;
    // A failed start leaves no folder behind, and the same GUID can be tried again in the next
    // round.
    EXPECT_FALSE(PathExists(Dir(kFileA))) << failed;
    EXPECT_FALSE(fm.GetFileInfo(kFileA, nullptr));
  }
  list.nextId = 7;

  // Three managers that each lack one thing a download needs: being online, a channel for events,
  // or a folder. Init accepts all three, so the refusal has to come from AddRemoteFile.
  MultiWBFileManager offline;
  ASSERT_TRUE(offline.Init(1, &notify, nullptr, nullptr, &list, &channel));
  offline.SetFolder(root.c_str());
  MultiWBFileManager noChannel;
  ASSERT_TRUE(noChannel.Init(0, &notify, factory(), session(), &list, nullptr));
  noChannel.SetFolder(root.c_str());
  MultiWBFileManager noFolder;
  ASSERT_TRUE(noFolder.Init(0, &notify, factory(), session(), &list, &channel));
  list.calls.clear();
  EXPECT_FALSE(offline.AddRemoteFile(3, kFileA, 0, 0, "link", 4, 99));
  EXPECT_FALSE(noChannel.AddRemoteFile(3, kFileA, 0, 0, "link", 4, 99));
  // Without a folder the download would land at the root of the file system.
  EXPECT_FALSE(noFolder.AddRemoteFile(3, kFileA, 0, 0, "link", 4, 99));
  // The refusals happen before the client is asked, so there is no transfer to undo.
  EXPECT_TRUE(list.calls.empty());
  EXPECT_FALSE(PathExists("/" + G(kFileA)));
}

TEST_F(WBFileManagerTest, SendFilePlainAndKeptOnServer) {
  ASSERT_TRUE(fm.AddLocalFile(1, kFileB, 1, "/tmp/pics", "p.png"));
  ASSERT_TRUE(fm.SendFile(kFileB, 1));  // not a main file: never kept on the server
  // The server is asked because the caller wanted the file kept, but the plain start call follows
  // since only main files are kept.
  EXPECT_EQ(list.calls, std::vector<std::string>({"EnableSaveFileInServer",
                                                  "StartSendFile " + G(kFileB) + " /tmp/pics/p.png (null) ->6002"}));
  EXPECT_EQ(Info(kFileB).saveOnServer, 0);
  EXPECT_EQ(Info(kFileB).transferId, 7u);
  // While the upload runs the record is not sent again.
  EXPECT_FALSE(fm.SendFile(kFileB, 0));
  // Once finished it may be.
  fm.OnFileManagerMsg(Event(kWBFileEventFinished, 7));
  list.calls.clear();
  list.nextId = 8;
  EXPECT_TRUE(fm.SendFile(kFileB, 0));
  EXPECT_EQ(Info(kFileB).transferId, 8u);

  // The parent set here goes into the list entry of a main file that is kept on the server.
  fm.SetParentGuid(kParent);
  ASSERT_TRUE(fm.AddLocalMainFile(1, kFileA, 0, 12, "Quarterly Plan", "/tmp/docs/", "plan.pdf",
                                  "averyveryverylongextension", 1024, 768));
  list.calls.clear();
  list.nextId = 9;
  ASSERT_TRUE(fm.SendFile(kFileA, 1));
  // A main file to be kept goes out through the second start call, which takes a whole list entry.
  // The path is still built from the folder and the stored name.
  EXPECT_EQ(list.calls.back(), "StartSendFile2 " + G(kFileA) + " /tmp/docs/plan.pdf (null) ->6002");
  const FileListItem& item = list.lastItem;
  EXPECT_TRUE(IsEqualGUID(item.guidFile, kFileA));
  EXPECT_TRUE(IsEqualGUID(item.guidParent, kParent));
  // The entry's file name is the title given by the user, not the name on disk, and the entry's
  // display name stays empty.
  EXPECT_EQ(W(item.strFileName), "Quarterly Plan");
  EXPECT_EQ(W(item.strFileExName), "averyveryverylo");  // 15 characters and the zero
  EXPECT_EQ(W(item.strFileDisplayName), "");
  EXPECT_EQ(item.wFileType, 2);
  EXPECT_EQ(item.wFileWidth, 1024);
  EXPECT_EQ(item.wFileHeight, 768);
  EXPECT_EQ(item.wSubFileCount, 12);
  EXPECT_EQ(Info(kFileA).saveOnServer, 1);
}

TEST_F(WBFileManagerTest, SendFileRefusals) {
  ASSERT_TRUE(fm.AddLocalMainFile(1, kFileA, 0, 1, "Doc", "/tmp/docs", "d.pdf", "pdf", 1, 1));
  // The server does not allow saving: refused before any record is touched.
  list.saveAllowed = 0;
  EXPECT_FALSE(fm.SendFile(kFileA, 1));
  // The question to the server is the only call, so the refusal came before any start.
  EXPECT_EQ(list.calls, std::vector<std::string>({"EnableSaveFileInServer"}));
  EXPECT_EQ(Info(kFileA).saveOnServer, 0);
  EXPECT_EQ(Info(kFileA).transferId, 0u);
  // Unknown file; and a start that fails leaves no transfer behind.
  list.calls.clear();
  EXPECT_FALSE(fm.SendFile(kFileB, 0));
  // An id of 0 stands for a failed start, so SendFile fails and the record stays free to be sent
  // later.
  list.nextId = 0;
  EXPECT_FALSE(fm.SendFile(kFileA, 0));
  EXPECT_EQ(Info(kFileA).transferId, 0u);

  MultiWBFileManager offline;
  ASSERT_TRUE(offline.Init(1, &notify, nullptr, nullptr, &list, &channel));
  // Offline managers still record local files. Only the sending is refused, and without a call to
  // the client.
  ASSERT_TRUE(offline.AddLocalFile(1, kFileA, 0, "/tmp", "x.png"));
  list.calls.clear();
  EXPECT_FALSE(offline.SendFile(kFileA, 0));
  EXPECT_TRUE(list.calls.empty());
}

// Which records take their folder with them when released.
TEST_F(WBFileManagerTest, ReleaseDeletesOnlyFoldersThatBelongToTheFile) {
  struct Case {
    const char* what;
    int kind;  // 0 local main, 1 local, 2 remote
    uint8_t ownFolder;
    uint8_t main;
    const char* name;
    bool savedOnServer;
    bool deleted;
  } cases[] = {
      {"remote non-main", 2, 1, 0, nullptr, false, true},
      {"remote main", 2, 1, 1, nullptr, false, false},
      {"local own folder, no name", 1, 1, 0, nullptr, false, true},
      {"local own folder, named", 1, 1, 0, "p.png", false, false},
      {"local shared folder", 1, 0, 0, nullptr, false, false},
      {"local main kept locally", 0, 1, 1, nullptr, false, true},
      {"local main saved on server", 0, 1, 1, nullptr, true, false},
  };
  // The cases come down to two rules. A remote file's folder goes unless it is a main file. A
  // local file's folder goes only if it is the file's own, no file name was recorded and the file
  // was not saved on the server.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string dir = c.kind == 2 ? Dir(kFileA) : root + "/local/";
    // For local files the test makes the folder itself. For remote ones the add does, so creating
    // it here would get in its way.
    if (c.kind != 2) ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    list.nextId = 7;
    if (c.kind == 2) {
      ASSERT_TRUE(fm.AddRemoteFile(1, kFileA, c.main, 0, "link", 1, 1));
    } else if (c.kind == 1) {
      ASSERT_TRUE(fm.AddLocalFile(1, kFileA, c.ownFolder, dir.c_str(), c.name));
    } else {
      ASSERT_TRUE(fm.AddLocalMainFile(1, kFileA, c.ownFolder, 1, "D", dir.c_str(), c.name, "pdf", 1, 1));
      if (c.savedOnServer) ASSERT_TRUE(fm.SendFile(kFileA, 1));
    }
    // With a file inside, rmdir alone would fail, so the removal has to empty the folder first.
    ASSERT_TRUE(WriteFile(dir + "inner.bin", "x"));
    list.calls.clear();
    fm.RemoveFile(kFileA);
    EXPECT_FALSE(fm.GetFileInfo(kFileA, nullptr));
    EXPECT_EQ(!PathExists(dir), c.deleted);
    // StopFile is expected only where a transfer was started: by the remote add, or by sending the
    // main file.
    if (c.kind == 2 || c.savedOnServer) EXPECT_EQ(list.calls, std::vector<std::string>({"StopFile 7"}));
    // Some cases keep the folder. It has to go before the next round, where mkdir would fail on an
    // existing one.
    testing_support::RemoveTree(dir);
  }
}

TEST_F(WBFileManagerTest, FolderRemovalDoesNotFollowLinks) {
  const std::string outside = home.path() + "outside/";
  ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
  ASSERT_TRUE(WriteFile(outside + "keep.txt", "keep"));
  ASSERT_TRUE(fm.AddRemoteFile(1, kFileA, 0, 0, "link", 1, 1));
  ASSERT_EQ(mkdir((Dir(kFileA) + "sub").c_str(), 0700), 0);
  ASSERT_TRUE(WriteFile(Dir(kFileA) + "sub/page1.png", "png"));
  // The link sits two levels down, so the recursive part of the removal has to treat it as a link
  // too: the link is deleted and the folder it points to is left alone.
  ASSERT_EQ(symlink(outside.c_str(), (Dir(kFileA) + "sub/out").c_str()), 0);
  fm.RemoveFile(kFileA);
  EXPECT_FALSE(PathExists(Dir(kFileA)));
  EXPECT_EQ(ReadFile(outside + "keep.txt"), "keep");
}

TEST_F(WBFileManagerTest, CloseWBFilesAndReleaseAll) {
  list.nextId = 7;
  ASSERT_TRUE(fm.AddRemoteFile(1, kFileA, 0, 0, "link", 1, 1));
  list.nextId = 8;
  ASSERT_TRUE(fm.AddRemoteFile(2, kFileB, 0, 0, "link", 1, 1));
  // A third GUID, for a local file on whiteboard 1, so that closing this whiteboard has to drop
  // two records of different kinds.
  GUID c = kFileB;
  c.Data1 = 3;
  ASSERT_TRUE(fm.AddLocalFile(1, c, 0, "/tmp", "c.png"));
  list.calls.clear();
  fm.CloseWBFiles(1);
  // Only one stop is seen, because the local file had no transfer. Whiteboard 2 keeps its record
  // and its folder.
  EXPECT_EQ(list.calls, std::vector<std::string>({"StopFile 7"}));
  EXPECT_FALSE(fm.GetFileInfo(kFileA, nullptr));
  EXPECT_FALSE(fm.GetFileInfo(c, nullptr));
  EXPECT_FALSE(PathExists(Dir(kFileA)));
  EXPECT_TRUE(PathExists(Dir(kFileB)));

  fm.ReleaseAll();
  EXPECT_EQ(list.calls.back(), "StopFile 8");
  EXPECT_FALSE(PathExists(Dir(kFileB)));
  // The client and the notify are forgotten.
  list.calls.clear();
  // The client was dropped along with the records, so a new download is refused without a call,
  // and the manager needs another Init first.
  EXPECT_FALSE(fm.AddRemoteFile(1, kFileA, 0, 0, "link", 1, 1));
  EXPECT_TRUE(list.calls.empty());
}

TEST_F(WBFileManagerTest, LoadStreamEdges) {
  const std::string dir = root + "/pics/";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  ASSERT_TRUE(WriteFile(dir + "ten.bin", "0123456789"));
  std::string big(100000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  ASSERT_TRUE(WriteFile(dir + "big.bin", big));
  ASSERT_TRUE(WriteFile(dir + "empty.bin", ""));
  // Recorded without a name, so each read below chooses its own file in the folder.
  ASSERT_TRUE(fm.AddLocalFile(1, kFileA, 0, dir.c_str(), nullptr));

  // Length 0 means the whole file and is accepted only from position 0, so position 2 with length
  // 0 fails. A range must fit entirely: 2 + 8 = 10 is fine for ten bytes, 8 + 4 = 12 is refused
  // and not cut short. In 32 bits 0xFFFFFFF8 + 0x10 would wrap to 8 and look valid, so the sum
  // must not be trusted at that width.
  struct Case {
    const char* name;
    uint32_t position;
    uint32_t length;
    bool ok;
    std::string expect;
  } cases[] = {
      {"ten.bin", 0, 0, true, "0123456789"},
      {"ten.bin", 8, 4, false, ""},
      {"ten.bin", 2, 0, false, ""},
      {"ten.bin", 2, 8, true, "23456789"},
      {"ten.bin", 10, 1, false, ""},
      {"ten.bin", 11, 0, false, ""},
      // 32-bit sums wrap to a value inside the file: refused all the same.
      {"ten.bin", 0xFFFFFFF8u, 0x10, false, ""},
      {"ten.bin", 4, 0xFFFFFFFFu, false, ""},
      {"ten.bin", 0xFFFFFFFFu, 1, false, ""},
      {"big.bin", 0, 100, true, big.substr(0, 100)},
      {"big.bin", 16000, 40000, true, big.substr(16000, 40000)},
      {"big.bin", 0, 0, true, big},
      {"empty.bin", 0, 0, true, ""},
      {"missing.bin", 0, 0, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + N(c.position) + " " + N(c.length));
    // Preset to a number no case returns, so a refusal that forgot to set the count to 0 is
    // noticed.
    uint32_t read = 12345;
    auto data = fm.LoadStream(kFileA, c.name, c.position, c.length, &read);
    // An empty file still gives a non-null buffer with a count of 0, so null means failure and
    // nothing else.
    ASSERT_EQ(data != nullptr, c.ok);
    if (!c.ok) {
      EXPECT_EQ(read, 0u);
      continue;
    }
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data.get()), read), c.expect);
  }
  uint32_t read = 0;
  EXPECT_EQ(fm.LoadStream(kFileB, "ten.bin", 0, 0, &read), nullptr);
  EXPECT_EQ(fm.LoadStream(kFileA, nullptr, 0, 0, &read), nullptr);
}

// Names come from documents and the server: none may reach outside the
// record's folder. A download folder is written by the transfer alone, so
// a link there is refused too.
TEST_F(WBFileManagerTest, HostileNamesStayInTheirFolder) {
  ASSERT_TRUE(fm.AddRemoteFile(1, kFileA, 0, 0, "link", 1, 1));
  const std::string dir = Dir(kFileA);
  ASSERT_EQ(mkdir((dir + "sub").c_str(), 0700), 0);
  ASSERT_TRUE(WriteFile(dir + "sub/ok.png", "ok"));
  ASSERT_TRUE(WriteFile(root + "/secret.txt", "secret"));
  ASSERT_EQ(symlink((root + "/secret.txt").c_str(), (dir + "link.png").c_str()), 0);
  // A link in the middle of a path, used by "up/secret.txt". Checking only the last component
  // would miss it.
  ASSERT_EQ(symlink(root.c_str(), (dir + "up").c_str()), 0);

  // Some of these would lead to the permitted file, such as "sub//ok.png" and "./sub/ok.png". They
  // are refused for their form: empty and dot components are not accepted, whatever they resolve
  // to.
  const char* hostile[] = {"../secret.txt", "sub/../../secret.txt", "/etc/passwd",  "link.png",
                           "up/secret.txt", "sub//ok.png",          "./sub/ok.png", "",
                           "sub/"};
  char path[4096];
  for (const char* name : hostile) {
    SCOPED_TRACE(name);
    uint32_t read = 0;
    EXPECT_EQ(fm.LoadStream(kFileA, name, 0, 0, &read), nullptr);
    // The empty name is tried with LoadStream alone. GetFilePath may be asked for the folder
    // itself, as its own test shows with a null name.
    if (name[0] != '\0') EXPECT_FALSE(fm.GetFilePath(kFileA, name, path, sizeof(path)));
  }
  uint32_t read = 0;
  auto data = fm.LoadStream(kFileA, "sub/ok.png", 0, 0, &read);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data.get()), read), "ok");
  // The ordinary name works through both calls, so the refusals above are not caused by the
  // subfolder.
  ASSERT_TRUE(fm.GetFilePath(kFileA, "sub/ok.png", path, sizeof(path)));
  EXPECT_EQ(std::string(path), dir + "sub/ok.png");

  // Names leaving the folder are refused when a file is recorded.
  for (const char* name : {"../x.png", "/etc/passwd", "a/../../x.png"}) {
    SCOPED_TRACE(name);
    // Both local adds check the name themselves, and no record is left behind after a refusal.
    EXPECT_FALSE(fm.AddLocalFile(1, kFileB, 0, dir.c_str(), name));
    EXPECT_FALSE(fm.AddLocalMainFile(1, kFileB, 0, 1, "D", dir.c_str(), name, "pdf", 1, 1));
  }
  EXPECT_FALSE(fm.GetFileInfo(kFileB, nullptr));
}

// A picture the user opened may be a link of the user's own.
TEST_F(WBFileManagerTest, LocalPicturesMayBeLinks) {
  const std::string pics = root + "/pics/";
  ASSERT_EQ(mkdir(pics.c_str(), 0700), 0);
  ASSERT_TRUE(WriteFile(root + "/real.png", "real"));
  ASSERT_EQ(symlink((root + "/real.png").c_str(), (pics + "photo.png").c_str()), 0);
  // A local record, unlike a download, may have a link as its file, so the read goes through to
  // real.png.
  ASSERT_TRUE(fm.AddLocalFile(1, kFileB, 0, pics.c_str(), "photo.png"));
  uint32_t read = 0;
  auto data = fm.LoadStream(kFileB, "photo.png", 0, 0, &read);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data.get()), read), "real");
  // Following links does not relax the rule for names: one that climbs out of the folder is
  // refused, although this file exists.
  EXPECT_EQ(fm.LoadStream(kFileB, "../real.png", 0, 0, &read), nullptr);
}

TEST_F(WBFileManagerTest, GetFilePathFitsTheCapacity) {
  ASSERT_TRUE(fm.AddLocalFile(1, kFileA, 0, "/tmp/ab", nullptr));
  char path[16];
  ASSERT_TRUE(fm.GetFilePath(kFileA, "c.png", path, sizeof(path)));
  EXPECT_STREQ(path, "/tmp/ab/c.png");  // 13 characters
  // The capacity includes the closing zero. "/tmp/ab/" has 8 characters and "cd.png" 6, so 14 and
  // the zero just fit in 15, while "cde.png" would need 16.
  EXPECT_TRUE(fm.GetFilePath(kFileA, "cd.png", path, 15));
  EXPECT_FALSE(fm.GetFilePath(kFileA, "cde.png", path, 15));
  EXPECT_TRUE(fm.GetFilePath(kFileA, nullptr, path, sizeof(path)));
  // A null name gives the folder itself, with its slash.
  EXPECT_STREQ(path, "/tmp/ab/");
  EXPECT_FALSE(fm.GetFilePath(kFileB, "c.png", path, sizeof(path)));
}

TEST_F(WBFileManagerTest, TransferEventsReachTheCore) {
  list.nextId = 7;
  ASSERT_TRUE(fm.AddRemoteFile(3, kFileA, 1, 1, "link", 1, 1));
  ASSERT_TRUE(fm.AddLocalFile(4, kFileB, 0, "/tmp", "b.png"));
  list.nextId = 8;
  ASSERT_TRUE(fm.SendFile(kFileB, 0));
  // Cleared after the starts, so the list compared below holds only the calls that the events
  // caused.
  list.calls.clear();

  fm.OnFileManagerMsg(Event(kWBFileEventProgress, 7));
  // (2 << 16) | 7 is 0x20007: page 2 of transfer 7. The manager splits it again and asks the
  // client for exactly that pair.
  fm.OnFileManagerMsg(Event(kWBFileEventSubFile, (2u << 16) | 7));
  fm.OnFileManagerMsg(Event(kWBFileEventSubFile, (2u << 16) | 8));  // local record: nothing
  fm.OnFileManagerMsg(Event(kWBFileEventServerInfo, 8));
  // Neither this event code nor the next leads to any call, so unknown events pass without effect
  // and do not end the transfer.
  fm.OnFileManagerMsg(Event(4100, 8));
  fm.OnFileManagerMsg(Event(0x1234, 8));
  fm.OnFileManagerMsg(Event(kWBFileEventFinished, 8));
  fm.OnFileManagerMsg(Event(kWBFileEventFailed, 7));
  // Both transfers are over: their ids name nothing any more, and a record
  // without a transfer never answers id 0.
  fm.OnFileManagerMsg(Event(kWBFileEventFinished, 7));
  fm.OnFileManagerMsg(Event(kWBFileEventFinished, 0));

  const std::string a = " " + G(kFileA);
  const std::string b = " " + G(kFileB);
  // The last figure of the finish and error lines tells the direction: 1 for the local file being
  // sent, 0 for the remote one being received. The manager takes it from the record, as the event
  // does not carry it.
  EXPECT_EQ(notify.calls, std::vector<std::string>({
                              "OnFileProgress 3" + a + " 0 3000000000 1500000000",
                              "OnGetSubFile 3" + a + " 2 /down/page2.png",
                              "OnFileServerInfo 4" + b + " 77 5 10.0.0.1:1089",
                              "OnFileFinished 4" + b + " 1",
                              "OnFileError 3" + a + " 0",
                          }));
  // Finish and failure both stop the transfer at the client, so its id is released in either case.
  // The 512 is the size of the buffer offered for the link.
  EXPECT_EQ(list.calls, std::vector<std::string>({"GetFileProgress 7", "GetSubFileInfo 7 2", "GetFileServerInfo 8 512",
                                                  "StopFile 8", "StopFile 7"}));
  EXPECT_EQ(Info(kFileA).transferId, 0u);
  EXPECT_EQ(Info(kFileB).transferId, 0u);
}

TEST_F(WBFileManagerTest, EventsWithoutNotifyOnlyStopTransfers) {
  MultiWBFileManager quiet;
  ASSERT_TRUE(quiet.Init(0, nullptr, factory(), session(), &list, &channel));
  quiet.SetFolder(root.c_str());
  ASSERT_TRUE(quiet.AddRemoteFile(3, kFileA, 0, 0, "link", 1, 1));
  list.subFileResult = E_FAIL;
  list.calls.clear();
  // The failure comes last because it ends the transfer, after which the other two events would
  // find no record. With no one to tell, progress and server details are not even queried, yet the
  // stop must still happen.
  for (uint32_t e : {kWBFileEventProgress, kWBFileEventServerInfo, kWBFileEventFailed}) {
    quiet.OnFileManagerMsg(Event(e, 7));
  }
  EXPECT_EQ(list.calls, std::vector<std::string>({"StopFile 7"}));

  // A failed sub-file query tells the core nothing.
  list.nextId = 9;
  ASSERT_TRUE(fm.AddRemoteFile(3, kFileB, 0, 0, "link", 1, 1));
  // Page 1 of transfer 9. The client answers E_FAIL, so the info was not filled in and must not
  // reach the core.
  fm.OnFileManagerMsg(Event(kWBFileEventSubFile, (1u << 16) | 9));
  EXPECT_TRUE(notify.calls.empty());
}

// The events travel through the dispatcher's channel 6002 and are handled
// on its thread.
TEST_F(WBFileManagerTest, EventsArriveThroughTheDispatcher) {
  // Declared before the manager that receives its address, so it is destroyed after it.
  MsgDispatcher dispatcher;
  MultiWBFileManager onThread;
  ASSERT_TRUE(onThread.Init(0, &notify, factory(), session(), &list, &dispatcher));
  onThread.SetFolder(root.c_str());
  list.nextId = 11;
  ASSERT_TRUE(onThread.AddRemoteFile(3, kFileA, 0, 0, "link", 1, 1));
  WBASE_NOTIFY target{};
  // Fetches the same target that the manager gave to the client, so the test can deliver an event
  // as the client would.
  dispatcher.GetFileManagerNotify(&target);
  ASSERT_TRUE(WBASELIB::DeliverNotify(target, kWBFileEventFinished, 11));
  // The event is handled on another thread, so the record is polled until its transfer id returns
  // to 0.
  ASSERT_TRUE(testing_support::WaitUntil([&] {
    WBFileInfo info{};
    return onThread.GetFileInfo(kFileA, &info) && info.transferId == 0;
  }));
  // Stopped before the lines are read: the recorder has no lock, and the record's id may be seen
  // as 0 while the handler is still at work.
  dispatcher.Stop();
  ASSERT_EQ(notify.calls.size(), 1u);
  EXPECT_EQ(notify.calls[0], "OnFileFinished 3 " + G(kFileA) + " 0");
}

}  // namespace
}  // namespace multiwhiteboard
