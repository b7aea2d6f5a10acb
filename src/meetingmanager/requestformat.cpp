/*
 * Turns call arguments into the content of requests to a meeting service; nothing here sends or
 * checks them. Most functions fill the caller's RequestContent and return that same object: form
 * fields are percent-encoded into params through FormBody, JSON goes into json through a rapidjson
 * writer or PlainIdList, and path or id is set where the target needs one. Members that a function
 * does not set keep what they held, so a reused object carries them along. A few functions return
 * a piece of path or query text instead.
 */
#include "meetingmanager/requestformat.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "meetingmanager/meetingmgrdatacontainer.h"

namespace meetingmanager {
namespace {

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

// An empty list still gives a complete array, "[]", so this fits both after a key and as the root
// of a document.
void WriteIds(Writer& w, const std::vector<uint32_t>& ids) {
  w.StartArray();
  // Ids are unsigned: one above 2^31 must not turn negative on the wire.
  for (uint32_t id : ids) w.Uint(id);
  w.EndArray();
}

// The length is passed along, so a zero byte inside the text does not cut it short; the writer
// escapes quotes, backslashes and control characters.
void WriteString(Writer& w, const std::string& s) { w.String(s.data(), static_cast<rapidjson::SizeType>(s.size())); }

// The serialiser's text, or "" when it wrote nothing.
std::string Finish(const rapidjson::StringBuffer& buf) { return std::string(buf.GetString(), buf.GetSize()); }

// Builds the array by hand, as digits need no escaping: ids 7 and 8 give "[7,8]". Unlike WriteIds,
// an empty list gives an empty text and not "[]".
std::string PlainIdList(const std::vector<uint32_t>& ids) {
  if (ids.empty()) return {};
  std::string out = "[";
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i != 0) out += ',';
    out += std::to_string(ids[i]);
  }
  out += ']';
  return out;
}

}  // namespace

// Percent-encodes byte by byte, keeping only letters, digits and the four marks tested below. A
// space becomes "%20", not "+", and a UTF-8 character gives one triple per byte: "é" becomes
// "%C3%A9".
std::string UrlEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The worst case is three characters for each byte, so the text never has to grow in the loop.
  out.reserve(text.size() * 3);
  // Read as unsigned: with a signed char, bytes from 0x80 up would be negative and the shift below
  // would index outside kHex.
  for (unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High half first, then low: '/' is 0x2F, so 2 and 15 give "%2F".
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

// Joins the fields in the order given: {"a", "1"} and {"b", "x y"} give "a=1&b=x%20y". Only values
// are encoded, so names must be plain literals that need no encoding. An empty value is still
// sent, as "name=".
std::string FormBody(const std::vector<std::pair<std::string_view, std::string>>& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    // Works as the test for the first field because each field adds at least its '='.
    if (!out.empty()) out += '&';
    out += name;
    out += '=';
    out += UrlEncode(value);
  }
  return out;
}

// Type 0 sends the number alone and type 1 adds the password template.
RequestContent& FormatQueryMobileCodeBody(RequestContent& out, const std::string& mobile, int type) {
  if (type == 0) {
    out.params = FormBody({{"mobile", mobile}});
  } else if (type == 1) {
    out.params = FormBody({{"mobile", mobile}, {"contentTemplate", "password"}});
  } else {
    // An unknown type empties params, so the body of an earlier request cannot remain in a reused
    // object.
    out.params.clear();
  }
  return out;
}

// The path is stored exactly as given, without encoding; only the code passes through UrlEncode.
RequestContent& FormatCheckMobileCodeBody(RequestContent& out, const std::string& path, const std::string& code) {
  out.path = path;
  out.params = FormBody({{"code", code}});
  return out;
}

// The agent code is not a parameter: it is read from the shared data container at the moment of
// the call, so a later change there does not reach a body already built.
RequestContent& FormatRegUserBody(RequestContent& out, const std::string& userName, const std::string& password,
                                  const std::string& displayName, const std::string& mobile,
                                  const std::string& companyName) {
  out.params = FormBody({{"userName", userName},
                         {"password", password},
                         {"displayName", displayName},
                         {"mobile", mobile},
                         {"companyName", companyName},
                         {"agentCode", CMeetingMgrDataContainer::GetInstance().GetChannelCoding()}});
  return out;
}

// The clientSource literal holds non-ASCII characters whose bytes are encoded as they stand, so
// this source must stay UTF-8 for the server to receive the same text.
RequestContent& FormatRegUserV2Body(RequestContent& out, const std::string& mobile, const std::string& verifyCode,
                                    const std::string& displayName, const std::string& companyName) {
  out.params = FormBody({{"mobile", mobile},
                         {"verifyCode", verifyCode},
                         {"displayName", displayName},
                         {"companyName", companyName},
                         {"clientSource", "iOS 自注册"},
                         {"agentCode", CMeetingMgrDataContainer::GetInstance().GetChannelCoding()}});
  return out;
}

