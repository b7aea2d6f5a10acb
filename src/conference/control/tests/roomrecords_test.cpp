// Room list, current room, room files, group rooms and switch preparation.
#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <vector>

#include "../confdatacontainer_notify.h"
#include "conference/confdatacontainer.h"
#include "conference/msgmgr.h"
#include "framework/componentids.h"
#include "testing/filemanagerstub.h"
#include "filetransfer/filemanager.h"
#include "framework/frameunknown.h"
#include "multiwhiteboard/multiwhiteboard.h"
#include "platform/mainloop.h"
#include "testing/temphome.h"

namespace {

// Builds a GUID that is zero except for its last byte, so tests can tell ids apart by Data4[7]
// alone. Id(0) is the all-zero GUID, which File uses as its default parent.
GUID Id(uint8_t n) {
  GUID g{};
  g.Data4[7] = n;
  return g;
}

// Fields not set here stay zero because the record is value-initialised. Leaving out the parent
// gives the zero GUID, so a later move to Id(2) shows as Data4[7] going from 0 to 2.
FileListItem File(uint8_t id, const wchar_t* name, uint8_t parent = 0) {
  FileListItem f{};
  f.guidFile = Id(id);
  f.guidParent = Id(parent);
  std::wcsncpy(f.strFileDisplayName, name, 1039);
  return f;
}

// Turns the name into a std::wstring so that EXPECT_EQ compares the text; comparing the raw array
// with a literal would compare addresses.
std::wstring Name(const FileListItem& f) { return f.strFileDisplayName; }

// Records every call it receives, in order.
class RecordingFileNotify : public IFileListNotify {
 public:
  // Rename and move entries carry the result code, so a failed rename reads "rename5" and a
  // successful one "rename0". Ids and names are not kept, so list contents have to be checked on
  // the container.
  std::vector<std::string> calls;
  void OnAddFile(const FileListItem&) override { calls.push_back("add"); }
  void OnDeleteFile(const GUID&) override { calls.push_back("del"); }
  void OnAddDir(const FileListItem&) override { calls.push_back("adddir"); }
  void OnDeleteDir(const GUID&) override { calls.push_back("deldir"); }
  void OnRenameFile(const GUID&, const wchar_t*, uint16_t r) override { calls.push_back("rename" + std::to_string(r)); }
  void OnMoveFile(const GUID&, const GUID&, uint16_t r) override { calls.push_back("move" + std::to_string(r)); }
  void OnLoginResult(uint32_t, uint8_t, bool, uint32_t) override { calls.push_back("login"); }
};

// Receives what CommonMsgHandler delivers from the message hub. The vector doubles as the wait
// condition: a test pumps the loop until it is no longer empty.
class CommonTarget : public IConfEventCallback {
 public:
  std::vector<int32_t> fileLogins;
  void OnFileServerLoginResult(int32_t result) override { fileLogins.push_back(result); }
};

// A file list and a whiteboard that record what they are asked.
class FakeFileManager : public FileManagerStub {
 public:
  std::vector<std::string> calls;
  int32_t loginUser = 0;
  // Starts at a value no test expects, so a later 0 proves that Login was called and passed 0.
  int32_t loginType = 99;
  std::wstring loginName;
  std::string frontNode;
  // Borrowed pointer, kept only to compare with the container's dispatcher; the fake makes no
  // calls through it.
  IFileListNotify* notify = nullptr;
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  // The counts are constants because RoomFactory holds this object as a plain member. Release must
  // not delete it, and unbalanced reference calls have no effect here.
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  // The temp path goes straight into a std::string, so it must not be null.
  HRESULT Initialize(IUnknown*, const char*, const char* temp) override {
    calls.push_back(std::string("init ") + temp);
    return S_OK;
  }
  // Application id and server go into the call text, for example "login 17 TCP:files:1;", while
  // user, type, name and front node are kept apart for separate checks. The front and name
  // arguments are assigned to strings and so must not be null. S_OK only means the request was
  // taken: no login result is sent to the target.
  HRESULT Login(uint16_t appId, const char* server, const char*, int32_t userId, int32_t, int32_t type,
                const char* front, const wchar_t* name, const char*, const char*, IFileListNotify* target) override {
    calls.push_back("login " + std::to_string(appId) + " " + server);
    loginUser = userId;
    loginType = type;
    loginName = name;
    frontNode = front;
    notify = target;
    return S_OK;
  }
  // Logged under the text "stop", so a check on the call list has to look for that word.
  HRESULT Logout() override {
    calls.push_back("stop");
    return S_OK;
  }
};

class FakeWhiteBoard : public multiwhiteboard::IWMultiWhiteBoard {
 public:
  // Every mask passed to SetAccessMode is appended, so back() is the latest one and earlier ones
  // stay visible.
  std::vector<uint32_t> rights;
  // What Create returns. A test changes it to make creation fail without needing a second fake.
  HRESULT createResult = S_OK;
  uint32_t openMode = 0;
  std::string folder;
  multiwhiteboard::IMultiWhiteBoardNotify* notify = nullptr;
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  HRESULT Initialize(IUnknown*, IUnknown*) override { return S_OK; }
  // The arguments are recorded before createResult is returned, so they are updated even when the
  // call is set to fail. A null temp folder is stored as an empty string, since building a
  // std::string from null is undefined.
  HRESULT Create(uint32_t mode, const GUID*, uint32_t, uint32_t, uint16_t, const char*, const char* tempFolder,
                 multiwhiteboard::IMultiWhiteBoardNotify* n) override {
    openMode = mode;
    folder = tempFolder != nullptr ? tempFolder : "";
    notify = n;
    return createResult;
  }
  HRESULT Destroy() override { return S_OK; }
  HRESULT SetAccessMode(uint32_t mask) override {
    rights.push_back(mask);
    return S_OK;
  }
  HRESULT SetParentGuid(const GUID*) override { return S_OK; }
  const char* GetFileFilter(uint32_t) override { return ""; }
  HRESULT SetWBFolder(const char*) override { return S_OK; }
  HRESULT SetDefaultConvertDocOutType(uint32_t) override { return S_OK; }
  HRESULT SetDefaultDownloadPageCount(uint32_t) override { return S_OK; }
  uint32_t GetCount() override { return 0; }
  HRESULT Clear() override { return S_OK; }
  HRESULT Close(uint32_t) override { return S_OK; }
  uint32_t Open(const char*, const uint32_t*, uint32_t) override { return 0; }
  uint32_t Open(const FileListItem*) override { return 0; }
  HRESULT UploadDocument(uint32_t, uint32_t) override { return S_OK; }
  HRESULT SetBkColorIndex(uint32_t, int32_t) override { return S_OK; }
  HRESULT SetCurPage(uint32_t, int32_t) override { return S_OK; }
  HRESULT SetCurZoom(uint32_t, int32_t) override { return S_OK; }
  HRESULT SetRotateAngle(uint32_t, uint32_t) override { return S_OK; }
  HRESULT SetScroll(uint32_t, const multiwhiteboard::WBPoint*) override { return S_OK; }
  HRESULT SetActive(uint32_t, uint32_t) override { return S_OK; }
  HRESULT SetIndicator(uint32_t, multiwhiteboard::WBPoint) override { return S_OK; }
  // The fake takes ownership of the object and deletes it at once, so the caller must not touch it
  // afterwards. ModifyObject follows the same rule.
  HRESULT AddObject(uint32_t, int32_t, multiwhiteboard::WBGraphicsObj* obj) override {
    delete obj;
    return S_OK;
  }
  HRESULT ModifyObject(uint32_t, int32_t, multiwhiteboard::WBGraphicsObj* obj) override {
    delete obj;
    return S_OK;
  }
  HRESULT DelObject(uint32_t, int32_t, uint32_t) override { return S_OK; }
};

// The owner's notify; the whiteboard only keeps it.
class QuietWBNotify : public multiwhiteboard::WBNotifyIgnoringAll {};

// Exists so that the container can create and initialise a graphics helper. Operations that would
// return a graphics object return null.
class FakeGraphics : public multiwhiteboard::IMultiWBGraphicsHelper {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  HRESULT Initialize(IUnknown*) override { return S_OK; }
  // The drawing operations are not the container's business.
  HRESULT Destroy() override { return S_OK; }
  multiwhiteboard::WBGraphicsObj* AllocEmptyWBGraphicsObj(uint32_t) override { return nullptr; }
  multiwhiteboard::WBGraphicsObj* AllocWBGraphicsObj(const multiwhiteboard::WBGraphicsObj*) override {
    return nullptr;
  }
  HRESULT FreeWBGraphincsObj(multiwhiteboard::WBGraphicsObj**) override { return S_OK; }
  multiwhiteboard::WBGraphicsObj* ModifyPointAttributes(multiwhiteboard::WBGraphicsObj**,
                                                        const std::vector<multiwhiteboard::WBPoint>*,
                                                        const uint32_t*, const uint32_t*) override {
    return nullptr;
  }
  multiwhiteboard::WBGraphicsObj* ModifyLineAttributes(multiwhiteboard::WBGraphicsObj**, const uint32_t*) override {
    return nullptr;
  }
  multiwhiteboard::WBGraphicsObj* ModifyPlaneAttributes(multiwhiteboard::WBGraphicsObj**, const uint32_t*,
                                                        const uint32_t*, const uint32_t*) override {
    return nullptr;
  }
  multiwhiteboard::WBGraphicsObj* ModifyTextAttributes(multiwhiteboard::WBGraphicsObj**, const char*, const uint32_t*,
                                                       const multiwhiteboard::WBLogFont*, const void*) override {
    return nullptr;
  }
  multiwhiteboard::WBGraphicsObj* ModifyPictureAttributes(multiwhiteboard::WBGraphicsObj**, const char*,
                                                          const uint32_t*, const uint32_t*) override {
    return nullptr;
  }
  uint32_t GetDefaultLineStyle() override { return 0; }
  uint32_t GetDefaultLineWidth() override { return 0; }
  // Reports success without writing the output, as the other getters with an output pointer do, so
  // a caller sees whatever its variable held before.
  HRESULT GetDefaultLineColor(uint32_t*) override { return S_OK; }
  uint32_t GetDefaultFillMode() override { return 0; }
  uint32_t GetDefaultFillStyle() override { return 0; }
  HRESULT GetDefaultFillColor(uint32_t*) override { return S_OK; }
  HRESULT GetDefaultTextColor(uint32_t*) override { return S_OK; }
  HRESULT GetDefaultFont(multiwhiteboard::WBLogFont*) override { return S_OK; }
};

// Holds the three fake components by value and hands out plain pointers to them, so it must
// outlive the container's use of them. Tests declare it as a local while the container belongs to
// the fixture and is destroyed later, which is why they call DestroyComponent before returning.
class RoomFactory : public IComponentFactory {
 public:
  FakeFileManager files;
  FakeWhiteBoard board;
  FakeGraphics graphics;
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  // The output is cleared first, so an unknown class id yields null and E_FAIL. The requested
  // interface id is not looked at; the class id alone picks the object.
  HRESULT CreateComponent(REFCLSID clsid, REFIID, IUnknown*, void** out) override {
    *out = nullptr;
    // The cast to the interface matters because the result passes through void*: the caller will
    // read it as that interface, and the address of the whole fake need not be the same as that of
    // its base.
    if (clsid == CLSID_FileManager2) *out = static_cast<IFileManager*>(&files);
    if (clsid == CLSID_MultiWhiteBoard) *out = static_cast<multiwhiteboard::IWMultiWhiteBoard*>(&board);
    if (clsid == CLSID_MultiWBGraphicsHelper) *out = static_cast<multiwhiteboard::IMultiWBGraphicsHelper*>(&graphics);
    return *out ? S_OK : E_FAIL;
  }
  HRESULT EnumComponents(REFGUID, ENUM_COMPONENT_CALLBACK, void*) override { return S_OK; }
};

class RoomRecordsTest : public ::testing::Test {
 protected:
  // The application id is set to 0 on purpose, as that is the value the container replaces with
  // the configured one. A test that needs its own id sets it afterwards.
  ConfRoomInfo Room(uint32_t id, const std::string& node, const std::string& name) {
    ConfRoomInfo r;
    r.dwRoomID = id;
    r.strRoomNodeID = node;
    r.strRoomName = name;
    r.wRoomAppID = 0;
    return r;
  }
  // The token is derived from the id, so Group(21, ...) carries "tok21" and a test can tell which
  // record a token came from.
  GroupRoomInfo Group(uint32_t id, const std::string& theme, const std::string& node, const std::string& addr) {
    GroupRoomInfo g;
    g.dwRoomID = id;
    g.strTheme = theme;
    g.strRoomSrvNodeID = node;
    g.strSrvAddr = addr;
    g.strToken = "tok" + std::to_string(id);
    return g;
  }

