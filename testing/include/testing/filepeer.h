#pragma once
// A small file server written from the wire format (0x1400-0x1425, chunks of
// 49,152 bytes) on our session layer's accepting side, for the transfers'
// and the component's loopback tests and the transfer benchmark: uploads are
// kept by file GUID and served back to a download of the same GUID; busy
// replies, dropped sessions and held replies are scripted. Also the small
// helpers those programs share (byte patterns, gzip, a recording notify
// target).
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "filetransfer/filemp2.h"
#include "framework/wnotify.h"
#include "framework/wtime.h"
#include "sessionmanager/msgwriter.h"
#include "servers/sessionhost/sessionhost.h"
#include "testing/transferevents.h"

namespace filepeer {

using Bytes = std::string;
inline constexpr uint16_t kAppId = 0x5a02;
inline constexpr uint32_t kChunk = 49152;

inline void Put16(Bytes* b, uint16_t v) {
  b->push_back(static_cast<char>(v));
  b->push_back(static_cast<char>(v >> 8));
}
inline void Put32(Bytes* b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b->push_back(static_cast<char>(v >> (8 * i)));
}
inline uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Get32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

inline Bytes Pattern(size_t n, int seed) {
  Bytes b(n, '\0');
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<char>((i * 7 + i / 300 + seed * 13) & 0xff);
  return b;
}

inline Bytes Gzip(const Bytes& plain) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&z, plain.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

struct SubFile {
  std::string name;
  Bytes data;
  uint8_t compressed = 0;
  uint8_t main = 0;
};

// The file server's side: uploads are kept by file GUID and served back to
// a download of the same GUID.
class FilePeer {
 public:
  explicit FilePeer(IComponentFactory* factory)
      : host_(factory, lock_,
              servers::sessionhost::SessionHost::Handlers{
                  [](uint16_t) {}, [this](uint16_t id, const uint8_t* d, uint32_t n) { OnData(id, d, n); },
                  [this](uint16_t id) { streams_.erase(id); }}) {
    host_.SetReadyHandler([this](uint16_t id) { Pump(id); });
  }
  ~FilePeer() { host_.Stop([] {}, [] {}); }

  bool Start() {
    servers::sessionhost::SessionHost::Listens listens;
    return host_.Start(kAppId, 0, listens, [] {});
  }
  std::string Link() const { return "TCP:127.0.0.1:" + std::to_string(host_.TcpPort()) + ";"; }

  // -- scripting and inspection --
  std::mutex& Lock() { return lock_; }
  std::map<std::string, std::vector<SubFile>> files;  // by GUID bytes
  std::map<std::string, std::string> displayNames;
  uint32_t busyLeft = 0;            // RecvReqs answered 0x2007 first
  bool dropDataOnce = false;        // close a download's data session after its first chunk
  uint32_t stallAfterChunks = 0;    // a download's chunks sent before the server falls silent (0: all)
  uint32_t downloadChunk = kChunk;  // data bytes per download chunk
  bool dropControlOnRecvReq = false;
  bool dropUploadOnce = false;      // close an upload's data session at its first chunk
  uint32_t sendReqs = 0;
  std::vector<uint16_t> recvReqs;   // indexes asked for
  uint32_t byes = 0;
  bool holdRecvOK = false;          // keep upload confirmations until ReleaseRecvOK
  std::vector<std::pair<uint16_t, uint32_t>> heldRecvOK;
  bool holdLogin = false;           // keep the RecvLogin reply until ReleaseLogin
  bool loginHeld = false;
  uint32_t logins = 0;              // SendLogins and RecvLogins taken
  // Uploads are checked for length and counted, not kept (for long runs).
  bool discardUploads = false;
  uint64_t uploadedBytes = 0;

  // With the lock held.
  void ReleaseRecvOK() {
    holdRecvOK = false;
    for (const auto& [id, ch] : heldRecvOK) {
      Bytes reply;
      Put16(&reply, 0x1424);
      Put32(&reply, ch);
      Send(id, reply);
    }
    heldRecvOK.clear();
  }
  void ReleaseLogin() {
    holdLogin = false;
    if (!loginHeld) return;
    loginHeld = false;
    Send(heldSession_, heldReply_);
  }

 private:
  struct Channel {
    std::string key;
    uint32_t index = 0;
    uint32_t token = 0;
    uint32_t size = 0;
    uint32_t received = 0;
    SubFile sub;
    bool upload = false;
  };

  void Send(uint16_t id, const Bytes& b) {
    host_.Send(id, reinterpret_cast<const uint8_t*>(b.data()), static_cast<uint32_t>(b.size()));
  }

