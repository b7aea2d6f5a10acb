#include "kvp_port/avbusiness.h"

#include <cstring>

#include "kvp_port/kvplog.h"
#include "kvp_port/kvpmessages.h"

namespace kvp_port {

namespace {

constexpr const char* kBusiness = "SS";
// An integer child missing from a gateway reply: a result reads as a failure,
// any other field as 0.
constexpr int32_t kAbsentXmlResult = -1;

const char* Show(const char* text) { return text ? text : ""; }

}  // namespace

AvBusinessImpl::AvBusinessImpl(nerova::IKvpConnection* connection) : connection_(connection) {}

AvBusinessImpl::~AvBusinessImpl() = default;

void AvBusinessImpl::SetListener(nerova::IKvpAvListener* listener) { listener_ = listener; }

bool AvBusinessImpl::SendXml(const TiXmlElement& command) {
  const std::string text = KvpXml::Print(command);
  return connection_->SendData(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size())) == 0;
}

bool AvBusinessImpl::ReportStreamSize(const char* streamId, int32_t width, int32_t height, int32_t channelType,
                                      int32_t reportType) {
  if (connection_->GetServerType() == nerova::KVP_SERVER_CP) {
    rapidjson::Document d;
    KvpJson::BuildEnvelope(d, kBusiness, 18004);
    KvpJson::AddString(d, "stream_id", streamId);
    KvpJson::AddInt(d, "width", width);
    KvpJson::AddInt(d, "height", height);
    KvpJson::AddInt(d, "channel_type", channelType);
    KvpJson::AddInt(d, "report_type", reportType);
    return connection_->SendJson(d) == 0;
  }
  TiXmlElement cmd = KvpXml::MakeCmd(8739);
  KvpXml::AddVal(cmd, "StreamID", streamId);
  KvpXml::AddValInt(cmd, "Width", width);
  KvpXml::AddValInt(cmd, "Height", height);
  KvpXml::AddValInt(cmd, "ChannelType", channelType);
  KvpXml::AddValInt(cmd, "ReportType", reportType);
  KvpXml::AddValInt(cmd, "Result", 0);
  return SendXml(cmd);
}

bool AvBusinessImpl::RecvOperate(int32_t mediaType, const char* mediaId, const char* groupId,
                                 const char* frontUserId, int32_t recv, const char* srcUserId) {
  const uint32_t type = connection_->GetServerType();
  if (type == nerova::KVP_SERVER_CP) {
    rapidjson::Document d;
    KvpJson::BuildEnvelope(d, kBusiness, 18002);
    KvpJson::AddString(d, "group_id", groupId);
    KvpJson::AddString(d, "user_id", srcUserId);
    KvpJson::AddInt(d, "media_type", mediaType);
    KvpJson::AddString(d, "media_id", mediaId);
    KvpJson::AddInt(d, "recv", recv);
    return connection_->SendJson(d) == 0;
  }
  TiXmlElement cmd = KvpXml::MakeCmd(type == nerova::KVP_SERVER_KVPGW ? 8715 : 8703);
  KvpXml::AddValInt(cmd, "Recv", recv);
  KvpXml::AddValInt(cmd, "MediaType", mediaType);
  KvpXml::AddVal(cmd, "Guid", groupId);
  KvpXml::AddVal(cmd, "MediaID", mediaId);
  KvpXml::AddVal(cmd, "FrontUserID", frontUserId);
  KvpXml::AddVal(cmd, "SrcUserID", srcUserId);
  return SendXml(cmd);
}

