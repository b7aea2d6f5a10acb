#pragma once
// The stream business: asks the platform (or the older gateway) to receive
// another user's medium, answers the platform's publish requests, reports
// picture sizes, and turns the replies into calls on one stream listener.
#include <tinyxml.h>

#include <cstdint>
#include <mutex>

#include "onlinemanager/kvpconnection.h"

namespace kvp_port {

class AvBusinessImpl : public nerova::IKvpAv {
 public:
  // connection: the owner, used only through its interface.
  explicit AvBusinessImpl(nerova::IKvpConnection* connection);
  ~AvBusinessImpl() override;
  AvBusinessImpl(const AvBusinessImpl&) = delete;
  AvBusinessImpl& operator=(const AvBusinessImpl&) = delete;

  int32_t OnJsonMessage(const char* business, int32_t id, const rapidjson::Value& message) override;
  void SetListener(nerova::IKvpAvListener* listener) override;
  bool ReportStreamSize(const char* streamId, int32_t width, int32_t height, int32_t channelType,
                        int32_t reportType) override;
  bool RecvOperate(int32_t mediaType, const char* mediaId, const char* groupId, const char* frontUserId, int32_t recv,
                   const char* srcUserId) override;
  bool PauseRecv(int32_t mediaType, const char* mediaId, const char* meetingGuid, const char* frontUserId,
                 const char* srcUserId, int32_t pause) override;
  bool EnableSend(int32_t mediaType, const char* mediaId, const char* meetingGuid, const char* frontUserId,
                  int32_t send) override;
  bool ReplyMediaSend(int32_t result, const char* streamId, int32_t send) override;

  // A gateway command other than the login reply and bye; 1 when handled.
  int32_t OnXmlMessage(const TiXmlElement& command);
  // The connection's timer tick: passed on to the listener.
  void OnTick();

 private:
  void OnMediaSendReqJson(const rapidjson::Value& message);
  void OnRecvOperateRepJson(const rapidjson::Value& message);

  nerova::IKvpConnection* connection_;
  std::recursive_mutex listenerMu_;
  nerova::IKvpAvListener* listener_ = nullptr;
};

}  // namespace kvp_port