  // A download being sent on a session: its channel, the next offset, the
  // chunks sent and whether only the closing SendOK is still due.
  struct Stream {
    uint32_t channel = 0;
    uint32_t offset = 0;
    uint32_t chunks = 0;
    bool sendOkDue = false;
  };

  // Sends what the session takes of its download; the rest follows when
  // the session is ready again. Runs with lock_ held.
  void Pump(uint16_t id) {
    auto it = streams_.find(id);
    if (it == streams_.end()) return;
    Stream& st = it->second;
    const auto ch = channels_.find(st.channel);
    if (ch == channels_.end() || files[ch->second.key].size() <= ch->second.index) {
      streams_.erase(it);
      return;
    }
    const Bytes& data = files[ch->second.key][ch->second.index].data;
    while (!st.sendOkDue && st.offset < data.size()) {
      // A server that hangs: the session stays, nothing more comes.
      if (stallAfterChunks != 0 && st.chunks == stallAfterChunks) {
        streams_.erase(it);
        return;
      }
      const uint32_t len = std::min<uint32_t>(downloadChunk, static_cast<uint32_t>(data.size()) - st.offset);
      Bytes chunk;
      Put16(&chunk, 0x1425);
      Put32(&chunk, st.channel);
      Put32(&chunk, st.offset);
      Put32(&chunk, len);
      chunk.append(data, st.offset, len);
      const HRESULT hr = host_.Send(id, reinterpret_cast<const uint8_t*>(chunk.data()),
                                    static_cast<uint32_t>(chunk.size()));
      if (hr == WNET_NETWORK::kSessionSendPending) return;
      if (hr != S_OK) {
        streams_.erase(it);
        return;
      }
      st.offset += len;
      ++st.chunks;
      if (dropDataOnce && st.offset < data.size()) {
        dropDataOnce = false;
        streams_.erase(it);
        host_.Close(id);
        return;
      }
    }
    st.sendOkDue = true;
    Bytes reply;
    Put16(&reply, 0x1423);
    Put32(&reply, st.channel);
    const HRESULT hr = host_.Send(id, reinterpret_cast<const uint8_t*>(reply.data()),
                                  static_cast<uint32_t>(reply.size()));
    if (hr == WNET_NETWORK::kSessionSendPending) return;
    streams_.erase(it);
  }