bool AvBusinessImpl::PauseRecv(int32_t mediaType, const char* mediaId, const char* meetingGuid,
                               const char* frontUserId, const char* srcUserId, int32_t pause) {
  if (connection_->GetServerType() == nerova::KVP_SERVER_CP) return false;
  TiXmlElement cmd = KvpXml::MakeCmd(8707);
  KvpXml::AddValInt(cmd, "Pause", pause);
  KvpXml::AddValInt(cmd, "MediaType", mediaType);
  KvpXml::AddVal(cmd, "MediaID", mediaId);
  KvpXml::AddVal(cmd, "Guid", meetingGuid);
  KvpXml::AddVal(cmd, "FrontUserID", frontUserId);
  KvpXml::AddVal(cmd, "SrcUserID", srcUserId);
  return SendXml(cmd);
}

bool AvBusinessImpl::EnableSend(int32_t mediaType, const char* mediaId, const char* meetingGuid,
                                const char* frontUserId, int32_t send) {
  TiXmlElement cmd = KvpXml::MakeCmd(8706);
  KvpXml::AddValInt(cmd, "Send", send);
  KvpXml::AddValInt(cmd, "MediaType", mediaType);
  KvpXml::AddVal(cmd, "MediaID", mediaId);
  KvpXml::AddValInt(cmd, "Result", 0);
  KvpXml::AddVal(cmd, "Guid", meetingGuid);
  KvpXml::AddVal(cmd, "FrontUserID", frontUserId);
  return SendXml(cmd);
}

bool AvBusinessImpl::ReplyMediaSend(int32_t result, const char* streamId, int32_t send) {
  if (connection_->GetServerType() == nerova::KVP_SERVER_CP) {
    rapidjson::Document d;
    KvpJson::BuildEnvelope(d, kBusiness, 18001);
    KvpJson::AddInt(d, "send", send);
    KvpJson::AddString(d, "stream_id", streamId);
    KvpJson::AddInt(d, "result", result);
    return connection_->SendJson(d) == 0;
  }
  TiXmlElement cmd = KvpXml::MakeCmd(8722);
  KvpXml::AddVal(cmd, "StreamID", streamId);
  KvpXml::AddValInt(cmd, "Send", send);
  KvpXml::AddValInt(cmd, "Result", result);
  return SendXml(cmd);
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
  const char* streamId = KvpJson::GetString(m, "stream_id");
  const char* token = KvpJson::GetString(m, "publish_token");
  const char* server = KvpJson::GetString(m, "stream_server");
  const char* mediaId = KvpJson::GetString(m, "media_id");
  const int32_t mediaType = KvpJson::GetNumber(m, "media_type");
  const char* groupId = KvpJson::GetString(m, "group_id");
  const char* userId = KvpJson::GetString(m, "user_id");
  const int32_t send = KvpJson::GetNumber(m, "send");
  KVP_LOG(LOG_INFO,
          "AvBusinessImpl::OnJsonMessage ProcessMediaSendReq_Cp streamid:%s, addr:%s, mediaid:%s, gid:%s, srcuid:%s, "
          "send:%d.\n",
          Show(streamId), Show(server), Show(mediaId), Show(groupId), Show(userId), send);
  if (listener_) {
    listener_->OnMediaSendReq(static_cast<uint8_t>(mediaType), mediaId, send != 0, server, streamId, token);
  }
}

void AvBusinessImpl::OnRecvOperateRepJson(const rapidjson::Value& m) {
  const char* streamId = KvpJson::GetString(m, "stream_id");
  const char* token = KvpJson::GetString(m, "subscribe_token");
  const char* server = KvpJson::GetString(m, "stream_server");
  const char* mediaId = KvpJson::GetString(m, "media_id");
  const int32_t mediaType = KvpJson::GetNumber(m, "media_type");
  const char* groupId = KvpJson::GetString(m, "group_id");
  const char* userId = KvpJson::GetString(m, "user_id");
  const int32_t recv = KvpJson::GetNumber(m, "recv");
  const int32_t result = KvpJson::GetInt(m, "result", 0);
  KVP_LOG(LOG_INFO,
          "AvBusinessImpl::OnJsonMessage ProcessRecvOperateRep_Cp streamid:%s, addr:%s, mediaid:%s, gid:%s, "
          "srcuid:%s, nRecv:%d, result:%d.\n",
          Show(streamId), Show(server), Show(mediaId), Show(groupId), Show(userId), recv, result);
  if (listener_) {
    listener_->OnRecvOperateRep(static_cast<uint32_t>(result), userId, static_cast<uint8_t>(mediaType), mediaId,
                                recv != 0, server, streamId, token);
  }
}

