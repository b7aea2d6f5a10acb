/*
 * Runs two session hosts side by side, one for room file lists and one for file transfers, and
 * lets a test fill, script and inspect what they serve. Both hosts share one lock and one Impl:
 * the session handlers change its state, while the accessors lock it and return copies. That lock
 * is a plain std::mutex, so Impl helpers called from an accessor must not take it again. Scripts,
 * grants and records last until the next Start clears them, so a test scripts its results after
 * Start and before the client's request. Guids are looked up in lower case throughout.
 */
#include "fileserver_internal.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>

namespace servers::files {

// The open handlers use operator[] purely to create a default entry, so a session is known before
// its first message. Closing differs between the hosts: a list session is just erased, while a
// file session may own a channel with an open descriptor and has to go through ForgetFileSession.
FileServer::Impl::Impl(IComponentFactory* f)
    : factory(f),
      rng(std::random_device{}()),
      listHost(f, lock,
               servers::sessionhost::SessionHost::Handlers{[this](uint16_t id) { listSessions[id]; },
                                     [this](uint16_t id, const uint8_t* d, uint32_t n) { OnList(id, d, n); },
                                     [this](uint16_t id) { listSessions.erase(id); }}),
      fileHost(f, lock,
               servers::sessionhost::SessionHost::Handlers{[this](uint16_t id) { fileSessions[id]; },
                                     [this](uint16_t id, const uint8_t* d, uint32_t n) { OnFile(id, d, n); },
                                     [this](uint16_t id) { ForgetFileSession(id); }}) {
  // A download stops when its session's send queue is full, and this handler is what resumes it.
  // Without it the rest of the file would wait for another seek from the receiver.
  fileHost.SetReadyHandler([this](uint16_t id) { OnReady(id); });
}

// ---- records ----

void FileServer::Impl::NoteList(bool sent, uint16_t sid, int id, const std::string& text) {
  Record r;
  r.order = ++order;
  r.list = true;
  r.sent = sent;
  r.sessionId = sid;
  r.id = id;
  r.text = text;
  records.push_back(std::move(r));
}

// Keeps the message as raw bytes and takes its id from the first two; a message too short to have
// an id is filed under -1. Of a kFileData message at most the first 14 bytes are kept, its header,
// so recording a long transfer does not hold the file's content in memory a second time.
void FileServer::Impl::NoteFile(bool sent, uint16_t sid, const uint8_t* d, uint32_t n) {
  Record r;
  r.order = ++order;
  r.sent = sent;
  r.sessionId = sid;
  r.id = n >= 2 ? Get16(d) : -1;
  const uint32_t keep = r.id == kFileData ? std::min<uint32_t>(n, 14) : n;
  r.bytes.assign(d, d + keep);
  records.push_back(std::move(r));
}

// Draws again on zero, so a channel token never equals the 0 that a refused reply carries in its
// place.
uint32_t FileServer::Impl::Random() {
  uint32_t v = 0;
  while (v == 0) v = static_cast<uint32_t>(rng());
  return v;
}

// The scripted result for this reply, used up once per match.
bool FileServer::Impl::Scripted(int replyId, const std::string& key, int index, int* result) {
  // Scripts are tried in the order they were added and the first match wins. An empty key matches
  // whatever key is asked for, and a negative index whatever sub-file.
  for (auto it = scripts.begin(); it != scripts.end(); ++it) {
    if (it->replyId != replyId || (!it->key.empty() && it->key != key)) continue;
    if (it->index >= 0 && it->index != index) continue;
    *result = it->result;
    // A count above zero is used up: with times 2 the first match leaves 1 and the second erases
    // the script. A count of zero or less is never decremented, so that script stays until the
    // next Start. The result is copied out first because erase invalidates the iterator.
    if (it->times > 0 && --it->times == 0) scripts.erase(it);
    return true;
  }
  // Without a match the caller's result is left as it was, which is why callers put their real
  // answer in it beforehand.
  return false;
}

// Each host gets one step that closes its sessions and one that drops the state behind them.
// Channels hold raw descriptors with no destructor to release them, so they are closed by hand
// before the map is cleared. Grants, stored files and records are left alone and can still be read
// after a stop.
void FileServer::Impl::StopAll() {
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

FileServer::FileServer(IComponentFactory* factory) : impl_(new Impl(factory)) {}

// The handlers of both hosts point into Impl, so the hosts are stopped while it still exists.
FileServer::~FileServer() { Stop(); }

// A running server is stopped even when the new options are then rejected. Returns false for an
// empty store folder, one that cannot be made, or a host that fails to start.
bool FileServer::Start(const Options& options) {
  Stop();
  if (options.storeFolder.empty() || !MakeDirs(options.storeFolder)) return false;
  Impl& m = *impl_;
  servers::sessionhost::SessionHost::Listens list;
  list.tcpPort = options.listPort;
  servers::sessionhost::SessionHost::Listens file;
  file.tcpPort = options.filePort;
  // Neither the store nor the rooms are cleared here, so files and folders added before Start, or
  // left from an earlier run, are still served. It is handed to the file host alone, since it
  // resets the state of both.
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
  if (!m.fileHost.Start(options.fileAppId, 0, file, reset)) return false;
  // The file host is already up at this point, so a failure here must take it down again, or it
  // would go on running behind a false return.
  if (!m.listHost.Start(options.listAppId, 0, list, nullptr)) {
    Stop();
    return false;
  }
  return true;
}

void FileServer::Stop() { impl_->StopAll(); }

// Asking the list host is enough: Start brings it up last and stops the file host when that fails.
bool FileServer::Running() const {
  std::lock_guard<std::mutex> g(impl_->lock);
  return impl_->listHost.Running();
}

std::string FileServer::ListLink() const {
  std::lock_guard<std::mutex> g(impl_->lock);
  return impl_->Link(impl_->listHost.TcpPort());
}

std::string FileServer::FileLink() const {
  std::lock_guard<std::mutex> g(impl_->lock);
  return impl_->FileLinkLocked();
}

const FileServer::Options& FileServer::options() const { return impl_->options; }

// Stores a file as if it had been uploaded and, given a room, lists it there and announces it to
// that room. An empty guid or a check code of 0 asks for a generated one. Adding a guid again
// replaces the stored file but appends another entry to the room's list.
std::string FileServer::AddFile(const FileSpec& file, std::optional<int> roomId) {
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
    // Bytes given as wire are served as they stand, in place of the content, because Prepare looks
    // at wirePath first. The listed size still counts the plain content.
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
  if (roomId.has_value()) {
    m.rooms[*roomId].files.push_back(e);
    m.PushFile(*roomId, e);
  }
  return st.guid;
}

// A folder lives only in its room's list and has no entry in the store. The room is created on
// first use, and an empty parent puts the folder under kNullGuid.
std::string FileServer::AddDir(int roomId, const std::string& name, const std::string& parent, std::string guid,
                                   uint32_t creatorId, int type) {
  std::lock_guard<std::mutex> g(impl_->lock);
  ListEntry e;
  e.guid = guid.empty() ? NewGuid() : Lower(guid);
  e.parent = parent.empty() ? kNullGuid : Lower(parent);
  e.displayName = name;
  e.creatorId = creatorId;
  e.type = type;
  impl_->rooms[roomId].dirs.push_back(e);
  impl_->PushDir(roomId, e);
  return e.guid;
}

std::vector<FileServer::ListEntry> FileServer::RoomFiles(int roomId) const {
  std::lock_guard<std::mutex> g(impl_->lock);
  auto it = impl_->rooms.find(roomId);
  return it == impl_->rooms.end() ? std::vector<ListEntry>() : it->second.files;
}

std::vector<FileServer::ListEntry> FileServer::RoomDirs(int roomId) const {
  std::lock_guard<std::mutex> g(impl_->lock);
  auto it = impl_->rooms.find(roomId);
  return it == impl_->rooms.end() ? std::vector<ListEntry>() : it->second.dirs;
}

// An unknown guid or name gives the same empty string as an empty sub-file. When names repeat, the
// first sub-file wins.
std::string FileServer::StoredContent(const std::string& guid, const std::string& name) const {
  std::lock_guard<std::mutex> g(impl_->lock);
  auto it = impl_->store.find(Lower(guid));
  if (it == impl_->store.end()) return std::string();
  for (const auto& s : it->second.subs)
    if (s.name == name) return ReadWhole(s.plainPath);
  return std::string();
}

uint32_t FileServer::CheckCodeOf(const std::string& guid) const {
  std::lock_guard<std::mutex> g(impl_->lock);
  auto it = impl_->store.find(Lower(guid));
  return it == impl_->store.end() ? 0 : it->second.checkCode;
}

void FileServer::ScriptResult(int replyId, const std::string& key, int result, int times, int index) {
  std::lock_guard<std::mutex> g(impl_->lock);
  // Login replies are matched by a key that is not a guid, so its case is kept. The other keys are
  // compared with guids, which are held in lower case.
  const bool guidKey = replyId != kLoginRep;
  impl_->scripts.push_back({replyId, guidKey ? Lower(key) : key, result, times, index});
}

// Takes effect when Prepare next runs, normally at the receiver's next login, so set it before
// that. Sub-files with their own wire bytes ignore it.
void FileServer::SetGzipDownloads(const std::string& guid, bool on) {
  std::lock_guard<std::mutex> g(impl_->lock);
  auto it = impl_->store.find(Lower(guid));
  if (it != impl_->store.end()) it->second.gzipDownloads = on;
}

void FileServer::ScriptSubFileName(const std::string& guid, uint32_t index, const std::string& name) {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->names[{Lower(guid), index}] = name;
}

// Used up by the first seek that can honour it; a sub-file of one chunk or less never does, as
// there is nothing to swap.
void FileServer::ScriptOutOfOrder(const std::string& guid, uint32_t index) {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->outOfOrder.insert({Lower(guid), index});
}

void FileServer::ScriptDrop(const std::string& guid, DropWhere where, uint32_t afterBytes) {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->drops[Lower(guid)] = {where, afterBytes};
}

// These reports replace the default one sent when the upload completes, in the order given. An
// empty list therefore means that no report is sent at all.
void FileServer::ScriptConversion(const std::string& guid, const std::vector<ConvertReport>& reports) {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->conversions[Lower(guid)] = reports;
}

bool FileServer::SendConvertReport(const std::string& guid, const ConvertReport& report) {
  std::lock_guard<std::mutex> g(impl_->lock);
  auto it = impl_->grants.find(Lower(guid));
  if (it == impl_->grants.end() || impl_->listSessions.count(it->second.listSession) == 0) return false;
  impl_->SendConvert(it->second.listSession, Lower(guid), report);
  return true;
}

// True means that a control session for this guid was found, not that the message got through.
bool FileServer::SendBye(const std::string& guid) {
  std::lock_guard<std::mutex> g(impl_->lock);
  bool any = false;
  for (auto& [sid, s] : impl_->fileSessions) {
    if ((s.kind == Impl::kSendControl || s.kind == Impl::kRecvControl) && s.guid == Lower(guid)) {
      Bytes bye;
      Put16(&bye, kBye);
      Put16(&bye, 0);
      impl_->SendFile(sid, bye);
      any = true;
    }
  }
  return any;
}

bool FileServer::DropListSessions(int roomId) {
  std::lock_guard<std::mutex> g(impl_->lock);
  // The ids are collected first because erasing from the map inside the loop over it would
  // invalidate the iterator.
  std::vector<uint16_t> ids;
  for (auto& [sid, s] : impl_->listSessions)
    if (s.loggedIn && s.roomId == roomId) ids.push_back(sid);
  for (uint16_t sid : ids) {
    impl_->listHost.Close(sid);
    impl_->listSessions.erase(sid);
  }
  return !ids.empty();
}

bool FileServer::SendRawList(uint16_t sessionId, const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::mutex> g(impl_->lock);
  if (impl_->listSessions.count(sessionId) == 0) return false;
  // Noted under id -1 and before sending, so the record exists even when the send fails.
  impl_->NoteList(true, sessionId, -1, std::string(bytes.begin(), bytes.end()));
  return impl_->listHost.Send(sessionId, bytes.data(), static_cast<uint32_t>(bytes.size())) == S_OK;
}

std::vector<FileServer::Login> FileServer::Logins() const {
  std::lock_guard<std::mutex> g(impl_->lock);
  return impl_->logins;
}

std::optional<FileServer::UploadState> FileServer::Upload(const std::string& guid) const {
  std::lock_guard<std::mutex> g(impl_->lock);
  auto it = impl_->grants.find(Lower(guid));
  if (it == impl_->grants.end()) return std::nullopt;
  return it->second.up;
}

// There is one entry for each channel started, so a download that was cut and retried shows up
// more than once, in starting order.
std::vector<FileServer::DownloadState> FileServer::Downloads(const std::string& guid) const {
  std::lock_guard<std::mutex> g(impl_->lock);
  std::vector<DownloadState> out;
  for (const auto& d : impl_->downloads)
    if (d.guid == Lower(guid)) out.push_back(d);
  return out;
}

size_t FileServer::OpenListSessions() const {
  std::lock_guard<std::mutex> g(impl_->lock);
  return impl_->listSessions.size();
}

size_t FileServer::OpenFileSessions() const {
  std::lock_guard<std::mutex> g(impl_->lock);
  return impl_->fileSessions.size();
}

std::vector<FileServer::Record> FileServer::Records() const {
  std::lock_guard<std::mutex> g(impl_->lock);
  return impl_->records;
}

std::vector<FileServer::Record> FileServer::Received(int id, bool list) const {
  std::lock_guard<std::mutex> g(impl_->lock);
  std::vector<Record> out;
  for (const auto& r : impl_->records)
    if (!r.sent && r.list == list && r.id == id) out.push_back(r);
  return out;
}

std::vector<FileServer::Record> FileServer::Sent(int id, bool list) const {
  std::lock_guard<std::mutex> g(impl_->lock);
  std::vector<Record> out;
  for (const auto& r : impl_->records)
    if (r.sent && r.list == list && r.id == id) out.push_back(r);
  return out;
}

// The order counter keeps running, so later records still sort after copies taken earlier.
void FileServer::ClearRecords() {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->records.clear();
}

// The lock is not held here: conditions usually call accessors that take it, and holding it would
// deadlock them.
bool FileServer::WaitFor(const std::function<bool()>& condition, uint32_t timeoutMs) const {
  return servers::sessionhost::PollUntil(condition, timeoutMs);
}

// Counts from the last ClearRecords or Start, so messages that arrived before the call count too.
bool FileServer::WaitForReceived(int id, bool list, size_t count, uint32_t timeoutMs) const {
  return servers::sessionhost::PollUntil([&] { return Received(id, list).size() >= count; }, timeoutMs);
}

bool FileServer::WaitForSent(int id, bool list, size_t count, uint32_t timeoutMs) const {
  return servers::sessionhost::PollUntil([&] { return Sent(id, list).size() >= count; }, timeoutMs);
}

bool FileServer::WaitForUpload(const std::string& guid, uint32_t timeoutMs) const {
  return servers::sessionhost::PollUntil(
      [&] {
        auto u = Upload(guid);
        return u.has_value() && u->complete;
      },
      timeoutMs);
}

std::string FileServer::Gzip(const std::string& plain) {
  bool given = false;
  // The callback fills one block and returns whether more follow. Here the first call hands over
  // the whole text and ends the input.
  return Deflate(1, [&](std::string* block) {
    if (!given) *block = plain;
    given = true;
    return false;
  });
}

std::string FileServer::GzipBomb(uint64_t inflatedSize) {
  uint64_t left = inflatedSize;
  return Deflate(9, [&](std::string* block) {
    // Feeds zeros in blocks of at most 1 MiB, so the inflated size is never held in memory at
    // once. For 2.5 MiB the blocks are 1, 1 and 0.5 MiB, and the last call returns false.
    const uint64_t n = std::min<uint64_t>(left, 1u << 20);
    block->assign(static_cast<size_t>(n), '\0');
    left -= n;
    return left > 0;
  });
}

std::string FileServer::NewGuid() {
  static std::mt19937_64 rng(std::random_device{}());
  // Has its own mutex because AddFile and AddDir call this while holding the server's lock, and
  // because the generator is shared by all servers in the process.
  static std::mutex m;
  uint8_t b[16];
  {
    std::lock_guard<std::mutex> g(m);
    for (int i = 0; i < 16; i += 8) {
      const uint64_t v = rng();
      std::memcpy(b + i, &v, 8);
    }
  }
  return GuidText(b);
}

}  // namespace servers::files
