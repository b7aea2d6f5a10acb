// Sends and receives over our own session layer on 127.0.0.1, against a
// small file server written here from the wire format (0x1400-0x1425,
// chunks of 49,152 bytes): files and folder trees go up and come back
// byte-identical, gzip sub-files both ways, busy replies, sessions dropped
// mid-transfer, names that would leave the folder, and a gzip bomb.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "filetransfer/filereceiver.h"
#include "filetransfer/filesender.h"
#include "framework/guidutil.h"
#include "framework/memoryallocator.h"
#include "sessionmanager/wsession.h"
#include "sessionmanager/wsessionmanager.h"
#include "testing/servicefactory.h"
#include "testing/sessionhost.h"
#include "testing/temphome.h"

namespace {

using Bytes = std::string;
constexpr uint16_t kAppId = 0x5a02;
constexpr uint32_t kChunk = 49152;

void Put16(Bytes* b, uint16_t v) {
  b->push_back(static_cast<char>(v));
  b->push_back(static_cast<char>(v >> 8));
}
void Put32(Bytes* b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b->push_back(static_cast<char>(v >> (8 * i)));
}
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

Bytes Pattern(size_t n, int seed) {
  Bytes b(n, '\0');
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<char>((i * 7 + i / 300 + seed * 13) & 0xff);
  return b;
}

Bytes Gzip(const Bytes& plain) {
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
              testing_support::SessionHost::Handlers{
                  [](uint16_t) {}, [this](uint16_t id, const uint8_t* d, uint32_t n) { OnData(id, d, n); },
                  [](uint16_t) {}}) {}
  ~FilePeer() { host_.Stop([] {}, [] {}); }

  bool Start() {
    testing_support::SessionHost::Listens listens;
    return host_.Start(kAppId, 0, listens, [] {});
  }
  std::string Link() const { return "TCP:127.0.0.1:" + std::to_string(host_.TcpPort()) + ";"; }

