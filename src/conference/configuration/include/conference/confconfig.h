/*
 * Gives the rest of the client one abstract interface to its settings, and the class behind it.
 * Callers exchange whole records: a Read call fills the caller's record and a Write call takes one
 * by reference. Behind that, CConfConfig holds the records as members and has private readers and
 * writers, split by section, that move values between these members and a single XML document.
 * SetConfigFilePath supplies the locations that loading depends on, so it comes first, and a
 * section has to be selected in the document before its keys are touched.
 */
#pragma once
// The client's configuration store: the product identity and room features of
// the read-only "config.xml" and the user's settings of "configData.xml", held
// in typed records. Every write operation stores its record and rewrites its
// section of "configData.xml" at once.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "conference/confconfigrecords.h"
#include "conference/xmlpersist.h"

namespace platform {
// Declared, not included: a unique_ptr can hold a pointer to an incomplete type as long as the
// owner's destructor is defined where the type is complete.
class SecretStore;
}

// Every operation answers 1 for success unless said otherwise; out records
// given as null make an operation answer 0 without effect.
class IConfConfig {
 public:
  virtual int SetConfigFilePath(const std::string& configFile, const std::string& localDataDir) = 0;
  // The device id is a memory-only field of ClientConfig, so the application has to give it again
  // in each run.
  virtual int SetDeviceID(const std::string& deviceId) = 0;
  virtual int GetUserDataDir(std::string& dir) = 0;
  virtual int GetConfigDataFile(std::string& path) = 0;
  virtual int Reserved() = 0;
  virtual int LoadClientConfig() = 0;
  virtual int SaveConfig() = 0;
  virtual int LoadConfig() = 0;
  virtual int Reload() = 0;
  virtual bool IsHardwareClient() = 0;
  virtual int GetDefaultVideoParam(VideoParam* param) = 0;
  virtual int GetDefaultAudioParam(AudioParam* param) = 0;
  virtual int ReadClientConfig(ClientConfig* config) = 0;
  // value is a reference, so just name can be null here. The client record keeps these settings as
  // a map from name to text.
  virtual int ReadAppCustomParam(const char* name, std::string& value) = 0;
  virtual int WriteClientConfig(const ClientConfig& config) = 0;
  virtual int AdjustByRoomConfig(const RoomConfig& room) = 0;
  virtual int ReloadClientConfig() = 0;
  virtual int SearchP2PSoftware(P2PSoftwareInfo* info) = 0;
  // The record is memory only and has no section reader or writer below, so what is written here
  // is gone when the object is.
  virtual int ReadPreferServer(PreferServerParam* param) = 0;
  virtual int WritePreferServer(const PreferServerParam& param) = 0;
  // Not all fields come back after a restart: RoomPwd, LoginAddrLink, RunFromCmdLine and
  // RunSequence are memory only, and UserPwd comes from the secret store.
  virtual int ReadLoginParam(LoginParam* param) = 0;
  virtual int WriteLoginParam(const LoginParam& param) = 0;
  virtual int ReadSysParam(SysParam* param) = 0;
  virtual int WriteSysParam(const SysParam& param) = 0;
  // ProxyUserName and ProxyUserPassword are 64-byte arrays, so the longest text is 63 bytes and
  // the terminating zero.
  virtual int ReadNetParam(NetworkParam* param) = 0;
  virtual int WriteNetParam(const NetworkParam& param) = 0;
  virtual int GetDefaultNetParam(NetworkParam* param) = 0;
  virtual int ReadAVParam(AVParam* param) = 0;
  virtual int WriteAVParam(const AVParam& param) = 0;
  // index picks one of kConfVideoDeviceCount entries, so with a count of 6 the valid values are 0
  // to 5. The camera calls below share this range.
  virtual int ReadVideoParam(VideoParam* param, uint32_t index) = 0;
  virtual int WriteVideoParam(const VideoParam& param, uint32_t index) = 0;
  virtual int ReadAudioParam(AudioParam* param) = 0;
  virtual int WriteAudioParam(const AudioParam& param) = 0;
  virtual int ReadCameraParam(CameraParam* param, uint32_t index) = 0;
  virtual int WriteCameraParam(const CameraParam& param, uint32_t index) = 0;
  virtual int ReadFileParam(FileParam* param) = 0;
  virtual int WriteFileParam(const FileParam& param) = 0;
  virtual int ReadRecordParam(RecordParam* param) = 0;
  virtual int WriteRecordParam(const RecordParam& param) = 0;
  virtual int WriteCaptionParam(const CaptionParam& param) = 0;
  virtual int ReadCaptionParam(CaptionParam* param) = 0;
  virtual int WriteLocalRecordParam(const LocalRecordParam& param) = 0;
  virtual int ReadLocalRecordParam(LocalRecordParam* param) = 0;
  virtual int WriteMediaShareParam(const MediaShareParam& param) = 0;
  virtual int ReadMediaShareParam(MediaShareParam* param) = 0;
  virtual int GetDefaultMsgNotifyParam(MsgNotifyParam* param) = 0;
  virtual int WriteMsgNotifyParam(const MsgNotifyParam& param) = 0;
  virtual int ReadMsgNotifyParam(MsgNotifyParam* param) = 0;
  virtual int GetDefaultOSDParam(OSDParam* param) = 0;
  virtual int WriteOSDParam(const OSDParam& param) = 0;
  virtual int ReadOSDParam(OSDParam* param) = 0;
  virtual int WriteDocShareParam(const DocShareParam& param) = 0;
  virtual int ReadDocShareParam(DocShareParam* param) = 0;
  // A bare number takes the place of a record here; it is 1 until a write or a load changes it.
  virtual int WriteWaterMarkParam(uint32_t timer) = 0;
  virtual int ReadWaterMarkParam(uint32_t* timer) = 0;
  virtual int GetDefaultHotKeyDefParam(HotKeyDefParam* param) = 0;
  virtual int WriteHotKeyDefParam(const HotKeyDefParam& param) = 0;
  virtual int ReadHotKeyDefParam(HotKeyDefParam* param) = 0;
  virtual int ReadOEMInfoParam(OEMInfo* info) = 0;
  virtual int WriteOEMInfoParam(const OEMInfo& info) = 0;
  virtual int IsEqualOEMInfo(const OEMInfo& info) = 0;
  virtual int ReadUpdateCfg(UpdateCfg* cfg) = 0;
  virtual int WriteUserLastConfigInfo(const UserLastConfigInfo& info) = 0;
  virtual int ReadUserLastConfigInfo(UserLastConfigInfo* info) = 0;
  virtual int WriteAppShareParam(const AppShareParam& param) = 0;
  virtual int ReadAppShareParam(AppShareParam* param) = 0;
  // Virtual, so that deleting through an IConfConfig pointer also runs the destructor of
  // CConfConfig.
  virtual ~IConfConfig() = default;
};

