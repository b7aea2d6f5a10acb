/*
 * Reads the JSON replies of a meeting service into the caller's record types. Each parser builds a
 * ReplyDocument, fetches members through typed lookups that give null for a missing or mistyped
 * value, checks the required ones together, and only then copies them out. Failure shows in the
 * record, usually as nCode -1; success normally leaves nCode alone, so callers must set it
 * beforehand. Lists are appended to, and incomplete elements are mostly skipped. Names meant for
 * display become wide text through a per-thread converter, and MaskJsonSecrets prepares a reply
 * for the log.
 */
#include "meetingmanager/respondparser.h"

#include <iconv.h>
#include <rapidjson/document.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>
#include <vector>

#include "meetingmanager/meetingmgrlog.h"
#include "onlinemanager/texthelpers.h"

namespace meetingmanager {
namespace {

using rapidjson::Value;

// Replies come from the network: they are read without recursion, so no
// nesting depth can exhaust the stack. The parser's stack starts small, as
// replies are.
class ReplyDocument {
 public:
  // Parsing copies the strings into the document, so text may go away afterwards. Pointers
  // obtained through Root lead into doc_ and die with it; the parsers therefore copy out whatever
  // they keep. An empty text counts as a parse error.
  explicit ReplyDocument(const std::string& text) : doc_(nullptr, 1024) {
    doc_.Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size());
  }
  // The root when the text is valid JSON whose root is an object, else null.
  const Value* Root() const { return !doc_.HasParseError() && doc_.IsObject() ? &doc_ : nullptr; }

