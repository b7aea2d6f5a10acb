#include "kvp_port/avbusiness.h"

#include <cstring>
#include <initializer_list>
#include <string>

#include "kvp_port/kvplog.h"
#include "kvp_port/kvpmessages.h"

namespace kvp_port {

namespace {

constexpr const char* kBusiness = "SS";
// An integer child missing from a gateway reply: a result reads as a failure,
// any other field as 0.
constexpr int32_t kAbsentXmlResult = -1;

const char* Show(const char* text) { return text ? text : ""; }

// One field of a request: a text or an integer under its name. A request
// lists its fields in the order its dialect writes them.
struct Field {
  const char* name;
  const char* text;
  int32_t number;
  bool isText;
};

Field Text(const char* name, const char* text) { return Field{name, text, 0, true}; }
Field Int(const char* name, int32_t value) { return Field{name, nullptr, value, false}; }

// A platform request: the envelope, then the fields as JSON members.
bool SendJsonRequest(nerova::IKvpConnection* connection, uint32_t id, std::initializer_list<Field> fields) {
  rapidjson::Document d;
  KvpJson::BuildEnvelope(d, kBusiness, id);
  for (const Field& f : fields) {
    if (f.isText)
      KvpJson::AddString(d, f.name, f.text);
    else
      KvpJson::AddInt(d, f.name, f.number);
  }
  return connection->SendJson(d) == 0;
}

// A gateway command: the fields as "val" children, printed compactly.
bool SendXmlRequest(nerova::IKvpConnection* connection, int32_t id, std::initializer_list<Field> fields) {
  TiXmlElement cmd = KvpXml::MakeCmd(id);
  for (const Field& f : fields) {
    if (f.isText)
      KvpXml::AddVal(cmd, f.name, f.text);
    else
      KvpXml::AddValInt(cmd, f.name, f.number);
  }
  const std::string text = KvpXml::Print(cmd);
  return connection->SendData(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size())) == 0;
}

// The stream fields the platform's publish request and receive reply share;
// only the token's name differs.
struct JsonStream {
  const char* streamId;
  const char* token;
  const char* server;
  const char* mediaId;
  int32_t mediaType;
  const char* groupId;
  const char* userId;
};

JsonStream ReadJsonStream(const rapidjson::Value& m, const char* tokenName) {
  return JsonStream{KvpJson::GetString(m, "stream_id"),    KvpJson::GetString(m, tokenName),
                    KvpJson::GetString(m, "stream_server"), KvpJson::GetString(m, "media_id"),
                    KvpJson::GetNumber(m, "media_type"),    KvpJson::GetString(m, "group_id"),
                    KvpJson::GetString(m, "user_id")};
}

// The other user's medium a gateway reply names.
struct XmlMedium {
  const char* srcUserId;
  const char* mediaId;
  int32_t mediaType;
};

XmlMedium ReadXmlMedium(const TiXmlElement& cmd) {
  return XmlMedium{KvpXml::GetValOrEmpty(cmd, "SrcUserID"), KvpXml::GetValOrEmpty(cmd, "MediaID"),
                   KvpXml::GetValInt(cmd, "MediaType", 0)};
}

}  // namespace

AvBusinessImpl::AvBusinessImpl(nerova::IKvpConnection* connection) : connection_(connection) {}

AvBusinessImpl::~AvBusinessImpl() = default;

// Calls of the listener run under the listener lock: once SetListener
// returns, the listener it replaced is no longer called.
void AvBusinessImpl::SetListener(nerova::IKvpAvListener* listener) {
  std::lock_guard<std::recursive_mutex> guard(listenerMu_);
  listener_ = listener;
}

bool AvBusinessImpl::ReportStreamSize(const char* streamId, int32_t width, int32_t height, int32_t channelType,
                                      int32_t reportType) {
  if (connection_->GetServerType() == nerova::KVP_SERVER_CP) {
    return SendJsonRequest(connection_, 18004,
                           {Text("stream_id", streamId), Int("width", width), Int("height", height),
                            Int("channel_type", channelType), Int("report_type", reportType)});
  }
  return SendXmlRequest(connection_, 8739,
                        {Text("StreamID", streamId), Int("Width", width), Int("Height", height),
                         Int("ChannelType", channelType), Int("ReportType", reportType), Int("Result", 0)});
}

bool AvBusinessImpl::RecvOperate(int32_t mediaType, const char* mediaId, const char* groupId,
                                 const char* frontUserId, int32_t recv, const char* srcUserId) {
  const uint32_t type = connection_->GetServerType();
  if (type == nerova::KVP_SERVER_CP) {
    return SendJsonRequest(connection_, 18002,
                           {Text("group_id", groupId), Text("user_id", srcUserId), Int("media_type", mediaType),
                            Text("media_id", mediaId), Int("recv", recv)});
  }
  return SendXmlRequest(connection_, type == nerova::KVP_SERVER_KVPGW ? 8715 : 8703,
                        {Int("Recv", recv), Int("MediaType", mediaType), Text("Guid", groupId),
                         Text("MediaID", mediaId), Text("FrontUserID", frontUserId), Text("SrcUserID", srcUserId)});
}

