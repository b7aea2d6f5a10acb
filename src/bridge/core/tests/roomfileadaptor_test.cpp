// The room file adaptor against the process's container whose file
// component is a recording fake: what a download and an upload hand the
// file manager (from a hand-written list record), which ids count as
// started, how the transfer events reach the receiver (on a later turn of
// the main loop, only while adaptor and receiver live), and the files of a
// finished transfer.
#include "bridge/roomfileadaptor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bridge/confdatacontaineradaptor.h"
#include "bridge/convert.h"
#include "conference/confdatacontainer.h"
#include "containerhome.h"
#include "filetransfer/filemanager.h"
#include "framework/componentids.h"
#include "framework/wnotify.h"
#include "platform/mainloop.h"
#include "testing/filemanagerstub.h"
#include "testing/temphome.h"

namespace bridge {
namespace {

// A sub-file as the fake file manager reports it.
struct RoomFileFakeSubFile {
  std::wstring path;
  bool fails = false;
};

// The file manager: every start recorded with its arguments and its
// notification record; answers scripted.
class RoomFileFakeManager : public CountedFileManagerStub {
 public:
  uint32_t StartSendFile2(const FileListItem* item, const wchar_t* localPath, const wchar_t* mainFileName,
                          const WBASE_NOTIFY* requester) override {
    sent.push_back(*item);
    sentPaths.emplace_back(localPath);
    sentMainNames.push_back(mainFileName != nullptr);
    if (requester != nullptr) notify = *requester;
    return startAnswer;
  }
  uint32_t StartRecvFile(const GUID* fileGuid, uint32_t checkCode, uint16_t serverAppId, const char* addrLink,
                         const wchar_t* localFolder, const wchar_t* fileName, int skipExisting,
                         const WBASE_NOTIFY* requester) override {
    recvGuid = *fileGuid;
    recvCheckCode = checkCode;
    recvAppId = serverAppId;
    recvLink = addrLink;
    recvFolder = localFolder;
    recvName = fileName;
    recvSkip = skipExisting;
    notify = *requester;
    return startAnswer;
  }
  uint32_t GetSubFileCount(uint32_t fileId) override {
    return fileId == knownId ? static_cast<uint32_t>(subFiles.size()) : 0;
  }
  HRESULT GetSubFileInfo(uint32_t fileId, uint32_t index, FILEMP_SUBFILE_INFO* info) override {
    if (fileId != knownId || index >= subFiles.size() || subFiles[index].fails) return E_FAIL;
    const std::wstring& path = subFiles[index].path;
    std::wmemcpy(info->wszPath, path.c_str(), path.size() + 1);
    return S_OK;
  }
  HRESULT StopFile(uint32_t fileId) override {
    stopped.push_back(fileId);
    stoppedWhileNotifying.push_back(notifying);
    return fileId == knownId ? S_OK : E_FAIL;
  }
  HRESULT GetFileProgress(uint32_t fileId, uint32_t* total, uint32_t* done) override {
    if (fileId != knownId) return E_FAIL;
    *total = progressTotal;
    *done = progressDone;
    return S_OK;
  }
  uint32_t GetFileState(uint32_t fileId) override { return fileId == knownId ? state : 0x80004005u; }
  uint32_t GetFileErrorDetail(uint32_t fileId) override { return fileId == knownId ? errorDetail : 0; }
  uint8_t EnableSaveFileInServer() override { return saveInServer; }
  HRESULT QueryFileList() override {
    ++queries;
    return queryAnswer;
  }

  // One event through the recorded notification record, as the file
  // manager sends it from inside its own walk of the transfers.
  void Send(uint32_t event, uint32_t fileId, uint16_t hiword = 0) {
    notifying = true;
    WBASELIB::DeliverNotify(notify, event, (static_cast<uint64_t>(hiword) << 16) | (fileId & 0xFFFF));
    notifying = false;
  }

