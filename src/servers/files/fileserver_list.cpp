/*
 * Answers the room's file-list requests: a frame is decoded into an XML command, recorded, and
 * dispatched on its id to code that changes the room's file and folder lists. The requester gets
 * its reply through SendList, and a change that succeeds goes to the logged-in sessions of that
 * room through SendRoom. A session has to log in before its other commands count. Uploads are only
 * granted here, with a check code and a link to the file server, which moves the content and
 * shares the grants and the store. Nothing here takes the lock, so callers must hold it already.
 */
#include "fileserver_internal.h"

#include <cstdlib>

namespace servers::files {

// ---- the list server ----

void FileServer::Impl::SendList(uint16_t sid, Cmd& cmd) {
  const uint8_t* frame = nullptr;
  uint32_t len = 0;
  // An element the codec can't encode is dropped whole: neither recorded nor sent.
  if (!codec.EncodeElement(cmd.El(), &frame, &len)) return;
  NoteList(true, sid, cmd.El().Attribute("id") ? std::atoi(cmd.El().Attribute("id")) : -1, codec.Text());
  listHost.Send(sid, frame, len);
}

// Calls fill again for each recipient, on a fresh Cmd. The session that asked is a recipient too,
// so it sees the change both in its reply and in the push.
void FileServer::Impl::SendRoom(int roomId, const std::function<void(Cmd&)>& fill, int id) {
  for (auto& [sid, s] : listSessions) {
    if (!s.loggedIn || s.roomId != roomId) continue;
    Cmd c(id);
    fill(c);
    SendList(sid, c);
  }
}

// A push is a kFileList with a single entry, under the same id as the full pages from SendLists.
void FileServer::Impl::PushFile(int roomId, const ListEntry& e) {
  SendRoom(
      roomId, [&](Cmd& c) { AddFileEntry(&c.El(), "File", e); }, kFileList);
}

void FileServer::Impl::PushDir(int roomId, const ListEntry& e) {
  SendRoom(
      roomId, [&](Cmd& c) { AddDirEntry(&c.El(), e); }, kDirList);
}

void FileServer::Impl::OnList(uint16_t sid, const uint8_t* d, uint32_t n) {
  TiXmlElement cmd("cmd");
  if (!codec.DecodeAndParse(d, n, &cmd)) {
    NoteList(false, sid, -1, std::string());
    return;
  }
  std::string text;
  ConfMsgFrameCodec::PrintCompact(cmd, &text, 1u << 20);
  int id = -1;
  if (cmd.QueryIntAttribute("id", &id) != TIXML_SUCCESS) id = -1;
  NoteList(false, sid, id, text);
  // Creates the session's state on its first readable message. References into a std::map survive
  // later insertions, so s and room stay good while the command runs.
  ListSession& s = listSessions[sid];
  if (id == kLogin) return OnLogin(sid, &s, &cmd);
  // Commands before login, or after logout, are recorded above but get no answer.
  if (!s.loggedIn) return;
  Room& room = rooms[s.roomId];
  // Lookups and pushes use the lower-case GUID, while direct replies echo the sender's own
  // spelling from cmd.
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
      result = store.count(e.guid) > 0 ? 0 : kResultUnknownFile;
      // Scripted receives the result by pointer, so it has to run before the reply is built and
      // before anything acts on the result.
      Scripted(kAddFileRep, guid, -1, &result);
      Cmd rep(kAddFileRep);
      rep.S("Guid", XmlStr(&cmd, "Guid")).I("Result", result);
      SendList(sid, rep);
      if (result != 0) break;
      auto it =
          std::find_if(room.files.begin(), room.files.end(), [&](const ListEntry& x) { return x.guid == e.guid; });
      // Adding a GUID already listed replaces its entry in place, so the list holds no duplicate
      // and keeps its order.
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
      // A result of 0 after Scripted does not prove that the entry was found, and erasing end() is
      // undefined, hence both tests.
      if (result != 0 || it == room.files.end()) break;
      // Only the list entry goes. The store is left alone, and kRecvFile looks there, not in this
      // list.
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
      // Unlike kAddFile, a GUID already listed is refused here rather than replaced.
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
      if (result == 0 && exists) RemoveDirTree(s.roomId, guid);
      break;
    }
    case kRename: {
      ListEntry* e = FindEntry(room, guid);
      result = e != nullptr ? 0 : kResultUnknownFile;
      Scripted(kRenameRep, guid, -1, &result);
      const std::string name = XmlStr(&cmd, "FileDisplayName");
      // On success the broadcast is also the requester's answer, so no separate reply is sent. A
      // failure goes to the requester alone. kMove works the same way.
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
      // The null GUID stands for the top level, which has no entry in room.dirs, so it is accepted
      // without a lookup.
      const bool parentOk = parent == kNullGuid || std::any_of(room.dirs.begin(), room.dirs.end(),
                                                               [&](const ListEntry& x) { return x.guid == parent; });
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
      const uint32_t checkCode = it != store.end() ? it->second.checkCode : coming ? coming->checkCode : 0;
      // An unknown file is reported before a wrong code. The cast undoes the signed decimal form
      // the code travels in.
      result = !known                                                                   ? kResultUnknownFile
               : static_cast<uint32_t>(XmlInt(&cmd, "CheckCode")) != checkCode ? kResultBadCheck
                                                                                : 0;
      Scripted(kRecvFileRep, guid, -1, &result);
      Cmd rep(kRecvFileRep);
      rep.S("Guid", XmlStr(&cmd, "Guid")).I("Result", result);
      // known is tested again because a result of 0 after Scripted may belong to a file with
      // neither a stored copy nor an upload, and so no code to give.
      if (result == 0 && known)
        rep.I("CheckCode", checkCode).I("SrvAppID", options.fileAppId).S("SrvAddrLink", FileLinkLocked());
      SendList(sid, rep);
      break;
    }
    case kCancelSend: {
      auto it = grants.find(guid);
      if (it != grants.end() && !it->second.up.complete) {
        // The grant stays in the map, only marked; a later kSendFile for this GUID clears the
        // mark. A completed upload is not touched, and no reply is sent in either case.
        it->second.up.cancelled = true;
        // The paths are built from the sub-files' indexes, so the files must be unlinked before
        // the list is cleared.
        for (auto& sub : it->second.up.subFiles) ::unlink(WirePath(guid, sub.index).c_str());
        it->second.up.subFiles.clear();
      }
      break;
    }
    default:
      break;  // other numbers are not answered
  }
}

