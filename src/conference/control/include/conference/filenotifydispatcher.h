#pragma once
// The conference data container's fan-out of the room file list's events.
// The app registers its own IFileListNotify here (GetFileNotifyDispatcher)
// to hear of files and folders added, removed, renamed and moved.
#include <cstddef>
#include <vector>

#include "filetransfer/filemanager.h"

class CConfDataContainer;
class MsgMgr;

// Passes the file list's events on: first the container's room files, then
// every registered notify object in registration order (not owned;
// duplicates allowed).
class FileNotifyDispatcher : public IFileListNotify {
 public:
  FileNotifyDispatcher(CConfDataContainer* container, MsgMgr* hub) : container_(container), hub_(hub) {}

  void AddNotify(IFileListNotify* notify);
  // Removes every occurrence.
  void RemoveNotify(IFileListNotify* notify);
  size_t NotifyCount() const { return notifies_.size(); }

  void OnAddFile(const FileListItem& file) override;
  void OnDeleteFile(const GUID& id) override;
  void OnAddDir(const FileListItem& dir) override;
  void OnDeleteDir(const GUID& id) override;
  void OnRenameFile(const GUID& id, const wchar_t* newName, uint16_t result) override;
  void OnMoveFile(const GUID& id, const GUID& newParentId, uint16_t result) override;
  // Posts message 208 with the result; the notify objects are not called.
  void OnLoginResult(uint32_t userId, uint8_t right, bool saveAllowed, uint32_t result) override;

 private:
  CConfDataContainer* container_;
  MsgMgr* hub_;
  std::vector<IFileListNotify*> notifies_;
};