  uint32_t startAnswer = 7;
  uint32_t knownId = 7;
  HRESULT queryAnswer = S_OK;
  int queries = 0;
  uint8_t saveInServer = 1;
  uint32_t progressTotal = 0;
  uint32_t progressDone = 0;
  uint32_t state = 0;
  uint32_t errorDetail = 0;
  std::vector<RoomFileFakeSubFile> subFiles;
  WBASE_NOTIFY notify{};
  bool notifying = false;
  GUID recvGuid{};
  uint32_t recvCheckCode = 0;
  uint16_t recvAppId = 0;
  std::string recvLink;
  std::wstring recvFolder;
  std::wstring recvName;
  int recvSkip = -1;
  std::vector<FileListItem> sent;
  std::vector<std::wstring> sentPaths;
  std::vector<bool> sentMainNames;
  std::vector<uint32_t> stopped;
  std::vector<bool> stoppedWhileNotifying;
};

using RoomFileFakeFactory = FileManagerFactoryStub<RoomFileFakeManager>;

// Every message the receiver got, as text, in a log the test keeps (it
// outlives the receiver).
class RoomFileRecordingReceiver : public RoomFileTransferDelegate {
 public:
  explicit RoomFileRecordingReceiver(std::shared_ptr<std::vector<std::string>> log) : log_(std::move(log)) {}
  void OnFileTransferProgress(uint32_t fileId, uint64_t total, uint64_t done) override {
    log_->push_back("progress " + std::to_string(fileId) + " " + std::to_string(done) + "/" + std::to_string(total));
    if (onMessage) onMessage(fileId);
  }
  void OnFileTransferFinished(uint32_t fileId) override {
    log_->push_back("finished " + std::to_string(fileId));
    if (onMessage) onMessage(fileId);
  }
  void OnFileTransferFailed(uint32_t fileId, uint32_t state, uint32_t errorDetail) override {
    log_->push_back("failed " + std::to_string(fileId) + " state " + std::to_string(state) + " detail " +
                    std::to_string(errorDetail));
    if (onMessage) onMessage(fileId);
  }
  std::function<void(uint32_t)> onMessage;

 private:
  std::shared_ptr<std::vector<std::string>> log_;
};

// A hand-written list record: every field set, the texts at their widths.
FileListItem RoomFileRecord() {
  FileListItem r;
  std::memset(&r, 0, sizeof r);
  r.guidFile = {0x01020304, 0x0506, 0x0708, {0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10}};
  r.guidParent = {0xa0b0c0d0, 0xe0f0, 0x1122, {0, 0, 0, 0, 0, 0, 0, 0xff}};
  std::wcscpy(r.strFileDisplayName, L"Bericht \u00fcber \u2603.pdf");
  std::wcscpy(r.strFileName, L"bericht.pdf");
  std::wcscpy(r.strFileExName, L"pdf");
  r.dwFileSize = 123456;
  r.dwCheckCode = 0xdeadbeef;
  r.dwCreatorID = 42;
  r.wFileType = 1;
  r.wFileServerAppID = 0x1234;
  std::strcpy(r.strFileServerAddrLink, "tcp://127.0.0.1:4321");
  return r;
}

class RoomFileAdaptorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bridge_test::LoadContainerHome(home_.path()));
    Box()->AttachServices(&factory_, nullptr, nullptr);
    attached_ = true;
    receiver_ = std::make_shared<RoomFileRecordingReceiver>(log_);
    adaptor_ = std::make_unique<RoomFileAdaptor>(receiver_);
  }
  void TearDown() override {
    adaptor_.reset();
    // The list is the process's: the next test starts without the entry.
    Box()->DelRoomFile(RoomFileRecord().guidFile);
    if (attached_) Box()->Release();
    Drain();
  }
  // The room's file component made, as the room start-up does (there is no
  // file server to log in to).
  void MakeFileComponent() {
    Box()->InitFileComponent();
    ASSERT_EQ(Box()->GetFileManager(), static_cast<IFileManager*>(&Files()));
  }
  static CConfDataContainer* Box() { return CConfDataContainer::GetInstance(); }
  RoomFileFakeManager& Files() { return factory_.files; }
  static void Drain() {
    platform::MainLoop::Main().RunUntil([] { return platform::MainLoop::Main().Pending() == 0; }, 20000);
  }
  // The listed entry as the app reads it from the container.
  FileListItemObj Listed(const FileListItem& record) {
    Box()->AddRoomFile(record);
    std::vector<FileListItemObj> list;
    ConfDataContainerAdaptor::getInstance()->getRooFilemList(&list);
    EXPECT_FALSE(list.empty());
    return list.empty() ? FileListItemObj{} : list.back();
  }

  testing_support::TempHome home_;
  RoomFileFakeFactory factory_;
  bool attached_ = false;
  std::shared_ptr<std::vector<std::string>> log_ = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<RoomFileRecordingReceiver> receiver_;
  std::unique_ptr<RoomFileAdaptor> adaptor_;
};

