// The remote converter over a recording file-list client with the real
// client's operations: what an upload is started with, each event's report
// on the converter's thread, refusals, cancel and destroy.
#include "multiwhiteboard/remotefileconvert.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "testing/temphome.h"

namespace multiwhiteboard {
namespace {

// The file-list client's upload operations, recorded; transfer ids count
// from 0x21. What the converter does not use answers a failure.
class RecordingFileManager : public IFileManager {
 public:
  // Holds copies of what StartSendFile3 is given, since the pointers need not outlive that call
  // and the tests look at an upload long after Convert has returned.
  struct Upload {
    GUID fileGuid;
    GUID parentGuid;
    std::wstring path;
    std::wstring displayName;
    int keepInList;
    std::string format;
    uint32_t quality;
    WBASE_NOTIFY target;
  };

  // Knows one interface id and hands out a counted reference for it, so whoever asks has to
  // release it again. The refs checks further down rest on this AddRef.
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid != IID_IFileManager) return E_NOINTERFACE;
    *out = this;
    AddRef();
    return S_OK;
  }
  // Counts without deleting, because the object is a member of the fixture. refs starts at 1 for
  // the fixture, so 2 means the converter holds the file list and 1 means it has let go.
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }

  HRESULT Initialize(IUnknown*, const char*, const char*) override { return E_FAIL; }
  HRESULT Login(uint16_t, const char*, const char*, int32_t, int32_t, int32_t, const char*, const wchar_t*,
                const char*, const char*, IFileListNotify*) override {
    return E_FAIL;
  }
  HRESULT Logout() override { return E_FAIL; }
  HRESULT AddDir(const GUID*, const GUID*, const wchar_t*) override { return E_FAIL; }
  HRESULT DeleteDir(const GUID*) override { return E_FAIL; }
  HRESULT DeleteFile(const GUID*) override { return E_FAIL; }
  HRESULT RenameFile(const GUID*, const wchar_t*) override { return E_FAIL; }
  HRESULT MoveFile(const GUID*, const GUID*) override { return E_FAIL; }
  uint32_t StartSendFile(const GUID*, const wchar_t*, const wchar_t*, const WBASE_NOTIFY*) override { return 0; }
  uint32_t StartSendFile2(const FileListItem*, const wchar_t*, const wchar_t*, const WBASE_NOTIFY*) override {
    return 0;
  }
  HRESULT GetFileServerInfo(uint32_t, uint32_t*, uint16_t*, char*, uint32_t) override { return E_FAIL; }
  uint32_t StartRecvFile(const GUID*, uint32_t, uint16_t, const char*, const wchar_t*, const wchar_t*, int,
                         const WBASE_NOTIFY*) override {
    return 0;
  }
  uint32_t GetSubFileCount(uint32_t) override { return 0; }
  HRESULT GetSubFileInfo(uint32_t, uint32_t, FILEMP_SUBFILE_INFO*) override { return E_FAIL; }
  HRESULT TransferSubFile(uint32_t, uint32_t, uint32_t, int) override { return E_FAIL; }
  HRESULT RetryFile(uint32_t) override { return E_FAIL; }
  HRESULT SuspendFile(uint32_t) override { return E_FAIL; }
  HRESULT GetFileUrl(uint32_t, wchar_t*, uint32_t) override { return E_FAIL; }
  uint32_t GetFileState(uint32_t) override { return 0; }
  uint8_t EnableSaveFileInServer() override { return 0; }
  HRESULT QueryFileList() override { return E_FAIL; }

  // Both GUIDs are dereferenced, so the converter has to pass a real parent GUID even where its
  // own caller gave null. A refusal returns before the push, so it leaves no upload and uses up no
  // transfer id.
  uint32_t StartSendFile3(const GUID* fileGuid, const GUID* parentGuid, const wchar_t* localPath,
                          const wchar_t* displayName, int keepInList, const char* convertFormat, uint32_t quality,
                          const WBASE_NOTIFY* requester) override {
    std::lock_guard<std::mutex> guard(mutex);
    if (refuse) return refuseWith;
    uploads.push_back({*fileGuid, *parentGuid, localPath, displayName, keepInList, convertFormat, quality, *requester});
    // The size is read after the push: the first upload gets 0x21 and the second 0x22, the same
    // sum that Deliver makes from an upload's index.
    return 0x20 + static_cast<uint32_t>(uploads.size());
  }
  HRESULT CancelSendFile(const GUID* fileGuid) override {
    std::lock_guard<std::mutex> guard(mutex);
    cancelled.push_back(*fileGuid);
    return S_OK;
  }
  // The same numbers for every transfer; they come back in a progress report as "event 1 1000 250
  // 1".
  HRESULT GetFileProgress(uint32_t, uint32_t* total, uint32_t* done) override {
    *total = 1000;
    *done = 250;
    return S_OK;
  }
  // The state is filled in even when stateResult is a failure, so a converter that ignored the
  // result would still report something and the test would see the extra line.
  HRESULT GetConvertState(uint32_t, FileConvertState* state) override {
    std::lock_guard<std::mutex> guard(mutex);
    *state = nextState;
    return stateResult;
  }
  HRESULT StopFile(uint32_t fileId) override {
    std::lock_guard<std::mutex> guard(mutex);
    stopped.push_back(fileId);
    return S_OK;
  }

  // Returns a copy made under the lock, because the converter handles events on its own thread and
  // may add to the list while the test reads it.
  std::vector<uint32_t> Stopped() {
    std::lock_guard<std::mutex> guard(mutex);
    return stopped;
  }
  std::vector<GUID> Cancelled() {
    std::lock_guard<std::mutex> guard(mutex);
    return cancelled;
  }

  std::mutex mutex;
  int refs = 1;
  bool refuse = false;
  uint32_t refuseWith = 0;  // the file-list client answers errors as numbers
  std::vector<Upload> uploads;
  std::vector<GUID> cancelled;
  std::vector<uint32_t> stopped;
  // A test sets this before it delivers the event, as the converter asks for the state while
  // handling that event on another thread.
  FileConvertState nextState{};
  HRESULT stateResult = S_OK;
};

