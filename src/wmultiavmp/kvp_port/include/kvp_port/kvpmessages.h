#pragma once
// The service platform's messages as the connection and its businesses build
// and read them: the JSON envelope and its members, the request-id
// generators, the presence readers, and the older gateway's XML commands.
#include <rapidjson/document.h>
#include <tinyxml.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "onlinemanager/kvpconnection.h"

namespace kvp_port {

// Default of "result" and "seq_id" when they are absent or of another kind.
inline constexpr int32_t kKvpAbsentResult = 4097;
inline constexpr uint32_t kKvpAbsentSeqId = 4097;

// Writers and readers of platform JSON messages. Writers add members in call
// order; the document's allocator copies names and values, so texts passed in
// need not outlive the call. A null text is written as "".
struct KvpJson {
  using Value = rapidjson::Value;
  using Document = rapidjson::Document;
  using Allocator = Document::AllocatorType;

  // Makes document an empty object holding "business" and "id".
  static void BuildEnvelope(Document& document, const char* business, uint32_t id);
  static void AddInt(Document& document, const char* name, int32_t value);
  static void AddUint(Document& document, const char* name, uint32_t value);
  static void AddString(Document& document, const char* name, const char* text);
  // An array of the texts.
  static void AddStringArray(Document& document, const char* name, const std::vector<std::string>& texts);
  // The same on a nested object built with the document's allocator.
  static void AddInt(Value& object, const char* name, int32_t value, Allocator& allocator);
  static void AddUint(Value& object, const char* name, uint32_t value, Allocator& allocator);
  static void AddString(Value& object, const char* name, const char* text, Allocator& allocator);

  // Int "result", kKvpAbsentResult when absent.
  static int32_t GetResult(const Value& object);
  // Unsigned "seq_id", kKvpAbsentSeqId when absent.
  static uint32_t GetSeqId(const Value& object);
  // The member's text, or null when absent or not a string.
  static const char* GetString(const Value& object, const char* name);
  static int32_t GetInt(const Value& object, const char* name, int32_t fallback);
  static uint32_t GetUint(const Value& object, const char* name, uint32_t fallback);
  // Any number, without a kind check (cut to 32 bits); 0 when absent.
  static int32_t GetNumber(const Value& object, const char* name);

  // "user_info" and "member_state_list" read into presence records (appended).
  static void ParseUserInfo(const Value& object, std::vector<nerova::KvpUserOnline>& out);
  static void ParseMemberStateList(const Value& object, std::vector<nerova::KvpUserOnline>& out);

  // Reads one received message: the text must parse, the root be an object
  // with a string "business" and an int "id".
  enum ParseResult { kParsed = 0, kNotJson = 1, kNoBusiness = 2, kNoId = 3 };
  static ParseResult Parse(const char* text, size_t length, Document& document, const char** business,
                           int32_t* id);

  // Compact text of a message, as it travels.
  static std::string ToText(const Value& message);
  // Compact text for a log line: the values of members that carry tokens,
  // check codes or message texts (at any depth) are replaced by "***".
  static std::string ToLogText(const Value& message);
};

// 64 independent request-id generators (0-63). Each hands out ids counting up
// from 1 and remembers those in use until released. No lock of its own.
class RequestIdGens {
 public:
  static constexpr uint32_t kCount = 64;
  RequestIdGens();
  // The generator's next id (0 for a generator number out of range).
  uint32_t Allocate(uint32_t generator);
  // Forgets every in-use entry equal to id.
  void Release(uint32_t generator, uint32_t id);
  // Ids handed out and not released, oldest first.
  const std::vector<uint32_t>& InUse(uint32_t generator) const;

 private:
  struct Gen {
    uint32_t next = 1;
    std::vector<uint32_t> inUse;
  };
  Gen gens_[kCount];
};

// The older gateway's XML commands: one "cmd" element with attribute "id",
// every field a child named after it whose attribute "val" holds the value.
struct KvpXml {
  // Size of the fixed buffers some fields are read into (127 bytes of text).
  static constexpr size_t kFieldSize = 128;
  using Field = char[kFieldSize];

  // A fresh "cmd" element with its id.
  static TiXmlElement MakeCmd(int32_t id);
  // Appends <name val="text"/>; a null text adds nothing.
  static void AddVal(TiXmlElement& cmd, const char* name, const char* text);
  static void AddValInt(TiXmlElement& cmd, const char* name, int32_t value);
  // Compact text: no declaration, no indentation, no line ends.
  static std::string Print(const TiXmlElement& cmd);
  // Parses a received payload (not NUL-terminated) as one "cmd" element into
  // out; false for malformed text or another element name.
  static bool ParseCmd(const uint8_t* data, size_t length, TiXmlElement& out);
  // The command's "id" (16 bits as the gateway writes it); false when absent.
  static bool GetCmdId(const TiXmlElement& cmd, int32_t* id);
  // The child's "val", or null when the child or the attribute is missing.
  static const char* GetVal(const TiXmlElement& cmd, const char* name);
  // The child's "val" as text, "" when missing.
  static const char* GetValOrEmpty(const TiXmlElement& cmd, const char* name);
  // The child's "val" as a signed decimal integer, or fallback when missing
  // or not a number.
  static int32_t GetValInt(const TiXmlElement& cmd, const char* name, int32_t fallback);
  // Copies the child's "val" into out when it has at most 127 bytes; out is
  // left empty otherwise (true when the value was taken).
  static bool GetValFixed(const TiXmlElement& cmd, const char* name, Field& out);
  // Compact text for a log line with token and check-code values as "***".
  static std::string ToLogText(const TiXmlElement& cmd);
};

}  // namespace kvp_port