int32_t AvBusinessImpl::OnXmlMessage(const TiXmlElement& cmd) {
  int32_t id = 0;
  if (!KvpXml::GetCmdId(cmd, &id)) return 0;
  switch (id) {
    case 8704: {
      const int32_t result = KvpXml::GetValInt(cmd, "Result", kAbsentXmlResult);
      const char* src = KvpXml::GetValOrEmpty(cmd, "SrcUserID");
      const int32_t mediaType = KvpXml::GetValInt(cmd, "MediaType", 0);
      const char* mediaId = KvpXml::GetValOrEmpty(cmd, "MediaID");
      const int32_t channelId = KvpXml::GetValInt(cmd, "ChannelID", 0);
      const int32_t checkCode = KvpXml::GetValInt(cmd, "ChannelCheckCode", 0);
      const int32_t recv = KvpXml::GetValInt(cmd, "Recv", 0);
      KVP_LOG(LOG_INFO,
              "AvBusinessImpl::OnXmlMessage OnRecvRep,recv = %d, channelid = %d,srcuserid = %s,mediaid = %s,"
              "mediatype = %d, result = %d.\n",
              recv, channelId, src, mediaId, mediaType, result);
      if (listener_) {
        listener_->OnRecvRep(static_cast<uint32_t>(result), src, static_cast<uint8_t>(mediaType), mediaId,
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
      if (listener_) {
        listener_->OnSendEnable(static_cast<uint8_t>(mediaType), mediaId, static_cast<uint32_t>(channelId),
                                static_cast<uint32_t>(checkCode), send != 0);
      }
      return 1;
    }
    case 8708: {
      const char* src = KvpXml::GetValOrEmpty(cmd, "SrcUserID");
      const char* mediaId = KvpXml::GetValOrEmpty(cmd, "MediaID");
      const int32_t mediaType = KvpXml::GetValInt(cmd, "MediaType", 0);
      const int32_t pause = KvpXml::GetValInt(cmd, "Pause", 0);
      const int32_t result = KvpXml::GetValInt(cmd, "Result", kAbsentXmlResult);
      KVP_LOG(LOG_INFO,
              "AvBusinessImpl::OnXmlMessage OnPauseRecvRep pause = %d,result = %d,srcuserid = %s,mediaid = %s,"
              "mediatype = %d.\n",
              pause, result, src, mediaId, mediaType);
      if (listener_) {
        listener_->OnPauseRecvRep(static_cast<uint8_t>(result), src, static_cast<uint8_t>(mediaType), mediaId,
                                  pause != 0);
      }
      return 1;
    }
    case 8716: {
      const char* src = KvpXml::GetValOrEmpty(cmd, "SrcUserID");
      const char* mediaId = KvpXml::GetValOrEmpty(cmd, "MediaID");
      const int32_t mediaType = KvpXml::GetValInt(cmd, "MediaType", 0);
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
              result, recv, src, mediaId, mediaType, server);
      if (listener_) {
        listener_->OnRecvOperateRep(static_cast<uint32_t>(result), src, static_cast<uint8_t>(mediaType), mediaId,
                                    recv != 0, server, streamId, token);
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
      if (listener_) {
        listener_->OnMediaSendReq(static_cast<uint8_t>(mediaType), mediaId, send != 0, server, streamId, token);
      }
      return 1;
    }
    default:
      return 0;
  }
}

void AvBusinessImpl::OnTick() {
  if (listener_) listener_->OnTick();
}

}  // namespace kvp_port
