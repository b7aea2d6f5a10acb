/*
 * Answers the XML commands of a meeting gateway. OnXml parses and records a command, then passes a
 * login to OnGwLogin and, once the session is logged in as a gateway, receive requests to
 * OnGwRecv. A login puts the front user into the group named by the Guid, the same groups the JSON
 * sessions join, so both sides see each other as members and share one table of stream grants.
 */
#include "platformserver_internal.h"

namespace servers::platform {

// ---- gateway XML ----

void PlatformServer::Impl::OnXml(uint16_t sid, Session& s, const std::string& text) {
  TiXmlDocument doc;
  doc.Parse(text.c_str());
  const TiXmlElement* cmd = doc.Error() ? nullptr : doc.RootElement();
  int id = -1;
  if (cmd == nullptr || cmd->ValueStr() != "cmd" || cmd->QueryIntAttribute("id", &id) != TIXML_SUCCESS) {
    Note(false, sid, s.userId, true, std::string(), -1, text);
    return;
  }
  // A login is recorded under the user it names, since the session does not carry that user yet.
  Note(false, sid, id == kGwLogin ? XmlStr(cmd, "FrontUserID") : s.userId, true, std::string(), id, text);
  if (silent.count(id) > 0) return;
  if (id == kGwLogin) {
    OnGwLogin(sid, s, cmd);
    return;
  }
  if (!s.loggedIn || !s.gateway) return;
  if (id == kGwStreamRecv || id == kGwRecv) OnGwRecv(sid, s, cmd, id);
  // 8706, 8707, 8722, 8739 and the rest: recorded only.
}

void PlatformServer::Impl::OnGwLogin(uint16_t sid, Session& s, const TiXmlElement* cmd) {
  const std::string guid = XmlStr(cmd, "Guid");
  const std::string front = XmlStr(cmd, "FrontUserID");
  auto scripted = gatewayResults.find(front);
  const int result = scripted != gatewayResults.end() ? scripted->second : 0;
  // An earlier login on this connection ends even if the new one is then refused.
  if (s.loggedIn) Logout(sid, s);
  if (result == 0) {
    // A front user logging in again (a reconnect) replaces its earlier
    // session in the meeting.
    for (auto& [other, o] : sessions)
      if (other != sid && o.loggedIn && o.gateway && o.userId == front) Logout(other, o);
  }
  Cmd reply(kGwLoginReply);
  reply.I("Result", result).S("Guid", guid).S("FrontUserID", front).I("MixerUserID", options.mixerUserId)
      .S("CpVersion", options.cpVersion);
  SendXml(sid, kGwLoginReply, reply);
  if (result != 0) return;
  s.loggedIn = true;
  s.gateway = true;
  s.loginOrder = ++loginCount;
  s.userId = front;
  s.groupId = guid;
  groups[guid].push_back(sid);
  // Only JSON members are told here; other gateway sessions are passed over.
  for (uint16_t m : groups[guid]) {
    Session* o = Find(m);
    if (m == sid || o == nullptr || o->gateway) continue;
    Json j("GS", kMemberJoined);
    j.S("user_id", front);
    SendJson(m, "GS", kMemberJoined, j);
  }
  // A configured CpVersion selects how media is offered: by stream id and publish token when it is
  // set, by channel number and check code when it is empty. The same choice tells Grant which kind
  // to create.
  const bool kvpgw = !options.cpVersion.empty();
  for (const Medium& md : options.media) {
    const StreamGrant& g = Grant(guid, front, md, !kvpgw);
    if (kvpgw) {
      Cmd c(kPublishAsk);
      c.S("StreamID", g.streamId).S("PublishToken", g.publishToken).S("StreamServer", options.streamServer)
          .S("MediaID", md.id).I("MediaType", md.type).I("Send", 1);
      SendXml(sid, kPublishAsk, c);
    } else {
      Cmd c(kGwSendEnable);
      c.S("Guid", guid).S("FrontUserID", front).S("MediaID", md.id).I("MediaType", md.type).I("Send", 1)
          .I("ChannelID", g.channelId).I("ChannelCheckCode", g.channelCheckCode);
      SendXml(sid, kGwSendEnable, c);
    }
  }
}

void PlatformServer::Impl::OnGwRecv(uint16_t sid, Session& s, const TiXmlElement* cmd, int id) {
  const std::string guid = XmlStr(cmd, "Guid");
  const std::string src = XmlStr(cmd, "SrcUserID");
  const std::string mediaId = XmlStr(cmd, "MediaID");
  const int type = XmlInt(cmd, "MediaType", -1);
  const int recv = XmlInt(cmd, "Recv", 0);
  // Grants outlast membership, so both checks are needed: after a user leaves, the grant is still
  // found but IsMember is false, and the request gets result 1 with no stream.
  const StreamGrant* g = IsMember(guid, src) ? FindGrant(guid, src, type, mediaId) : nullptr;
  const int result = g != nullptr ? 0 : 1;
  // Each request has its own reply: 8715 is answered by 8716 with stream id and token, 8703 by
  // 8704 with channel and check code.
  if (id == kGwStreamRecv) {
    Cmd c(kGwStreamReply);
    c.S("SrcUserID", src).S("UserID", XmlStr(cmd, "FrontUserID")).S("MediaID", mediaId).I("MediaType", type)
        .I("Result", result).I("Recv", recv).S("StreamID", g != nullptr ? g->streamId : "").S("GroupID", guid)
        .S("SubscribeToken", g != nullptr ? g->subscribeToken : "")
        .S("StreamServer", g != nullptr ? options.streamServer : "");
    SendXml(sid, kGwStreamReply, c);
  } else {
    Cmd c(kGwRecvReply);
    c.S("Guid", guid).S("FrontUserID", XmlStr(cmd, "FrontUserID")).S("MediaID", mediaId).I("MediaType", type)
        .S("SrcUserID", src).I("ChannelID", g != nullptr ? g->channelId : 0)
        .I("ChannelCheckCode", g != nullptr ? g->channelCheckCode : 0).I("Recv", recv).I("Result", result);
    SendXml(sid, kGwRecvReply, c);
  }
}

}  // namespace servers::platform