  // -- scripting and inspection --
  std::mutex& Lock() { return lock_; }
  std::map<std::string, std::vector<SubFile>> files;  // by GUID bytes
  std::map<std::string, std::string> displayNames;
  uint32_t busyLeft = 0;            // RecvReqs answered 0x2007 first
  bool dropDataOnce = false;        // close a download's data session after its first chunk
  bool dropControlOnRecvReq = false;
  bool dropUploadOnce = false;      // close an upload's data session at its first chunk
  uint32_t sendReqs = 0;
  std::vector<uint16_t> recvReqs;   // indexes asked for
  uint32_t byes = 0;
  bool holdRecvOK = false;          // keep upload confirmations until ReleaseRecvOK
  std::vector<std::pair<uint16_t, uint32_t>> heldRecvOK;
  bool holdLogin = false;           // keep the RecvLogin reply until ReleaseLogin
  bool loginHeld = false;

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
    SubFile sub;
    bool upload = false;
  };

  void Send(uint16_t id, const Bytes& b) {
    host_.Send(id, reinterpret_cast<const uint8_t*>(b.data()), static_cast<uint32_t>(b.size()));
  }

  // Runs with lock_ held.
  void OnData(uint16_t id, const uint8_t* d, uint32_t n) {
    if (n < 2) return;
    Bytes reply;
    switch (Get16(d)) {
      case 0x1400: {  // SendLogin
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
        Bytes& data = channels_[ch].sub.data;
        if (off == data.size()) data.append(reinterpret_cast<const char*>(d + 14), len);
        break;
      }
      case 0x1423: {  // SendOK: everything came
        const uint32_t ch = Get32(d + 2);
        if (channels_.count(ch) == 0) return;
        Channel& c = channels_[ch];
        if (c.sub.data.size() != c.size) return;
        files[c.key].at(c.index) = c.sub;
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
          c.sub = s;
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
        const Bytes& data = channels_[ch].sub.data;
        for (uint32_t off = Get32(d + 6); off < data.size(); off += kChunk) {
          const uint32_t len = std::min<uint32_t>(kChunk, static_cast<uint32_t>(data.size()) - off);
          Bytes chunk;
          Put16(&chunk, 0x1425);
          Put32(&chunk, ch);
          Put32(&chunk, off);
          Put32(&chunk, len);
          chunk.append(data, off, len);
          Send(id, chunk);
          if (dropDataOnce && off + len < data.size()) {
            dropDataOnce = false;
            host_.Close(id);
            return;
          }
        }
        Put16(&reply, 0x1423);
        Put32(&reply, ch);
        Send(id, reply);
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
  testing_support::SessionHost host_;
  std::map<uint16_t, std::string> controlKey_;
  std::map<uint32_t, Channel> channels_;
  uint32_t nextChannel_ = 0x100;
  uint16_t heldSession_ = 0;
  Bytes heldReply_;
};

struct Events {
  std::mutex mu;
  std::vector<std::pair<uint32_t, uint64_t>> list;
  static bool Take(uint32_t, uint32_t event, uint64_t param, uint64_t, void* user) {
    auto* e = static_cast<Events*>(user);
    std::lock_guard<std::mutex> g(e->mu);
    e->list.emplace_back(event, param);
    return true;
  }
  WBASE_NOTIFY Target() {
    WBASE_NOTIFY n{};
    n.kind = WBASE_NOTIFY_FUNCTION;
    WBASELIB::SetNotifyFunction(&n, &Events::Take);
    n.msgId = 9;
    n.user = this;
    return n;
  }
  size_t Count(uint32_t event) {
    std::lock_guard<std::mutex> g(mu);
    return static_cast<size_t>(std::count_if(list.begin(), list.end(), [&](auto& p) { return p.first == event; }));
  }
  bool Ended() { return Count(FILEMP_EVENT_FINISHED) + Count(FILEMP_EVENT_FAILED) > 0; }
};

GUID MakeGuid(uint8_t seed) {
  GUID g;
  uint8_t raw[16];
  for (int i = 0; i < 16; ++i) raw[i] = static_cast<uint8_t>(seed * 16 + i);
  std::memcpy(&g, raw, 16);
  return g;
}
std::string Key(const GUID& g) { return std::string(reinterpret_cast<const char*>(&g), 16); }

bool IsDir(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

class FileTransferLoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A dropped session ends after a short reconnect window.
    SessionTimes t;
    t.checkPeriod = 100;
    t.minSessionTimeout = 1000;
    t.defaultSessionTimeout = 1000;
    t.minReconnectTimeout = 1000;
    SetSessionTimes(t);
    ASSERT_TRUE(factory_.ok());
    ASSERT_TRUE(peer_.Start());
    sm_ = new CWSessionManager(nullptr, nullptr);
    sm_->NonDelegatingAddRef();
    ASSERT_EQ(S_OK, Sm()->Start(&factory_, 0));
    ASSERT_EQ(S_OK, factory_.QueryInterface(IID_IMemoryAllocator, reinterpret_cast<void**>(&allocator_)));
    mkdir((home_.path() + "stage").c_str(), 0700);
  }
  void TearDown() override {
    SetSessionTimes(SessionTimes{});
    Sm()->Stop();
    sm_->NonDelegatingRelease();
    if (allocator_ != nullptr) allocator_->Release();
  }
  ISessionManager* Sm() { return static_cast<ISessionManager*>(sm_); }

  // Uploads path; answers the sender's error code (0 after FINISHED).
  uint32_t Upload(const GUID& guid, const std::string& path, int32_t compress, const char* display,
                  Events* events = nullptr) {
    Events local;
    Events& ev = events != nullptr ? *events : local;
    CFileSender sender;
    EXPECT_TRUE(sender.SetServices(Sm(), allocator_));
    sender.SetStagingRoot((home_.path() + "stage").c_str());
    const WBASE_NOTIFY target = ev.Target();
    EXPECT_EQ(sender.Start(guid, 1, 5, 9, kAppId, peer_.Link().c_str(), compress, path.c_str(), display, &target),
              S_OK);
    EXPECT_TRUE(testing_support::WaitUntil([&] { return ev.Ended(); }, std::chrono::milliseconds(30000)));
    uint64_t total = 0, done = 0;
    sender.GetProgress(&total, &done);
    if (ev.Count(FILEMP_EVENT_FINISHED) != 0) {
      EXPECT_EQ(total, done);
    }
    const uint32_t error = sender.GetErrorCode();
    sender.Stop(true);
    return error;
  }

  // Downloads into folder; answers the receiver's error code.
  uint32_t Download(const GUID& guid, const std::string& folder, const char* name = "",
                    const FileTransferSettings& settings = FileTransferSettings(), Events* events = nullptr,
                    uint32_t fileId = 2) {
    Events local;
    Events& ev = events != nullptr ? *events : local;
    CFileReceiver receiver;
    EXPECT_TRUE(receiver.SetServices(Sm(), allocator_));
    receiver.SetStagingRoot((home_.path() + "stage").c_str());
    receiver.SetSettings(settings);
    const WBASE_NOTIFY target = ev.Target();
    EXPECT_EQ(receiver.Start(guid, fileId, 5, 9, kAppId, peer_.Link().c_str(), folder.c_str(), name, 0, &target),
              S_OK);
    EXPECT_TRUE(testing_support::WaitUntil([&] { return ev.Ended(); }, std::chrono::milliseconds(30000)));
    const uint32_t error = receiver.GetErrorCode();
    if (error != 0) {
      // A failed download never has a sub-file counted that is not whole.
      for (uint32_t i = 0; i < receiver.GetSubFileCount(); ++i) {
        SubFileRecord r;
        EXPECT_EQ(receiver.GetSubFileInfo(i, &r), S_OK);
        if (r.done == r.size && r.size != 0) {
          EXPECT_EQ(testing_support::ReadFile(folder + r.name).size(), r.size);
        }
      }
    }
    receiver.Stop(true);
    return error;
  }

  std::vector<SubFile> Stored(const GUID& g) {
    std::lock_guard<std::mutex> l(peer_.Lock());
    return peer_.files[Key(g)];
  }

  testing_support::TempHome home_;
  testing_support::ServiceFactory factory_;
  FilePeer peer_{&factory_};
  CWSessionManager* sm_ = nullptr;
  IMemoryAllocator* allocator_ = nullptr;
};

TEST_F(FileTransferLoopbackTest, AFileGoesUpAndComesBackByteIdentical) {
  const Bytes content = Pattern(150001, 1);
  mkdir((home_.path() + "up").c_str(), 0700);
  ASSERT_TRUE(testing_support::WriteFile(home_.path() + "up/Report.PDF", content));
  const GUID g = MakeGuid(1);
  Events up;
  ASSERT_EQ(Upload(g, home_.path() + "up/Report.PDF", FILE_ENCRYPT_NONE, "Report.PDF", &up), 0u);
  EXPECT_EQ(up.Count(FILEMP_EVENT_FILEURL), 1u);
  EXPECT_EQ(up.Count(FILEMP_EVENT_SUBFILEFINISHED), 1u);
  const std::vector<SubFile> stored = Stored(g);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].name, "Report.PDF");  // a single file keeps its name
  EXPECT_EQ(stored[0].main, 1);
  EXPECT_EQ(stored[0].data, content);
  {
    std::lock_guard<std::mutex> l(peer_.Lock());
    EXPECT_EQ(peer_.displayNames[Key(g)], "Report.PDF");
  }

  Events down;
  ASSERT_EQ(Download(g, home_.path() + "down", "", FileTransferSettings(), &down), 0u);
  EXPECT_EQ(testing_support::ReadFile(home_.path() + "down/Report.PDF"), content);
  EXPECT_EQ(down.Count(FILEMP_EVENT_FINISHED), 1u);
  // With a requested name and one sub-file the data lands under that name.
  ASSERT_EQ(Download(g, home_.path() + "named", "Mine.pdf"), 0u);
  EXPECT_EQ(testing_support::ReadFile(home_.path() + "named/Mine.pdf"), content);
  // Each transfer said Bye before closing its control session.
  EXPECT_TRUE(testing_support::WaitUntil([&] {
    std::lock_guard<std::mutex> l(peer_.Lock());
    return peer_.byes == 3;
  }));
}