using TestConverter = IRemoteFileConvertImp;

// Each report as one line of text.
class RecordingNotify : public IRemoteFileConvertNotify {
 public:
  // For progress the two middle numbers are total and done, with code 1. For a failure they are
  // both 0 and the code tells the kind.
  void OnConvertEvent(uint32_t id, uint32_t first, uint32_t second, uint32_t code) override {
    Add("event " + std::to_string(id) + " " + std::to_string(first) + " " + std::to_string(second) + " " +
        std::to_string(code));
  }
  void OnConvertState(uint32_t id, const FileConvertState& state) override {
    Add("state " + std::to_string(id) + " " + std::to_string(state.dwConvertStatus) + " " +
        std::to_string(state.dwSubFileCount));
  }
  void OnConvertResult(uint32_t id, const RemoteConvertTask& task, uint8_t result) override {
    Add("result " + std::to_string(id) + " " + task.path + " " + task.convertFormat + " " + std::to_string(result));
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> guard(mutex_);
    return lines_;
  }
  // More lines than asked for also end the wait, so the tests compare the whole list afterwards
  // instead of trusting the count.
  bool WaitFor(size_t count) {
    return testing_support::WaitUntil([&] { return Lines().size() >= count; });
  }

 private:
  void Add(std::string line) {
    std::lock_guard<std::mutex> guard(mutex_);
    lines_.push_back(std::move(line));
  }
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Has no component to give: a converter that tried to build one through it would get E_FAIL. The
// counts are constant because the fixture owns the object.
class NullFactory : public IComponentFactory {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  HRESULT CreateComponent(REFCLSID, REFIID, IUnknown*, void**) override { return E_FAIL; }
  HRESULT EnumComponents(REFGUID, ENUM_COMPONENT_CALLBACK, void*) override { return S_OK; }
};

// TearDown releases the converter while the factory, file list and notify are still alive. They
// are plain members that the converter's thread may use, so the release has to come before they
// are destroyed.
class RemoteFileConvertTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Starts as a failure, so a CreateInstance that leaves the result untouched cannot pass for a
    // success.
    HRESULT hr = E_FAIL;
    unknown_ = TestConverter::CreateInstance(nullptr, &factory_, &hr);
    ASSERT_EQ(hr, S_OK);
    void* out = nullptr;
    ASSERT_EQ(unknown_->NonDelegatingQueryInterface(IID_IRemoteFileConvert, &out), S_OK);
    converter_ = static_cast<IRemoteFileConvert*>(out);
  }
  void TearDown() override {
    // A test that has released the converter itself sets the pointer to null, which keeps this
    // from releasing it twice.
    if (converter_) converter_->Release();
  }
  // Convert answers 0 until both calls are made: the first gives it the file list to upload
  // through, the second the receiver of its reports.
  void Start() {
    ASSERT_EQ(converter_->Initialize(&files_), S_OK);
    ASSERT_EQ(converter_->Create(&notify_), S_OK);
  }
  // What the file-list client does with an upload's event.
  void Deliver(size_t upload, uint32_t event, uint32_t high) {
    // The event's own value travels in the upper 16 bits and the transfer id in the lower:
    // Deliver(1, kConvertEventState, 3) sends 0x00030022. The sum must match the ids
    // StartSendFile3 gives out.
    const uint32_t transferId = 0x21 + static_cast<uint32_t>(upload);
    WBASELIB::DeliverNotify(files_.uploads.at(upload).target, event, (high << 16) | transferId);
  }

  NullFactory factory_;
  RecordingFileManager files_;
  RecordingNotify notify_;
  FRAMEWORKSDK::INonDelegatingUnknown* unknown_ = nullptr;
  IRemoteFileConvert* converter_ = nullptr;
};