TEST_F(RoomFileAdaptorTest, WithoutAFileManagerEveryCallRefuses) {
  ASSERT_EQ(Box()->GetFileManager(), nullptr);
  FileListItemObj item;
  std::string guid = "untouched";
  uint64_t total = 9;
  uint64_t done = 9;
  EXPECT_FALSE(adaptor_->hasFileManager());
  EXPECT_FALSE(adaptor_->queryFileList());
  EXPECT_FALSE(adaptor_->enableSaveFileInServer());
  EXPECT_EQ(0u, adaptor_->startRecvFile(item, home_.path(), "a.txt"));
  EXPECT_EQ(0u, adaptor_->startSendFile(home_.path() + "config.xml", "config.xml", &guid));
  EXPECT_EQ("untouched", guid);
  EXPECT_FALSE(adaptor_->stopFile(7));
  EXPECT_FALSE(adaptor_->getFileProgress(7, &total, &done));
  EXPECT_EQ(0u, total);
  EXPECT_EQ(0u, done);
  EXPECT_TRUE(adaptor_->getSubFilePaths(7).empty());
}

// The download asks for exactly the listed file: its GUID, check code,
// server and link come through the app object unchanged.
TEST_F(RoomFileAdaptorTest, DownloadHandsTheListedRecordsFieldsToTheFileManager) {
  ASSERT_NO_FATAL_FAILURE(MakeFileComponent());
  const FileListItem record = RoomFileRecord();
  const FileListItemObj item = Listed(record);
  EXPECT_EQ("01020304,0506,0708,09,0a,0b,0c,0d,0e,0f,10", item.guidFile);
  EXPECT_EQ("Bericht \xc3\xbc" "ber \xe2\x98\x83.pdf", item.strFileDisplayName);

  EXPECT_EQ(7u, adaptor_->startRecvFile(item, home_.path() + "d\xc3\xa9p/", "Bericht.pdf"));
  EXPECT_EQ(0, std::memcmp(&record.guidFile, &Files().recvGuid, sizeof(GUID)));
  EXPECT_EQ(0xdeadbeefu, Files().recvCheckCode);
  EXPECT_EQ(0x1234u, Files().recvAppId);
  EXPECT_EQ("tcp://127.0.0.1:4321", Files().recvLink);
  EXPECT_EQ(L"d\u00e9p/", Files().recvFolder.substr(Files().recvFolder.size() - 4));
  EXPECT_EQ(L"Bericht.pdf", Files().recvName);
  EXPECT_EQ(0, Files().recvSkip);
  EXPECT_EQ(WBASE_NOTIFY_FUNCTION, Files().notify.kind);
}

// A name that is not well-formed text lists as "" (nothing malformed
// reaches the app) and the entry still downloads by its GUID.
TEST_F(RoomFileAdaptorTest, AMalformedNameListsAsEmptyAndStillDownloads) {
  ASSERT_NO_FATAL_FAILURE(MakeFileComponent());
  FileListItem record = RoomFileRecord();
  record.strFileDisplayName[3] = static_cast<wchar_t>(0xD800);  // a lone surrogate
  const FileListItemObj item = Listed(record);
  EXPECT_EQ("", item.strFileDisplayName);
  EXPECT_EQ(7u, adaptor_->startRecvFile(item, home_.path(), "file"));
  EXPECT_EQ(0, std::memcmp(&record.guidFile, &Files().recvGuid, sizeof(GUID)));
}

