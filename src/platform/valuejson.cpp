/*
 * Converts between JSON text and Value trees. Reading parses the text into a rapidjson document
 * first and then copies it recursively under a depth limit; writing walks the tree and feeds a
 * streaming writer. Both directions fill the caller's output only after the whole conversion has
 * succeeded.
 */
#include "platform/valuejson.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace platform {

namespace {

bool FromJson(const rapidjson::Value& j, Value& out, int depth, int maxDepth) {
  // The root has depth 0. With maxDepth 1, {"a":1} passes, but {"a":[1]} fails because its 1 sits
  // at depth 2.
  if (depth > maxDepth) return false;
  if (j.IsNull()) {
    out = Value();
  } else if (j.IsBool()) {
    out = Value(j.GetBool());
  } else if (j.IsInt64()) {
    out = Value(j.GetInt64());
  } else if (j.IsNumber()) {
    out = Value(j.GetDouble());  // fractions, and whole numbers past the 64-bit range
  } else if (j.IsString()) {
    out = Value(std::string(j.GetString(), j.GetStringLength()));
  } else if (j.IsArray()) {
    Value::List list;
    list.reserve(j.Size());
    for (auto& e : j.GetArray()) {
      list.emplace_back();
      if (!FromJson(e, list.back(), depth + 1, maxDepth)) return false;
    }
    out = Value(std::move(list));
  } else if (j.IsObject()) {
    Value::Dictionary dict;
    for (auto& m : j.GetObject()) {
      Value v;
      if (!FromJson(m.value, v, depth + 1, maxDepth)) return false;
      // A key that occurs twice keeps its last value. The explicit length preserves NUL characters
      // inside names.
      dict[std::string(m.name.GetString(), m.name.GetStringLength())] = std::move(v);
    }
    out = Value(std::move(dict));
  } else {
    return false;
  }
  return true;
}

// False comes from the writer, which refuses NaN, infinities and malformed UTF-8, and it ends the
// walk at once.
template <typename Writer>
bool ToJson(const Value& v, Writer& w) {
  if (const bool* b = v.AsBool()) return w.Bool(*b);
  if (const int64_t* i = v.AsInteger()) return w.Int64(*i);
  if (const double* d = v.AsDouble()) return w.Double(*d);
  if (const std::string* s = v.AsString())
    return w.String(s->data(), static_cast<rapidjson::SizeType>(s->size()), true);
  if (const Value::List* l = v.AsList()) {
    if (!w.StartArray()) return false;
    for (auto& e : *l)
      if (!ToJson(e, w)) return false;
    return w.EndArray();
  }
  if (const Value::Dictionary* d = v.AsDictionary()) {
    if (!w.StartObject()) return false;
    for (auto& [k, e] : *d) {
      if (!w.Key(k.data(), static_cast<rapidjson::SizeType>(k.size()), true) || !ToJson(e, w)) return false;
    }
    return w.EndObject();
  }
  return w.Null();
}

}  // namespace

bool DictionaryFromJson(const std::string& text, Value::Dictionary& out, std::string* error, int maxDepth) {
  rapidjson::Document doc;
  // The iterative parser doesn't recurse, so deeply nested text can't exhaust the stack before
  // FromJson applies maxDepth.
  doc.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseFullPrecisionFlag |
            rapidjson::kParseValidateEncodingFlag>(text.data(), text.size());
  if (doc.HasParseError()) {
    if (error)
      *error = std::string("no JSON (") + rapidjson::GetParseError_En(doc.GetParseError()) + ") at byte " +
               std::to_string(doc.GetErrorOffset());
    return false;
  }
  Value root;
  // A root that isn't an object and nesting beyond maxDepth both end here with the same error
  // text.
  if (!doc.IsObject() || !FromJson(doc, root, 0, maxDepth)) {
    if (error) *error = "no JSON object";
    return false;
  }
  out = *root.AsDictionary();
  return true;
}

bool ValueToJson(const Value& value, std::string& out) {
  rapidjson::StringBuffer buf;
  rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>, rapidjson::CrtAllocator,
                    rapidjson::kWriteValidateEncodingFlag>
      w(buf);
  // On failure the partial text stays in buf and out is left as it was.
  if (!ToJson(value, w)) return false;
  out.assign(buf.GetString(), buf.GetSize());
  return true;
}

}  // namespace platform