// Implements the store. A pure virtual operation added to the interface needs an override here, or
// the class turns abstract and can no longer be created.
class CConfConfig : public IConfConfig {
 public:
  CConfConfig();
  ~CConfConfig() override;
  // Copying is ruled out by the mutex, the unique_ptr members and the XML document, and two copies
  // would write the same file from separate states.
  CConfConfig(const CConfConfig&) = delete;
  CConfConfig& operator=(const CConfConfig&) = delete;

  int SetConfigFilePath(const std::string& configFile, const std::string& localDataDir) override;
  int SetDeviceID(const std::string& deviceId) override;
  int GetUserDataDir(std::string& dir) override;
  int GetConfigDataFile(std::string& path) override;
  int Reserved() override;
  int LoadClientConfig() override;
  int SaveConfig() override;
  int LoadConfig() override;
  int Reload() override;
  bool IsHardwareClient() override;
  int GetDefaultVideoParam(VideoParam* param) override;
  int GetDefaultAudioParam(AudioParam* param) override;
  int ReadClientConfig(ClientConfig* config) override;
  int ReadAppCustomParam(const char* name, std::string& value) override;
  int WriteClientConfig(const ClientConfig& config) override;
  int AdjustByRoomConfig(const RoomConfig& room) override;
  int ReloadClientConfig() override;
  int SearchP2PSoftware(P2PSoftwareInfo* info) override;
  int ReadPreferServer(PreferServerParam* param) override;
  int WritePreferServer(const PreferServerParam& param) override;
  int ReadLoginParam(LoginParam* param) override;
  int WriteLoginParam(const LoginParam& param) override;
  int ReadSysParam(SysParam* param) override;
  int WriteSysParam(const SysParam& param) override;
  int ReadNetParam(NetworkParam* param) override;
  int WriteNetParam(const NetworkParam& param) override;
  int GetDefaultNetParam(NetworkParam* param) override;
  int ReadAVParam(AVParam* param) override;
  int WriteAVParam(const AVParam& param) override;
  int ReadVideoParam(VideoParam* param, uint32_t index) override;
  int WriteVideoParam(const VideoParam& param, uint32_t index) override;
  int ReadAudioParam(AudioParam* param) override;
  int WriteAudioParam(const AudioParam& param) override;
  int ReadCameraParam(CameraParam* param, uint32_t index) override;
  int WriteCameraParam(const CameraParam& param, uint32_t index) override;
  int ReadFileParam(FileParam* param) override;
  int WriteFileParam(const FileParam& param) override;
  int ReadRecordParam(RecordParam* param) override;
  int WriteRecordParam(const RecordParam& param) override;
  int WriteCaptionParam(const CaptionParam& param) override;
  int ReadCaptionParam(CaptionParam* param) override;
  int WriteLocalRecordParam(const LocalRecordParam& param) override;
  int ReadLocalRecordParam(LocalRecordParam* param) override;
  int WriteMediaShareParam(const MediaShareParam& param) override;
  int ReadMediaShareParam(MediaShareParam* param) override;
  int GetDefaultMsgNotifyParam(MsgNotifyParam* param) override;
  int WriteMsgNotifyParam(const MsgNotifyParam& param) override;
  int ReadMsgNotifyParam(MsgNotifyParam* param) override;
  int GetDefaultOSDParam(OSDParam* param) override;
  int WriteOSDParam(const OSDParam& param) override;
  int ReadOSDParam(OSDParam* param) override;
  int WriteDocShareParam(const DocShareParam& param) override;
  int ReadDocShareParam(DocShareParam* param) override;
  int WriteWaterMarkParam(uint32_t timer) override;
  int ReadWaterMarkParam(uint32_t* timer) override;
  int GetDefaultHotKeyDefParam(HotKeyDefParam* param) override;
  int WriteHotKeyDefParam(const HotKeyDefParam& param) override;
  int ReadHotKeyDefParam(HotKeyDefParam* param) override;
  int ReadOEMInfoParam(OEMInfo* info) override;
  int WriteOEMInfoParam(const OEMInfo& info) override;
  int IsEqualOEMInfo(const OEMInfo& info) override;
  int ReadUpdateCfg(UpdateCfg* cfg) override;
  int WriteUserLastConfigInfo(const UserLastConfigInfo& info) override;
  int ReadUserLastConfigInfo(UserLastConfigInfo* info) override;
  int WriteAppShareParam(const AppShareParam& param) override;
  int ReadAppShareParam(AppShareParam* param) override;