// Only ids from 1 to 0xFFFF are transfers; a failure code answered as a
// number is not taken for one.
TEST_F(RoomFileAdaptorTest, OnlyRealFileIdsCountAsStarted) {
  ASSERT_NO_FATAL_FAILURE(MakeFileComponent());
  const FileListItemObj item = Listed(RoomFileRecord());
  const struct {
    uint32_t answer;
    uint32_t started;
  } cases[] = {{0, 0}, {1, 1}, {0xFFFF, 0xFFFF}, {0x10000, 0}, {0x80004003u, 0}, {0x8000FFFFu, 0}};
  for (const auto& c : cases) {
    Files().startAnswer = c.answer;
    EXPECT_EQ(c.started, adaptor_->startRecvFile(item, home_.path(), "a")) << c.answer;
    std::string guid;
    EXPECT_EQ(c.started, adaptor_->startSendFile(home_.path() + "config.xml", "config.xml", &guid)) << c.answer;
    EXPECT_EQ(c.started != 0, !guid.empty()) << c.answer;
  }
}

// An upload is a new entry of the top folder under a fresh GUID, named as
// given; the caller learns the GUID in the list's text form.
TEST_F(RoomFileAdaptorTest, UploadSendsANewEntryUnderAFreshGuid) {
  ASSERT_NO_FATAL_FAILURE(MakeFileComponent());
  const std::string path = home_.path() + "\xc3\xbc" "bersicht.txt";
  std::string first;
  std::string second;
  ASSERT_EQ(7u, adaptor_->startSendFile(path, "\xc3\xbc" "bersicht.txt", &first));
  ASSERT_EQ(7u, adaptor_->startSendFile(path, "two.txt", &second));
  ASSERT_EQ(2u, Files().sent.size());
  EXPECT_NE(first, second);
  EXPECT_EQ(first, GuidText(Files().sent[0].guidFile));
  EXPECT_EQ(second, GuidText(Files().sent[1].guidFile));
  EXPECT_NE("00000000,0000,0000,00,00,00,00,00,00,00,00", first);
  EXPECT_EQ(std::wstring(L"\u00fc" L"bersicht.txt"), Files().sent[0].strFileDisplayName);
  EXPECT_EQ(GuidText(GUID{}), GuidText(Files().sent[0].guidParent));
  EXPECT_EQ(L"\u00fc" L"bersicht.txt", Files().sentPaths[0].substr(Files().sentPaths[0].size() - 13));
  EXPECT_FALSE(Files().sentMainNames[0]);
}

// Each event reaches the receiver on a later turn of the main loop with
// what the file manager says of the transfer then; other events do not.
TEST_F(RoomFileAdaptorTest, TransferEventsReachTheReceiverAfterTheEnginesCall) {
  ASSERT_NO_FATAL_FAILURE(MakeFileComponent());
  ASSERT_EQ(7u, adaptor_->startRecvFile(Listed(RoomFileRecord()), home_.path(), "a"));
  Files().progressTotal = 4000;
  Files().progressDone = 1000;
  Files().state = 0x2004;
  Files().errorDetail = 28;
  Files().Send(FILEMP_EVENT_PROGRESS, 7, 3);
  Files().Send(FILEMP_EVENT_SERVERINFO, 7);
  Files().Send(FILEMP_EVENT_CONVERTSTATE, 7, 2);
  Files().Send(FILEMP_EVENT_FINISHED, 7);
  Files().Send(FILEMP_EVENT_FAILED, 7);
  EXPECT_TRUE(log_->empty());
  Drain();
  EXPECT_EQ((std::vector<std::string>{"progress 7 1000/4000", "finished 7", "failed 7 state 8196 detail 28"}),
            *log_);
}