TEST_F(FileTransferLoopbackTest, AFolderTreeGoesUpByItsRealNamesAndComesBackWhole) {
  const std::string root = home_.path() + "Tree/";
  ASSERT_EQ(CreateDir((root + "Sub/Deeper").c_str()), 0);
  const std::map<std::string, Bytes> files = {
      {"Top.TXT", Pattern(70000, 2)},
      {"Sub/Inner.Bin", Pattern(100000, 3)},
      {"Sub/Deeper/Exact.dat", Pattern(kChunk, 4)},
      {"Sub/Deeper/Empty.dat", ""},
  };
  for (const auto& [name, data] : files) ASSERT_TRUE(testing_support::WriteFile(root + name, data));
  const GUID g = MakeGuid(2);
  ASSERT_EQ(Upload(g, root, FILE_ENCRYPT_NONE, "sub/inner.bin"), 0u);
  const std::vector<SubFile> stored = Stored(g);
  ASSERT_EQ(stored.size(), files.size());
  EXPECT_EQ(stored[0].name, "top.txt");  // a folder's own files come before its sub-folders'
  std::map<std::string, Bytes> got;
  for (const SubFile& s : stored) {
    got[s.name] = s.data;
    EXPECT_EQ(s.main, s.name == "sub/inner.bin" ? 1 : 0) << s.name;
  }
  for (const auto& [name, data] : files) {
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    ASSERT_EQ(got.count(lower), 1u) << lower;
    EXPECT_EQ(got[lower], data) << lower;
  }

  Events down;
  ASSERT_EQ(Download(g, home_.path() + "back", "", FileTransferSettings(), &down), 0u);
  EXPECT_EQ(down.Count(FILEMP_EVENT_SUBFILEFINISHED), files.size());
  for (const SubFile& s : stored) {
    EXPECT_EQ(testing_support::ReadFile(home_.path() + "back/" + s.name), s.data) << s.name;
  }
  struct stat st;
  EXPECT_EQ(stat((home_.path() + "back/sub/deeper/empty.dat").c_str(), &st), 0);  // the empty one is made too
}

