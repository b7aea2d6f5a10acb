#pragma once
// CFileReceiver downloads one file, or the files of a folder, from the file
// server into a local folder: the login reply says how many sub-files there
// are; the receiver asks for them one at a time, opens one channel per
// sub-file and expands the sub-files the server marks as gzip.
#include <string>
#include <vector>

#include "filetransfer/filetaskthread.h"
#include "filetransfer/filetransfer.h"

class CFileReceiver : public CFileTransfer {
 public:
  CFileReceiver();
  ~CFileReceiver() override;

  // fileName (may be empty) names the local file when the download turns out
  // to hold exactly one sub-file. E_POINTER without a local folder.
  HRESULT Start(const GUID& fileGuid, uint32_t fileId, uint32_t userId, uint32_t checkCode, uint16_t appId,
                const char* addrLink, const char* localFolder, const char* fileName, int32_t skipExisting,
                const WBASE_NOTIFY* notify);
  void SetStagingRoot(const char* root) { stagingRoot_ = root != nullptr ? root : ""; }
  void Stop(bool closeControl) override;
  // A name of 256 characters or more becomes the file's GUID text followed
  // by the name's extension.
  std::string AdjustFileName(const std::string& name) const;

 protected:
  bool CreateSession() override;
  void OnSessionEvent(const SESSION_EVENT2& event) override;
  void OnControlSessionCreated(uint16_t sessionId) override;
  void OnControlSessionClosed(uint16_t sessionId) override;
  void OnControlSessionCreateFailed(uint16_t sessionId) override;
  bool OnRecvLoginRep(uint32_t userId, uint32_t fileId, uint32_t totalSize, uint16_t result, uint16_t subFileCount,
                      const char* url, uint16_t sessionId) override;
  bool OnRecvRep(uint32_t userId, uint32_t fileId, uint32_t channelId, uint32_t channelToken,
                 const SubFileRecord& record, uint16_t result, uint16_t sessionId) override;
  bool OnBye(uint32_t userId, uint32_t fileId, uint16_t sessionId) override;
  void OnChannelFinished(uint32_t channelId) override;
  void OnChannelError(uint32_t channelId) override;
  void OnFileTaskComplete(uint32_t index) override;
  void OnFileTaskFailed(uint32_t index) override;
  void OnTransferSubFile(uint32_t index) override;

  bool RequestOut() const override { return curRecvReq_ != -1; }
  void OnFailed() override;
  // The bound of a gzip sub-file's expansion (see FileTransferSettings).
  uint64_t ExpandBound() const;

  void RecvNextFile();
  // Opens the channel for a sub-file whose reply (result 0) is in its record.
  void HandleRep(uint32_t index);
  std::string LocalName(uint32_t index) const;
  std::string LocalSubFileName(uint32_t index) const override { return LocalName(index); }

  // complete_ per sub-file: 0 data still due, 1 data in and being expanded,
  // 2 complete.
  static constexpr uint8_t kDue = 0, kExpanding = 1, kComplete = 2;
  std::string fileName_;
  std::string stagingRoot_;
  std::string stagingFolder_;
  bool skipExisting_ = false;
  int32_t curRecvReq_ = -1;
  uint32_t busyRetries_ = 0;
  CFileDecryptThread decrypt_;
};
