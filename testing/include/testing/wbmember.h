#pragma once
// One member of a whiteboard room in loopback tests: the whiteboard
// component made as the framework makes it, with its own session manager
// and file list. The file list may log in to the loopback file server
// first; the component then joins the whiteboard server's room.
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "filetransfer/cfilemanager.h"
#include "filetransfer/filemanager.h"
#include "multiwhiteboard/multiwbcontainer.h"
#include "multiwhiteboard/multiwhiteboardimp.h"
#include "multiwhiteboard/wbcontainer.h"
#include "platform/mainloop.h"
#include "servers/sessionhost/serverhost.h"
#include "sessionmanager/wsessionmanager.h"
#include "testing/filelistsupport.h"
#include "testing/temphome.h"

namespace testing_support {

// The application id the whiteboard server's sessions address by default.
constexpr uint16_t kWBMemberAppId = 0x2B01;

// A whiteboard room's id as the component takes it.
inline GUID WBRoomGuid(const std::array<uint8_t, 16>& room) {
  GUID g;
  std::memcpy(&g, room.data(), sizeof(g));
  return g;
}

// Runs the main loop until done holds, with the whiteboard tests' bound;
// file-list events reach the whiteboard through the main loop.
inline bool WBMainLoopWait(const std::function<bool()>& done) { return platform::MainLoop::Main().RunUntil(done, 30000); }

// Polls done from the test's thread, the main loop left alone.
inline bool WBPollWait(const std::function<bool()>& done) { return WaitUntil(done); }

// The file list's owner: the login's result and the files the list holds
// (both written on the main loop).
struct WBMemberFileOwner : FileLoginOwner {
  void OnAddFile(const FileListItem& item) override { listed.push_back(item); }
  std::vector<FileListItem> listed;
};

class WBMember {
 public:
  using Wait = std::function<bool(const std::function<bool()>&)>;

  // wait is how the member waits for the component's own state (its
  // rights); fileWait how it waits for the file list's login, whose events
  // come through the main loop (a widget test runs it with Qt's events).
  WBMember(IComponentFactory* factory, std::string folder, Wait wait = WBPollWait, Wait fileWait = WBMainLoopWait)
      : folder_(std::move(folder)), wait_(std::move(wait)), fileWait_(std::move(fileWait)) {
    sessions_ = servers::sessionhost::StartSessionManager(factory);
    HRESULT hr = E_FAIL;
    void* out = nullptr;
    if (auto* unknown = multiwhiteboard::IMultiWhiteBoardImp::CreateInstance(nullptr, factory, &hr)) {
      unknown->NonDelegatingAddRef();
      unknown->NonDelegatingQueryInterface(multiwhiteboard::IID_IWMultiWhiteBoard, &out);
      unknown->NonDelegatingRelease();
      wb = static_cast<multiwhiteboard::IWMultiWhiteBoard*>(out);
    }
    out = nullptr;
    if (auto* files = CFileManager::CreateInstance(nullptr, factory, &hr)) {
      files->NonDelegatingAddRef();
      files->NonDelegatingQueryInterface(IID_IFileManager, &out);
      files->NonDelegatingRelease();
      files_ = static_cast<IFileManager*>(out);
    }
  }
  virtual ~WBMember() { Close(); }
  // Ends the component, the file list and the session manager; a member
  // that owns the notify it joined with calls it from its own destructor,
  // before the notify goes. Later calls do nothing.
  void Close() {
    if (wb != nullptr) {
      wb->Destroy();
      wb->Release();
      wb = nullptr;
    }
    if (files_ != nullptr) {
      files_->Logout();
      files_->Release();
      files_ = nullptr;
    }
    if (sessions_ != nullptr) servers::sessionhost::StopSessionManager(sessions_);
    sessions_ = nullptr;
  }
  WBMember(const WBMember&) = delete;
  WBMember& operator=(const WBMember&) = delete;

  // Logs the file list in to the file server's room, its events run
  // meanwhile by fileWait. Answers whether the login passed.
  // FileServer is the loopback file server (servers/files/fileserver.h),
  // which a test that logs in links.
  template <class FileServer>
  bool LoginFiles(FileServer* server, uint32_t roomId, const std::string& node, const wchar_t* name) {
    if (files_ == nullptr || sessions_ == nullptr) return false;
    std::error_code ec;
    for (const char* sub : {"send/", "recv/"}) std::filesystem::create_directories(folder_ + sub, ec);
    if (files_->Initialize(static_cast<ISessionManager2*>(sessions_), (folder_ + "send/").c_str(),
                           (folder_ + "recv/").c_str()) != S_OK)
      return false;
    if (files_->Login(server->options().listAppId, server->ListLink().c_str(), "room-node", 3, roomId, 0,
                      node.c_str(), name, nullptr, nullptr, &owner) != S_OK)
      return false;
    return fileWait_([&] { return owner.loginResult >= 0; }) && owner.loginResult == 0;
  }

  // Starts the join of the room (the document arrives later through the
  // notify).
  bool Create(const std::array<uint8_t, 16>& room, uint16_t appId, const std::string& link, uint32_t user,
              multiwhiteboard::IMultiWhiteBoardNotify* notify) {
    if (wb == nullptr || sessions_ == nullptr || files_ == nullptr) return false;
    if (wb->Initialize(static_cast<ISessionManager2*>(sessions_), files_) != S_OK) return false;
    const GUID id = WBRoomGuid(room);
    return wb->Create(multiwhiteboard::WB_OPENMODE_NETSHARE, &id, user, 0, appId, link.c_str(), folder_.c_str(),
                      notify) == S_OK;
  }

  // Waits until the component works under the access mode.
  bool RightsApplied(uint32_t mode) {
    return wait_([&] { return Core()->GetAccessMode() == mode; });
  }
  bool SetRights(uint32_t mode) {
    wb->SetAccessMode(mode);
    return RightsApplied(mode);
  }

  multiwhiteboard::MultiWBContainer* Core() { return static_cast<multiwhiteboard::IMultiWhiteBoardImp*>(wb)->Core(); }
  // The whiteboard's record; read once its last notification came, when
  // the engine's thread is idle.
  multiwhiteboard::WBItemData* Item(uint32_t id) {
    auto* board = static_cast<multiwhiteboard::WBContainer*>(Core()->GetWBContainer(id));
    return board != nullptr ? board->GetItemData() : nullptr;
  }
  IFileManager* files() { return files_; }
  const std::string& folder() const { return folder_; }

  multiwhiteboard::IWMultiWhiteBoard* wb = nullptr;
  WBMemberFileOwner owner;

 private:
  std::string folder_;
  Wait wait_;
  Wait fileWait_;
  CWSessionManager* sessions_ = nullptr;
  IFileManager* files_ = nullptr;
};

}  // namespace testing_support