void FileServer::Impl::OnLogin(uint16_t sid, ListSession* s, const TiXmlElement* cmd) {
  Login l;
  l.sessionId = sid;
  l.roomNodeId = XmlStr(cmd, "RoomNodeID");
  l.terminalType = XmlInt(cmd, "TerminalType");
  l.roomId = XmlInt(cmd, "RoomID");
  l.loginNameType = XmlInt(cmd, "LoginNameType");
  l.userNodeId = XmlStr(cmd, "UserNodeID");
  l.userName = XmlStr(cmd, "UserName");
  // Presence is kept apart from the text, so a missing password can be told from an empty one.
  l.hasUserPassword = XmlVal(cmd, "UserPassword") != nullptr;
  l.userPassword = XmlStr(cmd, "UserPassword");
  l.hasRoomPassword = XmlVal(cmd, "RoomPassword") != nullptr;
  l.roomPassword = XmlStr(cmd, "RoomPassword");
  l.hasLoginServerAddr = XmlVal(cmd, "LoginServerAddr") != nullptr;
  l.loginServerAddr = XmlStr(cmd, "LoginServerAddr");
  auto uit = userIds.find(l.userNodeId);
  // Ids follow the order in which node ids first appear: the first gets firstUserId, the third
  // firstUserId + 2, and a returning one its old id. Counting by map size keeps them unique only
  // as long as entries are not erased.
  if (uit == userIds.end())
    uit = userIds.emplace(l.userNodeId, options.firstUserId + static_cast<uint32_t>(userIds.size())).first;
  int result = !options.roomPassword.empty() && l.roomPassword != options.roomPassword ? kResultBadPassword : 0;
  Scripted(kLoginRep, l.userNodeId, -1, &result);
  l.result = result;
  l.userId = uit->second;
  // Refused logins are recorded too, with the result after Scripted.
  logins.push_back(l);
  Cmd rep(kLoginRep);
  rep.I("Result", result)
      .I("UserID", uit->second)
      .I("Right", options.right)
      .I("EnableSaveFile", options.enableSaveFile ? 1 : 0);
  SendList(sid, rep);
  // A refused login leaves the session as it was, including an earlier login that succeeded.
  if (result == 0) {
    s->loggedIn = true;
    s->roomId = l.roomId;
    s->userId = uit->second;
  }
}

