// The room's file list, end to end over loopback: the conference server's
// room names a running file-list server ("FilesServer") and whiteboard
// server ("WBDoc"); joining the room logs the file list in, files the server
// side lists reach the room's file list and the app's notify, a listed file
// downloads intact, the room's whiteboard logs in where its entry says, and
// leaving leaves no session, thread or staging folder.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "conference/confdatacontainer.h"
#include "conference/filenotifydispatcher.h"
#include "conference/startuproomaction.h"
#include "servers/conference/confserver.h"
#include "servers/files/fileserver.h"
#include "filetransfer/filemanager.h"
#include "framework/guidutil.h"
#include "framework/textutil.h"
#include "framework/wnotify.h"
#include "platform/mainloop.h"
#include "testing/proxyservers.h"
#include "testing/stagingfolders.h"
#include "testing/temphome.h"
#include "testing/wblinenotify.h"
#include "multiwhiteboard/iwmultiwhiteboard.h"
#include "servers/whiteboard/wbserver.h"

#include "meetingclient.h"
#include "meetingservers.h"

namespace {

using conftest::kWaitMs;
using conftest::MeetingClient;
using servers::files::FileServer;

constexpr uint32_t kRoomId = 830;
constexpr uint32_t kPeerId = 9001;
constexpr const char* kMeetingText = "{6d656574-696e-6700-0000-00000000033e}";

std::string Utf8(const wchar_t* wide) {
  char out[4096] = {};
  WBASELIB::WideToUtf8(wide, out, sizeof(out));
  return out;
}

std::wstring Wide(const std::string& text) {
  std::vector<wchar_t> out(text.size() + 1, 0);
  WBASELIB::Utf8ToWide(text.c_str(), out.data(), static_cast<int>(out.size()));
  return out.data();
}

std::string GuidText(const GUID& id) {
  char out[40] = {};
  WBASELIB::GuidToString(id, out, sizeof(out));
  return out;
}

// What the app hears of the room's file list.
class FileListEvents final : public IFileListNotify {
 public:
  void OnAddFile(const FileListItem& item) override { added.push_back(Utf8(item.strFileDisplayName)); }
  void OnDeleteFile(const GUID&) override {}
  void OnAddDir(const FileListItem&) override {}
  void OnDeleteDir(const GUID&) override {}
  void OnRenameFile(const GUID&, const wchar_t*, uint16_t) override {}
  void OnMoveFile(const GUID&, const GUID&, uint16_t) override {}
  void OnLoginResult(uint32_t, uint8_t, bool, uint32_t) override {}
  std::vector<std::string> added;
};

// A download's requester: the events it was told, on the main thread.
struct Requester {
  static bool Callback(uint32_t, uint32_t event, uint64_t, uint64_t, void* user) {
    static_cast<Requester*>(user)->events.push_back(event);
    return true;
  }
  WBASE_NOTIFY Target() {
    WBASE_NOTIFY n{};
    n.kind = WBASE_NOTIFY_FUNCTION;
    WBASELIB::SetNotifyFunction(&n, &Requester::Callback);
    n.user = this;
    return n;
  }
  bool Has(uint32_t event) const {
    for (uint32_t e : events)
      if (e == event) return true;
    return false;
  }
  std::vector<uint32_t> events;
};

class FilesJoinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    threadsBefore_ = testing_support::CountThreads();
    container_ = std::make_unique<CConfDataContainer>();
    ASSERT_TRUE(container_->Init("", home_.path().c_str()));
    conftest::MeetingServers::Config servers;
    servers.meetingText = kMeetingText;
    ASSERT_TRUE(servers_.Start(container_->GetComponentFactory(), servers));
    servers_.server->AddAccount({"ana", "pw-a", 0, "Ana", 3});
    servers_.server->AddRoom({kRoomId, "Files", 16, false, ""});
    conftest::CacheLogin(container_.get(), servers_.server->AddrLink());
    client_ = std::make_unique<MeetingClient>(container_.get(), kRoomId);
    container_->GetFileNotifyDispatcher()->AddNotify(&events_);
  }

  void TearDown() override {
    if (!container_) return;
    container_->GetFileNotifyDispatcher()->RemoveNotify(&events_);
    if (client_ && client_->inRoom) client_->Leave();
    servers_.Stop();
    conftest::ReleaseContainer(container_);
    client_.reset();
    // Nothing the room started outlives it.
    EXPECT_TRUE(testing_support::WaitUntil([&] { return testing_support::CountThreads() <= threadsBefore_; },
                                           std::chrono::milliseconds(kWaitMs)))
        << testing_support::CountThreads() << " threads, " << threadsBefore_ << " before";
  }

  bool Pump(const std::function<bool()>& until) { return platform::MainLoop::Main().RunUntil(until, kWaitMs); }

  // A file the room's other side put on the server: one sub-file.
  std::string ServerFile(const std::string& name, const std::string& content) {
    servers::files::FileServer::FileSpec spec;
    spec.displayName = name;
    spec.fileName = name.substr(0, name.rfind('.'));
    spec.exName = "TXT";
    spec.creatorId = kPeerId;
    spec.subFiles.emplace_back(name, content, true);
    return servers_.files->AddFile(spec, static_cast<int>(kRoomId));
  }

  const FileListItem* Listed(const std::string& guid) {
    for (const FileListItem& item : container_->GetRoomFiles())
      if (GuidText(item.guidFile) == guid) return &item;
    return nullptr;
  }

  testing_support::TempHome home_;
  int threadsBefore_ = 0;
  std::unique_ptr<CConfDataContainer> container_;
  conftest::MeetingServers servers_;
  std::unique_ptr<MeetingClient> client_;
  FileListEvents events_;
  testing_support::WBLineNotify board_;
};