TEST_F(FileTransferLoopbackTest, GzipSubFilesBothWays) {
  const Bytes content = Pattern(200000, 5);
  mkdir((home_.path() + "up").c_str(), 0700);
  ASSERT_TRUE(testing_support::WriteFile(home_.path() + "up/Notes.txt", content));
  const GUID g = MakeGuid(3);
  ASSERT_EQ(Upload(g, home_.path() + "up/Notes.txt", 1, nullptr), 0u);
  std::vector<SubFile> stored = Stored(g);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].compressed, 1);
  ASSERT_TRUE(testing_support::WriteFile(home_.path() + "sent.gz", stored[0].data));
  ASSERT_EQ(std::system(("gzip -dc '" + home_.path() + "sent.gz' > '" + home_.path() + "sent.out'").c_str()), 0);
  EXPECT_EQ(testing_support::ReadFile(home_.path() + "sent.out"), content);
  // The staging copies went with the send.
  EXPECT_EQ(std::system(("test -z \"$(ls -A '" + home_.path() + "stage')\"").c_str()), 0);

  // The server hands back its gzip stream marked compressed: the plain file lands.
  ASSERT_EQ(Download(g, home_.path() + "down"), 0u);
  EXPECT_EQ(testing_support::ReadFile(home_.path() + "down/Notes.txt"), content);
  EXPECT_EQ(std::system(("test -z \"$(ls -A '" + home_.path() + "stage')\"").c_str()), 0);
}

TEST_F(FileTransferLoopbackTest, AGzipBombFailsTheSubFileWithCode5) {
  const GUID g = MakeGuid(4);
  {
    std::lock_guard<std::mutex> l(peer_.Lock());
    peer_.files[Key(g)] = {SubFile{"bomb.bin", Gzip(Bytes(8 << 20, '\0')), 1, 0}};
  }
  FileTransferSettings settings;
  settings.maxDecompressedBytes = 1 << 20;
  Events ev;
  EXPECT_EQ(Download(g, home_.path() + "down", "", settings, &ev), FILEMP_ERROR_COMPRESSION);
  EXPECT_EQ(ev.Count(FILEMP_EVENT_FINISHED), 0u);
  EXPECT_EQ(ev.Count(FILEMP_EVENT_SUBFILEFINISHED), 0u);
  EXPECT_LE(testing_support::ReadFile(home_.path() + "down/bomb.bin").size(), 1u << 20);
}

