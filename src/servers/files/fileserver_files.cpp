/*
 * Speaks the file transfer protocol: a control session logs in to a guid and asks for sub-files,
 * and each grant hands out a channel id and token that a channel session presents to move the
 * bytes. Uploads run from OnSendLogin through OnSendReq, OnStart, OnData and OnSendOK to
 * CheckUploadComplete, which puts the finished file in the store. Downloads run from OnRecvLogin
 * through OnRecvReq, OnStart and OnSeek to Pump, which sends until the session is full and goes on
 * from OnReady. Channels outlive their sessions as records, and upload progress is kept with the
 * grant, so a broken upload can be resumed. These methods take no lock themselves and rely on
 * their caller for it.
 */
#include "fileserver_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace servers::files {

// ---- the file server ----

HRESULT FileServer::Impl::SendFile(uint16_t sid, const Bytes& b) {
  const HRESULT hr = fileHost.Send(sid, b.data(), static_cast<uint32_t>(b.size()));
  if (hr != kSendFull) NoteFile(true, sid, b.data(), static_cast<uint32_t>(b.size()));
  return hr;
}

// Holds a sub-file's bytes exactly as they travel, compressed or not. The path uses the index, so
// it does not depend on the name the uploader gives.
std::string FileServer::Impl::WirePath(const std::string& guid, uint32_t index) const {
  return StorePath(guid + ".wire/" + std::to_string(index));
}

