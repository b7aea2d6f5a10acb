#pragma once
// The web client's process-wide settings and sign-in state: the OAuth client
// credentials, channel code, interface URLs and language names read from
// "meetingMgrCfg.xml", the signed-in user's token and the language sent in
// every request.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "meetingmanager/respondinfo.h"

namespace meetingmanager {

// The interface keys the client knows, in their order of definition.
inline constexpr const char* OAUTH_GET_TOKEN = "OAUTH_GET_TOKEN";
inline constexpr const char* INTERFACE_QUERY_MOBILECODE = "INTERFACE_QUERY_MOBILECODE";
inline constexpr const char* INTERFACE_CHECK_MOBILECODE = "INTERFACE_CHECK_MOBILECODE";
inline constexpr const char* INTERFACE_QUERY_DEMO = "INTERFACE_QUERY_DEMO";
inline constexpr const char* INTERFACE_CREATE_USER = "INTERFACE_CREATE_USER";
inline constexpr const char* INTERFACE_CREATE_USER_V2 = "INTERFACE_CREATE_USER_V2";
inline constexpr const char* INTERFACE_CREATE_BINDINFO = "INTERFACE_CREATE_BINDINFO";
inline constexpr const char* INTERFACE_REMOVE_BINDINFO = "INTERFACE_REMOVE_BINDINFO";
inline constexpr const char* INTERFACE_QUERY_BINDINFO = "INTERFACE_QUERY_BINDINFO";
inline constexpr const char* INTERFACE_QUERY_USERLEVEL = "INTERFACE_QUERY_USERLEVEL";
inline constexpr const char* INTERFACE_QUERY_REMINDMESSAGE = "INTERFACE_QUERY_REMINDMESSAGE";
inline constexpr const char* INTERFACE_QUERY_USERINFO = "INTERFACE_QUERY_USERINFO";
inline constexpr const char* INTERFACE_EDIT_USERINFO = "INTERFACE_EDIT_USERINFO";
inline constexpr const char* INTERFACE_QUERY_ALLMEETINGROOM = "INTERFACE_QUERY_ALLMEETINGROOM";
inline constexpr const char* INTERFACE_QUERY_ALLMANAGERMEEINGROOM = "INTERFACE_QUERY_ALLMANAGERMEEINGROOM";
inline constexpr const char* INTERFACE_CREATE_MEETINGROOM = "INTERFACE_CREATE_MEETINGROOM";
inline constexpr const char* INTERFACE_EDIT_MEETINGROOM = "INTERFACE_EDIT_MEETINGROOM";
inline constexpr const char* INTERFACE_REMOVE_MEETINGROOM = "INTERFACE_REMOVE_MEETINGROOM";
inline constexpr const char* INTERFACE_QUERY_MEETINGROOMINFO = "INTERFACE_QUERY_MEETINGROOMINFO";
inline constexpr const char* INTERFACE_QUERY_MEETINGROOMINFO_NEW = "INTERFACE_QUERY_MEETINGROOMINFO_NEW";
inline constexpr const char* INTERFACE_QUERY_REGISTER_PAAS_AUTH_INFO = "INTERFACE_QUERY_REGISTER_PAAS_AUTH_INFO";
inline constexpr const char* INTERFACE_QUERY_ANONYMOUS_PAAS_AUTH_INFO = "INTERFACE_QUERY_ANONYMOUS_PAAS_AUTH_INFO";
inline constexpr const char* INTERFACE_INSTANT_MEETING = "INTERFACE_INSTANT_MEETING";
inline constexpr const char* INTERFACE_ADD_INSTANT_MEETING_USER = "INTERFACE_ADD_INSTANT_MEETING_USER";
inline constexpr const char* INTERFACE_QUERY_COMPANY_USERS = "INTERFACE_QUERY_COMPANY_USERS";
inline constexpr const char* INTERFACE_QUERY_COMPANY_DEPARTMENTS = "INTERFACE_QUERY_COMPANY_DEPARTMENTS";
inline constexpr const char* INTERFACE_QUERY_DEPARTMENTS_USERS = "INTERFACE_QUERY_DEPARTMENTS_USERS";
inline constexpr const char* INTERFACE_GROUPS = "INTERFACE_GROUPS";

inline constexpr uint32_t kDefaultRequestTimeOutSeconds = 5;

class CMeetingMgrDataContainer {
 public:
  static CMeetingMgrDataContainer& GetInstance();

  // Reads the file; false when it is unreadable or lacks "root", "OauthKey",
  // "OauthSecret" or "Language". Values read before a failure stay.
  bool LoadConfig(const std::string& path);

  // Empties out, then copies the URL of key (stays empty for an unknown key).
  void GetInterfaceUrl(const std::string& key, std::string& out) const;
  void GetOauthKeySecret(std::pair<std::string, std::string>& out) const;
  std::string GetChannelCoding() const;

  void SetToken(const RespondTokenInfo& token);
  void GetToken(RespondTokenInfo& out) const;
  void ClearToken();

  // The language name of id; the entry with the smallest id when id is not in
  // the table, "en-us" when the table is empty.
  void SetLanguage(int id);
  void GetLanguage(std::string& out) const;

  // Time every web-API request may take: 5 seconds unless set (tests
  // shorten it). GetTimeOut answers whole seconds, rounded up.
  uint32_t GetTimeOut() const;
  void SetTimeOut(uint32_t seconds);
  uint32_t GetTimeOutMs() const;
  void SetTimeOutMs(uint32_t ms);

 private:
  CMeetingMgrDataContainer() = default;

  // The token is written by reply threads and sign-out while the request
  // thread reads it; the other values are set before any request is made, but
  // a guard keeps a config reload or language change from tearing a string.
  mutable std::mutex mu_;
  std::string configPath_;
  std::string channelCoding_;
  std::map<std::string, std::string> urls_;
  std::string oauthKey_;
  std::string oauthSecret_;
  RespondTokenInfo token_;
  std::string language_;
  std::map<int, std::string> languages_;
  uint32_t timeOutMs_ = kDefaultRequestTimeOutSeconds * 1000;
};

}  // namespace meetingmanager
