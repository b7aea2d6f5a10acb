#pragma once
// What the room's file-list server and its file server share: the wire's
// message numbers and packing, the list's XML, the store's file helpers and
// the server's state, which both listens reach under one lock.
#include <tinyxml.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "servers/files/fileserver.h"
#include "framework/cmdframe.h"
#include "servers/sessionhost/sessionhost.h"

namespace servers::files {

namespace fileserver_internal {

constexpr HRESULT kSendFull = static_cast<HRESULT>(0x8000000A);
constexpr size_t kPageText = 60000;  // list pages stay below the frame's 65,535 bytes
const char kNullGuid[] = "{00000000-0000-0000-0000-000000000000}";

enum : uint16_t {
  kSendLogin = 0x1400,
  kRecvLogin = 0x1401,
  kBye = 0x1402,
  kSendReq = 0x1404,
  kRecvReq = 0x1405,
  kSendLoginRep = 0x1410,
  kRecvLoginRep = 0x1411,
  kSendRep = 0x1414,
  kRecvRep = 0x1415,
  kSendStart = 0x1420,
  kRecvStart = 0x1421,
  kFileSeek = 0x1422,
  kSendOK = 0x1423,
  kRecvOK = 0x1424,
  kFileData = 0x1425,
};

enum : int {
  kLogin = 8700,
  kLogout = 8701,
  kSendFile = 8702,
  kAddFile = 8703,
  kQueryList = 8704,
  kDeleteFile = 8705,
  kAddDir = 8707,
  kDeleteDir = 8709,
  kRename = 8711,
  kMove = 8712,
  kRecvFile = 8713,
  kCancelSend = 8716,
  kLoginRep = 8800,
  kSendFileRep = 8802,
  kAddFileRep = 8803,
  kFileList = 8804,
  kDeleteFileRep = 8805,
  kFileDeleted = 8806,
  kAddDirRep = 8807,
  kDirList = 8808,
  kDeleteDirRep = 8809,
  kDirDeleted = 8810,
  kRenameRep = 8811,
  kMoveRep = 8812,
  kRecvFileRep = 8813,
  kConvert = 8815,
};

using Bytes = std::vector<uint8_t>;

// -- little-endian packing --
uint16_t Get16(const uint8_t* p);
uint32_t Get32(const uint8_t* p);
void Put16(Bytes* b, uint16_t v);
void Put32(Bytes* b, uint32_t v);
void PutText(Bytes* b, const std::string& s);

// The 16 bytes of a GUID on the wire (u32, u16, u16 little-endian, then
// eight bytes) as the list's text.
std::string GuidText(const uint8_t* p);

std::string Lower(std::string s);

// A text counted with its zero (n bytes at p, the last one the zero).
std::string CountedText(const uint8_t* p, uint16_t n);

// A name the server keeps below an upload's folder: relative, no empty, "."
// or ".." level, at most 1040 bytes.
bool ConfinedName(const std::string& name);

bool MakeDirs(const std::string& folder);

bool MakeParent(const std::string& path);

bool WriteWhole(const std::string& path, const std::string& bytes);

std::string ReadWhole(const std::string& path);

int64_t SizeOf(const std::string& path);

// Inflates a gzip file into another, giving up past `limit` bytes, on a
// broken stream, or on one that ends early.
bool InflateFile(const std::string& in, const std::string& out, uint64_t limit);

std::string Deflate(int level, const std::function<bool(std::string*)>& next);

// -- the list's XML --
class Cmd {
 public:
  explicit Cmd(int id) : cmd_("cmd") { cmd_.SetAttribute("id", id); }
  static void Add(TiXmlElement* to, const char* name, const std::string& value) {
    TiXmlElement child(name);
    child.SetAttribute("val", value);
    to->InsertEndChild(child);
  }
  Cmd& S(const char* name, const std::string& value) {
    Add(&cmd_, name, value);
    return *this;
  }
  Cmd& I(const char* name, int64_t value) { return S(name, std::to_string(value)); }
  TiXmlElement& El() { return cmd_; }

 private:
  TiXmlElement cmd_;
};

const char* XmlVal(const TiXmlElement* e, const char* name);
std::string XmlStr(const TiXmlElement* e, const char* name);
int XmlInt(const TiXmlElement* e, const char* name, int fallback = 0);

void AddFileEntry(TiXmlElement* to, const char* name, const FileServer::ListEntry& e);

void AddDirEntry(TiXmlElement* to, const FileServer::ListEntry& e);

FileServer::ListEntry ReadEntry(const TiXmlElement* e);

}  // namespace fileserver_internal

using namespace fileserver_internal;

struct FileServer::Impl {
  struct StoredSub {
    std::string name;       // as served
    std::string plainPath;  // plain content
    std::string wirePath;   // test-given wire bytes ("" none)
    bool main = false, gzip = false;
    std::string servePath;  // what goes out, made at the download login
    bool serveCompressed = false;
    uint32_t serveSize = 0;
  };
  struct Stored {
    std::string guid;
    uint32_t checkCode = 0;
    ListEntry entry;
    std::vector<StoredSub> subs;
    bool gzipDownloads = false;
  };
  struct Room {
    std::vector<ListEntry> files, dirs;
  };
  struct ListSession {
    bool loggedIn = false;
    int roomId = 0;
    uint32_t userId = 0;
  };
  struct Grant {
    UploadState up;
    uint16_t listSession = 0;
    int roomId = 0;
  };
  enum Kind { kNone, kSendControl, kRecvControl, kUploadChannel, kDownloadChannel };
  struct FileSession {
    Kind kind = kNone;
    std::string guid;
    uint32_t channelId = 0;
  };
  struct Channel {
    uint32_t id = 0, token = 0;
    std::string guid;
    uint32_t index = 0;
    bool upload = false;
    uint16_t session = 0, control = 0;
    bool done = false;
    int fd = -1;
    // downloads
    uint32_t next = 0, end = 0;
    std::deque<uint32_t> queued;
    bool sendOkSent = false;
    size_t download = 0;  // index into downloads
    Bytes buf;
  };
  struct Script {
    int replyId;
    std::string key;
    int result;
    int times;
    int index;
  };
  struct Drop {
    DropWhere where;
    uint32_t after;
  };