  // Runs with lock_ held.
  void OnData(uint16_t id, const uint8_t* d, uint32_t n) {
    if (n < 2) return;
    Bytes reply;
    switch (Get16(d)) {
      case 0x1400: {  // SendLogin
        ++logins;
        const std::string key(reinterpret_cast<const char*>(d + 12), 16);
        const uint16_t count = Get16(d + 32), len = Get16(d + 34);
        files[key] = std::vector<SubFile>(count);
        displayNames[key] = len != 0 ? std::string(reinterpret_cast<const char*>(d + 36)) : "";
        controlKey_[id] = key;
        const std::string url = "http://files.example/" + std::to_string(count);
        Put16(&reply, 0x1410);
        Put16(&reply, 0);
        Put16(&reply, static_cast<uint16_t>(url.size() + 1));
        reply.append(url.c_str(), url.size() + 1);
        Send(id, reply);
        break;
      }
      case 0x1404: {  // SendReq
        ++sendReqs;
        Channel c;
        c.key = controlKey_[id];
        c.index = Get16(d + 2);
        c.size = Get32(d + 4);
        c.sub.compressed = d[8];
        c.sub.main = d[9];
        c.sub.name = std::string(reinterpret_cast<const char*>(d + 12));
        c.upload = true;
        const uint32_t ch = nextChannel_++;
        c.token = ch * 31 + 7;
        channels_[ch] = c;
        Put16(&reply, 0x1414);
        Put16(&reply, 0);
        Put16(&reply, static_cast<uint16_t>(c.index));
        Put32(&reply, ch);
        Put32(&reply, c.token);
        Send(id, reply);
        break;
      }
      case 0x1420: {  // SendStart: read from the start
        const uint32_t ch = Get32(d + 4);
        if (channels_.count(ch) == 0 || channels_[ch].token != Get32(d + 8)) return;
        channels_[ch].sub.data.clear();
        channels_[ch].received = 0;
        Put16(&reply, 0x1422);
        Put32(&reply, ch);
        Put32(&reply, 0);
        Send(id, reply);
        break;
      }
      case 0x1425: {  // FileData
        const uint32_t ch = Get32(d + 2), off = Get32(d + 6), len = Get32(d + 10);
        if (channels_.count(ch) == 0 || 14 + len != n) return;
        if (dropUploadOnce) {
          dropUploadOnce = false;
          host_.Close(id);
          return;
        }
        Channel& c = channels_[ch];
        if (off != c.received) break;
        c.received += len;
        uploadedBytes += len;
        if (!discardUploads) c.sub.data.append(reinterpret_cast<const char*>(d + 14), len);
        break;
      }
      case 0x1423: {  // SendOK: everything came
        const uint32_t ch = Get32(d + 2);
        if (channels_.count(ch) == 0) return;
        Channel& c = channels_[ch];
        if (c.received != c.size) return;
        if (!discardUploads) files[c.key].at(c.index) = c.sub;
        if (holdRecvOK) {
          heldRecvOK.emplace_back(id, ch);
          return;
        }
        Put16(&reply, 0x1424);
        Put32(&reply, ch);
        Send(id, reply);
        break;
      }
      case 0x1401: {  // RecvLogin
        ++logins;
        const std::string key(reinterpret_cast<const char*>(d + 12), 16);
        controlKey_[id] = key;
        const std::vector<SubFile>& subs = files[key];
        uint32_t total = 0;
        for (const SubFile& s : subs) total += static_cast<uint32_t>(s.data.size());
        const std::string url = "http://files.example/get";
        Put16(&reply, 0x1411);
        Put16(&reply, 0);
        Put32(&reply, total);
        Put16(&reply, static_cast<uint16_t>(subs.size()));
        Put16(&reply, static_cast<uint16_t>(url.size() + 1));
        reply.append(url.c_str(), url.size() + 1);
        if (holdLogin) {
          loginHeld = true;
          heldSession_ = id;
          heldReply_ = reply;
          return;
        }
        Send(id, reply);
        break;
      }
      case 0x1405: {  // RecvReq
        const uint16_t index = Get16(d + 2);
        recvReqs.push_back(index);
        if (dropControlOnRecvReq) {
          host_.Close(id);
          return;
        }
        const std::string key = controlKey_[id];
        if (index >= files[key].size()) return;
        const SubFile& s = files[key][index];
        uint16_t result = 0;
        uint32_t ch = 0;
        if (busyLeft > 0) {
          --busyLeft;
          result = 0x2007;
        } else {
          ch = nextChannel_++;
          Channel c;
          c.key = key;
          c.index = index;
          c.token = ch * 17 + 3;
          // The data is read from the file when it is sent, not copied.
          c.sub = SubFile{s.name, Bytes(), s.compressed, s.main};
          channels_[ch] = c;
        }
        Put16(&reply, 0x1415);
        Put16(&reply, result);
        Put16(&reply, index);
        Put32(&reply, ch);
        Put32(&reply, ch == 0 ? 0 : channels_[ch].token);
        Put32(&reply, static_cast<uint32_t>(s.data.size()));
        reply.push_back(static_cast<char>(s.compressed));
        reply.push_back(static_cast<char>(s.main));
        Put16(&reply, static_cast<uint16_t>(s.name.size() + 1));
        reply.append(s.name.c_str(), s.name.size() + 1);
        Send(id, reply);
        break;
      }
      case 0x1421: {  // RecvStart
        const uint32_t ch = Get32(d + 4);
        if (channels_.count(ch) == 0 || channels_[ch].token != Get32(d + 8)) return;
        break;
      }
      case 0x1422: {  // FileSeek from a receiving client: send from there, then SendOK
        const uint32_t ch = Get32(d + 2);
        if (channels_.count(ch) == 0) return;
        const Channel& c = channels_[ch];
        if (c.upload || files[c.key].size() <= c.index) return;
        // Sent as the session takes it, so that every download goes on at
        // once and a full session holds up no other.
        streams_[id] = Stream{ch, Get32(d + 6), 0, false};
        Pump(id);
        break;
      }
      case 0x1424:  // RecvOK
        break;
      case 0x1402:
        ++byes;
        break;
      default:
        break;
    }
  }

  std::mutex lock_;
  servers::sessionhost::SessionHost host_;
  std::map<uint16_t, std::string> controlKey_;
  std::map<uint32_t, Channel> channels_;
  std::map<uint16_t, Stream> streams_;  // downloads being sent, by session
  uint32_t nextChannel_ = 0x100;
  uint16_t heldSession_ = 0;
  Bytes heldReply_;
};

using Events = testing_support::TransferEvents;

inline GUID MakeGuid(uint8_t seed) {
  GUID g;
  uint8_t raw[16];
  for (int i = 0; i < 16; ++i) raw[i] = static_cast<uint8_t>(seed * 16 + i);
  std::memcpy(&g, raw, 16);
  return g;
}
inline std::string Key(const GUID& g) { return std::string(reinterpret_cast<const char*>(&g), 16); }

}  // namespace filepeer