  // Declaration order matters: the hub takes the loop's address and the container the hub's.
  // Members are destroyed in reverse, so the container goes first, while the hub and loop it
  // refers to still exist.
  testing_support::TempHome home;
  platform::MainLoop loop;
  MsgMgr hub{&loop};
  CConfDataContainer container{&hub};
};

TEST_F(RoomRecordsTest, CurrentRoomIsChosenByIdAndNode) {
  container.SetFrontLocalNodeID("front");
  // Two rooms share id 2 and differ only in node, so the id alone cannot pick the right one.
  container.AddRoomListInfo({Room(1, "n1", "one"), Room(2, "front", "two"), Room(2, "n2", "two-b")});
  ASSERT_EQ(container.GetRoomList().size(), 3u);

  EXPECT_EQ(container.SetCurrentRoomInfoByID(2, "n2"), 1);
  EXPECT_EQ(container.GetCurrentRoomInfo().strRoomName, "two-b");
  // An empty node text matches the front-server reply's node.
  EXPECT_EQ(container.SetCurrentRoomInfoByID(2, ""), 1);
  EXPECT_EQ(container.GetCurrentRoomInfo().strRoomName, "two");
  EXPECT_EQ(container.GetCurrentRoomInfo().strRoomNodeID, "front");
  // A room with no application id takes the client configuration's.
  ClientConfig client;
  // The expected id is read from the same configuration the container uses, so the check does not
  // depend on a particular default.
  container.GetConfConfig()->ReadClientConfig(&client);
  EXPECT_EQ(container.GetCurrentRoomInfo().wRoomAppID, client.RoomAppID);

  // A room that is not listed changes only id and node.
  container.GetCurrentRoomInfo().strToken = "keep";
  // The result is 1 even though room 9 is not in the list, so a caller cannot use it to learn
  // whether the room was found. The record is then a mix: new id and node, with the name and token
  // of the room before it.
  EXPECT_EQ(container.SetCurrentRoomInfoByID(9, "n9"), 1);
  EXPECT_EQ(container.GetCurrentRoomInfo().dwRoomID, 9u);
  EXPECT_EQ(container.GetCurrentRoomInfo().strRoomNodeID, "n9");
  EXPECT_EQ(container.GetCurrentRoomInfo().strRoomName, "two");
  EXPECT_EQ(container.GetCurrentRoomInfo().strToken, "keep");

  // Room id 0 is refused, and the current room stays as it was, still 9.
  EXPECT_EQ(container.SetCurrentRoomInfo(Room(0, "x", "zero")), 0);
  EXPECT_EQ(container.GetCurrentRoomInfo().dwRoomID, 9u);
  ConfRoomInfo r = Room(5, "n5", "five");
  // A non-zero application id is kept; only 0 is replaced from the configuration.
  r.wRoomAppID = 33;
  EXPECT_EQ(container.SetCurrentRoomInfo(r), 1);
  EXPECT_EQ(container.GetCurrentRoomInfo().wRoomAppID, 33);
}

TEST_F(RoomRecordsTest, FileEventsUpdateTheListThenReachEveryNotify) {
  FileNotifyDispatcher* d = container.GetFileNotifyDispatcher();
  RecordingFileNotify a;
  RecordingFileNotify b;
  d->AddNotify(&a);
  d->AddNotify(&b);
  d->AddNotify(&a);  // duplicates are called twice

  d->OnAddFile(File(1, L"one"));
  d->OnAddFile(File(1, L"dup"));  // same id: first copy kept
  d->OnAddDir(File(2, L"folder"));
  ASSERT_EQ(container.GetRoomFiles().size(), 2u);
  EXPECT_EQ(Name(container.GetRoomFiles()[0]), L"one");

  d->OnRenameFile(Id(1), L"renamed", 5);  // failed rename: name unchanged
  EXPECT_EQ(Name(container.GetRoomFiles()[0]), L"one");
  d->OnRenameFile(Id(1), L"renamed", 0);
  EXPECT_EQ(Name(container.GetRoomFiles()[0]), L"renamed");
  // As with rename, a non-zero result means the move failed, so the parent stays the zero GUID
  // until the call with result 0.
  d->OnMoveFile(Id(1), Id(2), 1);
  EXPECT_EQ(container.GetRoomFiles()[0].guidParent.Data4[7], 0);
  d->OnMoveFile(Id(1), Id(2), 0);
  EXPECT_EQ(container.GetRoomFiles()[0].guidParent.Data4[7], 2);
  d->OnDeleteFile(Id(7));  // not listed: nothing changes
  EXPECT_EQ(container.GetRoomFiles().size(), 2u);
  // The folder is deleted before the file that was moved into it. The list is checked only after
  // both calls, so this does not show whether deleting a folder also drops its contents.
  d->OnDeleteDir(Id(2));
  d->OnDeleteFile(Id(1));
  EXPECT_TRUE(container.GetRoomFiles().empty());

  // Ten events reach the dispatcher and a is registered twice, giving 20 entries; b is registered
  // once and gets 10. The duplicate add, the failed rename and move, and the delete of an unlisted
  // id are all in there: events are passed on even when the list does not change.
  const std::vector<std::string> expectA = {"add", "add", "add", "add", "adddir", "adddir", "rename5", "rename5",
                                            "rename0", "rename0", "move1", "move1", "move0", "move0", "del", "del",
                                            "deldir", "deldir", "del", "del"};
  EXPECT_EQ(a.calls, expectA);
  EXPECT_EQ(b.calls.size(), expectA.size() / 2);

  // One call removes both registrations of a: of three entries only b's is left.
  d->RemoveNotify(&a);
  EXPECT_EQ(d->NotifyCount(), 1u);
}

TEST_F(RoomRecordsTest, FileServerLoginResultTravelsAsMessage208) {
  CommonTarget target;
  CommonMsgHandler handler(&target, &hub);
  RecordingFileNotify a;
  container.GetFileNotifyDispatcher()->AddNotify(&a);
  container.GetFileNotifyDispatcher()->OnLoginResult(3, 1, true, 10);
  // The result arrives through the message loop, so the test has to run the loop before looking.
  // The assertion also protects the next line, which would otherwise index an empty vector after a
  // timeout.
  ASSERT_TRUE(loop.RunUntil([&] { return !target.fileLogins.empty(); }, 10000));
  EXPECT_EQ(target.fileLogins[0], 10);
  // Unlike file and folder events, the login result is not forwarded to the registered file
  // notifies.
  EXPECT_TRUE(a.calls.empty());
}

TEST_F(RoomRecordsTest, GroupRoomsAddDeleteUpdate) {
  container.AddGroupRoom({Group(10, "a", "", ""), Group(11, "b", "", ""), Group(10, "a2", "", "")});
  EXPECT_EQ(container.GetGroupRoomList().size(), 3u);  // no check for known ids

  GroupRoomInfo out;
  // With two records of id 10, the lookup returns the first one, theme "a".
  EXPECT_EQ(container.GetGroupRoomInfo(10, &out), 1);
  EXPECT_EQ(out.strTheme, "a");
  EXPECT_EQ(container.GetGroupRoomInfo(99, &out), 0);

  // Id 12 is not listed and is skipped. Removing one record of 10 takes the list from 3 to 2 and
  // uncovers the second, "a2".
  container.DelGroupRoom({10, 12});  // the first record of 10 only
  ASSERT_EQ(container.GetGroupRoomList().size(), 2u);
  EXPECT_EQ(container.GetGroupRoomInfo(10, &out), 1);
  EXPECT_EQ(out.strTheme, "a2");

  GroupRoomInfo update = Group(11, "new theme", "node11", "TCP:g:1;");
  update.mapUser[5] = 1;
  GroupRoomInfo known;
  // GetGroupRoomInfo fills the caller's own copy. The user added to it below never reaches the
  // list, which the empty mapUser further down confirms.
  container.GetGroupRoomInfo(11, &known);
  known.mapUser[7] = 2;
  container.UpdateGroupRoomInfo(update);
  container.GetGroupRoomInfo(11, &out);
  EXPECT_EQ(out.strTheme, "b");  // theme and users stay
  EXPECT_TRUE(out.mapUser.empty());
  EXPECT_EQ(out.strRoomSrvNodeID, "node11");
  EXPECT_EQ(out.strSrvAddr, "TCP:g:1;");
  EXPECT_EQ(out.strToken, "tok11");

  container.UpdateGroupRoomInfo(Group(12, "c", "n", "a"));  // unknown: appended
  EXPECT_EQ(container.GetGroupRoomList().size(), 3u);
}

// Each call fails on a different precondition, and the state is compared afterwards. The main
// session is set between the calls so that the later refusals can only come from the group itself.
TEST_F(RoomRecordsTest, SwitchPreparationRefusesWithoutSideEffects) {
  ConfRoomInfo main = Room(1, "node", "main");
  main.dwRoomUserID = 50;
  main.strRoomSrvNodeID = "mainsrv";
  container.SetCurrentRoomInfo(main);
  container.AddGroupRoom({Group(20, "g", "", "TCP:x:1;"), Group(21, "g", "n", "TCP:x:1;")});

  EXPECT_EQ(container.ReadySwitchMainRoom(), 0);  // not in a group room
  EXPECT_FALSE(container.ReadySwitchGroupRoom(21));  // no main session
  container.SetMainSessionID(7);
  EXPECT_FALSE(container.ReadySwitchGroupRoom(99));  // unknown group
  EXPECT_FALSE(container.ReadySwitchGroupRoom(20));  // no node text
  EXPECT_EQ(container.GetMainSessionID(), 7);
  EXPECT_EQ(container.GetCurrentRoomInfo().strRoomName, "main");
  EXPECT_FALSE(container.IsInGroupRoom());
}

TEST_F(RoomRecordsTest, GroupRoomStayAndReturn) {
  ConfRoomInfo main = Room(1, "node", "main");
  main.dwRoomUserID = 50;
  main.strRoomSrvNodeID = "mainsrv";
  main.strToken = "maintoken";
  // Two services here against one for the group room make it visible that the list is replaced on
  // entry and restored on return.
  main.lsService = {{"TCP:m:1;", "m"}, {"TCP:n:1;", "n"}};
  container.SetCurrentRoomInfo(main);
  container.AddGroupRoom({Group(21, "theme", "gnode", "TCP:g:2;")});
  RoomUserInfo local;
  local.dwUserID = 50;
  RoomUserInfo other;
  other.dwUserID = 51;
  container.GetUserManager()->AddUser(local);
  container.GetUserManager()->AddUser(other);
  container.GetUserManager()->SetLocalUserID(50);
  container.SetMainSessionID(7);
  container.SetLoginSessionID(8);
  SessionDispatcher* route = container.GetSessionDispatcher(6);
  // The route is given the same session id as the login session, 8, so that entering the group
  // room has something to reset.
  route->SetSessionID(8);

  // Entering keeps main session 7 aside, zeroes the live session ids and moves the users to the
  // main room's manager. The current room is then rebuilt from the group record: the theme becomes
  // the name, and the group's address becomes the only service, with an empty name. The user id,
  // 50, carries over from the main room.
  ASSERT_TRUE(container.ReadySwitchGroupRoom(21));
  EXPECT_TRUE(container.IsInGroupRoom());
  EXPECT_EQ(container.GetLoginSessionID(), 0);
  EXPECT_EQ(container.GetMainSessionID(), 0);
  EXPECT_EQ(container.GetMainRoomSessionID(), 7);
  EXPECT_EQ(route->GetSessionID(), 0);  // the closed login session is forgotten
  const ConfRoomInfo& cur = container.GetCurrentRoomInfo();
  EXPECT_EQ(cur.dwRoomID, 21u);
  EXPECT_EQ(cur.strRoomName, "theme");
  EXPECT_EQ(cur.strToken, "tok21");
  EXPECT_EQ(cur.strRoomSrvNodeID, "gnode");
  EXPECT_EQ(cur.dwRoomUserID, 50u);
  ASSERT_EQ(cur.lsService.size(), 1u);
  EXPECT_EQ(cur.lsService[0].strSrvAddr, "TCP:g:2;");
  EXPECT_EQ(cur.lsService[0].strSrvName, "");
  EXPECT_EQ(container.GetUserManager()->GetUserCount(), 0u);
  EXPECT_EQ(container.GetMainRoomUserManager()->GetUserCount(), 2u);
  EXPECT_EQ(container.GetMainRoomBackup().dwRoomID, 1u);
  EXPECT_EQ(container.GetMainRoomBackup().strRoomSrvNodeID, "mainsrv");
  EXPECT_FALSE(container.ReadySwitchGroupRoom(21));  // already in a group room

  container.SetMainSessionID(9);  // the group room's session
  // Returning clears the live session, 9, and restores the room record from the backup. Session 7
  // is still held separately and is dropped only by ExitRoom below.
  EXPECT_EQ(container.ReadySwitchMainRoom(), 1);
  EXPECT_FALSE(container.IsInGroupRoom());
  EXPECT_EQ(container.GetMainSessionID(), 0);
  EXPECT_EQ(container.GetMainRoomSessionID(), 7);  // the kept session stays kept
  EXPECT_EQ(container.GetCurrentRoomInfo().dwRoomID, 1u);
  EXPECT_EQ(container.GetCurrentRoomInfo().strToken, "maintoken");
  EXPECT_EQ(container.GetCurrentRoomInfo().lsService.size(), 2u);

  container.ExitRoom();
  EXPECT_EQ(container.GetMainRoomSessionID(), 0);
  EXPECT_TRUE(container.GetGroupRoomList().empty());
  EXPECT_EQ(container.GetMainRoomUserManager()->GetUserCount(), 0u);
}

TEST_F(RoomRecordsTest, FileServerLoginUsesTheRoomAndTheLoginCache) {
  RoomFactory factory;
  container.AttachServices(&factory, nullptr, nullptr);
  ConfRoomInfo room = Room(3, "node", "r");
  room.servers.FilesServer.AppID = 17;
  room.servers.FilesServer.Addr = "TCP:files:1;";
  container.SetCurrentRoomInfo(room);
  container.SetFrontLocalNodeID("frontnode");
  LoginParam login;
  // UnRegister overrides the login type: although UserLoginType is 4, the file server is given
  // type 0.
  login.UnRegister = 1;
  login.UserLoginType = 4;
  // Both names are filled in with different texts to show that the nickname is the one sent.
  login.LastNickName = "Ann Nick";
  login.LastUserName = "ann";
  container.SetLoginInfoToCache(login);

  // Without the local user in the list the login is not made.
  EXPECT_EQ(container.InitFileComponent(), 0);
  RoomUserInfo local;
  local.dwUserID = 8;
  container.GetUserManager()->AddUser(local);
  container.GetUserManager()->SetLocalUserID(8);
  // No second InitFileComponent is needed after the early failure: once the local user is in the
  // list, LoginFileSvr alone succeeds.
  EXPECT_EQ(container.LoginFileSvr(), 1);
  EXPECT_EQ(factory.files.calls.back(), "login 17 TCP:files:1;");
  EXPECT_EQ(factory.files.loginUser, 8);
  EXPECT_EQ(factory.files.loginType, 0);  // unregistered login
  EXPECT_EQ(factory.files.loginName, L"Ann Nick");
  EXPECT_EQ(factory.files.frontNode, "frontnode");
  EXPECT_EQ(factory.files.notify, container.GetFileNotifyDispatcher());
  // The factory and its fakes are locals that end with this test, before the fixture's container,
  // so the container has to let go of them here.
  container.DestroyComponent();
}

TEST_F(RoomRecordsTest, WhiteboardRightsFollowTheLocalUser) {
  RoomFactory factory;
  container.AttachServices(&factory, nullptr, nullptr);
  RoomUserInfo local;
  local.dwUserID = 8;
  container.GetUserManager()->AddUser(local);
  container.GetUserManager()->SetLocalUserID(8);
  // The file list logs in only to a file server the room names.
  container.GetCurrentRoomInfo().servers.FilesServer.Addr = "tcp:127.0.0.1:9;";
  ASSERT_EQ(container.InitFileComponent(), 1);
  ASSERT_EQ(container.InitWBComponent(), 1);
  QuietWBNotify notify;
  ASSERT_EQ(container.CreateWhiteBoard(&notify), &factory.board);
  // A meeting's whiteboard: network sharing, the owner's notify, its own folder.
  EXPECT_EQ(factory.board.openMode, multiwhiteboard::WB_OPENMODE_NETSHARE);
  EXPECT_EQ(factory.board.notify, &notify);
  EXPECT_EQ(factory.board.folder, container.GetWBTempDir());
  EXPECT_NE(factory.board.folder.find("~qvwb.tmp/"), std::string::npos);

  struct Case {
    const char* name;
    uint8_t dataState;
    uint8_t right;
    uint8_t mark;
    uint8_t saveWB;
    uint16_t mask;
  };
  // The rows fit this rule: data state 2 gives 0xFFFF whatever else is set. Otherwise 4 is added
  // for user right 3 or when the room saves the whiteboard, and 1 when the mark state is 2. So the
  // chair who marks gets 4 + 1 = 5, while mark state 1 adds nothing and the plain attender ends at
  // 0.
  const std::vector<Case> cases = {
      {"presenter", 2, 2, 0, 0, 0xFFFF},
      {"presenter who marks", 2, 3, 2, 1, 0xFFFF},
      {"chair", 0, 3, 0, 0, 4},
      {"chair who marks", 0, 3, 2, 0, 5},
      {"attender, room saves", 1, 2, 0, 1, 4},
      {"attender who marks", 0, 2, 2, 0, 1},
      {"attender", 0, 2, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same record is reused for every row, so all the varying fields are set each time; one
    // left out would carry over from the row before.
    local.bDataState = c.dataState;
    local.bUserRight = c.right;
    local.bWBMarkState = c.mark;
    container.GetUserManager()->ModifyUser(8, local);
    container.GetCurrentRoomInfo().bEnableSaveWB = c.saveWB;
    // Called after both the user and the room flag are in place, since the mask depends on both.
    container.UpdateWBRight();
    EXPECT_EQ(factory.board.rights.back(), c.mask);
  }
  // As an HRESULT, 1 is not negative and would pass a SUCCEEDED test, yet the container must still
  // return null for it. A check for S_OK itself is what this case holds in place.
  factory.board.createResult = 1;
  EXPECT_EQ(container.CreateWhiteBoard(&notify), nullptr);
  container.DestroyComponent();
  EXPECT_EQ(container.GetWhiteBoard(), nullptr);
}

}  // namespace
