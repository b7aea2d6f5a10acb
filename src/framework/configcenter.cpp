/*
 * Holds text settings in two stores plus a set of named counters, each of the three under its own
 * lock. The net store maps a key to one value; the local store maps a key to several values, each
 * tied to a list of property conditions. LocalGet chooses among them by asking a property provider
 * for the current values and rebuilding the text key that LocalSet stored. The typed getters fetch
 * the text first and parse it afterwards. When the test file is enabled and parses, the
 * constructor fills both stores from it, and later changes to them are ignored but still answer 1.
 */
#include "framework/configcenter.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <atomic>
#include <charconv>
#include <cstring>
#include <fstream>
#include <regex>

#include "framework/modulelog.h"

namespace {

// Buffer of the typed local getters and of one property value.
constexpr uint32_t kValueBufferSize = 512;
// Most conditions one entry of the test file may carry.
constexpr uint32_t kMaxTestConditions = 20;
// "-9223372036854775808": no longer text can be a signed 64-bit number.
constexpr size_t kMaxInt64Text = 20;
// Longer texts are no decimal number for us; the bound also keeps the
// regular-expression matcher's recursion small.
constexpr size_t kMaxDecimalText = kValueBufferSize - 1;

bool ParseTruthWord(std::string_view v, bool* out) {
  // "FALSE" is the longest word accepted, so this check also keeps the copy within up. Case is
  // ignored but blanks are not: "True" passes, "true " does not.
  if (v.size() > 5) return false;
  char up[6] = {0};
  for (size_t i = 0; i < v.size(); ++i) {
    char c = v[i];
    up[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  std::string_view word(up, v.size());
  if (word == "TRUE") {
    *out = true;
    return true;
  }
  if (word == "FALSE") {
    *out = false;
    return true;
  }
  return false;
}

bool ParseWholeNumber(std::string_view v, int64_t* out) {
  // The pattern refuses a plus sign, leading zeros and blanks, so "007" and "+7" give no answer,
  // while "-0" reads as 0.
  static const std::regex kWhole("^-?([1-9]\\d*|0)$");
  if (v.size() > kMaxInt64Text || !std::regex_match(v.begin(), v.end(), kWhole)) return false;
  int64_t n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  // A number outside the 64-bit range is not clamped into it: no answer.
  if (ec != std::errc() || end != v.data() + v.size()) return false;
  *out = n;
  return true;
}

bool ParseDecimalNumber(std::string_view v, double* out) {
  // A fraction needs digits on both sides of the point, and exponents are refused: "0.5" passes;
  // ".5", "5." and "1e3" do not.
  static const std::regex kDecimal("^-?([1-9]\\d*\\.\\d+|0\\.\\d+|[1-9]\\d*|0)$");
  if (v.size() > kMaxDecimalText || !std::regex_match(v.begin(), v.end(), kDecimal)) return false;
  // from_chars reads with "." whatever the process locale says.
  double d = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), d);
  if (ec == std::errc::result_out_of_range) {
    // Too small to represent reads as zero; too large is no answer.
    std::string_view digits = v.substr(v.front() == '-' ? 1 : 0);
    // An out-of-range text that starts with "0." can only be too small, since its magnitude is
    // below one. The sign survives as -0.0.
    if (digits.substr(0, 2) != "0.") return false;
    d = v.front() == '-' ? -0.0 : 0.0;
  } else if (ec != std::errc() || end != v.data() + v.size()) {
    return false;
  }
  *out = d;
  return true;
}

// A line of the test file is kept unless it is blank or a "#" comment.
bool KeepTestLine(const std::string& line) {
  for (char c : line) {
    if (c == ' ' || c == '\t') continue;
    return c != '#';
  }
  return false;
}

std::atomic<bool> g_testFileEnabled{false};

}  // namespace

void EnableConfigCenterTestFile(bool enable) { g_testFileEnabled.store(enable); }
bool ConfigCenterTestFileEnabled() { return g_testFileEnabled.load(); }

CConfigCenter::CConfigCenter(IUnknown* outer, IComponentFactory* factory)
    : CFrameUnknown("ConfigCenter", outer, factory), provider_(this) {
  // Must be 0 before the load, because LoadTestFile stores its entries through Set and LocalSet,
  // which ignore writes once it is set. The initial provider is this object, whose
  // GetPropertyValue answers false, so until another is installed only entries without conditions
  // can match.
  test_mode_ = 0;
  LoadTestFile();
}

CConfigCenter::~CConfigCenter() = default;

HRESULT CConfigCenter::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (iid == IID_IConfigCenter) return GetInterface(static_cast<IConfigCenter*>(this), out);
  return CFrameUnknown::NonDelegatingQueryInterface(iid, out);
}

