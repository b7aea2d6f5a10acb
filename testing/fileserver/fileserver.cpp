/*
 * Runs an in-process pair of servers for tests: a list server that speaks framed XML commands, and
 * a file server that speaks small binary messages. A client logs in to the list server and asks to
 * send or fetch a GUID. The answer carries a check code and a link, which it presents to the file
 * server on a control session. Requests there hand out channels, each an id and a token, and the
 * data moves on channel sessions. Both hosts share one lock and one state in Impl. Tests script
 * refusals, drops and reordering, then read back what was recorded.
 */
#include "fileserver/fileserver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <tinyxml.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <utility>

#include "framework/cmdframe.h"
#include "testing/sessionhost.h"

namespace testing_support {

namespace {

// The send result that means the session took nothing. SendFile leaves such a message out of the
// records, and Pump keeps its position so that OnReady can make the same chunk again.
constexpr HRESULT kSendFull = static_cast<HRESULT>(0x8000000A);
constexpr size_t kPageText = 60000;  // list pages stay below the frame's 65,535 bytes
// The parent of entries at the top of a room. A move accepts it as a target although no folder
// entry carries this GUID.
const char kNullGuid[] = "{00000000-0000-0000-0000-000000000000}";

// Message numbers of the file server, held in the first two bytes of a message, low byte first:
// kFileData goes out as 25 14 in hex. OnFile picks its handler by them.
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

// Command numbers of the list server, carried in the id attribute of the cmd element. They don't
// overlap with the file server's numbers (0x1425 is 5157, below 8700), so one list of scripts can
// be keyed by reply number for both servers.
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
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// The top byte is widened before the shift because a value of 0x80 or more moved up by 24 bits
// doesn't fit a signed int. Nothing here checks the length, so callers must have made sure that
// four bytes are there.
uint32_t Get32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
void Put16(Bytes* b, uint16_t v) {
  b->push_back(static_cast<uint8_t>(v));
  b->push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(Bytes* b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// The count includes the closing zero: "ab" becomes 03 00 61 62 00, and an empty text becomes 01
// 00 00. The count has 16 bits, so a text may have at most 65,534 bytes.
void PutText(Bytes* b, const std::string& s) {
  Put16(b, static_cast<uint16_t>(s.size() + 1));
  b->insert(b->end(), s.begin(), s.end());
  b->push_back(0);
}

// The 16 bytes of a GUID on the wire (u32, u16, u16 little-endian, then
// eight bytes) as the list's text.
std::string GuidText(const uint8_t* p) {
  // The text takes 38 characters and a zero. The hex digits are lower case, which is what makes
  // the result match the map keys, since GUIDs from the XML and from tests go through Lower.
  char t[48];
  std::snprintf(t, sizeof(t), "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", Get32(p), Get16(p + 4),
                Get16(p + 6), p[8], p[9], p[10], p[11], p[12], p[13], p[14], p[15]);
  return t;
}

std::string Lower(std::string s) {
  // tolower is undefined for negative values other than EOF, so a char with the top bit set has to
  // pass through unsigned char first.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A text counted with its zero (n bytes at p, the last one the zero).
std::string CountedText(const uint8_t* p, uint16_t n) {
  // A count of zero means that no text was sent at all. Without this return, n - 1 would turn into
  // a huge length.
  if (n == 0) return std::string();
  std::string s(reinterpret_cast<const char*>(p), n - 1);
  // A zero inside the counted bytes ends the text early: the four bytes a, 0, b, 0 give "a".
  const size_t z = s.find('\0');
  if (z != std::string::npos) s.resize(z);
  return s;
}

// A name the server keeps below an upload's folder: relative, no empty, "."
// or ".." level, at most 1040 bytes.
bool ConfinedName(const std::string& name) {
  // OnSendReq runs an uploader's name through this because OnSendOK later builds a path in the
  // store from it.
  if (name.empty() || name.size() > 1040 || name[0] == '/') return false;
  size_t start = 0;
  for (;;) {
    const size_t slash = name.find('/', start);
    // Each part between slashes is judged alone. "a/../b" fails on its second level, "a//b" on the
    // empty one in the middle, and "a/" on the empty level after its last slash.
    const std::string level = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (level.empty() || level == "." || level == "..") return false;
    if (slash == std::string::npos) return true;
    start = slash + 1;
  }
}

// Creates the folder level by level: for "/a/b" the first prefix is empty and skipped, then "/a"
// and "/a/b" are made. A level that exists already is no error, so repeated calls are fine.
bool MakeDirs(const std::string& folder) {
  std::string cur;
  size_t start = 0;
  while (start <= folder.size()) {
    const size_t slash = folder.find('/', start);
    cur = folder.substr(0, slash == std::string::npos ? folder.size() : slash);
    if (!cur.empty() && ::mkdir(cur.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return true;
}

// A path without a slash lies in the current folder and needs nothing made.
bool MakeParent(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos || MakeDirs(path.substr(0, slash));
}

bool WriteWhole(const std::string& path, const std::string& bytes) {
  if (!MakeParent(path)) return false;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose runs first so that the file is closed after a short write too. Its result counts
  // because buffered bytes may fail to reach the disk only at that point.
  return std::fclose(f) == 0 && ok;
}

// A file that can't be opened reads as empty, so callers can't tell it from a file with no bytes.
std::string ReadWhole(const std::string& path) {
  std::string out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

// Returns -1 for anything but a regular file. lstat doesn't follow links, so a symbolic link gives
// -1 as well. Prepare uses the negative value to see that a gzip copy has not been made yet.
int64_t SizeOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return st.st_size;
}

// Inflates a gzip file into another, giving up past `limit` bytes, on a
// broken stream, or on one that ends early.
bool InflateFile(const std::string& in, const std::string& out, uint64_t limit) {
  FILE* src = std::fopen(in.c_str(), "rb");
  if (src == nullptr) return false;
  if (!MakeParent(out)) {
    std::fclose(src);
    return false;
  }
  FILE* dst = std::fopen(out.c_str(), "wb");
  if (dst == nullptr) {
    std::fclose(src);
    return false;
  }
  z_stream zs{};
  // Adding 16 to zlib's window bits makes it expect a gzip header and trailer instead of the zlib
  // wrapper.
  bool ok = inflateInit2(&zs, 15 + 16) == Z_OK;
  std::vector<unsigned char> ib(32768), ob(32768);
  uint64_t total = 0;
  int r = Z_OK;
  while (ok && r != Z_STREAM_END) {
    zs.avail_in = static_cast<uInt>(std::fread(ib.data(), 1, ib.size(), src));
    // The input ran out before inflate reported the end of the stream, so the file was cut short.
    if (zs.avail_in == 0) {
      ok = false;
      break;
    }
    zs.next_in = ib.data();
    // One block of input can yield many blocks of output, so the input is drained before the next
    // read. Bytes that follow the end of the gzip stream are ignored.
    while (ok && zs.avail_in > 0 && r != Z_STREAM_END) {
      zs.next_out = ob.data();
      zs.avail_out = static_cast<uInt>(ob.size());
      r = inflate(&zs, Z_NO_FLUSH);
      if (r != Z_OK && r != Z_STREAM_END) {
        ok = false;
        break;
      }
      const size_t got = ob.size() - zs.avail_out;
      total += got;
      // The total is checked before the write, so the output file never grows past the limit. With
      // a limit of 40,000 and two full 32,768-byte blocks, the first is written, and the second
      // brings the total to 65,536 and stops the work unwritten.
      if (total > limit || std::fwrite(ob.data(), 1, got, dst) != got) ok = false;
    }
  }
  inflateEnd(&zs);
  std::fclose(src);
  if (std::fclose(dst) != 0) ok = false;
  // A failed run leaves no partial output behind. It comes after fclose because a failed flush
  // there counts as a failure too.
  if (!ok) ::unlink(out.c_str());
  return ok;
}

// Compresses into gzip format by pulling blocks from next, which fills its argument and returns
// whether more will follow. The last block may carry data along with the false. The result is
// empty if zlib can't be set up.
std::string Deflate(int level, const std::function<bool(std::string*)>& next) {
  z_stream zs{};
  if (deflateInit2(&zs, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::string();
  std::string out, block;
  std::vector<unsigned char> ob(65536);
  bool more = true;
  while (more) {
    block.clear();
    more = next(&block);
    zs.next_in = reinterpret_cast<Bytef*>(block.data());
    zs.avail_in = static_cast<uInt>(block.size());
    const int flush = more ? Z_NO_FLUSH : Z_FINISH;
    // deflate may have more to give whenever it fills the output buffer, so it is called again
    // until some room is left over. The block must stay unchanged meanwhile because zs points into
    // it.
    do {
      zs.next_out = ob.data();
      zs.avail_out = static_cast<uInt>(ob.size());
      deflate(&zs, flush);
      out.append(reinterpret_cast<char*>(ob.data()), ob.size() - zs.avail_out);
    } while (zs.avail_out == 0);
  }
  deflateEnd(&zs);
  return out;
}

// -- the list's XML --
class Cmd {
 public:
  explicit Cmd(int id) : cmd_("cmd") { cmd_.SetAttribute("id", id); }
  static void Add(TiXmlElement* to, const char* name, const std::string& value) {
    TiXmlElement child(name);
    child.SetAttribute("val", value);
    // InsertEndChild stores a copy, so the local element may go out of scope here.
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

// Gives null both when the element is missing and when it has no val. OnLogin relies on this to
// tell an absent password from an empty one, a difference that XmlStr drops.
const char* XmlVal(const TiXmlElement* e, const char* name) {
  const TiXmlElement* child = e->FirstChildElement(name);
  return child != nullptr ? child->Attribute("val") : nullptr;
}
std::string XmlStr(const TiXmlElement* e, const char* name) {
  const char* v = XmlVal(e, name);
  return v != nullptr ? std::string(v) : std::string();
}
// The fallback stands in for a missing element, a missing val and a val that is no number alike.
int XmlInt(const TiXmlElement* e, const char* name, int fallback = 0) {
  const TiXmlElement* child = e->FirstChildElement(name);
  int v = 0;
  if (child == nullptr || child->QueryIntAttribute("val", &v) != TIXML_SUCCESS) return fallback;
  return v;
}

// The same form serves single pushes and whole list pages. The element names have to agree with
// those in ReadEntry, which parses the entry a client sends with kAddFile.
void AddFileEntry(TiXmlElement* to, const char* name, const TestFileServer::ListEntry& e) {
  TiXmlElement f(name);
  Cmd::Add(&f, "Guid", e.guid);
  Cmd::Add(&f, "GuidParent", e.parent);
  Cmd::Add(&f, "FileDisplayName", e.displayName);
  Cmd::Add(&f, "FileName", e.fileName);
  Cmd::Add(&f, "FileExName", e.exName);
  Cmd::Add(&f, "FileSize", std::to_string(e.size));
  Cmd::Add(&f, "CreatorID", std::to_string(e.creatorId));
  Cmd::Add(&f, "FileType", std::to_string(e.type));
  Cmd::Add(&f, "FileWidth", std::to_string(e.width));
  Cmd::Add(&f, "FileHeight", std::to_string(e.height));
  Cmd::Add(&f, "SubFileCount", std::to_string(e.subFileCount));
  Cmd::Add(&f, "CheckCode", std::to_string(e.checkCode));
  Cmd::Add(&f, "FileUrl", e.url);
  Cmd::Add(&f, "ServerAppID", std::to_string(e.serverAppId));
  Cmd::Add(&f, "ServerAddrLink", e.addrLink);
  to->InsertEndChild(f);
}

// Folders carry a subset of the file fields and use the element FileDir in place of the caller's
// name.
void AddDirEntry(TiXmlElement* to, const TestFileServer::ListEntry& e) {
  TiXmlElement f("FileDir");
  Cmd::Add(&f, "Guid", e.guid);
  Cmd::Add(&f, "GuidParent", e.parent);
  Cmd::Add(&f, "FileDisplayName", e.displayName);
  Cmd::Add(&f, "CreatorID", std::to_string(e.creatorId));
  Cmd::Add(&f, "FileType", std::to_string(e.type));
  to->InsertEndChild(f);
}

TestFileServer::ListEntry ReadEntry(const TiXmlElement* e) {
  TestFileServer::ListEntry x;
  // GUIDs are lowered on the way in because the store, the grants and the rooms compare them as
  // plain text.
  x.guid = Lower(XmlStr(e, "Guid"));
  x.parent = Lower(XmlStr(e, "GuidParent"));
  x.displayName = XmlStr(e, "FileDisplayName");
  x.fileName = XmlStr(e, "FileName");
  x.exName = XmlStr(e, "FileExName");
  x.size = static_cast<uint32_t>(XmlInt(e, "FileSize"));
  x.creatorId = static_cast<uint32_t>(XmlInt(e, "CreatorID"));
  x.type = XmlInt(e, "FileType");
  x.width = XmlInt(e, "FileWidth");
  x.height = XmlInt(e, "FileHeight");
  x.subFileCount = XmlInt(e, "SubFileCount");
  x.checkCode = static_cast<uint32_t>(XmlInt(e, "CheckCode"));
  x.url = XmlStr(e, "FileUrl");
  x.serverAppId = XmlInt(e, "ServerAppID");
  x.addrLink = XmlStr(e, "ServerAddrLink");
  return x;
}

}  // namespace

// The shared state and the logic of both servers. Its methods don't take the lock themselves: the
// public methods hold it when they call in, and std::mutex can't be locked twice by one thread.
// StopAll is different, as Stop calls it without the lock.
struct TestFileServer::Impl {
  // One sub-file of a stored file. Prepare picks one of its sources and fills servePath,
  // serveCompressed and serveSize; until then servePath is empty, which OnRecvReq uses as the sign
  // that preparing is still to be done.
  struct StoredSub {
    std::string name;       // as served
    std::string plainPath;  // plain content
    std::string wirePath;   // test-given wire bytes ("" none)
    bool main = false, gzip = false;
    std::string servePath;  // what goes out, made at the download login
    bool serveCompressed = false;
    // The size of the file at servePath, so the compressed size when the content goes out gzipped.
    uint32_t serveSize = 0;
  };
  struct Stored {
    std::string guid;
    uint32_t checkCode = 0;
    ListEntry entry;
    std::vector<StoredSub> subs;
    // Makes Prepare gzip the sub-files that have no wire bytes of their own.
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
  // Made when the list server grants a kSendFile, and looked up by GUID when the uploader logs in
  // to the file server. It remembers the list session because conversion reports go back there.
  struct Grant {
    UploadState up;
    uint16_t listSession = 0;
    int roomId = 0;
  };
  // The role of a file session. A login turns kNone into one of the control kinds and kBye turns
  // it back, while a start message makes a channel of any session that isn't a control one.
  // Handlers run only for messages that fit the current kind.
  enum Kind { kNone, kSendControl, kRecvControl, kUploadChannel, kDownloadChannel };
  struct FileSession {
    Kind kind = kNone;
    std::string guid;
    // Zero stands for no channel, as channel ids count up from 1.
    uint32_t channelId = 0;
  };
  // One transfer of one sub-file. NewChannel creates it for a request on a control session, and
  // OnStart ties it to the session that carries the data. A session of 0 means not tied, and once
  // done is set the channel can't be started again. The channel owns fd, so whoever ends it must
  // close that.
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
    // Offsets to send before next goes on. OnSeek fills it when a test asked for chunks out of
    // order, and it is empty otherwise.
    std::deque<uint32_t> queued;
    // Set once kSendOK has gone out for the current position. A seek that moves the position
    // clears it, so that the end is announced again.
    bool sendOkSent = false;
    size_t download = 0;  // index into downloads
    Bytes buf;
  };
  // A result that a test puts in place of the server's own. An empty key matches any key, a
  // negative index any sub-file, and a times value of zero or less never runs out.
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

  // The handlers capture this and use maps declared after the two hosts, so no session may open
  // before construction has finished. The hosts are opened later, in Start.
  explicit Impl(IComponentFactory* f)
      : factory(f),
        rng(std::random_device{}()),
        listHost(f, lock,
                 SessionHost::Handlers{[this](uint16_t id) { listSessions[id]; },
                                       [this](uint16_t id, const uint8_t* d, uint32_t n) { OnList(id, d, n); },
                                       [this](uint16_t id) { listSessions.erase(id); }}),
        fileHost(f, lock,
                 SessionHost::Handlers{[this](uint16_t id) { fileSessions[id]; },
                                       [this](uint16_t id, const uint8_t* d, uint32_t n) { OnFile(id, d, n); },
                                       [this](uint16_t id) { ForgetFileSession(id); }}) {
    // Only the file host needs this, since a download pushes chunks until the session is full. The
    // list server sends separate frames and keeps no position to return to.
    fileHost.SetReadyHandler([this](uint16_t id) { OnReady(id); });
  }

  // The maps are destroyed before the hosts because members go in reverse order, so the sessions
  // have to be stopped before that begins.
  ~Impl() { StopAll(); }

  // ---- records ----
  void NoteList(bool sent, uint16_t sid, int id, const std::string& text) {
    Record r;
    // One counter serves both servers, so a test can compare the order of a list message with that
    // of a file message.
    r.order = ++order;
    r.list = true;
    r.sent = sent;
    r.sessionId = sid;
    r.id = id;
    r.text = text;
    records.push_back(std::move(r));
  }
  void NoteFile(bool sent, uint16_t sid, const uint8_t* d, uint32_t n) {
    Record r;
    r.order = ++order;
    r.sent = sent;
    r.sessionId = sid;
    // A message too short to hold a number is recorded as -1.
    r.id = n >= 2 ? Get16(d) : -1;
    // For file data just the 14-byte header is kept (number, channel, offset and length), so that
    // large transfers don't pile up in the records.
    const uint32_t keep = r.id == kFileData ? std::min<uint32_t>(n, 14) : n;
    r.bytes.assign(d, d + keep);
    records.push_back(std::move(r));
  }

  // Zero is skipped because it has a meaning of its own: a refusal carries channel 0 and token 0,
  // and CheckCodeOf returns 0 for an unknown file.
  uint32_t Random() {
    uint32_t v = 0;
    while (v == 0) v = static_cast<uint32_t>(rng());
    return v;
  }
  // Check codes travel in the list's XML as signed decimal numbers: kept
  // below 2^31.
  uint32_t RandomCheck() { return (Random() & 0x7fffffffu) | 1u; }

  // The scripted result for this reply, used up once per match.
  bool Scripted(int replyId, const std::string& key, int index, int* result) {
    // The first match in the order of scripting wins. Without a match *result keeps what the
    // caller worked out, so callers set the honest result first and then let this replace it.
    for (auto it = scripts.begin(); it != scripts.end(); ++it) {
      if (it->replyId != replyId || (!it->key.empty() && it->key != key)) continue;
      if (it->index >= 0 && it->index != index) continue;
      *result = it->result;
      // A script with times 2 drops to 1 on its first match and is erased on its second. One that
      // starts at 0 fails the first test and stays for good.
      if (it->times > 0 && --it->times == 0) scripts.erase(it);
      return true;
    }
    return false;
  }

  std::string Link(uint16_t port) const { return LoopbackLink("TCP", port); }
  std::string FileLinkLocked() const { return Link(fileHost.TcpPort()); }
  std::string StorePath(const std::string& rel) const { return options.storeFolder + "/" + rel; }

  // ---- the list server ----
  void SendList(uint16_t sid, Cmd& cmd) {
    const uint8_t* frame = nullptr;
    uint32_t len = 0;
    // A command that can't be encoded is neither recorded nor sent.
    if (!codec.EncodeElement(cmd.El(), &frame, &len)) return;
    // The record is made before the send and whatever its outcome, so it shows what the server
    // tried to say.
    NoteList(true, sid, cmd.El().Attribute("id") ? std::atoi(cmd.El().Attribute("id")) : -1, codec.Text());
    listHost.Send(sid, frame, len);
  }
  // Reaches the logged-in sessions of the room, the one whose command caused the change included.
  // Each gets a command built afresh by fill.
  void SendRoom(int roomId, const std::function<void(Cmd&)>& fill, int id) {
    for (auto& [sid, s] : listSessions) {
      if (!s.loggedIn || s.roomId != roomId) continue;
      Cmd c(id);
      fill(c);
      SendList(sid, c);
    }
  }
  void PushFile(int roomId, const ListEntry& e) {
    SendRoom(
        roomId, [&](Cmd& c) { AddFileEntry(&c.El(), "File", e); }, kFileList);
  }
  void PushDir(int roomId, const ListEntry& e) {
    SendRoom(
        roomId, [&](Cmd& c) { AddDirEntry(&c.El(), e); }, kDirList);
  }

  void OnList(uint16_t sid, const uint8_t* d, uint32_t n) {
    TiXmlElement cmd("cmd");
    if (!codec.DecodeAndParse(d, n, &cmd)) {
      // A frame that can't be decoded leaves a record with id -1 and no text, and gets no answer.
      NoteList(false, sid, -1, std::string());
      return;
    }
    std::string text;
    ConfMsgFrameCodec::PrintCompact(cmd, &text, 1u << 20);
    int id = -1;
    if (cmd.QueryIntAttribute("id", &id) != TIXML_SUCCESS) id = -1;
    NoteList(false, sid, id, text);
    ListSession& s = listSessions[sid];
    // Login is handled ahead of the check below because it is the one command a session may send
    // before it is logged in.
    if (id == kLogin) return OnLogin(sid, &s, &cmd);
    if (!s.loggedIn) return;
    Room& room = rooms[s.roomId];
    // The lowered GUID is used for lookups and for what goes to the whole room. Replies to the
    // sender alone repeat the GUID as the client spelled it.
    const std::string guid = Lower(XmlStr(&cmd, "Guid"));
    int result = 0;
    switch (id) {
      case kLogout:
        s.loggedIn = false;
        break;
      case kSendFile:
        OnSendFile(sid, s, &cmd, guid);
        break;
      case kAddFile: {
        ListEntry e = ReadEntry(&cmd);
        // An entry may join the list only when its content is in the store, so a client has to
        // finish the upload before it sends kAddFile.
        result = store.count(e.guid) > 0 ? 0 : kResultUnknownFile;
        Scripted(kAddFileRep, guid, -1, &result);
        Cmd rep(kAddFileRep);
        rep.S("Guid", XmlStr(&cmd, "Guid")).I("Result", result);
        SendList(sid, rep);
        if (result != 0) break;
        // An entry with the same GUID is replaced, so adding a file twice leaves one line in the
        // room. The push below still goes out both times.
        auto it =
            std::find_if(room.files.begin(), room.files.end(), [&](const ListEntry& x) { return x.guid == e.guid; });
        if (it != room.files.end())
          *it = e;
        else
          room.files.push_back(e);
        PushFile(s.roomId, e);
        break;
      }
      case kQueryList:
        SendLists(sid, room);
        break;
      case kDeleteFile: {
        auto it =
            std::find_if(room.files.begin(), room.files.end(), [&](const ListEntry& x) { return x.guid == guid; });
        result = it != room.files.end() ? 0 : kResultUnknownFile;
        Scripted(kDeleteFileRep, guid, -1, &result);
        Cmd rep(kDeleteFileRep);
        rep.S("Guid", XmlStr(&cmd, "Guid")).I("Result", result);
        SendList(sid, rep);
        // A script can make the reply say 0 for a file that isn't in the room. The iterator is
        // then at the end and must not be erased.
        if (result != 0 || it == room.files.end()) break;
        room.files.erase(it);
        SendRoom(
            s.roomId, [&](Cmd& c) { c.S("Guid", guid); }, kFileDeleted);
        break;
      }
      case kAddDir: {
        ListEntry e;
        e.guid = guid;
        e.parent = Lower(XmlStr(&cmd, "GuidParent"));
        e.displayName = XmlStr(&cmd, "FileDisplayName");
        e.creatorId = static_cast<uint32_t>(XmlInt(&cmd, "CreatorID"));
        e.type = XmlInt(&cmd, "FileType");
        const bool exists =
            std::any_of(room.dirs.begin(), room.dirs.end(), [&](const ListEntry& x) { return x.guid == guid; });
        // A folder needs a GUID, and one that the room's folders don't have yet.
        result = guid.empty() || exists ? kResultBadRequest : 0;
        Scripted(kAddDirRep, guid, -1, &result);
        Cmd rep(kAddDirRep);
        rep.S("Guid", XmlStr(&cmd, "Guid")).I("Result", result);
        SendList(sid, rep);
        if (result != 0) break;
        room.dirs.push_back(e);
        PushDir(s.roomId, e);
        break;
      }
      case kDeleteDir: {
        const bool exists =
            std::any_of(room.dirs.begin(), room.dirs.end(), [&](const ListEntry& x) { return x.guid == guid; });
        result = exists ? 0 : kResultUnknownFile;
        Scripted(kDeleteDirRep, guid, -1, &result);
        Cmd rep(kDeleteDirRep);
        rep.S("Guid", XmlStr(&cmd, "Guid")).I("Result", result);
        SendList(sid, rep);
        // The reply goes out before the removals, so the sender sees its answer ahead of the
        // kFileDeleted and kDirDeleted messages.
        if (result == 0 && exists) RemoveDirTree(s.roomId, guid);
        break;
      }
      case kRename: {
        ListEntry* e = FindEntry(room, guid);
        result = e != nullptr ? 0 : kResultUnknownFile;
        Scripted(kRenameRep, guid, -1, &result);
        const std::string name = XmlStr(&cmd, "FileDisplayName");
        // A successful rename is told to the whole room with kRenameRep, which also serves as the
        // sender's answer. A failure goes to the sender alone. kMove below works the same way.
        if (result == 0 && e != nullptr) {
          e->displayName = name;
          SendRoom(
              s.roomId, [&](Cmd& c) { c.S("Guid", guid).I("Result", 0).S("FileDisplayName", name); }, kRenameRep);
        } else {
          Cmd rep(kRenameRep);
          rep.S("Guid", XmlStr(&cmd, "Guid")).I("Result", result).S("FileDisplayName", name);
          SendList(sid, rep);
        }
        break;
      }
      case kMove: {
        const std::string parent = Lower(XmlStr(&cmd, "ParentGuid"));
        ListEntry* e = FindEntry(room, guid);
        const bool parentOk = parent == kNullGuid || std::any_of(room.dirs.begin(), room.dirs.end(),
                                                                 [&](const ListEntry& x) { return x.guid == parent; });
        // An unknown entry is reported first. After that come a target that is neither the top nor
        // a folder of this room, and a move of a folder into itself.
        result = e == nullptr ? kResultUnknownFile : (!parentOk || parent == guid ? kResultBadRequest : 0);
        Scripted(kMoveRep, guid, -1, &result);
        if (result == 0 && e != nullptr) {
          e->parent = parent;
          SendRoom(
              s.roomId, [&](Cmd& c) { c.S("Guid", guid).S("ParentGuid", parent).I("Result", 0); }, kMoveRep);
        } else {
          Cmd rep(kMoveRep);
          rep.S("Guid", XmlStr(&cmd, "Guid")).S("ParentGuid", XmlStr(&cmd, "ParentGuid")).I("Result", result);
          SendList(sid, rep);
        }
        break;
      }
      case kRecvFile: {
        // A stored file, or one whose upload is under way (the transfer
        // server asks the receiver to wait for its sub-files).
        auto it = store.find(guid);
        const UploadState* coming = it == store.end() ? UploadUnderWay(guid) : nullptr;
        const bool known = it != store.end() || coming != nullptr;
        // For an upload under way the code comes from its grant, so a receiver can be let through
        // before the file is stored.
        const uint32_t checkCode = it != store.end() ? it->second.checkCode : coming ? coming->checkCode : 0;
        result = !known                                                                   ? kResultUnknownFile
                 : static_cast<uint32_t>(XmlInt(&cmd, "CheckCode")) != checkCode ? kResultBadCheck
                                                                                  : 0;
        Scripted(kRecvFileRep, guid, -1, &result);
        Cmd rep(kRecvFileRep);
        rep.S("Guid", XmlStr(&cmd, "Guid")).I("Result", result);
        if (result == 0 && known)
          rep.I("CheckCode", checkCode).I("SrvAppID", options.fileAppId).S("SrvAddrLink", FileLinkLocked());
        SendList(sid, rep);
        break;
      }
      case kCancelSend: {
        auto it = grants.find(guid);
        // A finished upload is past cancelling. An unfinished one loses its partial files and its
        // sub-file states, so data still arriving on open channels finds no state in OnData and is
        // dropped. The grant itself stays, marked as cancelled, and refuses logins until a new
        // kSendFile.
        if (it != grants.end() && !it->second.up.complete) {
          it->second.up.cancelled = true;
          for (auto& sub : it->second.up.subFiles) ::unlink(WirePath(guid, sub.index).c_str());
          it->second.up.subFiles.clear();
        }
        break;
      }
      default:
        break;  // other numbers are not answered
    }
  }

  void OnLogin(uint16_t sid, ListSession* s, const TiXmlElement* cmd) {
    Login l;
    l.sessionId = sid;
    l.roomNodeId = XmlStr(cmd, "RoomNodeID");
    l.terminalType = XmlInt(cmd, "TerminalType");
    l.roomId = XmlInt(cmd, "RoomID");
    l.loginNameType = XmlInt(cmd, "LoginNameType");
    l.userNodeId = XmlStr(cmd, "UserNodeID");
    l.userName = XmlStr(cmd, "UserName");
    // The flags keep apart a field that was left out and one that was sent empty, which look the
    // same in the string.
    l.hasUserPassword = XmlVal(cmd, "UserPassword") != nullptr;
    l.userPassword = XmlStr(cmd, "UserPassword");
    l.hasRoomPassword = XmlVal(cmd, "RoomPassword") != nullptr;
    l.roomPassword = XmlStr(cmd, "RoomPassword");
    l.hasLoginServerAddr = XmlVal(cmd, "LoginServerAddr") != nullptr;
    l.loginServerAddr = XmlStr(cmd, "LoginServerAddr");
    // A user node keeps its id across logins. A new one gets firstUserId plus the number of users
    // known so far: with 100 as the first id and two users known, the third becomes 102.
    auto uit = userIds.find(l.userNodeId);
    if (uit == userIds.end())
      uit = userIds.emplace(l.userNodeId, options.firstUserId + static_cast<uint32_t>(userIds.size())).first;
    // The password counts only when the options set one; otherwise whatever the client sends
    // passes.
    int result = !options.roomPassword.empty() && l.roomPassword != options.roomPassword ? kResultBadPassword : 0;
    Scripted(kLoginRep, l.userNodeId, -1, &result);
    l.result = result;
    l.userId = uit->second;
    // Refused logins are kept as well, with the result that was sent.
    logins.push_back(l);
    Cmd rep(kLoginRep);
    rep.I("Result", result)
        .I("UserID", uit->second)
        .I("Right", options.right)
        .I("EnableSaveFile", options.enableSaveFile ? 1 : 0);
    SendList(sid, rep);
    if (result == 0) {
      s->loggedIn = true;
      s->roomId = l.roomId;
      s->userId = uit->second;
    }
  }

  void OnSendFile(uint16_t sid, const ListSession& s, const TiXmlElement* cmd, const std::string& guid) {
    int result = guid.empty() ? kResultBadRequest : 0;
    Scripted(kSendFileRep, guid, -1, &result);
    Cmd rep(kSendFileRep);
    rep.S("Guid", XmlStr(cmd, "Guid")).I("Result", result);
    // Both results grant the upload. With 0x2008 the check code of the stored file is used again
    // if there is one; a plain 0 always gets a fresh code.
    if (result == 0 || result == 0x2008) {
      Grant& g = grants[guid];
      // An unfinished grant is kept along with its sub-file states, so a client that asks again
      // can go on where it stopped. A finished one starts over from nothing.
      if (g.up.complete) g = Grant();  // a new upload of a GUID uploaded before
      UploadState& u = g.up;
      u.guid = guid;
      u.listUserId = s.userId;
      u.extName = XmlStr(cmd, "ExtName");
      u.fileSize = static_cast<uint32_t>(XmlInt(cmd, "FileSize"));
      u.saveInServer = XmlInt(cmd, "SaveInServer") != 0;
      u.needConvert = XmlInt(cmd, "NeedConvert") != 0;
      u.convertFormat = XmlStr(cmd, "ConvertFormat");
      u.convertQuality = XmlInt(cmd, "ConvertDPIQuality");
      u.cancelled = false;
      auto st = store.find(guid);
      // Because the code is drawn anew on each plain grant, an uploader has to log in with the
      // code from the latest answer.
      u.checkCode = result == 0x2008 && st != store.end() ? st->second.checkCode : RandomCheck();
      g.listSession = sid;
      g.roomId = s.roomId;
      rep.I("CheckCode", u.checkCode).I("SrvAppID", options.fileAppId).S("SrvAddrLink", FileLinkLocked());
    }
    SendList(sid, rep);
  }

  void SendLists(uint16_t sid, const Room& room) {
    // Files in pages that stay below the frame's limit, then the folders.
    size_t i = 0;
    // The loop body runs at least once, so a room without files still answers with an empty
    // kFileList.
    do {
      Cmd c(kFileList);
      // Starts at an allowance of 40 for the enclosing cmd element.
      size_t text = 40;
      for (; i < room.files.size(); ++i) {
        TiXmlElement probe("x");
        AddFileEntry(&probe, "File", room.files[i]);
        std::string t;
        ConfMsgFrameCodec::PrintCompact(*probe.FirstChildElement(), &t, 1u << 20);
        // With entries of 25,000 characters, the count goes 40, 25,040, 50,040, and the third
        // would make 75,040, so it opens the next page. The second condition lets the first entry
        // of a page in whatever its size; without it one huge entry would keep i from moving and
        // the loop would never end.
        if (text + t.size() > kPageText && text > 40) break;
        text += t.size();
        AddFileEntry(&c.El(), "File", room.files[i]);
      }
      SendList(sid, c);
    } while (i < room.files.size());
    Cmd d(kDirList);
    for (const ListEntry& e : room.dirs) AddDirEntry(&d.El(), e);
    SendList(sid, d);
  }

  // The pointer leads into the room's vectors and is good until one of them changes. Files are
  // searched before folders.
  ListEntry* FindEntry(Room& room, const std::string& guid) {
    for (auto& e : room.files)
      if (e.guid == guid) return &e;
    for (auto& e : room.dirs)
      if (e.guid == guid) return &e;
    return nullptr;
  }

  // By value: the caller's text may be an entry this removes.
  void RemoveDirTree(int roomId, const std::string guid) {
    Room& room = rooms[roomId];
    // Subfolders go first, then the files, then the folder itself, so clients hear about the
    // contents before the folder that held them. A folder that names itself as its parent is
    // passed over, as it would recurse without end.
    for (size_t i = 0; i < room.dirs.size(); ++i) {
      if (room.dirs[i].parent == guid && room.dirs[i].guid != guid) {
        RemoveDirTree(roomId, room.dirs[i].guid);
        // The increment of the loop wraps this back to 0. The recursive call has erased entries
        // from the same vector, so the old position no longer means anything.
        i = static_cast<size_t>(-1);  // the list changed: look again
      }
    }
    for (auto it = room.files.begin(); it != room.files.end();) {
      if (it->parent == guid) {
        // The GUID is copied because the erase destroys the entry that holds it.
        const std::string g = it->guid;
        it = room.files.erase(it);
        SendRoom(
            roomId, [&](Cmd& c) { c.S("Guid", g); }, kFileDeleted);
      } else {
        ++it;
      }
    }
    room.dirs.erase(
        std::remove_if(room.dirs.begin(), room.dirs.end(), [&](const ListEntry& x) { return x.guid == guid; }),
        room.dirs.end());
    SendRoom(
        roomId, [&](Cmd& c) { c.S("Guid", guid); }, kDirDeleted);
  }

  // Sends one progress or result message to the uploader's list session. The values go out as the
  // report gives them, without a check against the stored file.
  void SendConvert(uint16_t sid, const std::string& guid, const ConvertReport& r) {
    Cmd c(kConvert);
    c.S("Guid", guid)
        .I("ConvertStatus", r.status)
        .I("RemainTime", r.remainTime)
        .I("FileSize", r.fileSize)
        .I("SubFileCount", r.subFileCount)
        .I("FileWidth", r.width)
        .I("FileHeight", r.height)
        .I("CheckCode", r.checkCode)
        .I("QueueFiles", r.queueFiles)
        .I("ServerAppID", r.serverAppId)
        .S("ServerAddrLink", r.serverAddrLink)
        .S("FileUrl", r.fileUrl)
        .S("FileExName", r.exName);
    SendList(sid, c);
  }

  // ---- the file server ----
  HRESULT SendFile(uint16_t sid, const Bytes& b) {
    const HRESULT hr = fileHost.Send(sid, b.data(), static_cast<uint32_t>(b.size()));
    // A message that was not taken is left out of the records, because its caller will send it
    // again later and it would show up twice.
    if (hr != kSendFull) NoteFile(true, sid, b.data(), static_cast<uint32_t>(b.size()));
    return hr;
  }

  // Wire files are named by index, as in "<guid>.wire/0", so the name an uploader announced plays
  // no part in this path.
  std::string WirePath(const std::string& guid, uint32_t index) const {
    return StorePath(guid + ".wire/" + std::to_string(index));
  }

  void OnFile(uint16_t sid, const uint8_t* d, uint32_t n) {
    // Recorded before any check, so a test also sees messages that are dropped below for a wrong
    // length or a session in the wrong state. Those get no reply.
    NoteFile(false, sid, d, n);
    if (n < 2) return;
    auto sit = fileSessions.find(sid);
    if (sit == fileSessions.end()) sit = fileSessions.emplace(sid, FileSession()).first;
    FileSession& fs = sit->second;
    switch (Get16(d)) {
      case kSendLogin:
        // The fixed part is tested first because the count at offset 34 may be read only if it is
        // there. After that the length must fit exactly: the name "a.txt" counts 6 with its zero,
        // so the message has 42 bytes.
        if (n >= 36 && n == 36u + Get16(d + 34) && fs.kind == kNone) OnSendLogin(sid, &fs, d, n);
        break;
      case kRecvLogin:
        if (n == 28 && fs.kind == kNone) OnRecvLogin(sid, &fs, d);
        break;
      case kBye:
        if (n == 4 && (fs.kind == kSendControl || fs.kind == kRecvControl)) fs.kind = kNone;
        break;
      case kSendReq:
        if (n >= 12 && n == 12u + Get16(d + 10) && fs.kind == kSendControl) OnSendReq(sid, fs, d, n);
        break;
      case kRecvReq:
        if (n == 4 && fs.kind == kRecvControl) OnRecvReq(sid, fs, Get16(d + 2));
        break;
      case kSendStart:
      case kRecvStart:
        // A kept-alive channel session carries the next channel too.
        if (n == 12 && fs.kind != kSendControl && fs.kind != kRecvControl)
          OnStart(sid, &fs, Get16(d) == kSendStart, Get32(d + 4), Get32(d + 8));
        break;
      case kFileSeek:
        // Both the session's own channel and the one named in the message are passed on, and the
        // handlers ignore the message when the two differ.
        if (n == 10 && fs.kind == kDownloadChannel) OnSeek(fs.channelId, Get32(d + 2), Get32(d + 6));
        break;
      case kFileData:
        // The sum is in 32 bits and may wrap, but with n at 14 or more the one length that
        // satisfies it is n - 14, so the data lies within the message.
        if (n >= 14 && n == 14u + Get32(d + 10) && fs.kind == kUploadChannel)
          OnData(fs.channelId, Get32(d + 2), Get32(d + 6), d + 14, Get32(d + 10));
        break;
      case kSendOK:
        if (n == 6 && fs.kind == kUploadChannel) OnSendOK(fs.channelId, Get32(d + 2));
        break;
      case kRecvOK:
        if (n == 6 && fs.kind == kDownloadChannel) OnRecvOK(fs.channelId, Get32(d + 2));
        break;
      default:
        break;
    }
  }

  void OnSendLogin(uint16_t sid, FileSession* fs, const uint8_t* d, uint32_t n) {
    const std::string guid = GuidText(d + 12);
    const uint32_t check = Get32(d + 8);
    auto it = grants.find(guid);
    const bool ok =
        it != grants.end() && !it->second.up.cancelled && !it->second.up.complete && it->second.up.checkCode == check;
    int result = ok ? 0 : kResultBadCheck;
    Scripted(kSendLoginRep, guid, -1, &result);
    Bytes rep;
    Put16(&rep, kSendLoginRep);
    Put16(&rep, static_cast<uint16_t>(result));
    const std::string url = result == 0 ? options.urlPrefix + guid : std::string();
    PutText(&rep, url);
    // Both tests are needed. A script may turn a good login into a refusal, or send 0 for a login
    // that has no matching grant; in neither case does the session become a control session.
    if (result == 0 && ok) {
      UploadState& u = it->second.up;
      u.loggedIn = true;
      u.userId = Get32(d + 4);
      u.totalSize = Get32(d + 28);
      u.subFileCount = Get16(d + 32);
      u.hasDisplayName = Get16(d + 34) != 0;
      u.displayName = CountedText(d + 36, Get16(d + 34));
      fs->kind = kSendControl;
      fs->guid = guid;
    }
    (void)n;
    SendFile(sid, rep);
    // Receivers are answered after the uploader, and not before the fields above are set, since
    // their answer is made from the announced size and sub-file count.
    if (result == 0 && ok) AnswerWaitingRecvLogins(it->second.up);
  }

  void OnRecvLogin(uint16_t sid, FileSession* fs, const uint8_t* d) {
    const std::string guid = GuidText(d + 12);
    const uint32_t check = Get32(d + 8);
    auto it = store.find(guid);
    // A file still coming up may be fetched already (a whiteboard names a
    // picture as soon as its upload is granted): the login is answered once
    // the uploader has said how many sub-files it sends, and each sub-file
    // is "ask again later" until the upload is whole.
    if (it == store.end()) {
      // This is reached only when the GUID isn't stored. While a stored file is uploaded anew,
      // receivers go on getting the stored content.
      const UploadState* u = UploadUnderWay(guid);
      if (u != nullptr && u->checkCode == check) {
        if (!u->loggedIn) {
          // The session stays in kNone and hears nothing for now. AnswerWaitingRecvLogins takes it
          // up when the uploader logs in.
          recvLoginsWaiting[guid].push_back(sid);
          return;
        }
        AnswerRecvLogin(sid, fs, guid, 0, u->totalSize, u->subFileCount);
        return;
      }
    }
    const bool ok = it != store.end() && it->second.checkCode == check;
    int result = ok ? 0 : kResultBadCheck;
    uint32_t total = 0;
    uint16_t count = 0;
    if (ok) {
      // Preparing comes first because the total is summed from serveSize, the bytes that go over
      // the wire, and not from the plain sizes.
      Prepare(&it->second);
      for (const auto& s : it->second.subs) total += s.serveSize;
      count = static_cast<uint16_t>(it->second.subs.size());
    }
    AnswerRecvLogin(sid, fs, guid, result, total, count);
  }

  void AnswerRecvLogin(uint16_t sid, FileSession* fs, const std::string& guid, int result, uint32_t total,
                       uint16_t count) {
    // Taken before the script has its say, so that a forced 0 can't turn a refused login into an
    // open control session. A scripted refusal wipes the size and the count.
    const bool ok = result == 0;
    Scripted(kRecvLoginRep, guid, -1, &result);
    if (result == 0 && ok) {
      fs->kind = kRecvControl;
      fs->guid = guid;
    } else {
      total = 0;
      count = 0;
    }
    Bytes rep;
    Put16(&rep, kRecvLoginRep);
    Put16(&rep, static_cast<uint16_t>(result));
    Put32(&rep, total);
    Put16(&rep, count);
    PutText(&rep, result == 0 ? options.urlPrefix + guid : std::string());
    SendFile(sid, rep);
  }

  // The upload of guid when it is granted and neither cancelled nor whole.
  UploadState* UploadUnderWay(const std::string& guid) {
    auto g = grants.find(guid);
    if (g == grants.end() || g->second.up.cancelled || g->second.up.complete) return nullptr;
    return &g->second.up;
  }

  // Receivers that logged in before the uploader: answered now.
  void AnswerWaitingRecvLogins(const UploadState& u) {
    auto waiting = recvLoginsWaiting.find(u.guid);
    if (waiting == recvLoginsWaiting.end()) return;
    // The list is moved out and its entry erased before the answers go out, so a second login of
    // the uploader doesn't answer the same sessions again.
    const std::vector<uint16_t> sids = std::move(waiting->second);
    recvLoginsWaiting.erase(waiting);
    for (uint16_t sid : sids) {
      // A session that has closed while it waited is no longer in the map and is skipped.
      auto fs = fileSessions.find(sid);
      if (fs != fileSessions.end()) AnswerRecvLogin(sid, &fs->second, u.guid, 0, u.totalSize, u.subFileCount);
    }
  }

  // Makes what each sub-file of a stored file serves.
  void Prepare(Stored* st) {
    for (size_t i = 0; i < st->subs.size(); ++i) {
      StoredSub& s = st->subs[i];
      // Wire bytes given by the test come first and go out untouched, with gzip as the flag the
      // receiver sees. Next comes a gzip copy, and the plain file is the last choice.
      if (!s.wirePath.empty()) {
        s.servePath = s.wirePath;
        s.serveCompressed = s.gzip;
      } else if (s.gzip || st->gzipDownloads) {
        s.servePath = StorePath(st->guid + ".gz/" + std::to_string(i));
        // The copy is written when no file is there yet, and later logins find it in place.
        if (SizeOf(s.servePath) < 0) WriteWhole(s.servePath, Gzip(ReadWhole(s.plainPath)));
        s.serveCompressed = true;
      } else {
        s.servePath = s.plainPath;
        s.serveCompressed = false;
      }
      const int64_t size = SizeOf(s.servePath);
      // A file that can't be found is announced with size 0 and not refused.
      s.serveSize = size < 0 ? 0 : static_cast<uint32_t>(size);
    }
  }

  // Ids count up and are never 0. The token is random, and OnStart demands it back, which ties a
  // start message to the reply that handed the channel out.
  uint32_t NewChannel(const std::string& guid, uint32_t index, bool upload, uint16_t control) {
    Channel c;
    c.id = nextChannel++;
    c.token = Random();
    c.guid = guid;
    c.index = index;
    c.upload = upload;
    c.control = control;
    const uint32_t id = c.id;
    channels[id] = std::move(c);
    return id;
  }

  // The pointer leads into a vector, so it must not be kept across a push_back or a clear of
  // subFiles.
  SubFileState* UploadSub(UploadState& u, uint32_t index) {
    for (auto& s : u.subFiles)
      if (s.index == index) return &s;
    return nullptr;
  }

  void OnSendReq(uint16_t sid, const FileSession& fs, const uint8_t* d, uint32_t n) {
    UploadState& u = grants[fs.guid].up;
    const uint16_t index = Get16(d + 2);
    const uint32_t size = Get32(d + 4);
    const std::string name = CountedText(d + 12, Get16(d + 10));
    // The index must lie below the count announced at login, as CheckUploadComplete waits for just
    // those indexes. The name is checked here because it becomes part of a path once the data is
    // whole.
    int result = index < u.subFileCount && ConfinedName(name) ? 0 : kResultBadRequest;
    Scripted(kSendRep, fs.guid, index, &result);
    uint32_t channel = 0, token = 0;
    if (result == 0) {
      SubFileState* s = UploadSub(u, index);
      if (s == nullptr) {
        u.subFiles.push_back(SubFileState());
        s = &u.subFiles.back();
        s->index = index;
      }
      // Announcing a sub-file again in the same way keeps what has arrived: with 40,000 of 100,000
      // bytes stored, the next channel can go on from 40,000. A changed name, size or compression,
      // or a sub-file that was complete, starts from 0 and drops the old bytes.
      const bool same = s->name == name && s->size == size && s->compressed == (d[8] != 0);
      if (!same || s->complete) {
        s->received = 0;
        s->complete = false;
        s->inflateFailed = false;
        ::unlink(WirePath(fs.guid, index).c_str());
      }
      s->name = name;
      s->size = size;
      s->compressed = d[8] != 0;
      s->main = d[9] != 0;
      channel = NewChannel(fs.guid, index, true, sid);
      token = channels[channel].token;
    }
    (void)n;
    Bytes rep;
    Put16(&rep, kSendRep);
    Put16(&rep, static_cast<uint16_t>(result));
    Put16(&rep, index);
    Put32(&rep, channel);
    Put32(&rep, token);
    SendFile(sid, rep);
  }

  void OnRecvReq(uint16_t sid, const FileSession& fs, uint16_t index) {
    // The store decides. Once an upload is whole, the same control session gets real channels in
    // place of the earlier "ask again later".
    if (store.count(fs.guid) == 0) {
      OnRecvReqDuringUpload(sid, fs, index);
      return;
    }
    Stored& st = store[fs.guid];
    // A receiver that logged in while the file was still coming up finds
    // it prepared only now.
    if (index < st.subs.size() && st.subs[index].servePath.empty()) Prepare(&st);
    int result = index < st.subs.size() ? 0 : kResultBadRequest;
    Scripted(kRecvRep, fs.guid, index, &result);
    Bytes rep;
    Put16(&rep, kRecvRep);
    Put16(&rep, static_cast<uint16_t>(result));
    Put16(&rep, index);
    if (result == 0 && index < st.subs.size()) {
      const StoredSub& s = st.subs[index];
      const uint32_t channel = NewChannel(fs.guid, index, false, sid);
      Put32(&rep, channel);
      Put32(&rep, channels[channel].token);
      Put32(&rep, s.serveSize);
      rep.push_back(s.serveCompressed ? 1 : 0);
      rep.push_back(s.main ? 1 : 0);
      // A name set by a test replaces the stored one in the reply alone; the bytes that are served
      // stay the same.
      auto name = names.find({fs.guid, index});
      PutText(&rep, name != names.end() ? name->second : s.name);
    } else {
      // A refusal or "ask again later" still names the sub-file asked for
      // (nothing for an index outside the file).
      std::string name;
      if (index < st.subs.size()) {
        auto scripted = names.find({fs.guid, index});
        name = scripted != names.end() ? scripted->second : st.subs[index].name;
      }
      PutNoChannel(&rep, name);
    }
    SendFile(sid, rep);
  }

  // The rest of a RecvRep that opens no channel: no channel, token, size or
  // flags, then the sub-file's name.
  static void PutNoChannel(Bytes* rep, const std::string& name) {
    Put32(rep, 0);
    Put32(rep, 0);
    Put32(rep, 0);
    rep->push_back(0);
    rep->push_back(0);
    PutText(rep, name);
  }

  // A sub-file of a file not yet whole: "ask again later" (its name when the
  // uploader announced it), or a refusal outside the file or once the upload
  // was cancelled.
  void OnRecvReqDuringUpload(uint16_t sid, const FileSession& fs, uint16_t index) {
    UploadState* u = UploadUnderWay(fs.guid);
    const bool coming = u != nullptr && index < u->subFileCount;
    int result = coming ? kResultAskLater : kResultBadRequest;
    Scripted(kRecvRep, fs.guid, index, &result);
    // Before the uploader has asked for this sub-file there is no state for it, and the reply
    // carries an empty name.
    const SubFileState* sub = coming ? UploadSub(*u, index) : nullptr;
    Bytes rep;
    Put16(&rep, kRecvRep);
    Put16(&rep, static_cast<uint16_t>(result));
    Put16(&rep, index);
    PutNoChannel(&rep, sub != nullptr ? sub->name : std::string());
    SendFile(sid, rep);
  }

  void OnStart(uint16_t sid, FileSession* fs, bool upload, uint32_t channelId, uint32_t token) {
    auto it = channels.find(channelId);
    // A channel that has a session or is done can't be started again, so after a lost connection
    // the client has to request a new channel.
    if (it == channels.end() || it->second.token != token || it->second.upload != upload || it->second.session != 0 ||
        it->second.done) {
      // Not a channel this server handed out for this direction.
      fileHost.Close(sid);
      // This erases the entry that fs points to, so fs must not be used afterwards.
      ForgetFileSession(sid);
      return;
    }
    // A session in its first start has channel 0 here and finds nothing. A kept-alive session
    // finds its last channel and must close that file before it moves on.
    auto prev = channels.find(fs->channelId);
    if (prev != channels.end() && prev->second.session == sid) {
      // The session's earlier channel ends here.
      if (prev->second.fd >= 0) ::close(prev->second.fd);
      prev->second.fd = -1;
      prev->second.session = 0;
      prev->second.done = true;
    }
    Channel& c = it->second;
    c.session = sid;
    fs->kind = upload ? kUploadChannel : kDownloadChannel;
    fs->channelId = channelId;
    fs->guid = c.guid;
    if (upload) {
      SubFileState* s = UploadSub(grants[c.guid].up, c.index);
      // The sub-file is gone when the upload was cancelled between the request and the start.
      if (s == nullptr) return;
      const std::string wire = WirePath(c.guid, c.index);
      MakeParent(wire);
      if (!options.resumeUploads) s->received = 0;
      if (c.fd < 0) c.fd = ::open(wire.c_str(), O_WRONLY | O_CREAT, 0600);
      // Cuts the wire file to the confirmed length, so that bytes beyond the count can't end up in
      // the result. If that fails, the upload begins again at 0.
      if (c.fd >= 0 && ::ftruncate(c.fd, s->received) != 0) s->received = 0;
      // The seek tells the uploader where to begin: 0 for a new sub-file, or the count received so
      // far for one that is resumed.
      Bytes seek;
      Put16(&seek, kFileSeek);
      Put32(&seek, channelId);
      Put32(&seek, s->received);
      SendFile(sid, seek);
    } else {
      const StoredSub& s = store[c.guid].subs[c.index];
      // No chunk is sent from here. Pump is reached through OnSeek and OnReady, so the receiver
      // chooses the starting point with a seek of its own.
      if (c.fd < 0) c.fd = ::open(s.servePath.c_str(), O_RDONLY);
      c.end = s.serveSize;
      // Holds one header and one chunk, and Pump uses it again for each chunk.
      c.buf.resize(14 + kChunkSize);
      DownloadState dl;
      dl.guid = c.guid;
      dl.index = c.index;
      dl.channelId = channelId;
      downloads.push_back(dl);
      // An index and not a pointer, since the vector moves its elements when it grows.
      c.download = downloads.size() - 1;
    }
  }

  void OnData(uint32_t channelId, uint32_t msgChannel, uint32_t offset, const uint8_t* data, uint32_t len) {
    auto it = channels.find(channelId);
    if (it == channels.end() || msgChannel != channelId || it->second.done) return;
    Channel& c = it->second;
    SubFileState* s = UploadSub(grants[c.guid].up, c.index);
    if (s == nullptr || c.fd < 0) return;
    // Data is taken strictly in order. With 8,000 bytes received, a chunk at 8,000 is written, one
    // at 4,000 is a repeat and ignored, and one at 12,000 gets a seek back to 8,000. The sum is in
    // 64 bits because an offset near 4 GiB plus the length would wrap to a small number.
    if (offset == s->received && static_cast<uint64_t>(offset) + len <= s->size) {
      if (len > 0 && ::pwrite(c.fd, data, len, offset) != static_cast<ssize_t>(len)) return;
      s->received += len;
      // This may close the session and the channel's file, so it comes last.
      CheckDrop(c, s->received);
    } else if (offset > s->received && offset < s->size) {
      // A gap: ask for the bytes from where the server's copy ends.
      Bytes seek;
      Put16(&seek, kFileSeek);
      Put32(&seek, channelId);
      Put32(&seek, s->received);
      SendFile(c.session, seek);
    }
  }

  void OnSendOK(uint32_t channelId, uint32_t msgChannel) {
    auto it = channels.find(channelId);
    if (it == channels.end() || msgChannel != channelId || it->second.done) return;
    Channel& c = it->second;
    Grant& g = grants[c.guid];
    SubFileState* s = UploadSub(g.up, c.index);
    if (s == nullptr) return;
    Bytes rep;
    // The uploader says it is finished but bytes are missing. It is sent back to where the
    // server's copy ends, and the channel stays open.
    if (s->received < s->size) {
      Put16(&rep, kFileSeek);
      Put32(&rep, channelId);
      Put32(&rep, s->received);
      SendFile(c.session, rep);
      return;
    }
    // The file is closed before it is inflated or renamed, and the channel is done from here on.
    if (c.fd >= 0) ::close(c.fd);
    c.fd = -1;
    c.done = true;
    const std::string wire = WirePath(c.guid, c.index);
    s->storedPath = StorePath(c.guid + "/" + s->name);
    MakeParent(s->storedPath);
    if (s->compressed) {
      // A failure here is only noted in inflateFailed. The sub-file still counts as complete and
      // the uploader still gets kRecvOK, so tests must look at the flag.
      s->inflateFailed = !InflateFile(wire, s->storedPath, options.maxInflatedBytes);
    } else if (std::rename(wire.c_str(), s->storedPath.c_str()) != 0) {
      s->inflateFailed = true;
    }
    s->complete = true;
    Put16(&rep, kRecvOK);
    Put32(&rep, channelId);
    SendFile(c.session, rep);
    CheckUploadComplete(&g);
  }

  // Called after each finished sub-file. It does its work once, when every index below the
  // announced count is complete; a count of 0 never gets that far.
  void CheckUploadComplete(Grant* g) {
    UploadState& u = g->up;
    if (u.complete || u.subFileCount == 0) return;
    for (uint32_t i = 0; i < u.subFileCount; ++i) {
      const SubFileState* s = UploadSub(u, i);
      if (s == nullptr || !s->complete) return;
    }
    // From now on logins with this grant are refused, and the next kSendFile for the GUID starts a
    // new one.
    u.complete = true;
    Stored st;
    st.guid = u.guid;
    st.checkCode = u.checkCode;
    uint32_t total = 0;
    for (uint32_t i = 0; i < u.subFileCount; ++i) {
      const SubFileState* s = UploadSub(u, i);
      StoredSub sub;
      sub.name = s->name;
      sub.plainPath = s->storedPath;
      sub.main = s->main;
      const int64_t size = SizeOf(s->storedPath);
      // The listed size is what the sub-files take up in the store after inflating, not the size
      // the uploader gave.
      total += size < 0 ? 0 : static_cast<uint32_t>(size);
      st.subs.push_back(sub);
    }
    ListEntry& e = st.entry;
    e.guid = u.guid;
    e.parent = kNullGuid;
    e.displayName = u.displayName;
    e.exName = u.extName;
    e.size = total;
    e.checkCode = u.checkCode;
    e.creatorId = u.listUserId;
    e.subFileCount = u.subFileCount;
    e.url = options.urlPrefix + u.guid;
    e.serverAppId = options.fileAppId;
    e.addrLink = FileLinkLocked();
    // The content can be fetched from here on, but no room shows it until a client sends kAddFile.
    store[u.guid] = st;
    if (!u.needConvert || listSessions.count(g->listSession) == 0) return;
    auto sc = conversions.find(u.guid);
    if (sc != conversions.end()) {
      // Scripted reports take the place of the default one. An empty list means that no report is
      // sent.
      for (const auto& r : sc->second) SendConvert(g->listSession, u.guid, r);
      return;
    }
    ConvertReport r;
    r.status = 2;
    r.fileSize = total;
    r.subFileCount = u.subFileCount;
    r.checkCode = u.checkCode;
    r.serverAppId = options.fileAppId;
    r.exName = u.extName;
    r.fileUrl = FileLinkLocked();
    r.serverAddrLink = FileLinkLocked();
    SendConvert(g->listSession, u.guid, r);
  }

  // bytes is the confirmed total for an upload and the amount sent on this channel for a download.
  // The drop happens at the first chunk that reaches the mark, so with a mark of 0 it is the first
  // chunk of all.
  void CheckDrop(Channel& c, uint64_t bytes) {
    auto it = drops.find(c.guid);
    if (it == drops.end() || bytes < it->second.after) return;
    // Copied and erased before the close, so that it fires once and the client's next attempt gets
    // through.
    const Drop drop = it->second;
    drops.erase(it);
    const uint16_t sid = drop.where == DropWhere::kChannel ? c.session : c.control;
    // The control session may have closed already. The drop is then used up without effect.
    if (sid == 0) return;
    fileHost.Close(sid);
    ForgetFileSession(sid);
  }

  void OnSeek(uint32_t channelId, uint32_t msgChannel, uint32_t offset) {
    auto it = channels.find(channelId);
    if (it == channels.end() || msgChannel != channelId || it->second.done) return;
    Channel& c = it->second;
    // The offset is noted as the client sent it, before it is cut to the size of the file.
    downloads[c.download].seeks.push_back(offset);
    const uint32_t o = std::min(offset, c.end);
    auto ooo = outOfOrder.find({c.guid, c.index});
    // Needs an offset on a chunk boundary with more than one chunk left. For a seek to 0 the queue
    // becomes chunk two and then chunk one, and next moves past both, so the rest follows in
    // order. The script is used up by this.
    if (ooo != outOfOrder.end() && o % kChunkSize == 0 && static_cast<uint64_t>(o) + kChunkSize < c.end) {
      outOfOrder.erase(ooo);
      c.queued = {o + kChunkSize, o};
      c.next = static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(o) + 2 * kChunkSize, c.end));
      c.sendOkSent = false;
      return Pump(c);
    }
    // A seek to where the server stands changes nothing (it would only make
    // the duplicates in flight ask again and again).
    if (o == c.next && c.queued.empty() && !c.sendOkSent) return Pump(c);
    // A real change of position drops what is left of a swapped pair and restarts from the offset.
    // kSendOK will be sent again once the rest is out.
    c.queued.clear();
    c.next = o;
    c.sendOkSent = false;
    Pump(c);
  }

  void OnRecvOK(uint32_t channelId, uint32_t msgChannel) {
    auto it = channels.find(channelId);
    if (it == channels.end() || msgChannel != channelId) return;
    Channel& c = it->second;
    // After kSendOK the file stays open because the receiver may still seek back for missing
    // bytes. Its kRecvOK is what ends the download.
    downloads[c.download].recvOk = true;
    c.done = true;
    if (c.fd >= 0) ::close(c.fd);
    c.fd = -1;
  }

  // Sends the download's chunks as far as the session takes them.
  void Pump(Channel& c) {
    // The condition is tested again after each chunk because CheckDrop may have closed this
    // session in between.
    while (c.session != 0 && !c.done && c.fd >= 0) {
      const uint16_t sid = c.session;
      // An empty file has next equal to end from the start and goes straight to kSendOK.
      if (!c.queued.empty() || c.next < c.end) {
        const uint32_t off = !c.queued.empty() ? c.queued.front() : c.next;
        const uint32_t len = std::min<uint32_t>(kChunkSize, c.end - off);
        uint8_t* b = c.buf.data();
        b[0] = static_cast<uint8_t>(kFileData);
        b[1] = static_cast<uint8_t>(kFileData >> 8);
        for (int i = 0; i < 4; ++i) {
          b[2 + i] = static_cast<uint8_t>(c.id >> (8 * i));
          b[6 + i] = static_cast<uint8_t>(off >> (8 * i));
          b[10 + i] = static_cast<uint8_t>(len >> (8 * i));
        }
        // A short read means the file no longer matches the announced size. The session is closed,
        // as the chunk can't be sent with the promised length.
        if (::pread(c.fd, b + 14, len, off) != static_cast<ssize_t>(len)) {
          fileHost.Close(sid);
          ForgetFileSession(sid);
          return;
        }
        const HRESULT hr = fileHost.Send(sid, b, 14 + len);
        if (hr == kSendFull) return;  // the chunk is made again when the session is ready
        NoteFile(true, sid, b, 14 + len);
        if (hr != S_OK) return;
        if (!c.queued.empty())
          c.queued.pop_front();
        else
          c.next += len;
        DownloadState& dl = downloads[c.download];
        // Counts what went out, so chunks sent again after a seek are added once more.
        dl.bytesSent += len;
        CheckDrop(c, dl.bytesSent);
        continue;
      }
      if (c.sendOkSent) return;
      Bytes ok;
      Put16(&ok, kSendOK);
      Put32(&ok, c.id);
      const HRESULT hr = SendFile(sid, ok);
      // sendOkSent stays false, so the next OnReady comes back here and tries again.
      if (hr == kSendFull) return;
      c.sendOkSent = true;
      downloads[c.download].sendOk = true;
      return;
    }
  }

  // Continues a download that stopped on a full session. The channel's own fields hold the
  // position, so nothing else has to be remembered.
  void OnReady(uint16_t sid) {
    auto it = fileSessions.find(sid);
    if (it == fileSessions.end() || it->second.kind != kDownloadChannel) return;
    auto c = channels.find(it->second.channelId);
    if (c != channels.end()) Pump(c->second);
  }

  void ForgetFileSession(uint16_t sid) {
    // An upload's progress is kept in the sub-file state and not in the channel, so it outlives
    // the session and a new channel can resume it.
    fileSessions.erase(sid);
    for (auto& [id, c] : channels) {
      // Cleared so that a later drop aimed at the control session doesn't hit some other session
      // that was given the same id.
      if (c.control == sid) c.control = 0;
      if (c.session == sid) {
        c.session = 0;
        if (c.fd >= 0) ::close(c.fd);
        c.fd = -1;
        c.done = true;  // a channel serves one session once
      }
    }
  }

  void StopAll() {
    // The first callback closes the sessions and the second lets go of what they used. The files
    // are closed by hand there because a Channel doesn't close its fd when it is destroyed.
    fileHost.Stop(
        [&] {
          for (auto& [sid, s] : fileSessions) fileHost.Close(sid);
        },
        [&] {
          for (auto& [id, c] : channels)
            if (c.fd >= 0) ::close(c.fd);
          channels.clear();
          fileSessions.clear();
        });
    listHost.Stop(
        [&] {
          for (auto& [sid, s] : listSessions) listHost.Close(sid);
        },
        [&] { listSessions.clear(); });
  }

  IComponentFactory* factory;
  // Declared ahead of the hosts, which receive it in their constructors, and mutable so that const
  // accessors can lock it.
  mutable std::mutex lock;
  Options options;
  std::mt19937 rng;
  ConfMsgFrameCodec codec;
  SessionHost listHost;
  SessionHost fileHost;
  // state (under lock)
  std::map<std::string, Stored> store;
  std::map<int, Room> rooms;
  std::map<uint16_t, ListSession> listSessions;
  // Entries stay after an upload has finished, since Upload reads its state from here.
  std::map<std::string, Grant> grants;
  // Receive logins that came before the uploader logged in, by GUID.
  std::map<std::string, std::vector<uint16_t>> recvLoginsWaiting;
  std::map<uint16_t, FileSession> fileSessions;
  // Ended channels stay in the map until the server stops, so an old id is still known and refused
  // as done.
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

TestFileServer::TestFileServer(IComponentFactory* factory) : impl_(new Impl(factory)) {}

TestFileServer::~TestFileServer() { Stop(); }

bool TestFileServer::Start(const Options& options) {
  // Lets a test call Start again on a running server, for instance with other options.
  Stop();
  if (options.storeFolder.empty() || !MakeDirs(options.storeFolder)) return false;
  Impl& m = *impl_;
  SessionHost::Listens list;
  list.tcpPort = options.listPort;
  SessionHost::Listens file;
  file.tcpPort = options.filePort;
  // Clears sessions, scripts and records. The stored files, the rooms and the user ids are left
  // alone, so content from before a restart can still be listed and fetched.
  const auto reset = [&] {
    m.options = options;
    m.codec.Init(options.compressFrames ? 1 : 0);
    m.listSessions.clear();
    m.fileSessions.clear();
    m.channels.clear();
    m.grants.clear();
    m.logins.clear();
    m.downloads.clear();
    m.scripts.clear();
    m.names.clear();
    m.outOfOrder.clear();
    m.drops.clear();
    m.conversions.clear();
    m.records.clear();
    m.order = 0;
  };
  // The file server comes up first because answers of the list server contain its link, which
  // needs the port.
  if (!m.fileHost.Start(options.fileAppId, 0, file, reset)) return false;
  if (!m.listHost.Start(options.listAppId, 0, list, nullptr)) {
    // The file server is running already at this point and has to be taken down again.
    Stop();
    return false;
  }
  return true;
}

void TestFileServer::Stop() { impl_->StopAll(); }

bool TestFileServer::Running() const {
  std::lock_guard<std::mutex> g(impl_->lock);
  // Asking the list host is enough, because Start opens it last and stops everything if that
  // fails.
  return impl_->listHost.Running();
}

std::string TestFileServer::ListLink() const {
  std::lock_guard<std::mutex> g(impl_->lock);
  return impl_->Link(impl_->listHost.TcpPort());
}

std::string TestFileServer::FileLink() const {
  std::lock_guard<std::mutex> g(impl_->lock);
  return impl_->FileLinkLocked();
}

const TestFileServer::Options& TestFileServer::options() const { return impl_->options; }

// Puts a file straight into the store without an upload, and returns its GUID in lower case. An
// empty GUID or a check code of 0 in the spec asks for a generated one, and a GUID stored before
// is replaced.
std::string TestFileServer::AddFile(const FileSpec& file, std::optional<int> roomId) {
  std::lock_guard<std::mutex> g(impl_->lock);
  Impl& m = *impl_;
  Impl::Stored st;
  st.guid = file.guid.empty() ? NewGuid() : Lower(file.guid);
  st.checkCode = file.checkCode != 0 ? file.checkCode : m.RandomCheck();
  uint32_t total = 0;
  for (size_t i = 0; i < file.subFiles.size(); ++i) {
    const SubFileSpec& spec = file.subFiles[i];
    Impl::StoredSub sub;
    sub.name = spec.name;
    sub.main = spec.main;
    sub.gzip = spec.gzip;
    // Kept by index: a test's hostile name never becomes a path of the store.
    sub.plainPath = m.StorePath(st.guid + ".plain/" + std::to_string(i));
    WriteWhole(sub.plainPath, spec.content);
    // Wire bytes are kept beside the plain content. Receivers get the former, while StoredContent
    // and the listed size go by the latter.
    if (!spec.wire.empty()) {
      sub.wirePath = m.WirePath(st.guid, static_cast<uint32_t>(i));
      WriteWhole(sub.wirePath, spec.wire);
    }
    total += static_cast<uint32_t>(spec.content.size());
    st.subs.push_back(sub);
  }
  ListEntry& e = st.entry;
  e.guid = st.guid;
  e.parent = file.parent.empty() ? kNullGuid : Lower(file.parent);
  e.displayName = file.displayName;
  e.fileName = file.fileName;
  e.exName = file.exName;
  e.size = total;
  e.checkCode = st.checkCode;
  e.creatorId = file.creatorId;
  e.type = file.type;
  e.width = file.width;
  e.height = file.height;
  e.subFileCount = static_cast<int>(file.subFiles.size());
  e.url = m.options.urlPrefix + st.guid;
  e.serverAppId = m.options.fileAppId;
  e.addrLink = m.FileLinkLocked();
  m.store[st.guid] = st;
  // Without a room the file can be fetched by its GUID and check code but appears in no list.
  if (roomId.has_value()) {
    m.rooms[*roomId].files.push_back(e);
    m.PushFile(*roomId, e);
  }
  return st.guid;
}

// The folder is shown at once to the clients logged in to the room. An empty parent puts it at the
// top.
std::string TestFileServer::AddDir(int roomId, const std::string& name, const std::string& parent, std::string guid,
                                   uint32_t creatorId) {
  std::lock_guard<std::mutex> g(impl_->lock);
  ListEntry e;
  e.guid = guid.empty() ? NewGuid() : Lower(guid);
  e.parent = parent.empty() ? kNullGuid : Lower(parent);
  e.displayName = name;
  e.creatorId = creatorId;
  impl_->rooms[roomId].dirs.push_back(e);
  impl_->PushDir(roomId, e);
  return e.guid;
}

std::vector<TestFileServer::ListEntry> TestFileServer::RoomFiles(int roomId) const {
  std::lock_guard<std::mutex> g(impl_->lock);
  // Looked up with find, because operator[] would create the room and can't be used on a const
  // map. The result is a copy, so the caller may read it without the lock.
  auto it = impl_->rooms.find(roomId);
  return it == impl_->rooms.end() ? std::vector<ListEntry>() : it->second.files;
}

std::vector<TestFileServer::ListEntry> TestFileServer::RoomDirs(int roomId) const {
  std::lock_guard<std::mutex> g(impl_->lock);
  auto it = impl_->rooms.find(roomId);
  return it == impl_->rooms.end() ? std::vector<ListEntry>() : it->second.dirs;
}

// Returns an empty text for an unknown GUID, for an unknown name and for an empty sub-file alike.
// With two sub-files of one name the first is read.
std::string TestFileServer::StoredContent(const std::string& guid, const std::string& name) const {
  std::lock_guard<std::mutex> g(impl_->lock);
  auto it = impl_->store.find(Lower(guid));
  if (it == impl_->store.end()) return std::string();
  for (const auto& s : it->second.subs)
    if (s.name == name) return ReadWhole(s.plainPath);
  return std::string();
}

uint32_t TestFileServer::CheckCodeOf(const std::string& guid) const {
  std::lock_guard<std::mutex> g(impl_->lock);
  auto it = impl_->store.find(Lower(guid));
  return it == impl_->store.end() ? 0 : it->second.checkCode;
}

void TestFileServer::ScriptResult(int replyId, const std::string& key, int result, int times, int index) {
  std::lock_guard<std::mutex> g(impl_->lock);
  // Login replies are matched by UserNodeID, where case counts. The other replies are matched by
  // GUID, so those keys are lowered like the GUIDs they are compared with.
  const bool guidKey = replyId != kLoginRep;
  impl_->scripts.push_back({replyId, guidKey ? Lower(key) : key, result, times, index});
}

// Has an effect only on a file that is stored already, and is read when a download login prepares
// the file.
void TestFileServer::SetGzipDownloads(const std::string& guid, bool on) {
  std::lock_guard<std::mutex> g(impl_->lock);
  auto it = impl_->store.find(Lower(guid));
  if (it != impl_->store.end()) it->second.gzipDownloads = on;
}

void TestFileServer::ScriptSubFileName(const std::string& guid, uint32_t index, const std::string& name) {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->names[{Lower(guid), index}] = name;
}

// Stays in place until a seek comes that leaves room for the swap, and is then used up by that one
// seek.
void TestFileServer::ScriptOutOfOrder(const std::string& guid, uint32_t index) {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->outOfOrder.insert({Lower(guid), index});
}

// There is one drop for each GUID, so a second call replaces a first that hasn't fired yet.
void TestFileServer::ScriptDrop(const std::string& guid, DropWhere where, uint32_t afterBytes) {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->drops[Lower(guid)] = {where, afterBytes};
}

// Must be set before the last sub-file is complete, as that is when the reports go out. The entry
// isn't used up and applies to a later upload of the same GUID too.
void TestFileServer::ScriptConversion(const std::string& guid, const std::vector<ConvertReport>& reports) {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->conversions[Lower(guid)] = reports;
}

// Returns false when the GUID was never granted an upload or the list session that asked for it is
// gone.
bool TestFileServer::SendConvertReport(const std::string& guid, const ConvertReport& report) {
  std::lock_guard<std::mutex> g(impl_->lock);
  auto it = impl_->grants.find(Lower(guid));
  if (it == impl_->grants.end() || impl_->listSessions.count(it->second.listSession) == 0) return false;
  impl_->SendConvert(it->second.listSession, Lower(guid), report);
  return true;
}

bool TestFileServer::SendBye(const std::string& guid) {
  std::lock_guard<std::mutex> g(impl_->lock);
  bool any = false;
  for (auto& [sid, s] : impl_->fileSessions) {
    if ((s.kind == Impl::kSendControl || s.kind == Impl::kRecvControl) && s.guid == Lower(guid)) {
      Bytes bye;
      Put16(&bye, kBye);
      Put16(&bye, 0);
      // The session keeps its role here. It goes back to kNone when the client sends a kBye of its
      // own.
      impl_->SendFile(sid, bye);
      any = true;
    }
  }
  return any;
}

bool TestFileServer::DropListSessions(int roomId) {
  std::lock_guard<std::mutex> g(impl_->lock);
  // The ids are collected first because erasing a session inside the loop would invalidate the
  // iterator that walks the map.
  std::vector<uint16_t> ids;
  for (auto& [sid, s] : impl_->listSessions)
    if (s.loggedIn && s.roomId == roomId) ids.push_back(sid);
  for (uint16_t sid : ids) {
    impl_->listHost.Close(sid);
    impl_->listSessions.erase(sid);
  }
  return !ids.empty();
}

// The bytes skip the codec, so a test can send frames that a client can't parse. The record has id
// -1 and holds the raw bytes as its text.
bool TestFileServer::SendRawList(uint16_t sessionId, const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::mutex> g(impl_->lock);
  if (impl_->listSessions.count(sessionId) == 0) return false;
  impl_->NoteList(true, sessionId, -1, std::string(bytes.begin(), bytes.end()));
  return impl_->listHost.Send(sessionId, bytes.data(), static_cast<uint32_t>(bytes.size())) == S_OK;
}

std::vector<TestFileServer::Login> TestFileServer::Logins() const {
  std::lock_guard<std::mutex> g(impl_->lock);
  return impl_->logins;
}

std::optional<TestFileServer::UploadState> TestFileServer::Upload(const std::string& guid) const {
  std::lock_guard<std::mutex> g(impl_->lock);
  auto it = impl_->grants.find(Lower(guid));
  if (it == impl_->grants.end()) return std::nullopt;
  return it->second.up;
}

// Each started download channel has its own entry, so a download that was cut off and taken up
// again shows up several times, in the order the channels were started.
std::vector<TestFileServer::DownloadState> TestFileServer::Downloads(const std::string& guid) const {
  std::lock_guard<std::mutex> g(impl_->lock);
  std::vector<DownloadState> out;
  for (const auto& d : impl_->downloads)
    if (d.guid == Lower(guid)) out.push_back(d);
  return out;
}

size_t TestFileServer::OpenListSessions() const {
  std::lock_guard<std::mutex> g(impl_->lock);
  return impl_->listSessions.size();
}

size_t TestFileServer::OpenFileSessions() const {
  std::lock_guard<std::mutex> g(impl_->lock);
  return impl_->fileSessions.size();
}

std::vector<TestFileServer::Record> TestFileServer::Records() const {
  std::lock_guard<std::mutex> g(impl_->lock);
  return impl_->records;
}

std::vector<TestFileServer::Record> TestFileServer::Received(int id, bool list) const {
  std::lock_guard<std::mutex> g(impl_->lock);
  std::vector<Record> out;
  for (const auto& r : impl_->records)
    if (!r.sent && r.list == list && r.id == id) out.push_back(r);
  return out;
}

std::vector<TestFileServer::Record> TestFileServer::Sent(int id, bool list) const {
  std::lock_guard<std::mutex> g(impl_->lock);
  std::vector<Record> out;
  for (const auto& r : impl_->records)
    if (r.sent && r.list == list && r.id == id) out.push_back(r);
  return out;
}

void TestFileServer::ClearRecords() {
  std::lock_guard<std::mutex> g(impl_->lock);
  // The order counter goes on, so numbers taken before and after a clear can still be compared.
  impl_->records.clear();
}

// Runs without the lock, as the conditions call accessors that take it themselves and would block
// for ever if it were held here.
bool TestFileServer::WaitFor(const std::function<bool()>& condition, uint32_t timeoutMs) const {
  return PollUntil(condition, timeoutMs);
}

bool TestFileServer::WaitForReceived(int id, bool list, size_t count, uint32_t timeoutMs) const {
  return PollUntil([&] { return Received(id, list).size() >= count; }, timeoutMs);
}

bool TestFileServer::WaitForSent(int id, bool list, size_t count, uint32_t timeoutMs) const {
  return PollUntil([&] { return Sent(id, list).size() >= count; }, timeoutMs);
}

bool TestFileServer::WaitForUpload(const std::string& guid, uint32_t timeoutMs) const {
  return PollUntil(
      [&] {
        auto u = Upload(guid);
        return u.has_value() && u->complete;
      },
      timeoutMs);
}

std::string TestFileServer::Gzip(const std::string& plain) {
  bool given = false;
  return Deflate(1, [&](std::string* block) {
    // The whole text goes out as one block, and returning false tells Deflate that this was the
    // last.
    if (!given) *block = plain;
    given = true;
    return false;
  });
}

// Makes a small gzip that inflates to the given number of zero bytes, for trying the limits on
// inflating. At most 1 MiB of plain data is in memory at a time: 2.5 MiB comes as two full blocks
// and a half one, and then left is 0 and the stream is finished.
std::string TestFileServer::GzipBomb(uint64_t inflatedSize) {
  uint64_t left = inflatedSize;
  return Deflate(9, [&](std::string* block) {
    const uint64_t n = std::min<uint64_t>(left, 1u << 20);
    block->assign(static_cast<size_t>(n), '\0');
    left -= n;
    return left > 0;
  });
}

std::string TestFileServer::NewGuid() {
  static std::mt19937_64 rng(std::random_device{}());
  // A mutex of its own, because the generator is shared by all servers in the process and their
  // locks are separate.
  static std::mutex m;
  uint8_t b[16];
  {
    std::lock_guard<std::mutex> g(m);
    // Two draws of 64 bits fill the 16 bytes.
    for (int i = 0; i < 16; i += 8) {
      const uint64_t v = rng();
      std::memcpy(b + i, &v, 8);
    }
  }
  return GuidText(b);
}

}  // namespace testing_support