// Joining logs the file list in at the server the room names (result 0, no
// module failure); the list the app asks for names the files already there,
// a file the server side adds later reaches the room's list and the app's
// notify, and a download of it is byte-identical.
TEST_F(FilesJoinTest, JoinLogsTheFileListInAndListsTheRoomsFiles) {
  const std::string before = ServerFile("agenda.txt", "1. files\n2. whiteboard\n");
  ASSERT_TRUE(client_->Join()) << "start-up results " << client_->startupResults.size();
  EXPECT_EQ(client_->startupResults, (std::vector<int32_t>{startupresult::kOk}));
  for (const auto& [module, result] : client_->modules)
    EXPECT_NE(startupmodule::kFileServer, module) << "file server login failed with " << result;
  const std::vector<servers::files::FileServer::Login> logins = servers_.files->Logins();
  ASSERT_EQ(1u, logins.size());
  EXPECT_EQ(0, logins[0].result);
  EXPECT_EQ(static_cast<int>(kRoomId), logins[0].roomId);
  IFileManager* files = container_->GetFileManager();
  ASSERT_NE(nullptr, files);

  // The list as the app asks for it.
  ASSERT_EQ(S_OK, files->QueryFileList());
  ASSERT_TRUE(Pump([&] { return Listed(before) != nullptr; })) << "the listed file did not arrive";
  EXPECT_EQ("agenda.txt", Utf8(Listed(before)->strFileDisplayName));

  // Added by the room's other side while we are in.
  std::string content;
  for (int i = 0; i < 5000; ++i) content += "line " + std::to_string(i) + "\n";
  const std::string later = ServerFile("notes.txt", content);
  ASSERT_TRUE(Pump([&] { return Listed(later) != nullptr; })) << "the new file did not reach the room's list";
  EXPECT_EQ(Listed(later)->dwCreatorID, kPeerId);
  EXPECT_EQ(events_.added, (std::vector<std::string>{"agenda.txt", "notes.txt"}));

  // Downloaded intact from the file server the list entry names.
  const FileListItem item = *Listed(later);
  const std::string folder = home_.path() + "downloads/";
  Requester requester;
  const WBASE_NOTIFY target = requester.Target();
  const uint32_t id = files->StartRecvFile(&item.guidFile, item.dwCheckCode, item.wFileServerAppID,
                                           item.strFileServerAddrLink, Wide(folder).c_str(), L"notes.txt", 0, &target);
  ASSERT_NE(0u, id);
  ASSERT_TRUE(Pump([&] { return requester.Has(FILEMP_EVENT_FINISHED) || requester.Has(FILEMP_EVENT_FAILED); }));
  ASSERT_TRUE(requester.Has(FILEMP_EVENT_FINISHED)) << "state " << files->GetFileState(id);
  EXPECT_EQ(content, testing_support::ReadFile(folder + "notes.txt"));
}

