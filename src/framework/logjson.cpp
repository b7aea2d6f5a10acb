#include "framework/logjson.h"

#include <cstring>

namespace Korvana {

namespace {
// Most records fit in this without growing.
constexpr size_t kInitialRecordCapacity = 256;
}  // namespace

LogJsonWriter::LogJsonWriter(rapidjson::StringBuffer& buffer) : Base(buffer) {}

bool LogJsonWriter::ValueAllowed() const {
  if (level_stack_.Empty()) return !hasRoot_;
  const Level* top = level_stack_.template Top<Level>();
  // Inside an object a value must follow its key.
  return top->inArray || (top->valueCount % 2 == 1);
}

bool LogJsonWriter::KeyAllowed() const {
  if (level_stack_.Empty()) return false;
  const Level* top = level_stack_.template Top<Level>();
  return !top->inArray && (top->valueCount % 2 == 0);
}

bool LogJsonWriter::StartObject() { return ValueAllowed() && Base::StartObject(); }

bool LogJsonWriter::EndObject() {
  if (!KeyAllowed()) return false;  // not in an object, or a key still lacks its value
  return Base::EndObject();
}

bool LogJsonWriter::Key(const char* key) {
  if (key == nullptr || !KeyAllowed()) return false;
  return Base::Key(key, static_cast<rapidjson::SizeType>(strlen(key)));
}

bool LogJsonWriter::String(const char* value) {
  if (value == nullptr || !ValueAllowed()) return false;
  return Base::String(value, static_cast<rapidjson::SizeType>(strlen(value)));
}

bool LogJsonWriter::Int(int32_t value) { return ValueAllowed() && Base::Int(value); }

bool LogJsonWriter::Uint(uint32_t value) { return ValueAllowed() && Base::Uint(value); }

bool LogJsonWriter::IsComplete() const { return Base::IsComplete(); }

LogJson::LogJson() : buffer_(nullptr, kInitialRecordCapacity), writer_(buffer_) {}

LogJson::~LogJson() = default;

void LogJson::AddString(const char* key, const char* value) {
  // A null value would leave the key without a value; refuse the member whole.
  if (value == nullptr) return;
  if (writer_.Key(key)) writer_.String(value);
}

const char* LogJson::ToString() { return buffer_.GetString(); }

}  // namespace Korvana