  explicit Impl(IComponentFactory* f);

  ~Impl() { StopAll(); }

  // ---- records ----
  void NoteList(bool sent, uint16_t sid, int id, const std::string& text);
  void NoteFile(bool sent, uint16_t sid, const uint8_t* d, uint32_t n);
  uint32_t Random();
  // Check codes travel in the list's XML as signed decimal numbers: kept
  // below 2^31.
  uint32_t RandomCheck() { return (Random() & 0x7fffffffu) | 1u; }

  bool Scripted(int replyId, const std::string& key, int index, int* result);

  std::string Link(uint16_t port) const { return servers::sessionhost::LoopbackLink("TCP", port); }
  std::string FileLinkLocked() const { return Link(fileHost.TcpPort()); }
  std::string StorePath(const std::string& rel) const { return options.storeFolder + "/" + rel; }

  // ---- the list server ----
  void SendList(uint16_t sid, Cmd& cmd);
  void SendRoom(int roomId, const std::function<void(Cmd&)>& fill, int id);
  void PushFile(int roomId, const ListEntry& e);
  void PushDir(int roomId, const ListEntry& e);
  void OnList(uint16_t sid, const uint8_t* d, uint32_t n);
  void OnLogin(uint16_t sid, ListSession* s, const TiXmlElement* cmd);
  void OnSendFile(uint16_t sid, const ListSession& s, const TiXmlElement* cmd, const std::string& guid);
  void SendLists(uint16_t sid, const Room& room);
  ListEntry* FindEntry(Room& room, const std::string& guid);
  void RemoveDirTree(int roomId, const std::string guid);
  void SendConvert(uint16_t sid, const std::string& guid, const ConvertReport& r);

  // ---- the file server ----
  HRESULT SendFile(uint16_t sid, const Bytes& b);
  std::string WirePath(const std::string& guid, uint32_t index) const;
  void OnFile(uint16_t sid, const uint8_t* d, uint32_t n);
  void OnSendLogin(uint16_t sid, FileSession* fs, const uint8_t* d, uint32_t n);
  void OnRecvLogin(uint16_t sid, FileSession* fs, const uint8_t* d);
  void AnswerRecvLogin(uint16_t sid, FileSession* fs, const std::string& guid, int result, uint32_t total,
                       uint16_t count);
  UploadState* UploadUnderWay(const std::string& guid);
  void AnswerWaitingRecvLogins(const UploadState& u);
  void Prepare(Stored* st);
  uint32_t NewChannel(const std::string& guid, uint32_t index, bool upload, uint16_t control);
  SubFileState* UploadSub(UploadState& u, uint32_t index);
  void OnSendReq(uint16_t sid, const FileSession& fs, const uint8_t* d, uint32_t n);
  void OnRecvReq(uint16_t sid, const FileSession& fs, uint16_t index);
  static void PutNoChannel(Bytes* rep, const std::string& name);
  void OnRecvReqDuringUpload(uint16_t sid, const FileSession& fs, uint16_t index);
  void OnStart(uint16_t sid, FileSession* fs, bool upload, uint32_t channelId, uint32_t token);
  void OnData(uint32_t channelId, uint32_t msgChannel, uint32_t offset, const uint8_t* data, uint32_t len);
  void OnSendOK(uint32_t channelId, uint32_t msgChannel);
  void CheckUploadComplete(Grant* g);
  void CheckDrop(Channel& c, uint64_t bytes);
  void OnSeek(uint32_t channelId, uint32_t msgChannel, uint32_t offset);
  void OnRecvOK(uint32_t channelId, uint32_t msgChannel);
  void Pump(Channel& c);
  void OnReady(uint16_t sid);
  void ForgetFileSession(uint16_t sid);
  void StopAll();

  IComponentFactory* factory;
  mutable std::mutex lock;
  Options options;
  std::mt19937 rng;
  ConfMsgFrameCodec codec;
  servers::sessionhost::SessionHost listHost;
  servers::sessionhost::SessionHost fileHost;
  // state (under lock)
  std::map<std::string, Stored> store;
  std::map<int, Room> rooms;
  std::map<uint16_t, ListSession> listSessions;
  std::map<std::string, Grant> grants;
  // Receive logins that came before the uploader logged in, by GUID.
  std::map<std::string, std::vector<uint16_t>> recvLoginsWaiting;
  std::map<uint16_t, FileSession> fileSessions;
  std::map<uint32_t, Channel> channels;
  uint32_t nextChannel = 1;
  std::map<std::string, uint32_t> userIds;
  std::vector<Login> logins;
  std::vector<DownloadState> downloads;
  std::vector<Script> scripts;
  std::map<std::pair<std::string, uint32_t>, std::string> names;
  std::set<std::pair<std::string, uint32_t>> outOfOrder;
  std::map<std::string, Drop> drops;
  std::map<std::string, std::vector<ConvertReport>> conversions;
  std::vector<Record> records;
  uint64_t order = 0;
};

}  // namespace servers::files
