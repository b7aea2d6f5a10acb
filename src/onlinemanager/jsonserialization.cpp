/*
 * Writes and reads the JSON texts for invitations and for a terminal type. Outgoing invitation
 * messages share one envelope of version, method and params: BeginEnvelope leaves two objects
 * open, and the calling method adds its parameters and closes both. The readers treat the text as
 * untrusted input, checking each member's presence and type before use. Unusable input gives no
 * error: the caller's data stays as it was, or the result is 0.
 */
#include "onlinemanager/jsonserialization.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <limits>

#include "onlinemanager/uinttostring.h"

namespace onlinemanager {
namespace {

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

// Passing the stored length spares a scan for the end and keeps any zero byte inside the text.
void Key(Writer& w, const std::string& key) { w.Key(key.data(), static_cast<rapidjson::SizeType>(key.size())); }
void String(Writer& w, const std::string& value) {
  w.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
}

// Texts from peers are read without recursion, so no nesting depth can
// exhaust the stack.
bool ParseObject(const std::string& text, rapidjson::Document& doc) {
  doc.Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size());
  // An array or a bare number is valid JSON too, but Member may only search an object, so anything
  // else is refused here.
  return !doc.HasParseError() && doc.IsObject();
}

// The member's value, or null.
const rapidjson::Value* Member(const rapidjson::Value& obj, const char* name) {
  // The pointer refers into the parsed document, so it is usable only while that document lives.
  auto it = obj.FindMember(name);
  return it != obj.MemberEnd() ? &it->value : nullptr;
}

// Leaves the field as it was when the member is missing or is not an unsigned 32-bit integer: -1,
// 1.5, "7" and 4294967296 all change nothing.
void ReadUint(const rapidjson::Value& params, const char* name, uint32_t& field) {
  const rapidjson::Value* v = Member(params, name);
  if (v && v->IsUint()) field = v->GetUint();
}

// Unlike ReadUint, this empties the field when the member is missing or not a string, so no
// earlier text survives.
void ReadText(const rapidjson::Value& obj, const char* name, std::string& field) {
  const rapidjson::Value* v = Member(obj, name);
  if (v && v->IsString()) {
    field.assign(v->GetString(), v->GetStringLength());
  } else {
    field.clear();
  }
}

}  // namespace

// Opens the envelope and its "params"; the caller writes the parameters and
// closes both objects.
void JsonSerialization::BeginEnvelope(void* writer, const char* method) const {
  // The cast is unchecked: callers must pass the address of a Writer as defined above.
  Writer& w = *static_cast<Writer*>(writer);
  w.StartObject();
  Key(w, versionKey_);
  String(w, versionValue_);
  Key(w, methodKey_);
  w.String(method);
  Key(w, paramsKey_);
  w.StartObject();
}

// The same key members serve writing and reading, so a key changed here changes both directions
// together.
JsonSerialization::JsonSerialization()
    : versionKey_("version"), methodKey_("method"), paramsKey_("params"), terminalTypeKey_("tt"),
      versionValue_("1.0") {}