void CConfigCenter::LoadTestFile() {
  // A production process never reads the file: a stray copy in the folder it
  // was started from must not preload and lock its configuration.
  if (!ConfigCenterTestFileEnabled()) return;
  std::ifstream in(kConfigCenterTestFile, std::ios::binary);
  if (!in) return;
  std::string text;
  std::string line;
  while (std::getline(in, line)) {
    // The kept lines are joined without line breaks, so the offset in a parse error counts in this
    // joined text, not in the file.
    if (KeepTestLine(line)) text += line;
  }
  rapidjson::Document doc;
  // Iterative parsing: a deeply nested file cannot exhaust the stack.
  doc.Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size());
  // Leaving here keeps test_mode_ at 0, so the stores stay empty and writable.
  if (doc.HasParseError()) {
    FW_LOG(2, "CConfigCenter test file parse error: %s at offset %u",
           rapidjson::GetParseError_En(doc.GetParseError()), static_cast<unsigned>(doc.GetErrorOffset()));
    return;
  }
  if (doc.IsObject()) {
    auto net = doc.FindMember("net");
    if (net != doc.MemberEnd() && net->value.IsObject()) {
      for (auto m = net->value.MemberBegin(); m != net->value.MemberEnd(); ++m) {
        if (m->name.IsString() && m->value.IsString()) Set(m->name.GetString(), m->value.GetString());
      }
    }
    auto local = doc.FindMember("local");
    if (local != doc.MemberEnd() && local->value.IsObject()) {
      for (auto k = local->value.MemberBegin(); k != local->value.MemberEnd(); ++k) {
        if (!k->value.IsArray()) continue;
        for (const auto& entry : k->value.GetArray()) {
          if (!entry.IsObject()) continue;
          auto conds = entry.FindMember("conditions");
          auto value = entry.FindMember("value");
          if (conds == entry.MemberEnd() || !conds->value.IsObject() || value == entry.MemberEnd() ||
              !value->value.IsString()) {
            continue;
          }
          ConfigCondition list[kMaxTestConditions];
          uint32_t count = 0;
          for (auto c = conds->value.MemberBegin(); c != conds->value.MemberEnd() && count < kMaxTestConditions;
               ++c) {
            if (!c->value.IsString()) continue;
            list[count].property = c->name.GetString();
            list[count].value = c->value.GetString();
            ++count;
          }
          LocalSet(k->name.GetString(), list, count, value->value.GetString());
        }
      }
    }
  }
  test_mode_ = 1;
}

// ---- net section ----

int32_t CConfigCenter::Set(const char* key, const char* value) {
  // The answer is 1 in every case, so it does not tell whether the value was stored.
  if (!key || !value || test_mode_) return 1;
  WBASELIB::WAutoLock lock(&net_lock_);
  auto it = net_values_.find(std::string_view(key));
  if (it != net_values_.end()) {
    it->second.assign(value);
  } else {
    net_values_.emplace(key, value);
  }
  return 1;
}

int32_t CConfigCenter::Get(const char* key, char* buffer, uint32_t* length) {
  if (!key || !buffer || !length) return 0;
  WBASELIB::WAutoLock lock(&net_lock_);
  auto it = net_values_.find(std::string_view(key));
  if (it == net_values_.end()) return 0;
  const std::string& v = it->second;
  // *length comes in as the buffer size and goes out as the text length without the NUL. A 5-byte
  // value needs at least 6; with 5 the call answers 0 and sets 5, so a caller that retries must
  // add one.
  if (v.size() >= *length) {
    *length = static_cast<uint32_t>(v.size());
    return 0;
  }
  std::memcpy(buffer, v.data(), v.size());
  buffer[v.size()] = '\0';
  *length = static_cast<uint32_t>(v.size());
  return 1;
}

int32_t CConfigCenter::Remove(const char* key) {
  if (test_mode_) return 1;
  if (!key) return 0;
  WBASELIB::WAutoLock lock(&net_lock_);
  auto it = net_values_.find(std::string_view(key));
  if (it == net_values_.end()) return 0;
  net_values_.erase(it);
  return 1;
}

int32_t CConfigCenter::Clear() {
  if (test_mode_) return 1;
  WBASELIB::WAutoLock lock(&net_lock_);
  net_values_.clear();
  return 1;
}

int32_t CConfigCenter::GetCount() {
  WBASELIB::WAutoLock lock(&net_lock_);
  return static_cast<int32_t>(net_values_.size());
}