// The grant type is sent as given, which lets the third-party login reuse this function with its
// own grant names.
RequestContent& FormatAccessUserBody(RequestContent& out, const std::string& grantType, const std::string& userName,
                                     const std::string& password) {
  out.params = FormBody({{"grant_type", grantType}, {"username", userName}, {"password", password}});
  return out;
}

// Maps kind 0 and 1 to a grant name and leaves the rest to FormatAccessUserBody. For another kind,
// out is returned untouched, with params as it was.
RequestContent& FormatAccessUserThirdPartyBody(RequestContent& out, uint32_t kind, const std::string& userName,
                                               const std::string& password) {
  const char* grant = kind == 0 ? "third_party_qq" : kind == 1 ? "third_party_wx" : nullptr;
  if (grant == nullptr) return out;
  return FormatAccessUserBody(out, grant, userName, password);
}

// Encoding matters for a token: a bare '+' would be read as a space in form data, so it is sent as
// "%2B".
RequestContent& FormatRefreshTokenBody(RequestContent& out, const std::string& refreshToken) {
  out.params = FormBody({{"grant_type", "refresh_token"}, {"refresh_token", refreshToken}});
  return out;
}

// The user id travels in the path and is not repeated among the form fields.
RequestContent& FormatBindUserBody(RequestContent& out, int userId, const std::string& bindingValue, int bindingType,
                                   const std::string& thirdPartyToken) {
  out.path = std::to_string(userId);
  out.params = FormBody({{"bindingValue", bindingValue},
                         {"bindingType", std::to_string(bindingType)},
                         {"thirdPartyToken", thirdPartyToken}});
  return out;
}

// Every field is sent on each call, empty ones too, for example "tel=". The body's order differs
// from the parameter order, so match values to names and not to positions.
RequestContent& FormatEditUserInfoBody(RequestContent& out, const std::string& path, int sex,
                                       const std::string& nickName, const std::string& tel, const std::string& mobile,
                                       const std::string& email, const std::string& address) {
  out.path = path;
  out.params = FormBody({{"sex", std::to_string(sex)},
                         {"tel", tel},
                         {"mobile", mobile},
                         {"email", email},
                         {"nickName", nickName},
                         {"address", address}});
  return out;
}

// Page number and size are sent as given, with no range check or default.
RequestContent& FormatQueryMeetingRoomPageBody(RequestContent& out, const std::string& roomName, int curPage,
                                               int pageSize) {
  out.params = FormBody(
      {{"roomName", roomName}, {"curPage", std::to_string(curPage)}, {"pageSize", std::to_string(pageSize)}});
  return out;
}

// The two flags and the two passwords are sent side by side without being compared: a flag of 0
// does not drop its password from the body.
RequestContent& FormatCreateMeetingRoomBody(RequestContent& out, const std::string& roomName, int verifyMode,
                                            int maxUserCount, int ifRoomPwd, const std::string& password,
                                            int ifChairPwd, const std::string& chairPassword) {
  out.params = FormBody({{"roomName", roomName},
                         {"verifyMode", std::to_string(verifyMode)},
                         {"maxUserCount", std::to_string(maxUserCount)},
                         {"ifRoomPwd", std::to_string(ifRoomPwd)},
                         {"password", password},
                         {"ifChairPwd", std::to_string(ifChairPwd)},
                         {"chairPassword", chairPassword}});
  return out;
}

// Sends the creation fields again with roomId in front, so a field added to one of the two bodies
// probably belongs in the other.
RequestContent& FormatEditMeetingRoomBody(RequestContent& out, int roomId, const std::string& roomName,
                                          int verifyMode, int maxUserCount, int ifRoomPwd,
                                          const std::string& password, int ifChairPwd,
                                          const std::string& chairPassword) {
  out.params = FormBody({{"roomId", std::to_string(roomId)},
                         {"roomName", roomName},
                         {"verifyMode", std::to_string(verifyMode)},
                         {"maxUserCount", std::to_string(maxUserCount)},
                         {"ifRoomPwd", std::to_string(ifRoomPwd)},
                         {"password", password},
                         {"ifChairPwd", std::to_string(ifChairPwd)},
                         {"chairPassword", chairPassword}});
  return out;
}

// The id is the whole body; the query below builds the same one, so the content alone does not
// tell the two requests apart.
RequestContent& FormatRemoveMeetingRoomBody(RequestContent& out, int roomId) {
  out.params = FormBody({{"roomId", std::to_string(roomId)}});
  return out;
}