// Leaving ends the file list's session and every transfer session at the
// server, and leaves no staging folder behind, with a download started just
// before.
TEST_F(FilesJoinTest, LeavingLeavesNoSessionOrStagingFolder) {
  std::string big(3 * servers::files::FileServer::kChunkSize + 17, 'x');
  for (size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);
  const std::string guid = ServerFile("big.bin", big);
  ASSERT_TRUE(client_->Join());
  IFileManager* files = container_->GetFileManager();
  ASSERT_NE(nullptr, files);
  ASSERT_EQ(S_OK, files->QueryFileList());
  ASSERT_TRUE(Pump([&] { return Listed(guid) != nullptr; }));
  const FileListItem item = *Listed(guid);
  Requester requester;
  const WBASE_NOTIFY target = requester.Target();
  ASSERT_NE(0u, files->StartRecvFile(&item.guidFile, item.dwCheckCode, item.wFileServerAppID,
                                     item.strFileServerAddrLink, Wide(home_.path() + "downloads/").c_str(),
                                     L"big.bin", 0, &target));
  // The reply that starts the transfer is handled on the main thread.
  ASSERT_TRUE(Pump([&] { return !servers_.files->Downloads(guid).empty(); }));
  EXPECT_EQ(1u, servers_.files->OpenListSessions());

  ASSERT_TRUE(client_->Leave());
  EXPECT_EQ(nullptr, container_->GetFileManager());
  EXPECT_TRUE(servers_.files->WaitFor(
      [&] { return servers_.files->OpenListSessions() == 0 && servers_.files->OpenFileSessions() == 0; }))
      << servers_.files->OpenListSessions() << " list sessions, " << servers_.files->OpenFileSessions()
      << " file sessions";
  EXPECT_TRUE(testing_support::StagingFolders(home_.path()).empty()) << testing_support::StagingFolders(home_.path()).front();
}

// The room's "WBDoc" entry names the whiteboard server: the whiteboard the
// app starts in the room logs in there with the room's id and loads the
// document; leaving closes its session.
TEST_F(FilesJoinTest, TheRoomsWhiteboardLogsInAtTheServerItsEntryNames) {
  ASSERT_TRUE(client_->Join());
  ASSERT_NE(nullptr, container_->GetWhiteBoard());
  ASSERT_NE(nullptr, container_->CreateWhiteBoard(&board_));
  ASSERT_TRUE(Pump([&] { return board_.Has("doc"); })) << "whiteboard events: " << board_.Lines().size();
  EXPECT_TRUE(board_.Has("login 0"));
  const std::vector<servers::whiteboard::WBServer::SessionInfo> sessions = servers_.wb->Sessions();
  ASSERT_EQ(1u, sessions.size());
  EXPECT_TRUE(sessions[0].loggedIn);
  EXPECT_TRUE(sessions[0].gotDocument);
  // The room is the one the conference server's entry names.
  const GUID room = container_->GetCurrentRoomInfo().servers.WBDoc.Guid;
  EXPECT_EQ(0, std::memcmp(&room, sessions[0].room.data(), sizeof(room)));
  EXPECT_EQ("{0000033e-0000-0000-0000-000000000003}", GuidText(room));

  ASSERT_TRUE(client_->Leave());
  EXPECT_TRUE(servers_.wb->WaitFor([&] {
    for (const auto& s : servers_.wb->Sessions())
      if (s.loggedIn) return false;
    return true;
  }));
}

}  // namespace
