#include "platform/userdefaults.h"

#include <fcntl.h>
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <utility>

#include "platform/documents.h"

namespace platform {

namespace {

// Deeper documents are not ours: the file is set aside rather than walked.
constexpr int kMaxDepth = 200;

bool FromJson(const rapidjson::Value& j, Value& out, int depth) {
  if (depth > kMaxDepth) return false;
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
      if (!FromJson(e, list.back(), depth + 1)) return false;
    }
    out = Value(std::move(list));
  } else if (j.IsObject()) {
    Value::Dictionary dict;
    for (auto& m : j.GetObject()) {
      Value v;
      if (!FromJson(m.value, v, depth + 1)) return false;
      dict[std::string(m.name.GetString(), m.name.GetStringLength())] = std::move(v);
    }
    out = Value(std::move(dict));
  } else {
    return false;
  }
  return true;
}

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

// The whole file; false when it cannot be read (missing set apart by errno).
bool ReadFile(const std::string& path, std::string& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out.clear();
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      ::close(fd);
      errno = e;
      return false;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

bool WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

UserDefaults::UserDefaults(std::string path) : path_(std::move(path)) { Load(); }

UserDefaults& UserDefaults::Standard() {
  static UserDefaults defaults(DocumentsFolder() + kFileName);
  return defaults;
}

void UserDefaults::Load() {
  std::string text;
  if (!ReadFile(path_, text)) {
    if (errno == ENOENT) return;
  } else {
    rapidjson::Document doc;
    doc.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseFullPrecisionFlag |
              rapidjson::kParseValidateEncodingFlag>(text.data(), text.size());
    Value root;
    if (!doc.HasParseError() && doc.IsObject() && FromJson(doc, root, 0)) {
      values_ = *root.AsDictionary();
      return;
    }
  }
  // Kept for whoever wants to look at it; the next write starts afresh.
  const std::string bad = path_ + ".bad";
  std::rename(path_.c_str(), bad.c_str());
}

bool UserDefaults::WriteLocked() const {
  rapidjson::StringBuffer buf;
  rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>, rapidjson::CrtAllocator,
                    rapidjson::kWriteValidateEncodingFlag>
      w(buf);
  if (!ToJson(Value(values_), w)) return false;

  std::string tmp = path_ + ".XXXXXX";
  int fd = ::mkstemp(tmp.data());  // owner-only (0600)
  if (fd < 0) return false;
  bool ok = WriteAll(fd, buf.GetString(), buf.GetSize()) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = ::rename(tmp.c_str(), path_.c_str()) == 0;
  if (!ok) {
    ::unlink(tmp.c_str());
    return false;
  }
  // The rename itself survives a crash once the folder is on disk.
  int dir = ::open(FolderOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

std::optional<Value> UserDefaults::Get(const std::string& key) const {
  std::lock_guard<std::mutex> g(mu_);
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

bool UserDefaults::GetBool(const std::string& key) const {
  auto v = Get(key);
  return v && v->AsBool() && *v->AsBool();
}

int64_t UserDefaults::GetInteger(const std::string& key) const {
  auto v = Get(key);
  if (!v) return 0;
  if (const int64_t* i = v->AsInteger()) return *i;
  if (const double* d = v->AsDouble()) {
    if (std::isnan(*d)) return 0;
    if (*d >= 9223372036854775807.0) return INT64_MAX;
    if (*d <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(*d);
  }
  return 0;
}

double UserDefaults::GetDouble(const std::string& key) const {
  auto v = Get(key);
  if (!v) return 0.0;
  if (const double* d = v->AsDouble()) return *d;
  if (const int64_t* i = v->AsInteger()) return static_cast<double>(*i);
  return 0.0;
}

std::optional<std::string> UserDefaults::GetString(const std::string& key) const {
  auto v = Get(key);
  if (!v || !v->AsString()) return std::nullopt;
  return *v->AsString();
}

std::optional<std::vector<std::string>> UserDefaults::GetStringList(const std::string& key) const {
  auto v = Get(key);
  if (!v) return std::nullopt;
  return v->AsStrings();
}

std::optional<Value::Dictionary> UserDefaults::GetDictionary(const std::string& key) const {
  auto v = Get(key);
  if (!v || !v->AsDictionary()) return std::nullopt;
  return *v->AsDictionary();
}

bool UserDefaults::Set(const std::string& key, Value value) {
  if (value.IsNull()) return Remove(key);
  if (!Value(key).Storable() || !value.Storable()) return false;
  return Change(key, std::move(value));
}

bool UserDefaults::Remove(const std::string& key) { return Change(key, std::nullopt); }

bool UserDefaults::Change(const std::string& key, std::optional<Value> value) {
  {
    std::lock_guard<std::mutex> g(mu_);
    auto it = values_.find(key);
    std::optional<Value> old;
    if (it != values_.end()) old = it->second;
    if (old == value) return true;
    if (value)
      values_[key] = *value;
    else
      values_.erase(key);
    if (!WriteLocked()) {
      // The file still holds the old settings: so does memory.
      if (old)
        values_[key] = std::move(*old);
      else
        values_.erase(key);
      return false;
    }
  }
  observers_.Notify(key, key, value);
  return true;
}

uint64_t UserDefaults::AddObserver(const std::string& key, Observer fn) { return observers_.Add(key, std::move(fn)); }

void UserDefaults::RemoveObserver(uint64_t id) { observers_.Remove(id); }

}  // namespace platform