// Copies the value out under the lock, so the typed getters can parse it without holding the lock.
bool CConfigCenter::GetNetText(const char* key, std::string* value) {
  if (!key) return false;
  WBASELIB::WAutoLock lock(&net_lock_);
  auto it = net_values_.find(std::string_view(key));
  if (it == net_values_.end()) return false;
  *value = it->second;
  return true;
}

// *out keeps its old value when the key is missing or the text does not parse, so a caller may
// preset a default. The other typed getters, net and local, behave the same way.
int32_t CConfigCenter::GetBool(const char* key, bool* out) {
  std::string v;
  if (!out || !GetNetText(key, &v)) return 0;
  return ParseTruthWord(v, out) ? 1 : 0;
}

int32_t CConfigCenter::GetInt64(const char* key, int64_t* out) {
  std::string v;
  if (!out || !GetNetText(key, &v)) return 0;
  return ParseWholeNumber(v, out) ? 1 : 0;
}

int32_t CConfigCenter::GetDouble(const char* key, double* out) {
  std::string v;
  if (!out || !GetNetText(key, &v)) return 0;
  return ParseDecimalNumber(v, out) ? 1 : 0;
}

// ---- local section ----

int32_t CConfigCenter::LocalRemove(const char* key) {
  if (test_mode_) return 1;
  if (!key) return 0;
  WBASELIB::WAutoLock lock(&local_lock_);
  size_t values = 0;
  size_t lists = 0;
  if (auto it = local_values_.find(std::string_view(key)); it != local_values_.end()) {
    local_values_.erase(it);
    values = 1;
  }
  if (auto it = local_conditions_.find(std::string_view(key)); it != local_conditions_.end()) {
    local_conditions_.erase(it);
    lists = 1;
  }
  // LocalSet fills both maps under one hold of the lock, so a known key is found in both and an
  // unknown one in neither.
  return (values && lists) ? 1 : 0;
}

int32_t CConfigCenter::LocalClear() {
  if (test_mode_) return 1;
  WBASELIB::WAutoLock lock(&local_lock_);
  local_values_.clear();
  local_conditions_.clear();
  return 1;
}

int32_t CConfigCenter::LocalGetCount() {
  WBASELIB::WAutoLock lock(&local_lock_);
  return static_cast<int32_t>(local_values_.size());
}

int32_t CConfigCenter::LocalSet(const char* key, const ConfigCondition* conditions, uint32_t count,
                                const char* value) {
  if (test_mode_) return 1;
  if (!key || !value || (!conditions && count != 0)) return 0;
  // A condition without its property name or value cannot be matched; refuse
  // the whole entry rather than store a condition nobody meant.
  for (uint32_t i = 0; i < count; ++i) {
    if (!conditions[i].property || !conditions[i].value) return 0;
  }
  FW_LOG(2, "LocalSet key = %s,val = %s", key, value);
  std::string condition;
  std::vector<std::string> names;
  names.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    FW_LOG(2, "LocalSet listCond[%d],Property = %s,val = %s", static_cast<int>(i), conditions[i].property,
           conditions[i].value);
    // The conditions become one text key, in the caller's order: os=a and ver=3 give
    // "os:a,ver:3,". LocalGet builds the same form from the provider's answers, so the two places
    // must change together.
    condition.append(conditions[i].property).append(":").append(conditions[i].value).append(",");
    names.emplace_back(conditions[i].property);
  }
  // The loop leaves an empty text when there are no conditions; LocalGet uses the same "," for an
  // empty name list.
  if (count == 0) condition = ",";

  WBASELIB::WAutoLock lock(&local_lock_);
  auto vit = local_values_.find(std::string_view(key));
  if (vit == local_values_.end()) vit = local_values_.emplace(key, TextMap<std::string>{}).first;
  vit->second[condition] = value;
  auto cit = local_conditions_.find(std::string_view(key));
  if (cit == local_conditions_.end()) cit = local_conditions_.emplace(key, std::set<std::vector<std::string>>{}).first;
  // Only the names are kept here, and the set stores each list once. Ten entries that differ only
  // in the value of os therefore cost LocalGet one provider query.
  cit->second.insert(std::move(names));
  return 1;
}

