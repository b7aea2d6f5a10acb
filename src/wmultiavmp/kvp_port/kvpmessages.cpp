/*
 * Builds, reads and prints two message formats: JSON documents topped by a business name and a
 * numeric id, and XML "cmd" elements. Outgoing JSON starts with BuildEnvelope, gains members
 * through the Add methods and is serialized by ToText. Incoming text goes through Parse, after
 * which the getters read members and replace a missing or wrongly typed one with a fallback or
 * null. Both formats have a ToLogText that masks secret values. The request id counters take no
 * lock themselves, so their callers must serialize access.
 */
#include "kvp_port/kvpmessages.h"

#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cmath>
#include <cstring>

#include "framework/xmlutil.h"

namespace kvp_port {

namespace {

using rapidjson::StringRef;
using rapidjson::Value;

// Copies the text into the allocator, so the caller's buffer may go away once this returns. Null
// is swapped for a literal because strlen must not see it; the member is then still written as a
// string.
Value TextValue(const char* text, KvpJson::Allocator& allocator) {
  Value v;
  if (text == nullptr) text = "";
  v.SetString(text, static_cast<rapidjson::SizeType>(std::strlen(text)), allocator);
  return v;
}

// Names are copied as well, since the Add methods accept names that need not outlive the document.
Value NameValue(const char* name, KvpJson::Allocator& allocator) { return TextValue(name, allocator); }

// The object check must come first, as FindMember asserts on other types. It also lets callers
// pass any array element unchecked: a number or string simply has no members. With duplicate names
// the first one is found.
const Value* Member(const Value& object, const char* name) {
  if (!object.IsObject() || name == nullptr) return nullptr;
  auto it = object.FindMember(name);
  return it == object.MemberEnd() ? nullptr : &it->value;
}

// Members whose values never reach a log line.
bool IsSecretJsonName(const char* name) {
  static const char* const kNames[] = {"token", "publish_token", "subscribe_token", "access_token", "msg"};
  for (const char* n : kNames) {
    if (std::strcmp(n, name) == 0) return true;
  }
  return false;
}

bool IsSecretXmlName(const char* name) {
  static const char* const kNames[] = {"CheckCode", "ChannelCheckCode", "PublishToken", "SubscribeToken"};
  for (const char* n : kNames) {
    if (std::strcmp(n, name) == 0) return true;
  }
  return false;
}

// Received documents may nest deeply; a log line shows only the top levels.
constexpr int kLogDepth = 16;

// Mirrors the value into the writer by recursion, where depth counts the enclosing containers. The
// root is at depth 0, so a container inside 16 others is replaced by "...", which also bounds the
// recursion. Scalars are written at whatever depth they occur.
void WriteMasked(const Value& v, rapidjson::Writer<rapidjson::StringBuffer>& w, int depth) {
  if (v.IsObject()) {
    if (depth >= kLogDepth) {
      w.String("...");
      return;
    }
    w.StartObject();
    for (auto it = v.MemberBegin(); it != v.MemberEnd(); ++it) {
      w.Key(it->name.GetString(), it->name.GetStringLength());
      if (IsSecretJsonName(it->name.GetString()) && !it->value.IsObject() && !it->value.IsArray()) {
        w.String("***");
      } else {
        WriteMasked(it->value, w, depth + 1);
      }
    }
    w.EndObject();
  } else if (v.IsArray()) {
    if (depth >= kLogDepth) {
      w.String("...");
      return;
    }
    w.StartArray();
    for (auto it = v.Begin(); it != v.End(); ++it) WriteMasked(*it, w, depth + 1);
    w.EndArray();
  } else {
    v.Accept(w);
  }
}

}  // namespace

// Must run before the Add methods: SetObject discards what the document held and gives them an
// object to add to. The two literal names are referenced without a copy, which is fine for string
// literals.
void KvpJson::BuildEnvelope(Document& document, const char* business, uint32_t id) {
  document.SetObject();
  auto& a = document.GetAllocator();
  document.AddMember(StringRef("business"), TextValue(business, a), a);
  document.AddMember(StringRef("id"), Value(id), a);
}

void KvpJson::AddInt(Document& document, const char* name, int32_t value) {
  AddInt(document, name, value, document.GetAllocator());
}
void KvpJson::AddUint(Document& document, const char* name, uint32_t value) {
  AddUint(document, name, value, document.GetAllocator());
}
void KvpJson::AddString(Document& document, const char* name, const char* text) {
  AddString(document, name, text, document.GetAllocator());
}
// An empty vector still produces the member, as an empty array.
void KvpJson::AddStringArray(Document& document, const char* name, const std::vector<std::string>& texts) {
  auto& a = document.GetAllocator();
  Value array(rapidjson::kArrayType);
  array.Reserve(static_cast<rapidjson::SizeType>(texts.size()), a);
  for (const std::string& t : texts) {
    array.PushBack(Value(t.c_str(), static_cast<rapidjson::SizeType>(t.size()), a), a);
  }
  // AddMember moves the array into the document and leaves the local value null, so nothing may be
  // pushed to it afterwards.
  document.AddMember(NameValue(name, a), array, a);
}
// The allocator must be that of the document the object ends up in, because the copied name lives
// in its memory. AddMember does not look for an existing name: adding one twice yields two
// members, and the getters see the first.
void KvpJson::AddInt(Value& object, const char* name, int32_t value, Allocator& allocator) {
  object.AddMember(NameValue(name, allocator), Value(value), allocator);
}
void KvpJson::AddUint(Value& object, const char* name, uint32_t value, Allocator& allocator) {
  object.AddMember(NameValue(name, allocator), Value(value), allocator);
}
void KvpJson::AddString(Value& object, const char* name, const char* text, Allocator& allocator) {
  object.AddMember(NameValue(name, allocator), TextValue(text, allocator), allocator);
}

int32_t KvpJson::GetResult(const Value& object) { return GetInt(object, "result", kKvpAbsentResult); }

uint32_t KvpJson::GetSeqId(const Value& object) { return GetUint(object, "seq_id", kKvpAbsentSeqId); }

// The pointer refers to memory of the parsed document and is valid only while that document lives
// unchanged. Null stands for both a missing member and one that is not a string.
const char* KvpJson::GetString(const Value& object, const char* name) {
  const Value* v = Member(object, name);
  return v != nullptr && v->IsString() ? v->GetString() : nullptr;
}

// IsInt holds only for integers that fit 32 signed bits, so 3000000000 or 1.5 gives the fallback
// instead of a truncated value. GetNumber is the variant that converts such values.
int32_t KvpJson::GetInt(const Value& object, const char* name, int32_t fallback) {
  const Value* v = Member(object, name);
  return v != nullptr && v->IsInt() ? v->GetInt() : fallback;
}

uint32_t KvpJson::GetUint(const Value& object, const char* name, uint32_t fallback) {
  const Value* v = Member(object, name);
  return v != nullptr && v->IsUint() ? v->GetUint() : fallback;
}

// Accepts any JSON number and keeps the low 32 bits of its integer part. Going through uint32_t
// makes the wrap well defined: 4294967295 becomes -1, 3000000000 becomes -1294967296, and 2.9 is
// cut to 2. A missing or non-numeric member gives 0.
int32_t KvpJson::GetNumber(const Value& object, const char* name) {
  const Value* v = Member(object, name);
  if (v == nullptr || !v->IsNumber()) return 0;
  if (v->IsInt64()) return static_cast<int32_t>(static_cast<uint32_t>(v->GetInt64()));
  if (v->IsUint64()) return static_cast<int32_t>(static_cast<uint32_t>(v->GetUint64()));
  const double d = v->GetDouble();
  // A fraction or a value beyond 64 bits: keep what converts without overflow.
  if (!std::isfinite(d) || d >= 9.2e18 || d <= -9.2e18) return 0;
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(d)));
}

