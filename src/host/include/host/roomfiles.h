#pragma once
// The room's file list as the main program shows it: files added to and
// removed from the room's list are printed as they come; typed commands list
// the files ("/files"), download one into a folder ("/get N", N as "/files"
// numbers them) and upload a local file into the list ("/put PATH").
// Transfers print their progress and their end; a finished download prints
// each file's size and SHA-256 checksum.
//
// Everything runs on the main thread: the file list reports there, and so do
// the transfers it runs for us.
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "filetransfer/filemanager.h"

class CConfDataContainer;

namespace host {

class RoomFiles final : public IFileListNotify {
 public:
  using Print = std::function<void(const std::string&)>;
  using NameOf = std::function<std::string(uint32_t userId)>;

  // downloadFolder ends with "/"; it is made when the first download starts.
  // nameOf names a room user; localUserId is ours in the room.
  RoomFiles(CConfDataContainer* container, std::string downloadFolder, Print out, Print err, NameOf nameOf,
            uint32_t localUserId);
  ~RoomFiles() override;
  RoomFiles(const RoomFiles&) = delete;
  RoomFiles& operator=(const RoomFiles&) = delete;

  // Starts hearing the room's list and asks for it; false when the room has
  // no file list (its file server login failed or it names none).
  bool Start();
  // Stops every transfer and hears no more; before the room releases its
  // file list.
  void Stop();

  // A typed line: true when it was a file command (and was handled).
  bool Command(const std::string& line);

  // The SHA-256 checksum of a file as 64 lower-case hexadecimal digits and
  // its size; false when it cannot be read.
  static bool FileChecksum(const std::string& path, std::string* sha256, uint64_t* size);
  // The local file name a download of a listed file is asked to take: its
  // display name as one plain name inside the download folder (folder parts,
  // control characters and ways out of the folder dropped; "file" when
  // nothing is left).
  static std::string LocalFileName(const std::string& displayName);
  // Why a transfer failed, from the system error number behind it ("" for 0).
  static std::string FailureReason(uint32_t systemError);

  // IFileListNotify.
  void OnAddFile(const FileListItem& item) override;
  void OnDeleteFile(const GUID& fileGuid) override;
  void OnAddDir(const FileListItem& dir) override;
  void OnDeleteDir(const GUID& dirGuid) override;
  void OnRenameFile(const GUID& fileGuid, const wchar_t* displayName, uint16_t result) override;
  void OnMoveFile(const GUID& fileGuid, const GUID& parentGuid, uint16_t result) override;
  void OnLoginResult(uint32_t userId, uint8_t right, bool saveAllowed, uint32_t result) override;

 private:
  struct Transfer {
    bool upload = false;
    std::string name;       // as shown
    std::string localPath;  // upload: the file sent
    uint32_t lastPercent = 101;
  };

  void List();
  void Get(const std::string& arg);
  void Put(const std::string& path);
  // A transfer's event (the file list's kind-5 notify), on the main thread.
  static bool OnTransferEvent(uint32_t msgId, uint32_t event, uint64_t param, uint64_t reserved, void* user);
  void TransferEvent(uint32_t event, uint32_t fileId, uint32_t hiword);
  void Finished(uint32_t fileId, const Transfer& t);
  IFileManager* Files() const;
  // Who put a listed file there: the file server numbers its users itself,
  // so our own uploads are known by their ids, anyone else by the number.
  std::string Creator(const FileListItem& item) const;

  CConfDataContainer* container_;
  std::string downloadFolder_;
  Print out_;
  Print err_;
  NameOf nameOf_;
  uint32_t localUserId_;
  bool started_ = false;
  // Ids of the files we uploaded (GUID texts).
  std::set<std::string> ownFiles_;
  // Names of the listed files by GUID text, for the line of a removal (the
  // room's list has dropped the entry by then).
  std::map<std::string, std::string> names_;
  // Transfers by the low 16 bits of their file id (the part events carry).
  std::map<uint32_t, Transfer> transfers_;
};

}  // namespace host