int32_t CConfigCenter::LocalGet(const char* key, char* buffer, uint32_t* length) {
  if (!key || !buffer || !length) return 0;
  // The provider is asked under the local lock, so it cannot be swapped or
  // the lists changed while one lookup runs.
  WBASELIB::WAutoLock lock(&local_lock_);
  if (!provider_) return 0;
  auto vit = local_values_.find(std::string_view(key));
  auto cit = local_conditions_.find(std::string_view(key));
  if (vit == local_values_.end() || cit == local_conditions_.end()) return 0;

  std::string condition;
  // Name lists are tried in the set's lexicographic order, and the first match ends the search. An
  // empty list sorts before all others, so a value stored without conditions is taken ahead of
  // conditional ones. With the lists {os} and {os, ver} and the answers os=a and ver=3, "os:a," is
  // looked up before "os:a,ver:3,".
  for (const std::vector<std::string>& names : cit->second) {
    condition.clear();
    bool known = true;
    for (const std::string& name : names) {
      char value[kValueBufferSize] = {0};
      uint32_t len = kValueBufferSize;
      if (!provider_->GetPropertyValue(name.c_str(), value, &len)) {
        FW_LOG(2, "GetPropertyValue failed,key = %s", name.c_str());
        known = false;
        break;
      }
      // The provider may fill the whole buffer without a NUL.
      size_t n = strnlen(value, sizeof value);
      FW_LOG(2, "GetPropertyValue key = %s,value = %.*s", name.c_str(), static_cast<int>(n), value);
      condition.append(name).append(":").append(value, n).append(",");
    }
    // A property the provider cannot answer rules out this list only; the next one may not need
    // it.
    if (!known) continue;
    if (names.empty()) condition = ",";
    auto found = vit->second.find(condition);
    if (found == vit->second.end()) continue;
    const std::string& v = found->second;
    // A match that does not fit ends the lookup with 0 instead of trying further lists. As in Get,
    // the length handed back leaves out the NUL.
    if (v.size() >= *length) {
      FW_LOG(2, "LocalGet key = %s,valLen = %d is too small", key, static_cast<int>(*length));
      *length = static_cast<uint32_t>(v.size());
      return 0;
    }
    std::memcpy(buffer, v.data(), v.size());
    buffer[v.size()] = '\0';
    *length = static_cast<uint32_t>(v.size());
    FW_LOG(2, "LocalGet key = %s,val = %s", key, buffer);
    return 1;
  }
  return 0;
}

// The array reference fixes the size at compile time, so values of up to 511 bytes fit; a longer
// one makes the typed local getters answer 0.
bool CConfigCenter::GetLocalText(const char* key, char (&buffer)[512]) {
  uint32_t len = sizeof buffer;
  return LocalGet(key, buffer, &len) == 1;
}

int32_t CConfigCenter::LocalGetBool(const char* key, bool* out) {
  char buf[kValueBufferSize];
  if (!out || !GetLocalText(key, buf)) return 0;
  return ParseTruthWord(buf, out) ? 1 : 0;
}

int32_t CConfigCenter::LocalGetInt64(const char* key, int64_t* out) {
  char buf[kValueBufferSize];
  if (!out || !GetLocalText(key, buf)) return 0;
  return ParseWholeNumber(buf, out) ? 1 : 0;
}

int32_t CConfigCenter::LocalGetDouble(const char* key, double* out) {
  char buf[kValueBufferSize];
  if (!out || !GetLocalText(key, buf)) return 0;
  return ParseDecimalNumber(buf, out) ? 1 : 0;
}

// Null is accepted and makes LocalGet answer 0, even for entries without conditions. Once this
// returns, lookups on other threads no longer use the old provider.
int32_t CConfigCenter::SetPropInquiryInterface(IGetClientProperty* provider) {
  FW_LOG(2, "SetPropInquiryInterface inter = %p", static_cast<void*>(provider));
  WBASELIB::WAutoLock lock(&local_lock_);
  provider_ = provider;
  return 1;
}

int32_t CConfigCenter::GetPropInquiryInterface(IGetClientProperty** provider) {
  if (!provider) return 0;
  WBASELIB::WAutoLock lock(&local_lock_);
  *provider = provider_;
  return 1;
}

bool CConfigCenter::GetPropertyValue(const char* /*name*/, char* /*buffer*/, uint32_t* /*length*/) {
  return false;
}

// ---- counters ----

int64_t CConfigCenter::AddToCounter(const char* name, int64_t delta, bool subtract) {
  if (!name) return 0;
  WBASELIB::WAutoLock lock(&counter_lock_);
  auto it = counters_.find(std::string_view(name));
  if (it == counters_.end()) it = counters_.emplace(name, 0).first;
  // Two's-complement wrap instead of undefined signed overflow.
  uint64_t cur = static_cast<uint64_t>(it->second);
  // The subtract flag avoids negating delta, which would overflow for the smallest 64-bit value.
  uint64_t d = static_cast<uint64_t>(delta);
  it->second = static_cast<int64_t>(subtract ? cur - d : cur + d);
  return it->second;
}

int64_t CConfigCenter::IncreaseCounter(const char* name, int64_t delta) { return AddToCounter(name, delta, false); }

int64_t CConfigCenter::DecreaseCounter(const char* name, int64_t delta) { return AddToCounter(name, delta, true); }