// Appends to out without clearing it. Each string in "mutex_types" becomes one online terminal,
// and the user's single custom state and extend info are copied to all of them. A user without
// such strings is still added, with no terminals; an entry without a "user_id" is skipped.
void KvpJson::ParseUserInfo(const Value& object, std::vector<nerova::KvpUserOnline>& out) {
  const Value* list = Member(object, "user_info");
  if (list == nullptr || !list->IsArray()) return;
  for (const Value& e : list->GetArray()) {
    const char* userId = GetString(e, "user_id");
    if (userId == nullptr) continue;
    const char* customState = GetString(e, "custom_state");
    const char* extendInfo = GetString(e, "extend_info");
    nerova::KvpUserOnline user;
    user.userId = userId;
    const Value* types = Member(e, "mutex_types");
    if (types != nullptr && types->IsArray()) {
      for (const Value& t : types->GetArray()) {
        if (!t.IsString()) continue;
        nerova::KvpTerminalState s;
        s.mutexType.assign(t.GetString(), t.GetStringLength());
        s.online = 1;
        if (customState) s.customState = customState;
        if (extendInfo) s.extendInfo = extendInfo;
        user.terminals.push_back(std::move(s));
      }
    }
    out.push_back(std::move(user));
  }
}

// Here the state and the texts belong to each terminal instead of the user. Only state 1 counts as
// online; 0, 2 or a missing state gives 0. An entry without "uid" is skipped, while a terminal
// lacking some fields is kept.
void KvpJson::ParseMemberStateList(const Value& object, std::vector<nerova::KvpUserOnline>& out) {
  const Value* list = Member(object, "member_state_list");
  if (list == nullptr || !list->IsArray()) return;
  for (const Value& e : list->GetArray()) {
    const char* uid = GetString(e, "uid");
    if (uid == nullptr) continue;
    nerova::KvpUserOnline user;
    user.userId = uid;
    const Value* infos = Member(e, "online_info");
    if (infos != nullptr && infos->IsArray()) {
      for (const Value& t : infos->GetArray()) {
        nerova::KvpTerminalState s;
        s.online = GetInt(t, "state", 0) == 1 ? 1 : 0;
        if (const char* m = GetString(t, "mutex_type")) s.mutexType = m;
        if (const char* c = GetString(t, "custom_state")) s.customState = c;
        if (const char* x = GetString(t, "extend_info")) s.extendInfo = x;
        user.terminals.push_back(std::move(s));
      }
    }
    out.push_back(std::move(user));
  }
}