 private:
  // The record initialisers leave the texts built on the documents folder empty, PhotoSavePath and
  // RecordPath for instance, so those defaults have to be filled in at run time.
  void ApplyDefaults(bool keepTexts);
  int LoadClientConfigFile();
  // Section access needs an open document: without a current section, CXmlPersist reads answer 0
  // and WriteString does nothing.
  bool DocumentOpen() const { return docOpen_; }

  // Section readers (from the open document) and writers (into it, then saved).
  void ReadSystem();
  void ReadLogin();
  void ReadAudio();
  // n is the entry number and must stay within 0 to kConfVideoDeviceCount - 1, the bounds of
  // video_.
  void ReadVideo(int n);
  void ReadCamera(int n);
  void ReadFile();
  void ReadRecord();
  void ReadCaption();
  void ReadNetwork();
  void ReadAVSetting();
  void ReadLocalRecord();
  void ReadMediaShare();
  void ReadMsgNotify();
  void ReadOSD();
  void ReadDocShare();
  void ReadHotKey();
  void ReadWaterMark();
  void ReadOEM();
  void ReadUpdate();
  void ReadUserLast();
  void ReadAppShare();

  // CloseSection of the document saves and leaves no section current, so each writer has to select
  // its own section before it sets keys.
  void WriteSystem();
  void WriteLogin();
  void WriteAudio();
  void WriteVideo(int n);
  void WriteCamera(int n);
  void WriteFile();
  void WriteRecord();
  void WriteCaption();
  void WriteNetwork();
  void WriteAVSetting();
  void WriteLocalRecord();
  void WriteMediaShare();
  void WriteMsgNotify();
  void WriteOSD();
  void WriteDocShare();
  void WriteHotKey();
  void WriteWaterMark();
  void WriteOEM();
  void WriteUpdate();
  void WriteUserLast();
  void WriteAppShare();

  // Passwords never go to configData.xml: they live in the secret store.
  void LoadSecrets();
  // UserPwd belongs to the login record and ProxyUserPassword to the network record, so the two
  // can be stored independently.
  void StoreUserPwd();
  void StoreProxyPwd();

  std::string configFile_;
  std::string localDataDir_;
  // One document with one current section at a time, shared by the section readers and writers, so
  // two of them must not be interleaved.
  CXmlPersist persist_;
  bool docOpen_ = false;
  // The update check reads the client record from its own thread.
  mutable std::mutex clientLock_;
  // Hold clientLock_ for any access, reads included, since another thread reads this record while
  // it may be replaced.
  ClientConfig client_;
  PreferServerParam prefer_;
  LoginParam login_;
  SysParam sys_;
  NetworkParam net_;
  AVParam av_;
  VideoParam video_[kConfVideoDeviceCount];
  AudioParam audio_;
  CameraParam camera_[kConfVideoDeviceCount];
  FileParam file_;
  RecordParam record_;
  CaptionParam caption_;
  LocalRecordParam localRecord_;
  MediaShareParam mediaShare_;
  AppShareParam appShare_;
  MsgNotifyParam msgNotify_;
  std::unique_ptr<OSDParam> osd_;  // held apart: its definition includes this header
  DocShareParam docShare_;
  HotKeyDefParam hotKey_;
  OEMInfo oem_;
  uint32_t waterMarkTimer_ = 1;
  UserLastConfigInfo userLast_;
  UpdateCfg update_;
  // Sole owner of the store; empty until one is assigned, so it must be set or tested before use.
  std::unique_ptr<platform::SecretStore> secrets_;
  // A password found in the clear in configData.xml during the current load.
  bool plainUserPwd_ = false;
  // Both flags describe one load and have to be false when it begins, or a password found earlier
  // would be reported again.
  bool plainProxyPwd_ = false;
};