// Checks each message's exact length and whether the session's kind allows it, then hands it on;
// anything else is recorded and dropped without a reply. The handlers read at fixed offsets and
// count on these checks.
void FileServer::Impl::OnFile(uint16_t sid, const uint8_t* d, uint32_t n) {
  NoteFile(false, sid, d, n);
  if (n < 2) return;
  auto sit = fileSessions.find(sid);
  if (sit == fileSessions.end()) sit = fileSessions.emplace(sid, FileSession()).first;
  FileSession& fs = sit->second;
  switch (Get16(d)) {
    case kSendLogin:
      // The text's length sits at offset 34 and the text follows at 36, so a 10-byte name makes a
      // message of exactly 46 bytes. The minimum is tested first because the length field itself
      // must be present before it is read.
      if (n >= 36 && n == 36u + Get16(d + 34) && fs.kind == kNone) OnSendLogin(sid, &fs, d, n);
      break;
    case kRecvLogin:
      if (n == 28 && fs.kind == kNone) OnRecvLogin(sid, &fs, d);
      break;
    case kBye:
      // The session stays open and is back to no role, so it can log in again or start a channel.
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
      if (n == 10 && fs.kind == kDownloadChannel) OnSeek(fs.channelId, Get32(d + 2), Get32(d + 6));
      break;
    case kFileData:
      // With n at least 14, the sum can match only when the length field equals the bytes that
      // follow the header, so a huge length that wraps round 32 bits is not accepted. OnData may
      // end up forgetting the session, so fs must not be used after the call.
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

void FileServer::Impl::OnSendLogin(uint16_t sid, FileSession* fs, const uint8_t* d, uint32_t n) {
  const std::string guid = GuidText(d + 12);
  const uint32_t check = Get32(d + 8);
  auto it = grants.find(guid);
  // A login is good only for a granted upload that is still open and has the same check code. An
  // uploader that lost its session can log in again until the upload is whole.
  const bool ok =
      it != grants.end() && !it->second.up.cancelled && !it->second.up.complete && it->second.up.checkCode == check;
  int result = ok ? 0 : kResultBadCheck;
  Scripted(kSendLoginRep, guid, -1, &result);
  Bytes rep;
  Put16(&rep, kSendLoginRep);
  Put16(&rep, static_cast<uint16_t>(result));
  const std::string url = result == 0 ? options.urlPrefix + guid : std::string();
  PutText(&rep, url);
  // Both tests are needed: a script may turn a refusal into result 0, and then the reply says
  // success but there may be no grant to write to. A script that refuses a good login leaves the
  // upload untouched.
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
  // Receivers parked by OnRecvLogin need the size and sub-file count just stored, so they are
  // answered only now, after the uploader's own reply.
  if (result == 0 && ok) AnswerWaitingRecvLogins(it->second.up);
}

void FileServer::Impl::OnRecvLogin(uint16_t sid, FileSession* fs, const uint8_t* d) {
  const std::string guid = GuidText(d + 12);
  const uint32_t check = Get32(d + 8);
  auto it = store.find(guid);
  // A file still coming up may be fetched already (a whiteboard names a
  // picture as soon as its upload is granted): the login is answered once
  // the uploader has said how many sub-files it sends, and each sub-file
  // is "ask again later" until the upload is whole.
  if (it == store.end()) {
    const UploadState* u = UploadUnderWay(guid);
    if (u != nullptr && u->checkCode == check) {
      if (!u->loggedIn) {
        // No reply is sent yet and the session keeps its empty role; AnswerWaitingRecvLogins
        // finishes the login. A wrong check code is not parked but refused at once below.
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
    // Must come before the sum: the total counts the bytes to be served, which for a gzipped
    // sub-file is the compressed size.
    Prepare(&it->second);
    for (const auto& s : it->second.subs) total += s.serveSize;
    count = static_cast<uint16_t>(it->second.subs.size());
  }
  AnswerRecvLogin(sid, fs, guid, result, total, count);
}

void FileServer::Impl::AnswerRecvLogin(uint16_t sid, FileSession* fs, const std::string& guid, int result,
                                           uint32_t total, uint16_t count) {
  // Remembers the real outcome before a script can change it. A refusal scripted into 0 goes out
  // as a success with zero size and count, but the session does not become a control session.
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
FileServer::UploadState* FileServer::Impl::UploadUnderWay(const std::string& guid) {
  auto g = grants.find(guid);
  if (g == grants.end() || g->second.up.cancelled || g->second.up.complete) return nullptr;
  return &g->second.up;
}

// Receivers that logged in before the uploader: answered now.
void FileServer::Impl::AnswerWaitingRecvLogins(const UploadState& u) {
  auto waiting = recvLoginsWaiting.find(u.guid);
  if (waiting == recvLoginsWaiting.end()) return;
  const std::vector<uint16_t> sids = std::move(waiting->second);
  // The list is moved out and its entry erased before the replies go out, so each waiting login is
  // answered once. Sessions that have closed since are skipped.
  recvLoginsWaiting.erase(waiting);
  for (uint16_t sid : sids) {
    auto fs = fileSessions.find(sid);
    if (fs != fileSessions.end()) AnswerRecvLogin(sid, &fs->second, u.guid, 0, u.totalSize, u.subFileCount);
  }
}

// Makes what each sub-file of a stored file serves.
void FileServer::Impl::Prepare(Stored* st) {
  for (size_t i = 0; i < st->subs.size(); ++i) {
    StoredSub& s = st->subs[i];
    if (!s.wirePath.empty()) {
      s.servePath = s.wirePath;
      s.serveCompressed = s.gzip;
    } else if (s.gzip || st->gzipDownloads) {
      s.servePath = StorePath(st->guid + ".gz/" + std::to_string(i));
      // A negative size means the copy does not exist yet; it is made on first need and reused
      // afterwards.
      if (SizeOf(s.servePath) < 0) WriteWhole(s.servePath, Gzip(ReadWhole(s.plainPath)));
      s.serveCompressed = true;
    } else {
      s.servePath = s.plainPath;
      s.serveCompressed = false;
    }
    const int64_t size = SizeOf(s.servePath);
    s.serveSize = size < 0 ? 0 : static_cast<uint32_t>(size);
  }
}

// The channel starts with no session; OnStart binds one when the client presents both id and
// token. The control session is kept so that CheckDrop can close it instead of the channel's own.
uint32_t FileServer::Impl::NewChannel(const std::string& guid, uint32_t index, bool upload, uint16_t control) {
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

// Returns a pointer into the vector, which is good only until another sub-file is added. Sub-files
// may be requested in any order, so the index is searched for, not used as a position.
FileServer::SubFileState* FileServer::Impl::UploadSub(UploadState& u, uint32_t index) {
  for (auto& s : u.subFiles)
    if (s.index == index) return &s;
  return nullptr;
}

void FileServer::Impl::OnSendReq(uint16_t sid, const FileSession& fs, const uint8_t* d, uint32_t n) {
  UploadState& u = grants[fs.guid].up;
  const uint16_t index = Get16(d + 2);
  const uint32_t size = Get32(d + 4);
  const std::string name = CountedText(d + 12, Get16(d + 10));
  // The name later becomes part of a path in the store, so one that ConfinedName rejects is
  // refused here, as is an index beyond the count announced at login.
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
    // The same name, size and compression mean the uploader is resuming, and received is kept.
    // With 6000 of 10000 bytes held, an equal request goes on at 6000, while one that now says
    // 12000 starts over at 0. A completed sub-file also starts over.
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

void FileServer::Impl::OnRecvReq(uint16_t sid, const FileSession& fs, uint16_t index) {
  if (store.count(fs.guid) == 0) {
    OnRecvReqDuringUpload(sid, fs, index);
    return;
  }
  // Once the upload is whole the file is in the store, so a receiver that was told to ask again
  // later gets a channel here without a new login.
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
  // The index is tested again because a script can set result 0 for an index outside the file;
  // such a reply goes out without a channel.
  if (result == 0 && index < st.subs.size()) {
    const StoredSub& s = st.subs[index];
    const uint32_t channel = NewChannel(fs.guid, index, false, sid);
    Put32(&rep, channel);
    Put32(&rep, channels[channel].token);
    Put32(&rep, s.serveSize);
    rep.push_back(s.serveCompressed ? 1 : 0);
    rep.push_back(s.main ? 1 : 0);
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
void FileServer::Impl::PutNoChannel(Bytes* rep, const std::string& name) {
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
void FileServer::Impl::OnRecvReqDuringUpload(uint16_t sid, const FileSession& fs, uint16_t index) {
  UploadState* u = UploadUnderWay(fs.guid);
  // A sub-file within the announced count is still coming even when the uploader has not asked to
  // send it yet; its name is then empty in the reply.
  const bool coming = u != nullptr && index < u->subFileCount;
  int result = coming ? kResultAskLater : kResultBadRequest;
  Scripted(kRecvRep, fs.guid, index, &result);
  const SubFileState* sub = coming ? UploadSub(*u, index) : nullptr;
  Bytes rep;
  Put16(&rep, kRecvRep);
  Put16(&rep, static_cast<uint16_t>(result));
  Put16(&rep, index);
  PutNoChannel(&rep, sub != nullptr ? sub->name : std::string());
  SendFile(sid, rep);
}

// Binds a session to a channel handed out earlier. Id, token and direction must match, and the
// channel must be neither in use nor finished. On a mismatch the session is forgotten, which
// erases the object fs points to, so the method returns at once.
void FileServer::Impl::OnStart(uint16_t sid, FileSession* fs, bool upload, uint32_t channelId, uint32_t token) {
  auto it = channels.find(channelId);
  if (it == channels.end() || it->second.token != token || it->second.upload != upload || it->second.session != 0 ||
      it->second.done) {
    // Not a channel this server handed out for this direction.
    fileHost.Close(sid);
    ForgetFileSession(sid);
    return;
  }
  // A session may carry several channels one after another. The last one is closed and marked done
  // here, so that late messages for it or a second start cannot revive it.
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
    if (s == nullptr) return;
    const std::string wire = WirePath(c.guid, c.index);
    MakeParent(wire);
    if (!options.resumeUploads) s->received = 0;
    // Opened without truncation, because bytes from an interrupted upload may be kept.
    if (c.fd < 0) c.fd = ::open(wire.c_str(), O_WRONLY | O_CREAT, 0600);
    // Cuts the file to the length the server counts as received, so that the two agree. If that
    // fails, the upload starts again from 0.
    if (c.fd >= 0 && ::ftruncate(c.fd, s->received) != 0) s->received = 0;
    Bytes seek;
    // The uploader learns from this where to begin: 0 for a new sub-file, the received length for
    // a resumed one.
    Put16(&seek, kFileSeek);
    Put32(&seek, channelId);
    Put32(&seek, s->received);
    SendFile(sid, seek);
  } else {
    const StoredSub& s = store[c.guid].subs[c.index];
    if (c.fd < 0) c.fd = ::open(s.servePath.c_str(), O_RDONLY);
    c.end = s.serveSize;
    // Room for the 14-byte header and one full chunk, allocated once and reused by Pump. Nothing
    // is sent yet; the receiver's first seek normally sets the download going.
    c.buf.resize(14 + kChunkSize);
    DownloadState dl;
    dl.guid = c.guid;
    dl.index = c.index;
    dl.channelId = channelId;
    downloads.push_back(dl);
    // Kept as an index because later downloads grow the vector and may move its elements.
    c.download = downloads.size() - 1;
  }
}

void FileServer::Impl::OnData(uint32_t channelId, uint32_t msgChannel, uint32_t offset, const uint8_t* data,
                                  uint32_t len) {
  auto it = channels.find(channelId);
  if (it == channels.end() || msgChannel != channelId || it->second.done) return;
  Channel& c = it->second;
  SubFileState* s = UploadSub(grants[c.guid].up, c.index);
  if (s == nullptr || c.fd < 0) return;
  // Only the block that continues the copy is written. With 3000 bytes held, a block at 3000 is
  // taken, one at 2000 is a duplicate and is dropped, and one at 5000 brings a seek back to 3000.
  // The sum is made in 64 bits so that it cannot wrap past the size check.
  if (offset == s->received && static_cast<uint64_t>(offset) + len <= s->size) {
    if (len > 0 && ::pwrite(c.fd, data, len, offset) != static_cast<ssize_t>(len)) return;
    // Counted only after the full write, so received never runs ahead of the file; after a failed
    // write the same block can be sent again.
    s->received += len;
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

void FileServer::Impl::OnSendOK(uint32_t channelId, uint32_t msgChannel) {
  auto it = channels.find(channelId);
  if (it == channels.end() || msgChannel != channelId || it->second.done) return;
  Channel& c = it->second;
  Grant& g = grants[c.guid];
  SubFileState* s = UploadSub(g.up, c.index);
  if (s == nullptr) return;
  Bytes rep;
  // The uploader says it is finished but bytes are missing, so it is sent back to the first
  // missing one and the channel stays open. The size is that of the bytes on the wire, before
  // inflating.
  if (s->received < s->size) {
    Put16(&rep, kFileSeek);
    Put32(&rep, channelId);
    Put32(&rep, s->received);
    SendFile(c.session, rep);
    return;
  }
  if (c.fd >= 0) ::close(c.fd);
  c.fd = -1;
  c.done = true;
  const std::string wire = WirePath(c.guid, c.index);
  s->storedPath = StorePath(c.guid + "/" + s->name);
  MakeParent(s->storedPath);
  // Compressed bytes are inflated into the store, up to maxInflatedBytes; plain ones are simply
  // renamed into place. A failure of either is noted in inflateFailed, and the sub-file still
  // counts as complete and is confirmed with kRecvOK.
  if (s->compressed) {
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

void FileServer::Impl::CheckUploadComplete(Grant* g) {
  UploadState& u = g->up;
  if (u.complete || u.subFileCount == 0) return;
  // Each index below the announced count must be complete, in whatever order they came: with a
  // count of 3, having 0 and 2 is not enough. A count of 0 never completes.
  for (uint32_t i = 0; i < u.subFileCount; ++i) {
    const SubFileState* s = UploadSub(u, i);
    if (s == nullptr || !s->complete) return;
  }
  u.complete = true;
  Stored st;
  st.guid = u.guid;
  st.checkCode = u.checkCode;
  uint32_t total = 0;
  // Stored in index order, not arrival order, because OnRecvReq uses the requested index as a
  // position in this list.
  for (uint32_t i = 0; i < u.subFileCount; ++i) {
    const SubFileState* s = UploadSub(u, i);
    StoredSub sub;
    sub.name = s->name;
    sub.plainPath = s->storedPath;
    sub.main = s->main;
    const int64_t size = SizeOf(s->storedPath);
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
  // From here on receivers are served from the store. Prepare has not run yet, and the empty
  // servePath is how OnRecvReq notices that.
  store[u.guid] = st;
  // A report goes out only if the upload asked for conversion and the list session that got the
  // grant is still open.
  if (!u.needConvert || listSessions.count(g->listSession) == 0) return;
  auto sc = conversions.find(u.guid);
  if (sc != conversions.end()) {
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

// Cuts a session once, when the byte count reaches the scripted mark. It is checked after whole
// blocks, so a mark of 5000 with blocks of 2000 cuts at 6000. The count is that of one sub-file or
// download, not of the whole file.
void FileServer::Impl::CheckDrop(Channel& c, uint64_t bytes) {
  auto it = drops.find(c.guid);
  if (it == drops.end() || bytes < it->second.after) return;
  const Drop drop = it->second;
  // Erased even if the session to close is already gone, so that a retry of the transfer is not
  // cut again. The copy is taken first because the entry disappears here.
  drops.erase(it);
  const uint16_t sid = drop.where == DropWhere::kChannel ? c.session : c.control;
  if (sid == 0) return;
  fileHost.Close(sid);
  ForgetFileSession(sid);
}

void FileServer::Impl::OnSeek(uint32_t channelId, uint32_t msgChannel, uint32_t offset) {
  auto it = channels.find(channelId);
  if (it == channels.end() || msgChannel != channelId || it->second.done) return;
  Channel& c = it->second;
  // The offset is recorded as the receiver sent it; only the one used below is limited to the end
  // of the data.
  downloads[c.download].seeks.push_back(offset);
  const uint32_t o = std::min(offset, c.end);
  auto ooo = outOfOrder.find({c.guid, c.index});
  // Swapping needs a full chunk followed by at least one more byte. From offset 0 of a file of
  // three chunks, the second chunk goes out first, then the first, and next stands at the third.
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
  // A real move drops the chunks still queued and clears sendOkSent, so kSendOK is sent again when
  // the end is reached. A seek to the end after kSendOK also comes this way and has it repeated.
  c.queued.clear();
  c.next = o;
  c.sendOkSent = false;
  Pump(c);
}

void FileServer::Impl::OnRecvOK(uint32_t channelId, uint32_t msgChannel) {
  auto it = channels.find(channelId);
  if (it == channels.end() || msgChannel != channelId) return;
  Channel& c = it->second;
  downloads[c.download].recvOk = true;
  // The session stays bound and open, so the receiver can start its next channel on it; OnStart
  // then releases this one.
  c.done = true;
  if (c.fd >= 0) ::close(c.fd);
  c.fd = -1;
}

// Sends the download's chunks as far as the session takes them.
void FileServer::Impl::Pump(Channel& c) {
  // Tested again on each pass because CheckDrop may have closed the session in between, which
  // clears the session and marks the channel done.
  while (c.session != 0 && !c.done && c.fd >= 0) {
    const uint16_t sid = c.session;
    if (!c.queued.empty() || c.next < c.end) {
      const uint32_t off = !c.queued.empty() ? c.queued.front() : c.next;
      const uint32_t len = std::min<uint32_t>(kChunkSize, c.end - off);
      // The header is written straight into the reused buffer, low byte first: message id at 0,
      // channel at 2, offset at 6 and length at 10, with the data from 14.
      uint8_t* b = c.buf.data();
      b[0] = static_cast<uint8_t>(kFileData);
      b[1] = static_cast<uint8_t>(kFileData >> 8);
      for (int i = 0; i < 4; ++i) {
        b[2 + i] = static_cast<uint8_t>(c.id >> (8 * i));
        b[6 + i] = static_cast<uint8_t>(off >> (8 * i));
        b[10 + i] = static_cast<uint8_t>(len >> (8 * i));
      }
      // The receiver was promised serveSize bytes, so if the file cannot supply them the session
      // is closed instead of sending a short chunk.
      if (::pread(c.fd, b + 14, len, off) != static_cast<ssize_t>(len)) {
        fileHost.Close(sid);
        ForgetFileSession(sid);
        return;
      }
      const HRESULT hr = fileHost.Send(sid, b, 14 + len);
      if (hr == kSendFull) return;  // the chunk is made again when the session is ready
      NoteFile(true, sid, b, 14 + len);
      if (hr != S_OK) return;
      // The position moves only after a successful send, so a chunk refused with kSendFull is
      // built again from the same offset. Queued chunks do not move next, which already stands
      // behind them.
      if (!c.queued.empty())
        c.queued.pop_front();
      else
        c.next += len;
      DownloadState& dl = downloads[c.download];
      dl.bytesSent += len;
      CheckDrop(c, dl.bytesSent);
      continue;
    }
    // Reached when no data is left, at once for an empty sub-file. kSendOK is sent once; if the
    // session is full the flag stays clear and OnReady tries again.
    if (c.sendOkSent) return;
    Bytes ok;
    Put16(&ok, kSendOK);
    Put32(&ok, c.id);
    const HRESULT hr = SendFile(sid, ok);
    if (hr == kSendFull) return;
    c.sendOkSent = true;
    downloads[c.download].sendOk = true;
    return;
  }
}

void FileServer::Impl::OnReady(uint16_t sid) {
  auto it = fileSessions.find(sid);
  // Only downloads have data waiting to go out; for other sessions being ready means nothing.
  if (it == fileSessions.end() || it->second.kind != kDownloadChannel) return;
  auto c = channels.find(it->second.channelId);
  if (c != channels.end()) Pump(c->second);
}

// Erases the session but keeps its channels as finished records, so a reused id or token is turned
// away by OnStart. Upload progress lives with the grant and survives, and the client asks for a
// new channel to go on. Clearing control keeps a later drop from closing an unrelated session that
// got the same id. Losing the control session does not stop a channel that is already running.
void FileServer::Impl::ForgetFileSession(uint16_t sid) {
  fileSessions.erase(sid);
  for (auto& [id, c] : channels) {
    if (c.control == sid) c.control = 0;
    if (c.session == sid) {
      c.session = 0;
      if (c.fd >= 0) ::close(c.fd);
      c.fd = -1;
      c.done = true;  // a channel serves one session once
    }
  }
}

}  // namespace servers::files
