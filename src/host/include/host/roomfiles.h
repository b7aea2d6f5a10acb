#pragma once
// The room's file list as the main program shows it: files added to and
// removed from the room's list are printed as they come; typed commands list
// the files ("/files", each with the path of the room's folders it lies in
// and its page count when it has pages), download one into a folder
// ("/get N", N as "/files" numbers them) and upload a local file into the
// list ("/put PATH"). Folders are told as they are added and are not
// numbered.
// Transfers print their progress and their end; a finished download prints
// each file's size and SHA-256 checksum.
//
// Everything runs on the main thread: the list's changes come from the
// room's hub, the listing from the container services and the transfers
// through the bridge's file adaptor, all there.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bridge/areaobjects.h"
#include "bridge/roomfileadaptor.h"
#include "platform/reactive/disposable.h"

namespace host {

class RoomFiles final {
 public:
  using Print = std::function<void(const std::string&)>;
  using NameOf = std::function<std::string(uint32_t userId)>;

  // downloadFolder ends with "/"; it is made when the first download starts.
  // nameOf names a room user; localUserId is ours in the room.
  // files runs the transfers (the room's file manager behind it).
  RoomFiles(std::unique_ptr<bridge::RoomFileAdaptor> files, std::string downloadFolder, Print out, Print err,
            NameOf nameOf, uint32_t localUserId);
  ~RoomFiles();
  RoomFiles(const RoomFiles&) = delete;
  RoomFiles& operator=(const RoomFiles&) = delete;

  // Starts hearing the room's list (the hub's file subjects) and asks for
  // it; false when the room has no file list (its file server login failed
  // or it names none).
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

 private:
  struct Transfer {
    bool upload = false;
    std::string name;       // as shown
    std::string localPath;  // upload: the file sent
    uint32_t lastPercent = 101;
  };

  // Forwards the adaptor's messages while the files live (held weakly by
  // the adaptor).
  class Receiver;

  void List();
  void Get(const std::string& arg);
  void Put(const std::string& path);
  // The room's files as they stand (its folders left out).
  std::vector<bridge::FileListItemObj> Listed() const;
  // The folders a file lies in, outermost first, each followed by "/"
  // (the room's top folder is not named).
  std::string FolderPath(const bridge::FileListItemObj& item) const;
  void Added(const bridge::FileListItemObj& item);
  void AddedFolder(const bridge::FileListItemObj& folder);
  void Removed(const std::string& fileGuid);
  void Progress(uint32_t fileId, uint64_t total, uint64_t done);
  void Ended(uint32_t fileId);
  void Failed(uint32_t fileId, uint32_t state, uint32_t errorDetail);
  void Finished(uint32_t fileId, const Transfer& t);
  // Who put a listed file there: the file server numbers its users itself,
  // so our own uploads are known by their ids, anyone else by the number.
  std::string Creator(const bridge::FileListItemObj& item) const;

  std::unique_ptr<bridge::RoomFileAdaptor> files_;
  std::shared_ptr<Receiver> receiver_;
  std::string downloadFolder_;
  Print out_;
  Print err_;
  NameOf nameOf_;
  uint32_t localUserId_;
  bool started_ = false;
  // The hub's file subjects, while started.
  std::vector<platform::reactive::Disposable> subs_;
  // Ids of the files we uploaded (GUID texts).
  std::set<std::string> ownFiles_;
  // Names of the listed files by GUID text, for the line of a removal (the
  // room's list has dropped the entry by then).
  std::map<std::string, std::string> names_;
  // The room's folders by GUID text, as they were added.
  std::map<std::string, bridge::FileListItemObj> folders_;
  // Transfers by their file id.
  std::map<uint32_t, Transfer> transfers_;
};

}  // namespace host
