/*
 * Reads optional fields from JSON objects and XML command elements. A member that is missing or of
 * another type gives an empty string, an empty list or the caller's fallback, so a caller never
 * has to check first. The JSON readers need a value that is an object, since FindMember asserts on
 * other kinds, and the XML readers need a non-null command.
 */
#include "platformserver_internal.h"

namespace servers::platform::platformserver_internal {

std::string Str(const rapidjson::Value& o, const char* name) {
  auto it = o.FindMember(name);
  if (it == o.MemberEnd() || !it->value.IsString()) return std::string();
  // The explicit length keeps text that follows an embedded NUL.
  return std::string(it->value.GetString(), it->value.GetStringLength());
}

// Tells a present but empty string from a missing one; Str returns the same for both.
bool HasStr(const rapidjson::Value& o, const char* name) {
  auto it = o.FindMember(name);
  return it != o.MemberEnd() && it->value.IsString();
}

int Int(const rapidjson::Value& o, const char* name, int fallback) {
  auto it = o.FindMember(name);
  // IsInt also refuses numbers outside 32 signed bits, so 3000000000 gives the fallback.
  if (it == o.MemberEnd() || !it->value.IsInt()) return fallback;
  return it->value.GetInt();
}

uint32_t Uint(const rapidjson::Value& o, const char* name, uint32_t fallback) {
  auto it = o.FindMember(name);
  if (it == o.MemberEnd() || !it->value.IsUint()) return fallback;
  return it->value.GetUint();
}

std::vector<std::string> Strings(const rapidjson::Value& o, const char* name) {
  std::vector<std::string> out;
  auto it = o.FindMember(name);
  if (it == o.MemberEnd() || !it->value.IsArray()) return out;
  for (const auto& v : it->value.GetArray())
    if (v.IsString()) out.emplace_back(v.GetString(), v.GetStringLength());
  return out;
}

std::string XmlStr(const TiXmlElement* cmd, const char* name) {
  const TiXmlElement* child = cmd->FirstChildElement(name);
  const char* v = child != nullptr ? child->Attribute("val") : nullptr;
  return v != nullptr ? std::string(v) : std::string();
}

int XmlInt(const TiXmlElement* cmd, const char* name, int fallback) {
  const TiXmlElement* child = cmd->FirstChildElement(name);
  int v = 0;
  if (child == nullptr || child->QueryIntAttribute("val", &v) != TIXML_SUCCESS) return fallback;
  return v;
}

}  // namespace servers::platform::platformserver_internal