RequestContent& FormatQueryMeetingRoomInfoBody(RequestContent& out, int roomId) {
  out.params = FormBody({{"roomId", std::to_string(roomId)}});
  return out;
}

// Returns query text with its leading '?', ready to follow a path; digits need no encoding.
std::string FormatQueryAnonymousPaasAuthInfoBody(int userId) { return "?userId=" + std::to_string(userId); }

// Name and verify mode are written in every case, the rest only when set. With name "A", mode 1
// and nothing else the result is {"meetingName":"A","verifyMode":1}.
RequestContent& FormatCreateInstantMeetingBody(RequestContent& out, const std::string& meetingName, int verifyMode,
                                               const std::vector<uint32_t>& userList, int maxUserCount,
                                               int meetingTemplate, const std::string& password,
                                               const std::string& chairPassword) {
  rapidjson::StringBuffer buf;
  Writer w(buf);
  w.StartObject();
  w.Key("meetingName");
  WriteString(w, meetingName);
  w.Key("verifyMode");
  w.Int(verifyMode);
  if (!userList.empty()) {
    w.Key("userList");
    WriteIds(w, userList);
  }
  // Zero and negative values mean "not given": the member is left out instead of being sent as 0.
  if (maxUserCount > 0) {
    w.Key("maxUserCount");
    w.Int(maxUserCount);
  }
  if (meetingTemplate > 0) {
    w.Key("meetingTemplate");
    w.Int(meetingTemplate);
  }
  if (!password.empty()) {
    w.Key("password");
    WriteString(w, password);
  }
  if (!chairPassword.empty()) {
    w.Key("chairPassword");
    WriteString(w, chairPassword);
  }
  // The object must be closed before the text is taken, or the JSON would lack its final brace.
  w.EndObject();
  out.json = Finish(buf);
  return out;
}

// The root is the bare array, without an enclosing object; no ids give "[]".
RequestContent& FormatAddInstantMeetingUserBody(RequestContent& out, const std::vector<uint32_t>& userIds) {
  rapidjson::StringBuffer buf;
  Writer w(buf);
  WriteIds(w, userIds);
  out.json = Finish(buf);
  return out;
}

// An unknown type gives an empty text, so the request then carries no type filter.
std::string FormatQueryGroupTypeBody(int type) {
  switch (type) {
    case 1:
      return "?type=Collection";
    case 2:
      return "?type=Group";
    case 3:
      return "?type=External";
    default:
      return {};
  }
}

// A path piece, such as "/12/users" for group 12.
std::string FormatQueryGroupUserBody(int groupId) { return "/" + std::to_string(groupId) + "/users"; }

std::string FormatQueryCompanyUserPageBody(int64_t currentPage, int64_t pageSize) {
  return "?currentPage=" + std::to_string(currentPage) + "&pageSize=" + std::to_string(pageSize);
}

// The type is written even when empty, while an empty id list or name is left out.
RequestContent& FormatCreateUserGroupBody(RequestContent& out, const std::string& name,
                                          const std::vector<uint32_t>& userIds, const std::string& type) {
  rapidjson::StringBuffer buf;
  Writer w(buf);
  w.StartObject();
  if (!userIds.empty()) {
    w.Key("userIds");
    WriteIds(w, userIds);
  }
  if (!name.empty()) {
    w.Key("name");
    WriteString(w, name);
  }
  w.Key("type");
  WriteString(w, type);
  w.EndObject();
  out.json = Finish(buf);
  return out;
}

// The group id goes into out.id and not into the JSON. With no ids and no name the body is "{}".
RequestContent& FormatModifyUserGroupBody(RequestContent& out, int groupId, const std::string& name,
                                          const std::vector<uint32_t>& userIds) {
  out.id = groupId;
  rapidjson::StringBuffer buf;
  Writer w(buf);
  w.StartObject();
  if (!userIds.empty()) {
    w.Key("userIds");
    WriteIds(w, userIds);
  }
  if (!name.empty()) {
    w.Key("name");
    WriteString(w, name);
  }
  w.EndObject();
  out.json = Finish(buf);
  return out;
}

// Uses PlainIdList, so an empty list sets json to an empty text, replacing what it held.
RequestContent& FormatAddGroupUserBody(RequestContent& out, int groupId, const std::vector<uint32_t>& userIds) {
  out.id = groupId;
  out.json = PlainIdList(userIds);
  return out;
}

// Removal has the same content as adding; delegating keeps the two identical.
RequestContent& FormatRemoveGroupUserBody(RequestContent& out, int groupId, const std::vector<uint32_t>& userIds) {
  return FormatAddGroupUserBody(out, groupId, userIds);
}

}  // namespace meetingmanager
