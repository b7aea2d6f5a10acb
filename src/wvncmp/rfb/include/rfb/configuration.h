#pragma once
// Named parameters that tune the RFB code. Each adds itself to the front of
// the one process-wide list (the configuration "Global") when constructed;
// code reads and writes them through the objects. Values are read and set
// from any thread without a lock.
#include <atomic>
#include <mutex>

namespace rfb {

class VoidParameter;

class Configuration {
 public:
  // The process-wide list, made on first use.
  static Configuration* global();
  const char* getName() const { return name_; }
  // The newest parameter; follow VoidParameter::next().
  VoidParameter* head() const { return head_.load(); }

 private:
  friend class VoidParameter;
  explicit Configuration(const char* name) : name_(name) {}
  const char* name_;
  std::atomic<VoidParameter*> head_{nullptr};
  std::mutex mu_;
};

class VoidParameter {
 public:
  // name and desc are not copied: they must outlive the parameter.
  VoidParameter(const char* name, const char* desc);
  // Leaves the list.
  virtual ~VoidParameter();
  VoidParameter(const VoidParameter&) = delete;
  VoidParameter& operator=(const VoidParameter&) = delete;

  virtual bool setParam(const char* value) = 0;
  // The switch form (a name without a value).
  virtual bool setParam() { return false; }
  // New texts; the caller frees them with delete[].
  virtual char* defaultText() const = 0;
  virtual char* valueText() const = 0;
  virtual bool isBoolean() const { return false; }
  // Afterwards every set answers true and keeps the value.
  virtual void makeImmutable() { immutable = true; }

  const char* getName() const { return name; }
  const char* getDescription() const { return description; }
  VoidParameter* next() const { return _next; }

 protected:
  VoidParameter* _next = nullptr;
  std::atomic<bool> immutable{false};
  const char* name;
  const char* description;
};

class BoolParameter : public VoidParameter {
 public:
  BoolParameter(const char* name, const char* desc, bool defaultValue);
  // "1", "on", "true", "yes" or "" set true; "0", "off", "false", "no" set
  // false (any case); anything else is logged and refused.
  bool setParam(const char* value) override;
  bool setParam() override;
  void setParam(bool b);
  char* defaultText() const override;
  char* valueText() const override;
  bool isBoolean() const override { return true; }
  bool getValue() const { return value.load(std::memory_order_relaxed); }
  operator bool() const { return getValue(); }

 protected:
  std::atomic<bool> value;
  bool def_value;
};

class IntParameter : public VoidParameter {
 public:
  IntParameter(const char* name, const char* desc, int defaultValue, int minValue = INT_MIN_VALUE,
               int maxValue = INT_MAX_VALUE);
  // A decimal integer within minimum .. maximum.
  bool setParam(const char* value) override;
  virtual bool setParam(int v);
  char* defaultText() const override;
  char* valueText() const override;
  int getValue() const { return value.load(std::memory_order_relaxed); }
  operator int() const { return getValue(); }

  static constexpr int INT_MIN_VALUE = -2147483647 - 1;
  static constexpr int INT_MAX_VALUE = 2147483647;

 protected:
  std::atomic<int> value;
  int def_value;
  int minValue;
  int maxValue;
};

class StringParameter : public VoidParameter {
 public:
  // A null default writes a line to standard error and throws
  // rdr::Exception "Default value <null> not allowed".
  StringParameter(const char* name, const char* desc, const char* defaultValue);
  ~StringParameter() override;
  // Null throws rdr::Exception "setParam(<null>) not allowed".
  bool setParam(const char* value) override;
  char* defaultText() const override;
  char* valueText() const override;
  // A new copy of the value; the caller frees it with delete[].
  char* getData() const { return valueText(); }

 protected:
  mutable std::mutex mu_;
  char* value;
  const char* def_value;
};

}  // namespace rfb