// Checks in a fixed order: JSON object, then business, then id, and the first failure decides the
// result. The outputs are reset up front and filled only on success, so a failed call leaves null
// and 0. On success business points into the document, which must outlive it.
KvpJson::ParseResult KvpJson::Parse(const char* text, size_t length, Document& document, const char** business,
                                    int32_t* id) {
  if (business) *business = nullptr;
  if (id) *id = 0;
  if (text == nullptr) return kNotJson;
  // Iterative parsing: a deeply nested text from the wire must not exhaust the stack.
  document.Parse<rapidjson::kParseIterativeFlag>(text, length);
  if (document.HasParseError() || !document.IsObject()) return kNotJson;
  const char* b = GetString(document, "business");
  if (b == nullptr) return kNoBusiness;
  const Value* v = Member(document, "id");
  if (v == nullptr || !v->IsInt()) return kNoId;
  if (business) *business = b;
  if (id) *id = v->GetInt();
  return kParsed;
}

std::string KvpJson::ToText(const Value& message) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  message.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

std::string KvpJson::ToLogText(const Value& message) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  WriteMasked(message, writer, 0);
  return std::string(buffer.GetString(), buffer.GetSize());
}

RequestIdGens::RequestIdGens() = default;

// The counter only moves forward, so releasing an id does not make it the next one handed out. An
// unknown generator gives 0 and records nothing.
uint32_t RequestIdGens::Allocate(uint32_t generator) {
  if (generator >= kCount) return 0;
  Gen& g = gens_[generator];
  const uint32_t id = g.next++;
  g.inUse.push_back(id);
  return id;
}