TEST_F(FileTransferLoopbackTest, BusyRepliesAreRetriedUpToTheLimit) {
  const GUID g = MakeGuid(5);
  const Bytes content = Pattern(60000, 6);
  {
    std::lock_guard<std::mutex> l(peer_.Lock());
    peer_.files[Key(g)] = {SubFile{"a.bin", content, 0, 1}};
    peer_.busyLeft = 2;
  }
  FileTransferSettings settings;
  settings.busyRetryLimit = 3;
  settings.busyRetryDelayMs = 5;
  ASSERT_EQ(Download(g, home_.path() + "ok", "", settings), 0u);
  EXPECT_EQ(testing_support::ReadFile(home_.path() + "ok/a.bin"), content);
  {
    std::lock_guard<std::mutex> l(peer_.Lock());
    EXPECT_EQ(peer_.recvReqs, std::vector<uint16_t>({0, 0, 0}));
    peer_.recvReqs.clear();
    peer_.busyLeft = 1000;
  }
  Events ev;
  EXPECT_EQ(Download(g, home_.path() + "never", "", settings, &ev), FILEMP_ERROR_REFUSED);
  EXPECT_EQ(ev.Count(FILEMP_EVENT_FINISHED), 0u);
  std::lock_guard<std::mutex> l(peer_.Lock());
  EXPECT_EQ(peer_.recvReqs.size(), 4u);  // the first ask and three more
}

TEST_F(FileTransferLoopbackTest, ADataSessionDroppedMidTransferIsAskedForAgain) {
  const GUID g = MakeGuid(6);
  const Bytes content = Pattern(3 * kChunk + 11, 7);
  {
    std::lock_guard<std::mutex> l(peer_.Lock());
    peer_.files[Key(g)] = {SubFile{"x/long.bin", content, 0, 1}, SubFile{"y.bin", Pattern(10, 8), 0, 0}};
    peer_.dropDataOnce = true;
  }
  Events ev;
  ASSERT_EQ(Download(g, home_.path() + "down", "", FileTransferSettings(), &ev), 0u);
  EXPECT_EQ(testing_support::ReadFile(home_.path() + "down/x/long.bin"), content);
  EXPECT_EQ(ev.Count(FILEMP_EVENT_SUBFILEFINISHED), 2u);
  std::lock_guard<std::mutex> l(peer_.Lock());
  EXPECT_EQ(peer_.recvReqs, std::vector<uint16_t>({0, 0, 1}));
}

TEST_F(FileTransferLoopbackTest, AnUploadRunsTwoChannelsAtOnceAndTheThirdWaits) {
  const std::string root = home_.path() + "three/";
  ASSERT_EQ(CreateDir(root.c_str()), 0);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(testing_support::WriteFile(root + "f" + std::to_string(i), Pattern(20000 + i, i)));
  }
  {
    std::lock_guard<std::mutex> l(peer_.Lock());
    peer_.holdRecvOK = true;
  }
  const GUID g = MakeGuid(14);
  Events ev;
  CFileSender sender;
  ASSERT_TRUE(sender.SetServices(Sm(), allocator_));
  const WBASE_NOTIFY target = ev.Target();
  ASSERT_EQ(sender.Start(g, 1, 5, 9, kAppId, peer_.Link().c_str(), 0, root.c_str(), nullptr, &target), S_OK);
  ASSERT_TRUE(testing_support::WaitUntil([&] {
    std::lock_guard<std::mutex> l(peer_.Lock());
    return peer_.heldRecvOK.size() == 2;
  }));
  {
    std::lock_guard<std::mutex> l(peer_.Lock());
    EXPECT_EQ(peer_.sendReqs, 2u);
    peer_.ReleaseRecvOK();
  }
  ASSERT_TRUE(testing_support::WaitUntil([&] { return ev.Ended(); }));
  EXPECT_EQ(ev.Count(FILEMP_EVENT_FINISHED), 1u);
  EXPECT_EQ(ev.Count(FILEMP_EVENT_SUBFILEFINISHED), 3u);
  sender.Stop(true);
  for (const SubFile& s : Stored(g)) EXPECT_EQ(testing_support::ReadFile(root + s.name), s.data) << s.name;
}