 private:
  rapidjson::Document doc_;
};

// The member's value, or null when obj is not an object or has no such member.
const Value* Member(const Value& obj, const char* name) {
  // FindMember may be called on objects only, so this check lets callers pass a value of any type.
  if (!obj.IsObject()) return nullptr;
  auto it = obj.FindMember(name);
  return it == obj.MemberEnd() ? nullptr : &it->value;
}

// A member of another type, JSON null included, looks the same to the caller as a missing one.
const Value* Text(const Value& obj, const char* name) {
  const Value* v = Member(obj, name);
  return v && v->IsString() ? v : nullptr;
}
// Accepts whole numbers in the signed 32-bit range: 2147483648, 3.0 and "3" all give null.
const Value* Int(const Value& obj, const char* name) {
  const Value* v = Member(obj, name);
  return v && v->IsInt() ? v : nullptr;
}
// The unsigned counterpart: 4294967295 passes and -1 gives null.
const Value* Uint(const Value& obj, const char* name) {
  const Value* v = Member(obj, name);
  return v && v->IsUint() ? v : nullptr;
}

// Takes the stored length, so a zero character inside the text does not end it. The view is valid
// only while the document lives.
std::string_view View(const Value& v) { return std::string_view(v.GetString(), v.GetStringLength()); }
void Assign(std::string& field, const Value& v) { field.assign(v.GetString(), v.GetStringLength()); }
void AssignWide(std::wstring& field, const Value& v) { Utf8ToWideString(View(v), &field); }

// Optional members: stored when present with the right type.
void ReadText(const Value& obj, const char* name, std::string& field) {
  // A missing or mistyped member leaves the field as it was, so an earlier value or default
  // survives.
  if (const Value* v = Text(obj, name)) Assign(field, *v);
}
void ReadInt(const Value& obj, const char* name, int32_t& field) {
  if (const Value* v = Int(obj, name)) field = v->GetInt();
}

// The decimal value at the start of a text, as a C string-to-integer
// conversion reads it (blanks, sign, digits; 0 when there are none), held to
// the 32-bit range instead of overflowing.
long long LeadingDecimal(const Value& v) {
  const std::string text(v.GetString(), v.GetStringLength());
  // Stops at the first character that is no digit, so "12abc" gives 12. A number too long for long
  // long is held at that type's limit by strtoll itself.
  return std::strtoll(text.c_str(), nullptr, 10);
}
int32_t DecimalValue(const Value& v) {
  // Clamped while still wide: "3000000000" becomes 2147483647, where a plain cast would give an
  // unrelated number.
  long long n = LeadingDecimal(v);
  if (n > INT32_MAX) n = INT32_MAX;
  if (n < INT32_MIN) n = INT32_MIN;
  return static_cast<int32_t>(n);
}

// The one failure code that the parsers set themselves; other values in nCode come from the server
// or the caller.
void Mark(RespondInfo& info) { info.nCode = -1; }

// Seconds since 1970 of the local date and time in a text such as
// "2019-05-06 12:30:45"; 0 when it does not hold six numbers.
int32_t LocalTimeOf(std::string text) {
  // With one separator throughout, a single split is enough: "2019-05-06 12:30:45" becomes
  // "2019-05-06-12-30-45", six pieces.
  onlinemanager::StringReplaceAll(text, " ", "-");
  onlinemanager::StringReplaceAll(text, ":", "-");
  std::vector<std::string> pieces;
  if (onlinemanager::SplitString(text, "-", &pieces) < 6) return 0;
  int fields[6];
  for (int i = 0; i < 6; ++i) {
    long long n = std::strtoll(pieces[i].c_str(), nullptr, 10);
    // Held well inside int so that the broken-down time below cannot overflow.
    if (n > 1000000) n = 1000000;
    if (n < -1000000) n = -1000000;
    fields[i] = static_cast<int>(n);
  }
  std::tm tm{};
  // The tm structure counts years from 1900 and months from 0, so May 2019 is stored as 119 and 4.
  // Days, hours, minutes and seconds go in unchanged.
  tm.tm_year = fields[0] - 1900;
  tm.tm_mon = fields[1] - 1;
  tm.tm_mday = fields[2];
  tm.tm_hour = fields[3];
  tm.tm_min = fields[4];
  tm.tm_sec = fields[5];
  tm.tm_isdst = -1;  // daylight saving as the system has it for that day
  return static_cast<int32_t>(std::mktime(&tm));
}

// The fields of one instant meeting from its object, for the detail and the
// list alike; nCode is marked when a required member is missing.
void ReadInstantRoom(const Value& result, InstantRoomInfo& room, RespondInfo& code) {
  const Value* meetingName = Text(result, "meetingName");
  const Value* creatorId = Uint(result, "creatorId");
  const Value* verifyMode = Uint(result, "verifyMode");
  const Value* maxUserCount = Uint(result, "maxUserCount");
  const Value* meetingTemplate = Uint(result, "meetingTemplate");
  const Value* roomId = Uint(result, "roomId");
  const Value* inviteCode = Text(result, "inviteCode");
  const Value* userInfos = Member(result, "userInfos");
  // All required members are checked before the first store, so a marked record has had nothing
  // written by this call.
  if (!meetingName || !creatorId || !verifyMode || !maxUserCount || !meetingTemplate || !roomId || !inviteCode ||
      !userInfos) {
    return Mark(code);
  }
  Assign(room.meetingName, *meetingName);
  room.creatorId = creatorId->GetUint();
  room.verifyMode = verifyMode->GetUint();
  room.maxUserCount = maxUserCount->GetUint();
  room.meetingTemplate = meetingTemplate->GetUint();
  room.roomId = roomId->GetUint();
  Assign(room.inviteCode, *inviteCode);
  // Optional: without it the record is still good and createTime keeps its value.
  if (const Value* createTime = Text(result, "createTime")) {
    room.createTime = LocalTimeOf(std::string(View(*createTime)));
  }
  // userInfos must be present but need not be an array; with another type the meeting is kept and
  // no users are added.
  if (!userInfos->IsArray()) return;
  for (const Value& e : userInfos->GetArray()) {
    const Value* displayName = Text(e, "displayName");
    const Value* userId = Uint(e, "userId");
    const Value* userName = Text(e, "userName");
    // An incomplete user is dropped alone; the meeting and its other users stay.
    if (!displayName || !userId || !userName) continue;
    InstantUserInfo& user = room.userInfos.emplace_back();
    user.userId = userId->GetUint();
    AssignWide(user.userName, *userName);
    AssignWide(user.displayName, *displayName);
  }
}

// Fills one department and calls itself for the children. An incomplete department returns before
// anything is stored, and its children are not visited. The parser itself is iterative, but this
// walk is recursive, so depth is what bounds the stack here.
void ReadDeptNode(const Value& value, DeptNode& node, int depth) {
  const Value* depId = Int(value, "depId");
  const Value* depName = Text(value, "depName");
  const Value* parentDepId = Int(value, "parentDepId");
  if (!depId || !depName || !parentDepId) return;
  node.depId = depId->GetInt();
  node.parentDepId = parentDepId->GetInt();
  AssignWide(node.depName, *depName);
  const Value* subs = Member(value, "subDepartments");
  if (!subs || !subs->IsArray()) return;
  // The department at the limit is itself stored; only its children are left out, with a warning
  // in the log.
  if (depth >= kMaxDeptDepth) {
    MM_LOG(LOG_WARNING, "ParseDeptNode: departments below depth %d not read.\n", kMaxDeptDepth);
    return;
  }
  // Room for all children at once, so that subtrees already built need not be moved as the vector
  // grows.
  node.subDepartments.reserve(node.subDepartments.size() + subs->Size());
  for (const Value& e : subs->GetArray()) {
    // An element that is not a complete department is still kept, as an
    // empty node.
    ReadDeptNode(e, node.subDepartments.emplace_back(), depth + 1);
  }
}

// UTF-8 to wchar_t through iconv, one descriptor per thread (a descriptor
// must not be shared between threads; opening one per text is costly).
class Utf8Decoder {
 public:
  // Opening can fail; cd_ then holds iconv's error value (iconv_t)-1, which Convert and the
  // destructor test for.
  Utf8Decoder() : cd_(iconv_open("WCHAR_T", "UTF-8")) {}
  ~Utf8Decoder() {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
  }
  // The object owns its descriptor, and a copy would close it a second time.
  Utf8Decoder(const Utf8Decoder&) = delete;
  Utf8Decoder& operator=(const Utf8Decoder&) = delete;