std::string JsonSerialization::InviteUser(const InviteData& data) {
  rapidjson::StringBuffer buffer;
  Writer w(buffer);
  BeginEnvelope(&w, "InviteUser");
  w.Key("inviteCode");
  w.Uint(data.inviteCode);
  w.Key("roomCreateTime");
  w.Uint(data.roomCreateTime);
  w.Key("roomCompanyId");
  w.Uint(data.roomCompanyId);
  w.Key("proxyUserId");
  w.Uint(data.proxyUserId);
  w.Key("calloutType");
  w.Uint(data.calloutType);
  w.Key("meetingId");
  w.Uint(data.meetingId);
  w.Key("isForce");
  w.Bool(data.isForce);
  w.Key("inviter");
  w.StartObject();
  w.Key("userId");
  w.Uint(data.inviter.userId);
  w.Key("userName");
  String(w, data.inviter.userName);
  w.Key("terminal");
  String(w, data.inviter.terminal);
  w.EndObject();
  // The inviter object is closed already; these two calls close params and then the envelope.
  // Without both, the text would not be complete JSON.
  w.EndObject();
  w.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

// Returns the data it was given, in every case. A text that is no object, names another method or
// has no params object changes nothing; after that each member is read on its own, so one bad
// member does not stop the others. The version is not compared.
InviteData& JsonSerialization::ParseInviteUser(const std::string& text, InviteData& data) {
  rapidjson::Document doc;
  if (!ParseObject(text, doc)) return data;
  const rapidjson::Value* method = Member(doc, methodKey_.c_str());
  if (!method || !method->IsString() ||
      std::string_view(method->GetString(), method->GetStringLength()) != "InviteUser") {
    return data;
  }
  const rapidjson::Value* paramsValue = Member(doc, paramsKey_.c_str());
  if (!paramsValue || !paramsValue->IsObject()) return data;
  const rapidjson::Value& params = *paramsValue;
  ReadUint(params, "inviteCode", data.inviteCode);
  ReadUint(params, "roomCreateTime", data.roomCreateTime);
  ReadUint(params, "roomCompanyId", data.roomCompanyId);
  ReadUint(params, "proxyUserId", data.proxyUserId);
  // ReadUint needs a 32-bit target, so the value goes through a local, which starts with the
  // current value to keep it when the member is missing. Only the low 16 bits are stored: 65537
  // becomes 1.
  uint32_t callout = data.calloutType;
  ReadUint(params, "calloutType", callout);
  data.calloutType = static_cast<uint16_t>(callout & 0xffff);
  ReadUint(params, "meetingId", data.meetingId);
  const rapidjson::Value* force = Member(params, "isForce");
  // A missing or non-boolean flag counts as false, whereas the numbers keep their earlier value.
  data.isForce = force && force->IsTrue();
  const rapidjson::Value* inviter = Member(params, "inviter");
  // Without an inviter object all inviter fields stay as they were, texts included; with one,
  // missing texts are emptied.
  if (inviter && inviter->IsObject()) {
    ReadUint(*inviter, "userId", data.inviter.userId);
    ReadText(*inviter, "userName", data.inviter.userName);
    ReadText(*inviter, "terminal", data.inviter.terminal);
  }
  return data;
}

// The terminal type travels as decimal text, not as a number: type 3 is written as "terminal":"3".
std::string JsonSerialization::AcceptInvite(int32_t terminalType) {
  rapidjson::StringBuffer buffer;
  Writer w(buffer);
  std::string terminal;
  IntToString(terminalType, terminal);
  BeginEnvelope(&w, "AcceptInvite");
  w.Key("terminal");
  String(w, terminal);
  w.EndObject();
  w.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

// Here terminal is text but mode is a number: type 2 with mode 1 gives the params
// {"terminal":"2","mode":1}.
std::string JsonSerialization::RejectInvite(int32_t terminalType, uint32_t mode) {
  rapidjson::StringBuffer buffer;
  Writer w(buffer);
  std::string terminal;
  IntToString(terminalType, terminal);
  BeginEnvelope(&w, "RejectInvite");
  w.Key("terminal");
  String(w, terminal);
  w.Key("mode");
  w.Uint(mode);
  w.EndObject();
  w.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

// Writes a bare object without the envelope, such as {"tt":3}, which ParseTerminalType reads back
// as 3.
std::string JsonSerialization::SerializeTerminalType(uint32_t terminalType) {
  rapidjson::StringBuffer buffer;
  Writer w(buffer);
  w.StartObject();
  Key(w, terminalTypeKey_);
  w.Uint(terminalType);
  w.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

// Accepts the type as a number or as text. A result of 0 may mean a sent 0 as well as a missing or
// unusable value.
int32_t JsonSerialization::ParseTerminalType(const std::string& text) {
  rapidjson::Document doc;
  if (!ParseObject(text, doc)) return 0;
  const rapidjson::Value* tt = Member(doc, terminalTypeKey_.c_str());
  if (!tt) return 0;
  if (tt->IsUint()) return static_cast<int32_t>(tt->GetUint());
  if (!tt->IsString()) return 0;
  const char* s = tt->GetString();
  const char* end = s + tt->GetStringLength();
  // The text must begin with a digit, so a leading space or sign gives 0; characters after the
  // digits are ignored, so "12ab" gives 12.
  if (s == end || *s < '0' || *s > '9') return 0;
  // The decimal number at the start; one too large for a terminal type is no
  // usable value.
  int64_t value = 0;
  for (; s != end && *s >= '0' && *s <= '9'; ++s) {
    value = value * 10 + (*s - '0');
    // Checking after each digit also keeps the 64-bit sum from overflowing on a long run of
    // digits. "2147483647" is accepted, "2147483648" gives 0.
    if (value > std::numeric_limits<int32_t>::max()) return 0;
  }
  return static_cast<int32_t>(value);
}

}  // namespace onlinemanager