TEST_F(RemoteFileConvertTest, StartsTheUploadWithTheCallersOptions) {
  Start();
  const GUID parent{0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
  EXPECT_EQ(converter_->Convert(&parent, "/home/u/文档/report.final.pdf", 1, "png", 150), 1u);
  EXPECT_EQ(converter_->Convert(&parent, "b.doc", 0, "123456789012345678", 1000), 2u);
  ASSERT_EQ(files_.uploads.size(), 2u);
  const auto& first = files_.uploads[0];
  EXPECT_EQ(first.parentGuid, parent);
  // Each upload needs a file GUID of its own, because that GUID is what a later CancelSendFile
  // names.
  EXPECT_NE(first.fileGuid, GUID{});
  EXPECT_NE(first.fileGuid, files_.uploads[1].fileGuid);
  EXPECT_EQ(first.path, L"/home/u/文档/report.final.pdf");
  EXPECT_EQ(first.displayName, L"report.final");
  EXPECT_EQ(first.keepInList, 1);
  EXPECT_EQ(first.format, "png");
  EXPECT_EQ(first.quality, 150u);
  EXPECT_EQ(first.target.msgId, kWBFileManagerMsg);
  // A format of exactly 18 bytes fits its field and goes out whole.
  EXPECT_EQ(files_.uploads[1].format, "123456789012345678");
  EXPECT_EQ(files_.uploads[1].displayName, L"b");
}

TEST_F(RemoteFileConvertTest, RefusalsStartNothing) {
  // Before Initialize and Create.
  EXPECT_EQ(converter_->Convert(nullptr, "a.pdf", 0, "png", 1), 0u);
  ASSERT_EQ(converter_->Initialize(&files_), S_OK);
  // A file list without anyone to report to is not enough either.
  EXPECT_EQ(converter_->Convert(nullptr, "a.pdf", 0, "png", 1), 0u);
  EXPECT_EQ(converter_->Create(nullptr), 1);
  ASSERT_EQ(converter_->Create(&notify_), S_OK);
  // In "/my.docs/nodot" the dot belongs to a folder, so the extension has to be looked for after
  // the last slash.
  const struct {
    const char* path;
    const char* format;
  } refused[] = {
      {nullptr, "png"},
      {"a.pdf", nullptr},
      {"/docs/nodot", "png"},
      {"/my.docs/nodot", "png"},
      // 19 bytes do not fit the task's format field: refused, not cut.
      {"a.pdf", "1234567890123456789"},
  };
  for (const auto& c : refused) EXPECT_EQ(converter_->Convert(nullptr, c.path, 0, c.format, 1), 0u);
  files_.refuse = true;
  // Taken as plain numbers, the two error answers are nonzero and look like transfer ids. The
  // converter has to tell them from a real id as well as from the plain 0.
  for (uint32_t answer : {0u, 0x8000FFFFu, 0x80004003u}) {
    files_.refuseWith = answer;
    EXPECT_EQ(converter_->Convert(nullptr, "a.pdf", 0, "png", 1), 0u) << answer;
  }
  EXPECT_TRUE(files_.uploads.empty());
  // A refused start used no id that a caller saw.
  files_.refuse = false;
  const uint32_t id = converter_->Convert(nullptr, "a.pdf", 0, "png", 1);
  EXPECT_NE(id, 0u);
  // None of the refused answers became a task that an event could name:
  // only the real upload's progress is reported.
  const WBASE_NOTIFY target = files_.uploads.at(0).target;
  // 0xFFFF and 0x4003 are the lower halves of the refused answers 0x8000FFFF and 0x80004003. A
  // task wrongly kept for one of them would match here and add a line ahead of the real upload's.
  WBASELIB::DeliverNotify(target, kConvertEventProgress, 0xFFFF);
  WBASELIB::DeliverNotify(target, kConvertEventProgress, 0x4003);
  Deliver(0, kConvertEventProgress, 0);
  ASSERT_TRUE(notify_.WaitFor(1));
  EXPECT_EQ(notify_.Lines(), std::vector<std::string>({"event " + std::to_string(id) + " 1000 250 1"}));
}

TEST_F(RemoteFileConvertTest, InitializePassesOnAFailedQuery) {
  class NoFileManager : public IUnknown {
   public:
    HRESULT QueryInterface(REFIID, void** out) override {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    uint32_t AddRef() override { return 1; }
    uint32_t Release() override { return 1; }
  } none;
  // The query's own error code comes back unchanged, while a null file list below is accepted with
  // S_OK.
  EXPECT_EQ(converter_->Initialize(&none), E_NOINTERFACE);
  EXPECT_EQ(converter_->Initialize(nullptr), S_OK);
}

TEST_F(RemoteFileConvertTest, EachEventIsReportedOnTheConvertersThread) {
  Start();
  ASSERT_EQ(converter_->Convert(nullptr, "/d/slides.ppt", 1, "jpg", 80), 1u);
  files_.nextState.dwConvertStatus = 1;
  files_.nextState.dwSubFileCount = 12;
  Deliver(0, kConvertEventProgress, 0);
  Deliver(0, kConvertEventFinished, 0);
  Deliver(0, kConvertEventState, 1);
  Deliver(0, kConvertEventState, 2);
  Deliver(0, kConvertEventState, 5);
  // Five events go in and four lines are expected, so one of them is handled without a report. The
  // lines must also keep the order of delivery.
  ASSERT_TRUE(notify_.WaitFor(4));
  const std::vector<std::string> expected = {
      "event 1 1000 250 1",
      "state 1 1 12",
      "result 1 /d/slides.ppt jpg 0",
      "result 1 /d/slides.ppt jpg 1",
  };
  EXPECT_EQ(notify_.Lines(), expected);
  // The final states stop the transfer; the task stays until cancelled.
  EXPECT_EQ(files_.Stopped(), (std::vector<uint32_t>{0x21, 0x21}));
  // One upload goes by three names: the task id 1 given to the caller, the transfer id 0x21 that
  // StopFile takes, and the file GUID that CancelSendFile takes. That the GUID turns up here shows
  // the task was still known.
  converter_->Cancel(1);
  EXPECT_EQ(files_.Cancelled(), std::vector<GUID>{files_.uploads[0].fileGuid});
}

TEST_F(RemoteFileConvertTest, ASuccessfulStateStopsTheTransferUnlessKeptOnTheServer) {
  Start();
  ASSERT_EQ(converter_->Convert(nullptr, "kept.pdf", 1, "png", 1), 1u);
  ASSERT_EQ(converter_->Convert(nullptr, "dropped.pdf", 0, "png", 1), 2u);
  files_.nextState.dwConvertStatus = 2;
  // Both uploads get the same state; they differ in the keep flag given to Convert, 1 for the
  // first and 0 for the second, so just transfer 0x22 is stopped.
  Deliver(0, kConvertEventState, 3);
  Deliver(1, kConvertEventState, 3);
  ASSERT_TRUE(notify_.WaitFor(2));
  EXPECT_EQ(notify_.Lines(), (std::vector<std::string>{"state 1 2 0", "state 2 2 0"}));
  EXPECT_EQ(files_.Stopped(), std::vector<uint32_t>{0x22});
  // Without a record there is nothing to report.
  files_.stateResult = E_FAIL;
  Deliver(0, kConvertEventState, 3);
  // This progress event marks the end of the silent one before it. Its line comes third, so the
  // state event whose record could not be read added none.
  Deliver(0, kConvertEventProgress, 0);
  ASSERT_TRUE(notify_.WaitFor(3));
  EXPECT_EQ(notify_.Lines().back(), "event 1 1000 250 1");
}

TEST_F(RemoteFileConvertTest, AFailureReportsItsKindAndForgetsTheTask) {
  Start();
  for (int i = 0; i < 3; ++i) ASSERT_NE(converter_->Convert(nullptr, "a.pdf", 0, "png", 1), 0u);
  Deliver(0, kConvertEventFailed, 3);
  // A kind that is not known is reported as 0, not passed on as 9.
  Deliver(1, kConvertEventFailed, 9);  // not a kind the file list names
  // The forgotten task's later events are dropped.
  Deliver(0, kConvertEventProgress, 0);
  // A failure of the third task closes the sequence: its line follows directly on the second,
  // which shows that the progress event in between was dropped.
  Deliver(2, kConvertEventFailed, 2);
  ASSERT_TRUE(notify_.WaitFor(3));
  EXPECT_EQ(notify_.Lines(), (std::vector<std::string>{"event 1 0 0 3", "event 2 0 0 0", "event 3 0 0 2"}));
  // Each failure also cancels the upload at the file list, in the order the failures came.
  EXPECT_EQ(files_.Cancelled(),
            (std::vector<GUID>{files_.uploads[0].fileGuid, files_.uploads[1].fileGuid, files_.uploads[2].fileGuid}));
  // Nothing is left to cancel on destroy.
  converter_->Destroy();
  EXPECT_EQ(files_.Cancelled().size(), 3u);
}

TEST_F(RemoteFileConvertTest, ATooLongPathIsReportedLaterWithCode5) {
  Start();
  // 4092 letters and the 4 bytes of ".pdf" make 4096, one byte more than the longest path that is
  // taken.
  std::string path(4096 - 4, 'p');
  path += ".pdf";
  ASSERT_EQ(path.size(), 4096u);
  const uint32_t id = converter_->Convert(nullptr, path.c_str(), 0, "png", 1);
  // The caller still gets a task id, because the error arrives later as an event and has to name
  // the task it is about.
  EXPECT_EQ(id, 1u);
  EXPECT_TRUE(files_.uploads.empty());
  ASSERT_TRUE(notify_.WaitFor(1));
  EXPECT_EQ(notify_.Lines(), std::vector<std::string>{"event 1 0 0 5"});
  // One byte shorter fits.
  path.erase(0, 1);
  // The task that failed has used id 1, so this one is 2.
  EXPECT_EQ(converter_->Convert(nullptr, path.c_str(), 0, "png", 1), 2u);
  EXPECT_EQ(files_.uploads.size(), 1u);
}

TEST_F(RemoteFileConvertTest, CancelAndDestroyCancelEachUploadOnceAndReleaseTheFileList) {
  Start();
  // One reference is the fixture's and the other the converter's, taken in Initialize.
  EXPECT_EQ(files_.refs, 2);
  for (int i = 0; i < 3; ++i) ASSERT_NE(converter_->Convert(nullptr, "a.pdf", 0, "png", 1), 0u);
  EXPECT_EQ(converter_->Cancel(2), S_OK);
  // Cancelling a task twice, or one that was never made, is answered with S_OK and must not reach
  // the file list.
  EXPECT_EQ(converter_->Cancel(2), S_OK);
  EXPECT_EQ(converter_->Cancel(77), S_OK);
  EXPECT_EQ(files_.Cancelled(), std::vector<GUID>{files_.uploads[1].fileGuid});
  EXPECT_EQ(converter_->Destroy(), S_OK);
  // The cancelled second upload comes first, then Destroy cancels the remaining two in the order
  // they were started.
  EXPECT_EQ(files_.Cancelled(),
            (std::vector<GUID>{files_.uploads[1].fileGuid, files_.uploads[0].fileGuid, files_.uploads[2].fileGuid}));
  EXPECT_EQ(files_.refs, 1);
  // After Destroy the converter is back to refusing, as before Initialize and Create.
  EXPECT_EQ(converter_->Convert(nullptr, "a.pdf", 0, "png", 1), 0u);
}

TEST_F(RemoteFileConvertTest, ReleasedWithoutDestroyStopsItsThreadAndReleasesTheFileList) {
  Start();
  ASSERT_NE(converter_->Convert(nullptr, "a.pdf", 0, "png", 1), 0u);
  converter_->Release();
  converter_ = nullptr;
  // The count and the cancel are checked straight after Release without waiting, so all the
  // clearing up has to be finished when Release returns.
  EXPECT_EQ(files_.refs, 1);
  EXPECT_EQ(files_.Cancelled().size(), 1u);
}

}  // namespace
}  // namespace multiwhiteboard