// A receiver that ends the transfer on its failure does so after the file
// manager's own call returned, not inside it.
TEST_F(RoomFileAdaptorTest, AReceiverEndsTheTransferOutsideTheEnginesCall) {
  ASSERT_NO_FATAL_FAILURE(MakeFileComponent());
  ASSERT_EQ(7u, adaptor_->startRecvFile(Listed(RoomFileRecord()), home_.path(), "a"));
  receiver_->onMessage = [this](uint32_t fileId) { EXPECT_TRUE(adaptor_->stopFile(fileId)); };
  Files().Send(FILEMP_EVENT_FAILED, 7);
  Drain();
  ASSERT_EQ((std::vector<uint32_t>{7}), Files().stopped);
  EXPECT_FALSE(Files().stoppedWhileNotifying[0]);
}

// An event on its way when the receiver or the adaptor goes reaches
// nobody; a receiver set later gets the events that follow.
TEST_F(RoomFileAdaptorTest, AGoneReceiverOrAdaptorGetsNothing) {
  ASSERT_NO_FATAL_FAILURE(MakeFileComponent());
  ASSERT_EQ(7u, adaptor_->startRecvFile(Listed(RoomFileRecord()), home_.path(), "a"));
  std::weak_ptr<RoomFileRecordingReceiver> gone = receiver_;
  Files().Send(FILEMP_EVENT_FINISHED, 7);
  receiver_.reset();
  EXPECT_TRUE(gone.expired());
  Drain();
  EXPECT_TRUE(log_->empty());

  auto next = std::make_shared<RoomFileRecordingReceiver>(log_);
  adaptor_->setDelegate(next);
  Files().Send(FILEMP_EVENT_FINISHED, 7);
  Drain();
  EXPECT_EQ((std::vector<std::string>{"finished 7"}), *log_);

  Files().Send(FILEMP_EVENT_FINISHED, 7);
  adaptor_.reset();
  Drain();
  EXPECT_EQ(1u, log_->size());
}

// A finished transfer's files: those the file manager names, as UTF-8;
// one it cannot give and one that is not well-formed text are left out.
TEST_F(RoomFileAdaptorTest, AFinishedTransferNamesItsWellFormedFiles) {
  ASSERT_NO_FATAL_FAILURE(MakeFileComponent());
  std::wstring bad = L"/tmp/x";
  bad[2] = static_cast<wchar_t>(0xDFFF);
  Files().subFiles = {{L"/home/a/\u00e9t\u00e9.txt", false}, {L"/home/a/skip", true}, {bad, false},
                      {L"/home/a/b.txt", false}};
  EXPECT_EQ((std::vector<std::string>{"/home/a/\xc3\xa9t\xc3\xa9.txt", "/home/a/b.txt"}), adaptor_->getSubFilePaths(7));
  EXPECT_TRUE(adaptor_->getSubFilePaths(8).empty());
  uint64_t total = 0;
  uint64_t done = 0;
  Files().progressTotal = 10;
  Files().progressDone = 10;
  EXPECT_TRUE(adaptor_->getFileProgress(7, &total, &done));
  EXPECT_EQ(10u, total);
  EXPECT_EQ(10u, done);
  EXPECT_TRUE(adaptor_->stopFile(7));
  EXPECT_FALSE(adaptor_->stopFile(8));
}

TEST_F(RoomFileAdaptorTest, ListQueryAndUploadPermissionPassThrough) {
  ASSERT_NO_FATAL_FAILURE(MakeFileComponent());
  EXPECT_TRUE(adaptor_->hasFileManager());
  EXPECT_TRUE(adaptor_->queryFileList());
  Files().queryAnswer = E_FAIL;
  EXPECT_FALSE(adaptor_->queryFileList());
  EXPECT_EQ(2, Files().queries);
  EXPECT_TRUE(adaptor_->enableSaveFileInServer());
  Files().saveInServer = 0;
  EXPECT_FALSE(adaptor_->enableSaveFileInServer());
}

}  // namespace
}  // namespace bridge