TEST_F(FileTransferLoopbackTest, AnUploadWhoseDataSessionDropsIsSentAgainWhole) {
  const Bytes content = Pattern(2 * kChunk + 5, 12);
  mkdir((home_.path() + "up").c_str(), 0700);
  ASSERT_TRUE(testing_support::WriteFile(home_.path() + "up/a.bin", content));
  {
    std::lock_guard<std::mutex> l(peer_.Lock());
    peer_.dropUploadOnce = true;
  }
  const GUID g = MakeGuid(13);
  Events ev;
  ASSERT_EQ(Upload(g, home_.path() + "up/a.bin", FILE_ENCRYPT_NONE, nullptr, &ev), 0u);
  EXPECT_EQ(ev.Count(FILEMP_EVENT_SUBFILEFINISHED), 1u);
  const std::vector<SubFile> stored = Stored(g);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].data, content);
  std::lock_guard<std::mutex> l(peer_.Lock());
  EXPECT_EQ(peer_.sendReqs, 2u);
}

TEST_F(FileTransferLoopbackTest, AControlSessionDroppedMidTransferFailsWithCode3) {
  const GUID g = MakeGuid(7);
  {
    std::lock_guard<std::mutex> l(peer_.Lock());
    peer_.files[Key(g)] = {SubFile{"a.bin", Pattern(1000, 9), 0, 1}};
    peer_.dropControlOnRecvReq = true;
  }
  Events ev;
  EXPECT_EQ(Download(g, home_.path() + "down", "", FileTransferSettings(), &ev), FILEMP_ERROR_CLOSED);
  EXPECT_EQ(ev.Count(FILEMP_EVENT_FINISHED), 0u);
  EXPECT_EQ(ev.Count(FILEMP_EVENT_SUBFILEFINISHED), 0u);
}

TEST_F(FileTransferLoopbackTest, ANameThroughALinkIsRefusedAndNothingIsWrittenOutside) {
  const GUID g = MakeGuid(8);
  {
    std::lock_guard<std::mutex> l(peer_.Lock());
    peer_.files[Key(g)] = {SubFile{"sub/evil.txt", "owned", 0, 1}};
  }
  ASSERT_EQ(mkdir((home_.path() + "down").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((home_.path() + "outside").c_str(), 0700), 0);
  ASSERT_EQ(symlink((home_.path() + "outside").c_str(), (home_.path() + "down/sub").c_str()), 0);
  EXPECT_EQ(Download(g, home_.path() + "down"), FILEMP_ERROR_NOFILE);
  EXPECT_FALSE(testing_support::PathExists(home_.path() + "outside/evil.txt"));
}

TEST_F(FileTransferLoopbackTest, NamesThatWouldLeaveTheFolderFailTheDownload) {
  const char* names[] = {"../evil.txt", "/evil.txt", "a/../../evil.txt", "./evil.txt", "a//evil.txt"};
  uint8_t seed = 20;
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const GUID g = MakeGuid(seed++);
    {
      std::lock_guard<std::mutex> l(peer_.Lock());
      peer_.files[Key(g)] = {SubFile{name, "owned", 0, 1}};
    }
    Events ev;
    EXPECT_EQ(Download(g, home_.path() + "in/down", "", FileTransferSettings(), &ev), FILEMP_ERROR_GENERAL);
    EXPECT_EQ(ev.Count(FILEMP_EVENT_FINISHED), 0u);
    EXPECT_FALSE(testing_support::PathExists(home_.path() + "in/evil.txt"));
    EXPECT_FALSE(testing_support::PathExists(home_.path() + "evil.txt"));
  }
}