void FileServer::Impl::OnSendFile(uint16_t sid, const ListSession& s, const TiXmlElement* cmd,
                                      const std::string& guid) {
  int result = guid.empty() ? kResultBadRequest : 0;
  Scripted(kSendFileRep, guid, -1, &result);
  Cmd rep(kSendFileRep);
  rep.S("Guid", XmlStr(cmd, "Guid")).I("Result", result);
  // 0x2008 is granted like 0, with link and check code, but reuses the stored file's code when
  // there is one.
  if (result == 0 || result == 0x2008) {
    // An unfinished upload keeps its grant and the sub-files noted in it; only the request's
    // fields are overwritten below.
    Grant& g = grants[guid];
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
    u.checkCode = result == 0x2008 && st != store.end() ? st->second.checkCode : RandomCheck();
    g.listSession = sid;
    g.roomId = s.roomId;
    rep.I("CheckCode", u.checkCode).I("SrvAppID", options.fileAppId).S("SrvAddrLink", FileLinkLocked());
  }
  SendList(sid, rep);
}

void FileServer::Impl::SendLists(uint16_t sid, const Room& room) {
  // Files in pages that stay below the frame's limit, then the folders.
  size_t i = 0;
  // Runs at least once, so an empty room still gets one empty file list.
  do {
    Cmd c(kFileList);
    // Starts at 40 as room for the enclosing element, and that value also marks a page with no
    // entry yet.
    size_t text = 40;
    for (; i < room.files.size(); ++i) {
      TiXmlElement probe("x");
      AddFileEntry(&probe, "File", room.files[i]);
      std::string t;
      ConfMsgFrameCodec::PrintCompact(*probe.FirstChildElement(), &t, 1u << 20);
      // With entries of 30,000, 29,950 and 100 bytes, text reaches 59,990 after two, and the third
      // would make 60,090, so it opens the next page. An entry too big for any page goes out
      // alone; without the second test the outer loop would never advance.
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

// Files are searched first, so a file wins over a folder with the same GUID. The pointer goes into
// a vector and is good only until that list grows or shrinks.
FileServer::ListEntry* FileServer::Impl::FindEntry(Room& room, const std::string& guid) {
  for (auto& e : room.files)
    if (e.guid == guid) return &e;
  for (auto& e : room.dirs)
    if (e.guid == guid) return &e;
  return nullptr;
}

// By value: the caller's text may be an entry this removes.
void FileServer::Impl::RemoveDirTree(int roomId, const std::string guid) {
  Room& room = rooms[roomId];
  // Works depth first: for A holding B, the sessions hear of B's files, then B, then A's files,
  // then A.
  for (size_t i = 0; i < room.dirs.size(); ++i) {
    // The second test keeps a folder listed as its own parent from recursing forever.
    if (room.dirs[i].parent == guid && room.dirs[i].guid != guid) {
      RemoveDirTree(roomId, room.dirs[i].guid);
      // The loop's ++i wraps this to 0. The rescans end because each nested call removes at least
      // the folder it was given.
      i = static_cast<size_t>(-1);  // the list changed: look again
    }
  }
  for (auto it = room.files.begin(); it != room.files.end();) {
    if (it->parent == guid) {
      // Copied because erase destroys the entry before the message is filled.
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

// Sends the report's values as given, to session sid alone and not to the room.
void FileServer::Impl::SendConvert(uint16_t sid, const std::string& guid, const ConvertReport& r) {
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

}  // namespace servers::files
