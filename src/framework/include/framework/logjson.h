#pragma once
// Builder of one-line JSON statistics records that modules write into their logs.
#include <cstdint>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "framework/logintf.h"

namespace Korvana {

// The compact RapidJSON writer of a record. RapidJSON aborts on an
// out-of-place call in checked builds and writes broken text otherwise, so
// this writer refuses such calls instead (answers false, writes nothing):
// a faulty record writer then leaves a short record, never a dead process.
class LogJsonWriter : private rapidjson::Writer<rapidjson::StringBuffer> {
 public:
  explicit LogJsonWriter(rapidjson::StringBuffer& buffer);
  LogJsonWriter(const LogJsonWriter&) = delete;
  LogJsonWriter& operator=(const LogJsonWriter&) = delete;

  bool StartObject();
  bool EndObject();
  bool Key(const char* key);
  bool String(const char* value);
  bool Int(int32_t value);
  bool Uint(uint32_t value);
  // True once the root value is complete.
  bool IsComplete() const;

 private:
  using Base = rapidjson::Writer<rapidjson::StringBuffer>;
  bool ValueAllowed() const;
  bool KeyAllowed() const;
};

class LogJson : public IPrintableObject {
 public:
  LogJson();
  ~LogJson() override;
  LogJson(const LogJson&) = delete;
  LogJson& operator=(const LogJson&) = delete;

  // The writer that opens, fills and closes the record.
  LogJsonWriter& Writer() { return writer_; }

  // Writes key and string value; the value is skipped when the key is refused.
  void AddString(const char* key, const char* value);

  // The record text as written so far.
  const char* ToString() override;

 private:
  rapidjson::StringBuffer buffer_;  // declared first: the writer points at it
  LogJsonWriter writer_;
};

}  // namespace Korvana
