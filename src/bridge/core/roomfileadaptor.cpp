/*
 * Starts, stops and watches the file transfers of a room through the conference's file manager.
 * The manager is looked up anew for each call, and without one the calls answer false, 0 or an
 * empty list. Events come back through OnTransferNotify, which posts them to the main loop; there
 * the adaptor is found by its number and deliverTransferEvent tells the delegate. The adaptor is
 * registered under that number from construction to destruction, so a late event finds no target
 * instead of a dead object.
 */
#include "bridge/roomfileadaptor.h"

#include <cstring>
#include <cwchar>
#include <iterator>
#include <memory>
#include <vector>

#include "bridge/areaconvert.h"
#include "bridge/convert.h"
#include "conference/confdatacontainer.h"
#include "filetransfer/filemanager.h"
#include "framework/guidutil.h"
#include "framework/textutil.h"
#include "framework/wnotify.h"
#include "mainthreadtargets.h"
#include "platform/mainloop.h"

namespace bridge {

namespace {

MainThreadTargets<RoomFileAdaptor>& Targets() {
  static MainThreadTargets<RoomFileAdaptor> targets;
  return targets;
}

IFileManager* Files() {
  CConfDataContainer* box = CConfDataContainer::GetInstance();
  return box != nullptr ? box->GetFileManager() : nullptr;
}

// A UTF-8 path or name as the file manager takes it.
std::wstring WideText(const std::string& text) {
  // One wide character per byte plus the terminator is enough, as UTF-8 needs at least as many
  // bytes as wide units: a 3-byte character takes one. The zero fill yields empty text if nothing
  // is written.
  std::vector<wchar_t> out(text.size() + 1, 0);
  WBASELIB::Utf8ToWide(text.c_str(), out.data(), static_cast<int>(out.size()));
  return out.data();
}

// File ids are 1 to 0xFFFF; anything else a start answers (0, or an error
// code as a number) means it did not start.
uint32_t StartedId(uint32_t id) { return id == 0 || id > 0xFFFF ? 0 : id; }

// The engine-facing side: the file manager's kind-5 notification of a
// transfer. It carries only the adaptor's number and posts the event to
// the main loop, where the adaptor is looked up (gone: nothing happens).
bool OnTransferNotify(uint32_t /*msgId*/, uint32_t event, uint64_t param, uint64_t /*reserved*/, void* user) {
  if (event != FILEMP_EVENT_PROGRESS && event != FILEMP_EVENT_FINISHED && event != FILEMP_EVENT_FAILED) return true;
  // TransferNotify packed a number into user with TargetContext; no adaptor is touched until the
  // main loop runs the posted event.
  const uint64_t target = TargetId(user);
  // The low word is the transfer's id (the high word says nothing for these).
  const auto fileId = static_cast<uint32_t>(param & 0xFFFF);
  platform::MainLoop::Main().Post([target, event, fileId] {
    if (RoomFileAdaptor* adaptor = Targets().find(target)) adaptor->deliverTransferEvent(event, fileId);
  });
  return true;
}

WBASE_NOTIFY TransferNotify(uint64_t target) {
  WBASE_NOTIFY notify{};
  notify.kind = WBASE_NOTIFY_FUNCTION;
  WBASELIB::SetNotifyFunction(&notify, &OnTransferNotify);
  notify.user = TargetContext(target);
  return notify;
}

}  // namespace

RoomFileAdaptor::RoomFileAdaptor(std::weak_ptr<RoomFileTransferDelegate> receiver)
    : receiver_(std::move(receiver)), targetId_(Targets().add(this)) {}

RoomFileAdaptor::~RoomFileAdaptor() { Targets().remove(targetId_); }

// The receiver is held weakly: its owner must keep it alive, or events are dropped.
void RoomFileAdaptor::setDelegate(std::weak_ptr<RoomFileTransferDelegate> receiver) {
  receiver_ = std::move(receiver);
}

bool RoomFileAdaptor::hasFileManager() const { return Files() != nullptr; }

bool RoomFileAdaptor::queryFileList() {
  IFileManager* files = Files();
  return files != nullptr && SUCCEEDED(files->QueryFileList());
}

bool RoomFileAdaptor::enableSaveFileInServer() {
  IFileManager* files = Files();
  return files != nullptr && files->EnableSaveFileInServer() != 0;
}

uint32_t RoomFileAdaptor::startRecvFile(const FileListItemObj& item, const std::string& folder,
                                        const std::string& fileName) {
  IFileManager* files = Files();
  if (files == nullptr) return 0;
  GUID guid{};
  ToEngineGuid(&item.guidFile, &guid);
  const WBASE_NOTIFY notify = TransferNotify(targetId_);
  // The texts from WideText are temporaries that last until this whole statement ends, so their
  // pointers are valid just for the duration of the call.
  return StartedId(files->StartRecvFile(&guid, static_cast<uint32_t>(item.dwCheckCode), item.wFileServerAppID,
                                        item.strFileServerAddrLink.c_str(), WideText(folder).c_str(),
                                        WideText(fileName).c_str(), 0, &notify));
}

uint32_t RoomFileAdaptor::startSendFile(const std::string& localPath, const std::string& displayName,
                                        std::string* fileGuid) {
  IFileManager* files = Files();
  if (files == nullptr) return 0;
  GUID guid{};
  // The new id identifies the file in the record and is what the caller gets back, so without one
  // nothing is sent.
  if (FAILED(WBASELIB::CreateGuid(&guid))) return 0;
  FileListItemObj entry;
  ToAppGuidText(guid, &entry.guidFile);
  entry.strFileDisplayName = displayName;
  // The record is 11000 bytes: kept off the stack, zeroed as the engine
  // expects of the fields it is not given.
  auto record = std::make_unique<FileListItem>();
  std::memset(record.get(), 0, sizeof(FileListItem));
  ToEngineFileListItem(&entry, record.get());
  const WBASE_NOTIFY notify = TransferNotify(targetId_);
  const uint32_t id = StartedId(files->StartSendFile2(record.get(), WideText(localPath).c_str(), nullptr, &notify));
  // Written just for a started transfer; after a 0 result the caller's string is unchanged.
  if (id != 0 && fileGuid != nullptr) *fileGuid = entry.guidFile;
  return id;
}

bool RoomFileAdaptor::stopFile(uint32_t fileId) {
  IFileManager* files = Files();
  return files != nullptr && SUCCEEDED(files->StopFile(fileId));
}

bool RoomFileAdaptor::getFileProgress(uint32_t fileId, uint64_t* total, uint64_t* done) {
  uint32_t t = 0;
  uint32_t d = 0;
  IFileManager* files = Files();
  const bool ok = files != nullptr && SUCCEEDED(files->GetFileProgress(fileId, &t, &d));
  // A failed query gives 0 for both figures, and either pointer may be null.
  if (total != nullptr) *total = ok ? t : 0;
  if (done != nullptr) *done = ok ? d : 0;
  return ok;
}

std::vector<std::string> RoomFileAdaptor::getSubFilePaths(uint32_t fileId) {
  std::vector<std::string> paths;
  IFileManager* files = Files();
  if (files == nullptr) return paths;
  const uint32_t count = files->GetSubFileCount(fileId);
  auto info = std::make_unique<FILEMP_SUBFILE_INFO>();
  for (uint32_t i = 0; i < count; ++i) {
    std::memset(info.get(), 0, sizeof(*info));
    // A sub-file that cannot be read is skipped: with 3 entries and the second failing, the result
    // has 2 paths, so a position in it is not a sub-file index.
    if (FAILED(files->GetSubFileInfo(fileId, i, info.get()))) continue;
    std::string path;
    // wcsnlen stops at the array's end, so a path that fills it without a terminator is not read
    // past it.
    if (!ToAppWideString(info->wszPath, wcsnlen(info->wszPath, std::size(info->wszPath)), &path)) continue;
    paths.push_back(std::move(path));
  }
  return paths;
}

void RoomFileAdaptor::deliverTransferEvent(uint32_t event, uint32_t fileId) {
  // The strong reference keeps the receiver alive through its callback, even if the callback
  // releases the last other one.
  std::shared_ptr<RoomFileTransferDelegate> receiver = receiver_.lock();
  if (!receiver) return;
  switch (event) {
    case FILEMP_EVENT_PROGRESS: {
      uint64_t total = 0;
      uint64_t done = 0;
      // The event carries no figures, so they are asked for at delivery and may be newer than the
      // event; a failed query reports 0 of 0.
      getFileProgress(fileId, &total, &done);
      receiver->OnFileTransferProgress(fileId, total, done);
      return;
    }
    case FILEMP_EVENT_FINISHED:
      receiver->OnFileTransferFinished(fileId);
      return;
    case FILEMP_EVENT_FAILED: {
      IFileManager* files = Files();
      const uint32_t state = files != nullptr ? files->GetFileState(fileId) : 0;
      const uint32_t detail = files != nullptr ? files->GetFileErrorDetail(fileId) : 0;
      receiver->OnFileTransferFailed(fileId, state, detail);
      return;
    }
    default:
      return;
  }
}

}  // namespace bridge
