#pragma once
// CFileSender uploads one file, or every regular file below a folder, to the
// file server: it lists the sub-files, logs in, asks for a channel per
// sub-file (at most two open and one request outstanding at a time) and,
// when asked to, sends gzip copies made in a staging folder.
#include <string>
#include <vector>

#include "filetransfer/filetaskthread.h"
#include "filetransfer/filetransfer.h"

class CFileSender : public CFileTransfer {
 public:
  CFileSender();
  ~CFileSender() override;

  // localPath: a regular file (split at its last '/') or a folder.
  // displayName may be null. E_INVALIDARG for a file path without '/'.
  HRESULT Start(const GUID& fileGuid, uint32_t fileId, uint32_t userId, uint32_t checkCode, uint16_t appId,
                const char* addrLink, int32_t compress, const char* localPath, const char* displayName,
                const WBASE_NOTIFY* notify);
  // Folder under which the staging folder of a compressed send is made; the
  // system's temporary folder when empty.
  void SetStagingRoot(const char* root) { stagingRoot_ = root != nullptr ? root : ""; }
  void Stop(bool closeControl) override;

  const std::string& DisplayName() const { return displayName_; }
  const std::string& StagingFolder() const { return stagingFolder_; }

 protected:
  bool RequestOut() const override { return curSendReq_ != -1; }
  bool CreateSession() override;
  bool MakeSubFileList();
  void OnControlSessionCreated(uint16_t sessionId) override;
  void OnControlSessionClosed(uint16_t sessionId) override;
  void OnControlSessionCreateFailed(uint16_t sessionId) override;
  bool OnSendLoginRep(uint32_t userId, uint32_t fileId, uint16_t result, const char* url,
                      uint16_t sessionId) override;
  bool OnSendRep(uint32_t userId, uint32_t fileId, uint32_t channelId, uint32_t channelToken, uint16_t subFileIndex,
                 uint16_t result, uint16_t sessionId) override;
  bool OnBye(uint32_t userId, uint32_t fileId, uint16_t sessionId) override;
  void OnChannelFinished(uint32_t channelId) override;
  void OnChannelError(uint32_t channelId) override;
  void OnFileTaskComplete(uint32_t index) override;
  void OnFileTaskFailed(uint32_t index) override;
  void OnTransferSubFile(uint32_t index) override;

  std::string LocalSubFileName(uint32_t index) const override {
    return index < localNames_.size() ? localNames_[index] : subFiles_[index].name;
  }
  void SendNextFile();
  bool PrepareCompression();
  void FindFile(const std::string& subPath);
  void Reprioritise();
  bool Sendable(uint32_t i) const { return subFiles_[i].channelId == 0 && !complete_[i]; }
  void AddRecord(const std::string& localName, uint64_t size);

  std::string fileName_;     // the single file; empty for a folder
  std::string displayName_;
  std::string stagingRoot_;
  std::string stagingFolder_;
  // Each sub-file's name as it is on disk; the record holds the name
  // announced to the server (lower case for a folder's files).
  std::vector<std::string> localNames_;
  bool compress_ = false;
  bool folderMode_ = false;
  int32_t curSendReq_ = -1;
  CFileEncryptThread encrypt_;
};