// Releasing an id that is not in use changes nothing.
void RequestIdGens::Release(uint32_t generator, uint32_t id) {
  if (generator >= kCount) return;
  auto& v = gens_[generator].inUse;
  std::erase(v, id);
}

// Returns a reference to the live list, which later Allocate and Release calls change; copy it to
// keep a snapshot. The static empty vector gives an unknown generator something valid to refer to.
const std::vector<uint32_t>& RequestIdGens::InUse(uint32_t generator) const {
  static const std::vector<uint32_t> kNone;
  return generator < kCount ? gens_[generator].inUse : kNone;
}

TiXmlElement KvpXml::MakeCmd(int32_t id) {
  TiXmlElement cmd("cmd");
  WBASELIB::XmlSetCmdId(&cmd, id);
  return cmd;
}

void KvpXml::AddVal(TiXmlElement& cmd, const char* name, const char* text) {
  WBASELIB::XmlAddValString(&cmd, name, text);
}

void KvpXml::AddValInt(TiXmlElement& cmd, const char* name, int32_t value) {
  WBASELIB::XmlAddValInt(&cmd, name, value);
}

std::string KvpXml::Print(const TiXmlElement& cmd) {
  TiXmlPrinter printer;
  printer.SetStreamPrinting();
  cmd.Accept(&printer);
  return printer.Str();
}

bool KvpXml::ParseCmd(const uint8_t* data, size_t length, TiXmlElement& out) {
  // A fresh element: parsing into one that already holds attributes would
  // meet its old "id" again.
  out = TiXmlElement("cmd");
  // The upper bound protects the cast below: the XML helper takes an int length, and 0x7fffffff is
  // the largest that fits.
  if (data == nullptr || length == 0 || length > 0x7fffffff) return false;
  return WBASELIB::XmlGetCmdElement(&out, reinterpret_cast<const char*>(data), static_cast<int>(length)) != nullptr;
}

// The id is read as 16 bits, so a successful result lies between 0 and 65535. On failure the
// caller's id is left untouched.
bool KvpXml::GetCmdId(const TiXmlElement& cmd, int32_t* id) {
  uint16_t v = 0;
  if (WBASELIB::XmlGetCmdId(const_cast<TiXmlElement*>(&cmd), &v) == nullptr) return false;
  if (id) *id = v;
  return true;
}

const char* KvpXml::GetVal(const TiXmlElement& cmd, const char* name) {
  return WBASELIB::XmlGetValString(const_cast<TiXmlElement*>(&cmd), name, nullptr, 0);
}

const char* KvpXml::GetValOrEmpty(const TiXmlElement& cmd, const char* name) {
  const char* v = GetVal(cmd, name);
  return v ? v : "";
}

int32_t KvpXml::GetValInt(const TiXmlElement& cmd, const char* name, int32_t fallback) {
  int v = 0;
  if (WBASELIB::XmlGetValInt(const_cast<TiXmlElement*>(&cmd), name, &v) == nullptr) return fallback;
  return v;
}

// Terminated before the lookup, so a failed call does not leave old text in the caller's buffer.
bool KvpXml::GetValFixed(const TiXmlElement& cmd, const char* name, Field& out) {
  out[0] = '\0';
  return WBASELIB::XmlGetValString(const_cast<TiXmlElement*>(&cmd), name, out, static_cast<int>(kFieldSize)) !=
         nullptr;
}

// Works on a copy so that the real command keeps its values for sending. Only direct children are
// examined, and a child without a "val" attribute is not given one.
std::string KvpXml::ToLogText(const TiXmlElement& cmd) {
  TiXmlElement copy(cmd);
  for (TiXmlElement* c = copy.FirstChildElement(); c != nullptr; c = c->NextSiblingElement()) {
    if (IsSecretXmlName(c->Value()) && c->Attribute("val") != nullptr) c->SetAttribute("val", "***");
  }
  return Print(copy);
}

}  // namespace kvp_port