TEST_F(FileTransferLoopbackTest, ALimitedSubFileRequestFetchesOnlyItsRange) {
  const GUID g = MakeGuid(30);
  std::vector<SubFile> pages;
  for (int i = 0; i < 6; ++i) pages.push_back(SubFile{"page" + std::to_string(i) + ".jpg", Pattern(5000, i), 0, 0});
  {
    std::lock_guard<std::mutex> l(peer_.Lock());
    peer_.files[Key(g)] = pages;
    peer_.holdLogin = true;
  }
  Events ev;
  CFileReceiver receiver;
  ASSERT_TRUE(receiver.SetServices(Sm(), allocator_));
  const WBASE_NOTIFY target = ev.Target();
  const std::string folder = home_.path() + "doc/";
  ASSERT_EQ(receiver.Start(g, 3, 5, 9, kAppId, peer_.Link().c_str(), folder.c_str(), "", 0, &target), S_OK);
  ASSERT_TRUE(testing_support::WaitUntil([&] {
    std::lock_guard<std::mutex> l(peer_.Lock());
    return peer_.loginHeld;
  }));
  ASSERT_EQ(receiver.TransferSubFile(4, 1, true), S_OK);
  {
    std::lock_guard<std::mutex> l(peer_.Lock());
    peer_.ReleaseLogin();
  }
  ASSERT_TRUE(testing_support::WaitUntil([&] { return ev.Count(FILEMP_EVENT_SUBFILEFINISHED) == 3; }));
  // Nothing beyond the range was asked for: the next request is the next page asked for.
  ASSERT_EQ(receiver.TransferSubFile(0, 0, true), S_OK);
  ASSERT_TRUE(testing_support::WaitUntil([&] { return ev.Count(FILEMP_EVENT_SUBFILEFINISHED) == 4; }));
  {
    std::lock_guard<std::mutex> l(peer_.Lock());
    EXPECT_EQ(peer_.recvReqs, std::vector<uint16_t>({4, 5, 3, 0}));
  }
  EXPECT_EQ(ev.Count(FILEMP_EVENT_FINISHED), 0u);
  for (int i : {0, 3, 4, 5}) {
    EXPECT_EQ(testing_support::ReadFile(folder + pages[i].name), pages[i].data);
  }
  SubFileRecord r;
  ASSERT_EQ(receiver.GetSubFileInfo(1, &r), S_OK);
  EXPECT_EQ(r.size, 0u);  // never asked for
  receiver.Stop(true);
}

TEST_F(FileTransferLoopbackTest, ALongReceivedNameBecomesTheGuidTextWithItsExtension) {
  const GUID g = MakeGuid(9);
  const std::string longName = std::string(296, 'n') + ".pdf";
  const std::string shortName = std::string(251, 's') + ".pdf";
  {
    std::lock_guard<std::mutex> l(peer_.Lock());
    peer_.files[Key(g)] = {SubFile{longName, "L", 0, 1}, SubFile{shortName, "S", 0, 0}};
  }
  ASSERT_EQ(Download(g, home_.path() + "down"), 0u);
  char text[64];
  WBASELIB::GuidToString(g, text, sizeof(text));
  EXPECT_EQ(testing_support::ReadFile(home_.path() + "down/" + text + ".pdf"), "L");
  EXPECT_EQ(testing_support::ReadFile(home_.path() + "down/" + shortName), "S");
}

TEST_F(FileTransferLoopbackTest, ALoginReplyWithNoSubFilesFinishesAtOnce) {
  const GUID g = MakeGuid(10);
  {
    std::lock_guard<std::mutex> l(peer_.Lock());
    peer_.files[Key(g)] = {};
  }
  Events ev;
  ASSERT_EQ(Download(g, home_.path() + "down", "", FileTransferSettings(), &ev), 0u);
  EXPECT_EQ(ev.Count(FILEMP_EVENT_FINISHED), 1u);
  EXPECT_TRUE(IsDir(home_.path() + "down"));
}

TEST_F(FileTransferLoopbackTest, NothingToSendFailsWithCode4) {
  EXPECT_EQ(Upload(MakeGuid(11), home_.path() + "missing-folder", FILE_ENCRYPT_NONE, nullptr), FILEMP_ERROR_NOFILE);
  ASSERT_TRUE(testing_support::WriteFile(home_.path() + "rel", "x"));
  CFileSender sender;
  ASSERT_TRUE(sender.SetServices(Sm(), allocator_));
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
  ASSERT_EQ(chdir(home_.path().c_str()), 0);
  EXPECT_EQ(sender.Start(MakeGuid(11), 1, 5, 9, kAppId, peer_.Link().c_str(), 0, "rel", nullptr, nullptr),
            E_INVALIDARG);
  ASSERT_EQ(chdir(previous), 0);
}

TEST_F(FileTransferLoopbackTest, ACompressedEmptyFileFailsWithCode5) {
  mkdir((home_.path() + "up").c_str(), 0700);
  ASSERT_TRUE(testing_support::WriteFile(home_.path() + "up/empty.txt", ""));
  EXPECT_EQ(Upload(MakeGuid(12), home_.path() + "up/empty.txt", 1, nullptr), FILEMP_ERROR_COMPRESSION);
}

}  // namespace
