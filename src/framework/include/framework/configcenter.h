#pragma once
// The configuration centre: the engine's in-process store of feature switches
// and tuning values handed out by the service. Three stores:
//  - "net": key -> text, filled from the server's configuration;
//  - "local": key -> (condition string -> text), values that apply only when
//    the client's own properties (answered by an IGetClientProperty) match;
//  - named process-wide signed 64-bit counters.
// An optional file "./__configcentertest.json" in the working directory
// preloads both sections at construction and then locks them against changes;
// it is read only in a process whose tests turned that on
// (EnableConfigCenterTestFile), so a client started in a folder that happens
// to hold such a file is neither preloaded nor locked.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "framework/componentids.h"
#include "framework/frameunknown.h"
#include "framework/wlock.h"

// One condition of a local value: the client property and the value it must have.
struct ConfigCondition {
  const char* property;
  const char* value;
};

// Answers the client's own properties for local-value conditions.
class IGetClientProperty {
 public:
  // Copies the value of the property called name into buffer (length is the
  // buffer size on entry) and answers true when the property is known.
  virtual bool GetPropertyValue(const char* name, char* buffer, uint32_t* length) = 0;

 protected:
  ~IGetClientProperty() = default;
};

// Typed reads and writes of configuration values by key. "result" values are
// int32 truth values. On a false result out values are left unchanged, so
// callers keep their own defaults.
struct IConfigCenter : public IUnknown {
  // Net section.
  virtual int32_t Set(const char* key, const char* value) = 0;
  // 1 when the key exists and its value is shorter than *length (copied with a
  // NUL, *length set to the value's length); 0 otherwise (*length set to the
  // value's length when it did not fit).
  virtual int32_t Get(const char* key, char* buffer, uint32_t* length) = 0;
  virtual int32_t Remove(const char* key) = 0;
  virtual int32_t Clear() = 0;
  virtual int32_t GetCount() = 0;

  // Local section.
  virtual int32_t LocalRemove(const char* key) = 0;
  virtual int32_t LocalClear() = 0;
  virtual int32_t LocalGetCount() = 0;
  virtual int32_t LocalSet(const char* key, const ConfigCondition* conditions, uint32_t count,
                           const char* value) = 0;
  virtual int32_t LocalGet(const char* key, char* buffer, uint32_t* length) = 0;

  // The provider that answers condition queries (not owned).
  virtual int32_t SetPropInquiryInterface(IGetClientProperty* provider) = 0;
  virtual int32_t GetPropInquiryInterface(IGetClientProperty** provider) = 0;

  // Typed reads of net values.
  virtual int32_t GetBool(const char* key, bool* out) = 0;
  virtual int32_t GetInt64(const char* key, int64_t* out) = 0;
  virtual int32_t GetDouble(const char* key, double* out) = 0;

  // Typed reads of local values (read through LocalGet with a 512-byte buffer).
  virtual int32_t LocalGetBool(const char* key, bool* out) = 0;
  virtual int32_t LocalGetInt64(const char* key, int64_t* out) = 0;
  virtual int32_t LocalGetDouble(const char* key, double* out) = 0;

  // Counters; a new counter starts at 0. Both answer the new value (0 for a null name).
  virtual int64_t IncreaseCounter(const char* name, int64_t delta) = 0;
  virtual int64_t DecreaseCounter(const char* name, int64_t delta) = 0;
};

// The file the centre preloads from the working directory.
inline constexpr char kConfigCenterTestFile[] = "./__configcentertest.json";

// Test-only, process-wide switch (off unless a test turns it on): whether
// centres constructed from now on read kConfigCenterTestFile.
void EnableConfigCenterTestFile(bool enable);
bool ConfigCenterTestFileEnabled();

class CConfigCenter : public IConfigCenter, public IGetClientProperty, public FRAMEWORKSDK::CFrameUnknown {
 public:
  CConfigCenter(IUnknown* outer, IComponentFactory* factory);
  ~CConfigCenter() override;

  FRAMEWORK_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  int32_t Set(const char* key, const char* value) override;
  int32_t Get(const char* key, char* buffer, uint32_t* length) override;
  int32_t Remove(const char* key) override;
  int32_t Clear() override;
  int32_t GetCount() override;
  int32_t LocalRemove(const char* key) override;
  int32_t LocalClear() override;
  int32_t LocalGetCount() override;
  int32_t LocalSet(const char* key, const ConfigCondition* conditions, uint32_t count,
                   const char* value) override;
  int32_t LocalGet(const char* key, char* buffer, uint32_t* length) override;
  int32_t SetPropInquiryInterface(IGetClientProperty* provider) override;
  int32_t GetPropInquiryInterface(IGetClientProperty** provider) override;
  int32_t GetBool(const char* key, bool* out) override;
  int32_t GetInt64(const char* key, int64_t* out) override;
  int32_t GetDouble(const char* key, double* out) override;
  int32_t LocalGetBool(const char* key, bool* out) override;
  int32_t LocalGetInt64(const char* key, int64_t* out) override;
  int32_t LocalGetDouble(const char* key, double* out) override;
  int64_t IncreaseCounter(const char* name, int64_t delta) override;
  int64_t DecreaseCounter(const char* name, int64_t delta) override;

  // The centre's own provider knows no property.
  bool GetPropertyValue(const char* name, char* buffer, uint32_t* length) override;

  // Whether the test file was loaded (the sections are then read-only).
  bool TestMode() const { return test_mode_ != 0; }

 private:
  // Lookups by const char* without building a std::string.
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  template <typename V>
  using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

  void LoadTestFile();
  bool GetNetText(const char* key, std::string* value);
  bool GetLocalText(const char* key, char (&buffer)[512]);
  int64_t AddToCounter(const char* name, int64_t delta, bool subtract);

  WBASELIB::WLock net_lock_;
  TextMap<std::string> net_values_;

  WBASELIB::WLock local_lock_;
  TextMap<TextMap<std::string>> local_values_;
  TextMap<std::set<std::vector<std::string>>> local_conditions_;
  IGetClientProperty* provider_;

  WBASELIB::WLock counter_lock_;
  TextMap<int64_t> counters_;

  uint8_t test_mode_ = 0;
};