  // Replaces out with the converted text; bad bytes cost only themselves: 'a', 0xFF, 'b' gives
  // 'a', U+FFFD, 'b'.
  void Convert(std::string_view text, std::wstring& out) {
    out.clear();
    // Every character takes at least one byte, so text.size() characters
    // always suffice.
    out.resize(text.size());
    if (cd_ == reinterpret_cast<iconv_t>(-1)) return Fallback(text, out);
    // The descriptor is reused, so state left over from an earlier text is cleared first.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char* outBase = reinterpret_cast<char*>(out.data());
    char* outPtr = outBase;
    size_t outLeft = out.size() * sizeof(wchar_t);
    while (inLeft > 0) {
      // iconv moves both pointers past what it has converted even when it fails, so the loop
      // resumes at the offending byte. Success means the whole input was consumed.
      if (iconv(cd_, &in, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1)) break;
      if (errno != EILSEQ && errno != EINVAL) break;
      // A byte that starts no valid sequence (or a sequence cut at the end)
      // stands as one replacement character; the rest is still converted.
      if (outLeft < sizeof(wchar_t)) break;
      const wchar_t replacement = 0xFFFD;
      std::memcpy(outPtr, &replacement, sizeof(wchar_t));
      outPtr += sizeof(wchar_t);
      outLeft -= sizeof(wchar_t);
      // Skipping a single input byte guarantees progress, and a valid character right after the
      // bad byte is still found.
      ++in;
      --inLeft;
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    }
    // Cuts the worst-case size down to what was written: a two-byte "é" had room for two
    // characters and keeps one.
    out.resize(static_cast<size_t>(outPtr - outBase) / sizeof(wchar_t));
  }

 private:
  // Without a descriptor, ASCII only.
  static void Fallback(std::string_view text, std::wstring& out) {
    for (size_t i = 0; i < text.size(); ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      // Works per byte and not per character, so a two-byte "é" gives two replacement characters
      // and the length equals the byte count.
      out[i] = c < 0x80 ? static_cast<wchar_t>(c) : static_cast<wchar_t>(0xFFFD);
    }
  }

  iconv_t cd_;
};

// Looks for the words anywhere in the key, whatever its case, so "refresh_token" and
// "chairPassword" both match. So does a flag such as "ifRoomPwd". The surrounding quotes do not
// disturb the search.
bool IsSecretName(std::string_view quotedKey) {
  std::string lower;
  lower.reserve(quotedKey.size());
  for (char c : quotedKey) lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  for (const char* word : {"password", "pwd", "token", "secret"}) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// One past the closing quote of the string that starts at `at`, or the end.
size_t StringEnd(std::string_view t, size_t at) {
  size_t i = at + 1;
  while (i < t.size()) {
    if (t[i] == '\\') {
      // Skips the escaped character too, so an escaped quote does not end the string. This may
      // step past the end of the text; the loop then stops and the size is returned.
      i += 2;
      continue;
    }
    if (t[i] == '"') return i + 1;
    ++i;
  }
  return t.size();
}

}  // namespace

// Replaces *out with the text as wide characters; a null out is ignored.
void Utf8ToWideString(std::string_view text, std::wstring* out) {
  if (out == nullptr) return;
  // Most names are ASCII: widened directly, without the converter.
  bool ascii = true;
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) {
    out->assign(text.begin(), text.end());
    return;
  }
  // Created when a thread first meets non-ASCII text and closed when that thread ends.
  thread_local Utf8Decoder decoder;
  decoder.Convert(text, *out);
}