bool AvBusinessImpl::PauseRecv(int32_t mediaType, const char* mediaId, const char* meetingGuid,
                               const char* frontUserId, const char* srcUserId, int32_t pause) {
  if (connection_->GetServerType() == nerova::KVP_SERVER_CP) return false;
  return SendXmlRequest(connection_, 8707,
                        {Int("Pause", pause), Int("MediaType", mediaType), Text("MediaID", mediaId),
                         Text("Guid", meetingGuid), Text("FrontUserID", frontUserId), Text("SrcUserID", srcUserId)});
}

bool AvBusinessImpl::EnableSend(int32_t mediaType, const char* mediaId, const char* meetingGuid,
                                const char* frontUserId, int32_t send) {
  return SendXmlRequest(connection_, 8706,
                        {Int("Send", send), Int("MediaType", mediaType), Text("MediaID", mediaId), Int("Result", 0),
                         Text("Guid", meetingGuid), Text("FrontUserID", frontUserId)});
}

bool AvBusinessImpl::ReplyMediaSend(int32_t result, const char* streamId, int32_t send) {
  if (connection_->GetServerType() == nerova::KVP_SERVER_CP) {
    return SendJsonRequest(connection_, 18001,
                           {Int("send", send), Text("stream_id", streamId), Int("result", result)});
  }
  return SendXmlRequest(connection_, 8722, {Text("StreamID", streamId), Int("Send", send), Int("Result", result)});
}

int32_t AvBusinessImpl::OnJsonMessage(const char* business, int32_t id, const rapidjson::Value& message) {
  if (business == nullptr || std::strcmp(business, kBusiness) != 0) return 0;
  switch (id) {
    case 18000:
      OnMediaSendReqJson(message);
      return 1;
    case 18003:
      OnRecvOperateRepJson(message);
      return 1;
    default:
      return 0;
  }
}

void AvBusinessImpl::OnMediaSendReqJson(const rapidjson::Value& m) {
  const JsonStream s = ReadJsonStream(m, "publish_token");
  const int32_t send = KvpJson::GetNumber(m, "send");
  KVP_LOG(LOG_INFO,
          "AvBusinessImpl::OnJsonMessage ProcessMediaSendReq_Cp streamid:%s, addr:%s, mediaid:%s, gid:%s, srcuid:%s, "
          "send:%d.\n",
          Show(s.streamId), Show(s.server), Show(s.mediaId), Show(s.groupId), Show(s.userId), send);
  if (std::lock_guard<std::recursive_mutex> guard(listenerMu_); listener_) {
    listener_->OnMediaSendReq(static_cast<uint8_t>(s.mediaType), s.mediaId, send != 0, s.server, s.streamId,
                              s.token);
  }
}

void AvBusinessImpl::OnRecvOperateRepJson(const rapidjson::Value& m) {
  const JsonStream s = ReadJsonStream(m, "subscribe_token");
  const int32_t recv = KvpJson::GetNumber(m, "recv");
  const int32_t result = KvpJson::GetInt(m, "result", 0);
  KVP_LOG(LOG_INFO,
          "AvBusinessImpl::OnJsonMessage ProcessRecvOperateRep_Cp streamid:%s, addr:%s, mediaid:%s, gid:%s, "
          "srcuid:%s, nRecv:%d, result:%d.\n",
          Show(s.streamId), Show(s.server), Show(s.mediaId), Show(s.groupId), Show(s.userId), recv, result);
  if (std::lock_guard<std::recursive_mutex> guard(listenerMu_); listener_) {
    listener_->OnRecvOperateRep(static_cast<uint32_t>(result), s.userId, static_cast<uint8_t>(s.mediaType),
                                s.mediaId, recv != 0, s.server, s.streamId, s.token);
  }
}

