#pragma once
// Transfers of the room's files for the app: downloads a listed file into a
// local folder, uploads a local file into the room's list, ends a transfer,
// and tells a receiver of each transfer's progress, end and failure. The
// list itself and its changes come from elsewhere: the container services'
// getRooFilemList and the room hub's file subjects.
//
// Each call fetches the room's file manager from the process's container
// anew (there is none before the room's file component exists, and a new
// room gets a new one), so nothing dangles past a room. Main thread only.
//
// The file manager reports a transfer's events on the main thread, at times
// from inside one of its own calls while it walks its transfers. The
// adaptor passes each event on from a later turn of the main loop, so a
// receiver may call back (end the transfer, read its files) without
// changing the file manager under its own feet; an event still on its way
// when the adaptor goes reaches nobody.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bridge/areaobjects.h"

namespace bridge {

// The receiver of the transfer events; every message has an empty default.
// A transfer is named by the id its start answered.
class RoomFileTransferDelegate {
 public:
  virtual ~RoomFileTransferDelegate() = default;
  // Bytes done of the total, as the file manager knows them when the
  // message is sent (both 0 when it cannot tell).
  virtual void OnFileTransferProgress(uint32_t fileId, uint64_t total, uint64_t done) {
    (void)fileId;
    (void)total;
    (void)done;
  }
  // Every file of the transfer is complete; the transfer is kept (its files
  // can be read) until it is stopped.
  virtual void OnFileTransferFinished(uint32_t fileId) { (void)fileId; }
  // The transfer failed: state is its error code as the file manager holds
  // it, errorDetail the system error number behind the failure (ENOSPC,
  // ETIMEDOUT, ...), 0 when none is known. Kept until stopped.
  virtual void OnFileTransferFailed(uint32_t fileId, uint32_t state, uint32_t errorDetail) {
    (void)fileId;
    (void)state;
    (void)errorDetail;
  }
};

class RoomFileAdaptor {
 public:
  explicit RoomFileAdaptor(std::weak_ptr<RoomFileTransferDelegate> receiver = {});
  // Transfers are not ended (stopFile does that); their events reach nobody.
  ~RoomFileAdaptor();
  RoomFileAdaptor(const RoomFileAdaptor&) = delete;
  RoomFileAdaptor& operator=(const RoomFileAdaptor&) = delete;

  // The receiver of the messages of every transfer, also of those already
  // started; locked per message.
  void setDelegate(std::weak_ptr<RoomFileTransferDelegate> receiver);

  // Whether the room has a file manager now.
  bool hasFileManager() const;
  // Asks the file server for the room's list; its entries then come as
  // additions through the room's file notifications. False without a file
  // manager or when it refuses.
  bool queryFileList();
  // Whether the room keeps uploaded files on its server (false without a
  // file manager).
  bool enableSaveFileInServer();

  // Starts downloading a listed file into folder (a UTF-8 path) under
  // fileName. The transfer's id (1 to 0xFFFF); 0 when it did not start.
  uint32_t startRecvFile(const FileListItemObj& item, const std::string& folder, const std::string& fileName);
  // Starts uploading the local file (a UTF-8 path) as a new entry of the
  // room's top folder named displayName, under a fresh GUID whose text is
  // put into *fileGuid (when given) once the upload started. The transfer's
  // id (1 to 0xFFFF); 0 when it did not start.
  uint32_t startSendFile(const std::string& localPath, const std::string& displayName, std::string* fileGuid);
  // Ends a transfer, finished or not; the file manager forgets it. False for
  // an unknown id or without a file manager.
  bool stopFile(uint32_t fileId);

  // Bytes done of the total; false (both 0) when the file manager cannot
  // tell.
  bool getFileProgress(uint32_t fileId, uint64_t* total, uint64_t* done);
  // The local paths of a transfer's files, in the file manager's order; a
  // file whose path it cannot give (or that is not well-formed text) is
  // left out. Empty for an unknown id or without a file manager.
  std::vector<std::string> getSubFilePaths(uint32_t fileId);

  // The engine's transfer event, on the main thread, after the engine's
  // call returned (see above). For the adaptor's own notify function.
  void deliverTransferEvent(uint32_t event, uint32_t fileId);

 private:
  std::weak_ptr<RoomFileTransferDelegate> receiver_;
  // The adaptor's number, carried by the engine's notifications.
  uint64_t targetId_ = 0;
};

}  // namespace bridge