void Utf8ToWideString(const char* text, std::wstring* out) {
  // A null text leaves *out as it was, whereas an empty one clears it.
  if (text == nullptr || out == nullptr) return;
  // The explicit string_view selects the other overload; passing the pointer would call this
  // function again.
  Utf8ToWideString(std::string_view(text), out);
}

// A single pass that copies the text and puts *** in place of values whose key names a secret:
// {"token":"abc","id":7} becomes {"token":"***","id":7}. It scans characters without parsing, so
// text that is not valid JSON passes through it too.
std::string MaskJsonSecrets(std::string_view t) {
  std::string out;
  out.reserve(t.size());
  bool maskValue = false;  // the last key named a secret and its value has not come yet
  size_t i = 0;
  while (i < t.size()) {
    const char c = t[i];
    if (c == '"') {
      const size_t end = StringEnd(t, i);
      const std::string_view str = t.substr(i, end - i);
      size_t j = end;
      while (j < t.size() && IsBlank(t[j])) ++j;
      // A string followed by a colon is a key, otherwise it is a value. Each key sets the flag
      // afresh, so an ordinary key also clears it.
      if (j < t.size() && t[j] == ':') {
        maskValue = IsSecretName(str);
        out.append(str);
      } else if (maskValue) {
        out.append("\"***\"");
        maskValue = false;
      } else {
        out.append(str);
      }
      i = end;
      continue;
    }
    // Blanks and the colon between key and value leave the flag standing; the first other
    // character begins a value that is not a string.
    if (maskValue && !IsBlank(c) && c != ':') {
      maskValue = false;
      if (c != '{' && c != '[') {
        // A number or word as the secret's value.
        while (i < t.size() && t[i] != ',' && t[i] != '}' && t[i] != ']' && !IsBlank(t[i])) ++i;
        out.append("***");
        // The delimiter is not consumed here; the next turn copies it, so commas and closing
        // brackets survive.
        continue;
      }
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

bool HasErrorInfo(const std::string& text) {
  ReplyDocument doc(text);
  const Value* root = doc.Root();
  // Presence is enough: the member may have any type, even null, while ParseRespondErrorInfo needs
  // an object to read details from it.
  return root && Member(*root, "ErrorInfo");
}

// The parser that takes nCode from the reply itself. Without both members it sets -1 and leaves
// strMessage unchanged.
RespondInfo& ParseRespondInfo(const std::string& text, RespondInfo& info) {
  ReplyDocument doc(text);
  const Value* root = doc.Root();
  const Value* code = root ? Int(*root, "resCode") : nullptr;
  const Value* message = root ? Text(*root, "resMessage") : nullptr;
  if (!code || !message) {
    Mark(info);
    return info;
  }
  info.nCode = code->GetInt();
  Assign(info.strMessage, *message);
  return info;
}

// Gathers error details from either of two reply shapes. An ErrorInfo object is used alone;
// otherwise the OAuth error texts and the counters in responseInfo are collected. With neither,
// errInfo is left as it came.
RespondErrorInfo& ParseRespondErrorInfo(const std::string& text, RespondErrorInfo& info) {
  ReplyDocument doc(text);
  const Value* root = doc.Root();
  if (!root) return info;
  const Value* errorInfo = Member(*root, "ErrorInfo");
  if (errorInfo && errorInfo->IsObject()) {
    // Details are texts; a member of another type carries nothing to show.
    for (const auto& m : errorInfo->GetObject()) {
      if (m.value.IsString()) info.errInfo.emplace(std::string(View(m.name)), std::string(View(m.value)));
    }
    return info;
  }
  for (const char* name : {"error", "error_description", "error_uri"}) {
    if (const Value* v = Text(*root, name)) info.errInfo.emplace(name, std::string(View(*v)));
  }
  const Value* response = Member(*root, "responseInfo");
  if (response && response->IsObject()) {
    static const struct {
      const char* member;
      const char* key;
    } kGrant[] = {{"code", "grant_code"}, {"loginErrorCount", "grant_error_count"}, {"waitTime", "grant_wait_time"}};
    // Numbers are stored as text under new keys: a waitTime of 30 becomes "grant_wait_time" with
    // "30".
    for (const auto& g : kGrant) {
      if (const Value* v = Int(*response, g.member)) info.errInfo.emplace(g.key, std::to_string(v->GetInt()));
    }
  }
  return info;
}

RespondTokenInfo& ParseRespondTokenInfo(const std::string& text, RespondTokenInfo& info) {
  ReplyDocument doc(text);
  const Value* root = doc.Root();
  const Value* access = root ? Text(*root, "access_token") : nullptr;
  const Value* type = root ? Text(*root, "token_type") : nullptr;
  const Value* expires = root ? Member(*root, "expires_in") : nullptr;
  const Value* refresh = root ? Text(*root, "refresh_token") : nullptr;
  if (!access || !type || !expires || !expires->IsInt64() || !refresh) {
    // An emptied refresh_token is the sign of failure here. The other fields keep their earlier
    // values, so they must not be taken as proof of success.
    info.refresh_token.clear();
    return info;
  }
  Assign(info.access_token, *access);
  Assign(info.token_type, *type);
  // Read as 64-bit, so a lifetime beyond the 32-bit range is accepted.
  info.expires_in = expires->GetInt64();
  Assign(info.refresh_token, *refresh);
  return info;
}

UserLevel& ParseUserLevel(const std::string& text, UserLevel& info) {
  // Set before parsing, so 255 stands when the reply is unreadable or has no level text.
  info.userLevel = 255;
  ReplyDocument doc(text);
  const Value* root = doc.Root();
  if (const Value* level = root ? Text(*root, "userLevel") : nullptr) {
    // Keeps the low eight bits: "3" gives 3 and "-1" gives 255. A text without digits gives 0, not
    // the 255 used for a missing level.
    info.userLevel = static_cast<uint8_t>(static_cast<unsigned long long>(LeadingDecimal(*level)) & 0xff);
  }
  return info;
}

// Only an unreadable reply is marked; either text may be missing and then keeps its former value.
RemindMessage& ParseRemindMessage(const std::string& text, RemindMessage& info) {
  ReplyDocument doc(text);
  const Value* root = doc.Root();
  if (!root) {
    Mark(info);
    return info;
  }
  ReadText(*root, "remindInfo", info.remindInfo);
  ReadText(*root, "telephone", info.telephone);
  return info;
}

RoomList& ParseRoomList(const std::string& text, RoomList& info) {
  ReplyDocument doc(text);
  const Value* root = doc.Root();
  const Value* list = root ? Member(*root, "roomList") : nullptr;
  const Value* total = root ? Int(*root, "totalCount") : nullptr;
  // Both members are required, but a roomList that is no array is not marked: the total is stored
  // and no rooms are added.
  if (!list || !total) {
    Mark(info);
    return info;
  }
  info.totalCount = total->GetInt();
  if (!list->IsArray()) return info;
  // Existing entries count too, because rooms are appended to what the caller passed in.
  info.roomList.reserve(info.roomList.size() + list->Size());
  for (const Value& e : list->GetArray()) {
    const Value* cur = Int(e, "curUserCount");
    const Value* max = Int(e, "maxUserCount");
    const Value* roomId = Int(e, "roomId");
    const Value* roomName = Text(e, "roomName");
    // Skipped rooms are not taken off totalCount, so the list can be shorter than the total
    // suggests.
    if (!cur || !max || !roomId || !roomName) continue;
    RoomInfo& room = info.roomList.emplace_back();
    room.curUserCount = cur->GetInt();
    room.maxUserCount = max->GetInt();
    room.roomId = roomId->GetInt();
    Assign(room.roomName, *roomName);
    ReadInt(e, "userId", room.userId);
  }
  return info;
}

RoomSampleInfo& ParseRoomSampleInfo(const std::string& text, RoomSampleInfo& info) {
  ReplyDocument doc(text);
  const Value* root = doc.Root();
  const Value* room = root ? Member(*root, "roomInfo") : nullptr;
  if (!room) {
    Mark(info);
    return info;
  }
  const Value* roomId = Int(*room, "roomId");
  // A missing roomInfo is marked, but one without an id returns unmarked with nothing stored.
  if (!roomId) return info;
  info.roomId = roomId->GetInt();
  // Reset first, so a reply without a company gives 0 and not the id of an earlier room.
  info.companyId = 0;
  ReadInt(*room, "companyId", info.companyId);
  ReadText(*room, "roomName", info.roomName);
  ReadText(*room, "roomDesc", info.roomDesc);
  return info;
}

RoomDetailInfo& ParseRoomDetailInfo(const std::string& text, RoomDetailInfo& info) {
  ReplyDocument doc(text);
  const Value* root = doc.Root();
  const Value* room = root ? Member(*root, "roomInfo") : nullptr;
  if (!room) {
    Mark(info);
    return info;
  }
  // The whole reply, secrets masked; built only when the level admits the line.
  MM_LOG(LOG_INFO, "JSON :%s.\n", MaskJsonSecrets(text).c_str());
  const Value* roomId = Int(*room, "roomId");
  const Value* roomName = Text(*room, "roomName");
  const Value* cur = Int(*room, "curUserCount");
  const Value* max = Int(*room, "maxUserCount");
  const Value* verifyMode = Text(*room, "verifyMode");
  const Value* ifChairPwd = Text(*room, "ifChairPwd");
  const Value* ifRoomPwd = Text(*room, "ifRoomPwd");
  const Value* userRight = Text(*room, "userRight");
  // An incomplete room is not marked: the record simply stays as it was, so nCode alone does not
  // show that the details arrived.
  if (!roomId || !roomName || !cur || !max || !verifyMode || !ifChairPwd || !ifRoomPwd || !userRight) return info;
  info.room.curUserCount = cur->GetInt();
  info.room.maxUserCount = max->GetInt();
  info.room.roomId = roomId->GetInt();
  Assign(info.room.roomName, *roomName);
  // These three settings come as texts holding numbers, so "1" is stored as 1 and a text without
  // digits as 0.
  info.verifyMode = DecimalValue(*verifyMode);
  info.ifChairPwd = DecimalValue(*ifChairPwd);
  info.ifRoomPwd = DecimalValue(*ifRoomPwd);
  Assign(info.userRight, *userRight);
  ReadText(*room, "regUserAttendURL", info.regUserAttendURL);
  ReadText(*room, "nonRegUserAttendURL", info.nonRegUserAttendURL);
  ReadInt(*room, "userId", info.room.userId);
  return info;
}

DemoRoomInfo& ParseDemoRoomInfo(const std::string& text, DemoRoomInfo& info) {
  ReplyDocument doc(text);
  const Value* root = doc.Root();
  const Value* room = root ? Member(*root, "roomInfo") : nullptr;
  if (!room) {
    Mark(info);
    return info;
  }
  const Value* roomId = Int(*room, "roomId");
  const Value* password = Text(*room, "password");
  // Both values are stored together or not at all; an incomplete roomInfo is not marked.
  if (!roomId || !password) return info;
  info.roomId = roomId->GetInt();
  Assign(info.password, *password);
  return info;
}

UserInfo& ParseUserInfo(const std::string& text, UserInfo& info) {
  ReplyDocument doc(text);
  const Value* root = doc.Root();
  const Value* user = root ? Member(*root, "userInfo") : nullptr;
  // No userInfo leaves the record unmarked and unchanged; a userInfo lacking a required member is
  // marked below.
  if (!user) return info;
  const Value* userName = Text(*user, "userName");
  const Value* userLevel = Text(*user, "userLevel");
  const Value* userId = Int(*user, "userId");
  const Value* sex = Text(*user, "sex");
  const Value* displayName = Text(*user, "displayName");
  const Value* depName = Text(*user, "depName");
  if (!userName || !userLevel || !userId || !sex || !displayName || !depName) {
    Mark(info);
    return info;
  }
  Assign(info.userName, *userName);
  Assign(info.userLevel, *userLevel);
  info.userId = userId->GetInt();
  Assign(info.sex, *sex);
  Assign(info.displayName, *displayName);
  Assign(info.depName, *depName);
  // From here on the members are optional, and missing ones leave their fields alone.
  ReadText(*user, "password", info.password);
  ReadText(*user, "telephone", info.telephone);
  ReadText(*user, "mobile", info.mobile);
  ReadText(*user, "address", info.address);
  ReadText(*user, "email", info.email);
  ReadInt(*user, "companyId", info.companyId);
  return info;
}

// Never marks the record: an unreadable reply and an empty list both leave items as it was.
BindInfo& ParseBindInfo(const std::string& text, BindInfo& info) {
  ReplyDocument doc(text);
  const Value* root = doc.Root();
  const Value* items = root ? Member(*root, "items") : nullptr;
  if (!items || !items->IsArray()) return info;
  for (const Value& e : items->GetArray()) {
    const Value* bindingValue = Text(e, "bindingValue");
    const Value* id = Int(e, "id");
    // The value and id are required; an item without a usable type is still kept, with bindType as
    // a new BindItem has it.
    if (!bindingValue || !id) continue;
    BindItem& item = info.items.emplace_back();
    item.id = id->GetInt();
    // The binding type under either of the names the service has used.
    if (const Value* type = Int(e, "bindType")) {
      item.bindType = type->GetInt();
    } else if (const Value* type2 = Int(e, "type")) {
      item.bindType = type2->GetInt();
    }
    Assign(item.bindingValue, *bindingValue);
    ReadText(e, "thirdPartyToken", item.thirdPartyToken);
  }
  return info;
}

PaasAuthInfo& ParsePaasAuthInfo(const std::string& text, PaasAuthInfo& info) {
  ReplyDocument doc(text);
  const Value* root = doc.Root();
  const Value* result = root ? Member(*root, "result") : nullptr;
  // A reply without a result is left unmarked, and terminalInfo does not receive the defaults
  // either.
  if (!result) return info;
  const Value* appId = Text(*result, "appId");
  const Value* token = Text(*result, "token");
  if (!appId || !token) {
    Mark(info);
    return info;
  }
  Assign(info.appId, *appId);
  Assign(info.token, *token);
  static const std::pair<const char*, int32_t> kDefaults[] = {{"D1", 3}, {"iOS", 2}, {"Android", 2}, {"A2", 1},
                                                               {"A3", 1}, {"X3", 1},  {"V5", 1},      {"TV", 1},
                                                               {"PC", 1}, {"MAC", 1}};
  // The defaults must go in before the reply's groups, which then overwrite them one by one: a
  // reply with only "PC": 2 changes that entry and leaves the other nine.
  for (const auto& [kind, group] : kDefaults) info.terminalInfo[kind] = group;
  // The groups sit beside the credentials; a reply that puts them at the
  // top level is read too.
  const Value* groups = Member(*result, "exclusionGroup");
  if (!groups) groups = Member(*root, "exclusionGroup");
  if (groups && groups->IsObject()) {
    for (const auto& m : groups->GetObject()) {
      // Kinds outside the default table are added as well; values that are not whole numbers are
      // passed over, so a default stays in force.
      if (m.value.IsInt()) info.terminalInfo[std::string(View(m.name))] = m.value.GetInt();
    }
  }
  return info;
}

InstantRoomDetailInfo& ParseInstantRoomDetailInfo(const std::string& text, InstantRoomDetailInfo& info) {
  ReplyDocument doc(text);
  const Value* root = doc.Root();
  const Value* result = root ? Member(*root, "result") : nullptr;
  if (!result) return info;
  if (!result->IsObject()) {
    Mark(info);
    return info;
  }
  // The same object is passed twice: once as the room to fill and once as the record whose nCode
  // is marked.
  ReadInstantRoom(*result, info, info);
  return info;
}

InstantRoomList& ParseInstantRoomList(const std::string& text, InstantRoomList& info) {
  ReplyDocument doc(text);
  const Value* root = doc.Root();
  const Value* result = root ? Member(*root, "result") : nullptr;
  if (!result) return info;
  if (!result->IsArray()) {
    Mark(info);
    return info;
  }
  info.roomList.reserve(info.roomList.size() + result->Size());
  for (const Value& e : result->GetArray()) {
    // Each element is read as a detail reply of its own: a fresh record
    // that is kept only when nothing marked it.
    InstantRoomDetailInfo one;
    // The test after reading depends on a known start value, since ReadInstantRoom sets nCode only
    // on failure.
    one.nCode = 0;
    if (!e.IsObject()) continue;
    ReadInstantRoom(e, one, one);
    // Moves out just the room part; the nCode used for checking stays behind in the temporary.
    if (one.nCode == 0) info.roomList.push_back(std::move(static_cast<InstantRoomInfo&>(one)));
  }
  return info;
}

PageUserList& ParsePageUserList(const std::string& text, PageUserList& info) {
  ReplyDocument doc(text);
  const Value* root = doc.Root();
  const Value* result = root ? Member(*root, "result") : nullptr;
  if (!result) return info;
  const Value* currentPage = Int(*result, "currentPage");
  const Value* items = Member(*result, "items");
  const Value* pageSize = Int(*result, "pageSize");
  const Value* total = Int(*result, "totalRowsAmount");
  // The paging members and items are required together, so page numbers are not stored from a
  // reply that lacks one of them.
  if (!currentPage || !items || !pageSize || !total) {
    Mark(info);
    return info;
  }
  info.currentPage = currentPage->GetInt();
  info.pageSize = pageSize->GetInt();
  info.totalRowsAmount = total->GetInt();
  // Items of another type leave the list as it was, though the page numbers above are already
  // stored.
  if (!items->IsArray()) return info;
  info.userList.reserve(info.userList.size() + items->Size());
  for (const Value& e : items->GetArray()) {
    const Value* depId = Int(e, "depId");
    const Value* displayName = Text(e, "displayName");
    const Value* userId = Int(e, "userId");
    const Value* userName = Text(e, "userName");
    if (!depId || !displayName || !userId || !userName) continue;
    OnlineUserInfo& user = info.userList.emplace_back();
    user.userId = userId->GetInt();
    user.depId = depId->GetInt();
    AssignWide(user.userName, *userName);
    AssignWide(user.displayName, *displayName);
    // Neither flag nor status comes from the reply: the flag records that the user came from a
    // company page, and the status starts at 0.
    user.typeFlag = kUserTypeCompanyPage;
    user.status = 0;
  }
  return info;
}

// Reads a result that is itself the array of users, without paging. The caller chooses typeFlag,
// which is stored in each user added by this call.
OnlineUserList& ParseOnlineUserList(const std::string& text, OnlineUserList& info, int32_t typeFlag) {
  ReplyDocument doc(text);
  const Value* root = doc.Root();
  const Value* result = root ? Member(*root, "result") : nullptr;
  if (!result) return info;
  if (!result->IsArray()) {
    Mark(info);
    return info;
  }
  info.userList.reserve(info.userList.size() + result->Size());
  for (const Value& e : result->GetArray()) {
    const Value* displayName = Text(e, "displayName");
    const Value* userId = Int(e, "userId");
    const Value* userName = Text(e, "userName");
    if (!displayName || !userId || !userName) continue;
    OnlineUserInfo& user = info.userList.emplace_back();
    user.userId = userId->GetInt();
    // These elements are not asked for a department, so the id is fixed at 0.
    user.depId = 0;
    AssignWide(user.userName, *userName);
    AssignWide(user.displayName, *displayName);
    user.typeFlag = typeFlag;
    user.status = 0;
  }
  return info;
}

GroupList& ParseGroupList(const std::string& text, GroupList& info) {
  ReplyDocument doc(text);
  const Value* root = doc.Root();
  const Value* result = root ? Member(*root, "result") : nullptr;
  if (!result) return info;
  if (!result->IsArray()) {
    Mark(info);
    return info;
  }
  static const std::pair<std::string_view, int32_t> kTypes[] = {
      {"Collection", kGroupTypeCollection}, {"Group", kGroupTypeGroup}, {"External", kGroupTypeExternal}};
  info.groupList.reserve(info.groupList.size() + result->Size());
  for (const Value& e : result->GetArray()) {
    const Value* name = Text(e, "name");
    const Value* id = Int(e, "id");
    const Value* type = Text(e, "type");
    // A group needs a type text to be kept, but the word need not be a known one.
    if (!name || !id || !type) continue;
    GroupInfo& group = info.groupList.emplace_back();
    group.id = id->GetInt();
    AssignWide(group.name, *name);
    // A word that is none of the three must not pass for the first of them.
    group.type = kGroupTypeUnknown;
    for (const auto& [word, code] : kTypes) {
      // The comparison is exact, case included: "Group" gives kGroupTypeGroup, while "group" stays
      // unknown.
      if (View(*type) == word) group.type = code;
    }
    ReadInt(e, "userNum", group.userNum);
  }
  return info;
}

DeptNode& ParseDeptNode(const rapidjson::Value& value, DeptNode& node) {
  // The outermost department has depth 0. An incomplete one leaves node unchanged, and the caller
  // gets no sign of it.
  ReadDeptNode(value, node, 0);
  return node;
}

DeptList& ParseDeptList(const std::string& text, DeptList& info) {
  ReplyDocument doc(text);
  const Value* root = doc.Root();
  const Value* result = root ? Member(*root, "result") : nullptr;
  if (!result) return info;
  // The members that ReadDeptNode needs are checked here first, because it returns silently
  // without them and the list could not be marked. Only the root is checked this way; an
  // incomplete department further down does not mark the reply.
  if (!Int(*result, "depId") || !Text(*result, "depName") || !Int(*result, "parentDepId")) {
    Mark(info);
    return info;
  }
  ParseDeptNode(*result, info.root);
  return info;
}

}  // namespace meetingmanager