int32_t AvBusinessImpl::OnXmlMessage(const TiXmlElement& cmd) {
  int32_t id = 0;
  if (!KvpXml::GetCmdId(cmd, &id)) return 0;
  switch (id) {
    case 8704: {
      const int32_t result = KvpXml::GetValInt(cmd, "Result", kAbsentXmlResult);
      const XmlMedium m = ReadXmlMedium(cmd);
      const int32_t channelId = KvpXml::GetValInt(cmd, "ChannelID", 0);
      const int32_t checkCode = KvpXml::GetValInt(cmd, "ChannelCheckCode", 0);
      const int32_t recv = KvpXml::GetValInt(cmd, "Recv", 0);
      KVP_LOG(LOG_INFO,
              "AvBusinessImpl::OnXmlMessage OnRecvRep,recv = %d, channelid = %d,srcuserid = %s,mediaid = %s,"
              "mediatype = %d, result = %d.\n",
              recv, channelId, m.srcUserId, m.mediaId, m.mediaType, result);
      if (std::lock_guard<std::recursive_mutex> guard(listenerMu_); listener_) {
        listener_->OnRecvRep(static_cast<uint32_t>(result), m.srcUserId, static_cast<uint8_t>(m.mediaType), m.mediaId,
                             static_cast<uint32_t>(channelId), static_cast<uint32_t>(checkCode), recv != 0);
      }
      return 1;
    }
    case 8705: {
      const char* mediaId = KvpXml::GetValOrEmpty(cmd, "MediaID");
      const int32_t mediaType = KvpXml::GetValInt(cmd, "MediaType", 0);
      const int32_t send = KvpXml::GetValInt(cmd, "Send", 0);
      const int32_t channelId = KvpXml::GetValInt(cmd, "ChannelID", 0);
      const int32_t checkCode = KvpXml::GetValInt(cmd, "ChannelCheckCode", 0);
      KVP_LOG(LOG_INFO,
              "AvBusinessImpl::OnXmlMessage OnSendEnable send = %d,channelid = %d,mediaid = %s,mediatype = %d.\n",
              send, channelId, mediaId, mediaType);
      if (std::lock_guard<std::recursive_mutex> guard(listenerMu_); listener_) {
        listener_->OnSendEnable(static_cast<uint8_t>(mediaType), mediaId, static_cast<uint32_t>(channelId),
                                static_cast<uint32_t>(checkCode), send != 0);
      }
      return 1;
    }
    case 8708: {
      const XmlMedium m = ReadXmlMedium(cmd);
      const int32_t pause = KvpXml::GetValInt(cmd, "Pause", 0);
      const int32_t result = KvpXml::GetValInt(cmd, "Result", kAbsentXmlResult);
      KVP_LOG(LOG_INFO,
              "AvBusinessImpl::OnXmlMessage OnPauseRecvRep pause = %d,result = %d,srcuserid = %s,mediaid = %s,"
              "mediatype = %d.\n",
              pause, result, m.srcUserId, m.mediaId, m.mediaType);
      if (std::lock_guard<std::recursive_mutex> guard(listenerMu_); listener_) {
        listener_->OnPauseRecvRep(static_cast<uint8_t>(result), m.srcUserId, static_cast<uint8_t>(m.mediaType),
                                  m.mediaId, pause != 0);
      }
      return 1;
    }
    case 8716: {
      const XmlMedium m = ReadXmlMedium(cmd);
      const int32_t result = KvpXml::GetValInt(cmd, "Result", kAbsentXmlResult);
      const int32_t recv = KvpXml::GetValInt(cmd, "Recv", 0);
      KvpXml::Field streamId;
      KvpXml::Field groupId;
      KvpXml::Field token;
      KvpXml::GetValFixed(cmd, "StreamID", streamId);
      KvpXml::GetValFixed(cmd, "GroupID", groupId);
      KvpXml::GetValFixed(cmd, "SubscribeToken", token);
      const char* server = KvpXml::GetValOrEmpty(cmd, "StreamServer");
      KVP_LOG(LOG_INFO,
              "AvBusinessImpl::OnXmlMessage GetStreamRep,Result = %d, Recv=%d, srcuserid = %s,mediaid = %s,"
              "mediatype = %d, server:%s.\n",
              result, recv, m.srcUserId, m.mediaId, m.mediaType, server);
      if (std::lock_guard<std::recursive_mutex> guard(listenerMu_); listener_) {
        listener_->OnRecvOperateRep(static_cast<uint32_t>(result), m.srcUserId, static_cast<uint8_t>(m.mediaType),
                                    m.mediaId, recv != 0, server, streamId, token);
      }
      return 1;
    }
    case 18000: {
      KvpXml::Field streamId;
      KvpXml::Field token;
      KvpXml::GetValFixed(cmd, "StreamID", streamId);
      KvpXml::GetValFixed(cmd, "PublishToken", token);
      const char* server = KvpXml::GetValOrEmpty(cmd, "StreamServer");
      const char* mediaId = KvpXml::GetValOrEmpty(cmd, "MediaID");
      const int32_t mediaType = KvpXml::GetValInt(cmd, "MediaType", 0);
      const int32_t send = KvpXml::GetValInt(cmd, "Send", 0);
      KVP_LOG(LOG_INFO,
              "AvBusinessImpl::OnXmlMessage Select Stream Server strmID = %s, publishToken = %s, s = [%s], "
              "send:%d.\n",
              streamId, "***", server, send);
      if (std::lock_guard<std::recursive_mutex> guard(listenerMu_); listener_) {
        listener_->OnMediaSendReq(static_cast<uint8_t>(mediaType), mediaId, send != 0, server, streamId, token);
      }
      return 1;
    }
    default:
      return 0;
  }
}

void AvBusinessImpl::OnTick() {
  if (std::lock_guard<std::recursive_mutex> guard(listenerMu_); listener_) listener_->OnTick();
}

}  // namespace kvp_port
