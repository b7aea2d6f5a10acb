#pragma once
// A value of the shapes a JSON document holds: nothing, a Boolean, a whole
// number, a real number, a text, a list or a dictionary of values. Used for
// stored user settings and for the user information of notifications.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace platform {

class Value {
 public:
  using List = std::vector<Value>;
  using Dictionary = std::map<std::string, Value>;

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  // Whole numbers of any signed type, and unsigned ones up to 32 bits (a
  // larger unsigned number may not fit).
  template <typename T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                             (std::is_signed_v<T> || sizeof(T) <= 4),
                                         int> = 0>
  Value(T v) : v_(static_cast<int64_t>(v)) {}
  Value(double v) : v_(v) {}
  Value(const char* s) : v_(std::string(s ? s : "")) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(List l) : v_(std::move(l)) {}
  Value(Dictionary d) : v_(std::move(d)) {}
  // A list of texts.
  static Value Strings(const std::vector<std::string>& texts);

  bool IsNull() const { return std::holds_alternative<std::monostate>(v_); }
  bool IsBool() const { return std::holds_alternative<bool>(v_); }
  bool IsInteger() const { return std::holds_alternative<int64_t>(v_); }
  bool IsDouble() const { return std::holds_alternative<double>(v_); }
  bool IsString() const { return std::holds_alternative<std::string>(v_); }
  bool IsList() const { return std::holds_alternative<List>(v_); }
  bool IsDictionary() const { return std::holds_alternative<Dictionary>(v_); }

  // The value of that shape, or null when the value has another shape.
  const bool* AsBool() const { return std::get_if<bool>(&v_); }
  const int64_t* AsInteger() const { return std::get_if<int64_t>(&v_); }
  const double* AsDouble() const { return std::get_if<double>(&v_); }
  const std::string* AsString() const { return std::get_if<std::string>(&v_); }
  const List* AsList() const { return std::get_if<List>(&v_); }
  const Dictionary* AsDictionary() const { return std::get_if<Dictionary>(&v_); }
  // The texts of a list that holds texts only; nothing otherwise.
  std::optional<std::vector<std::string>> AsStrings() const;

  // Whether the value can be written as JSON: its texts and keys are UTF-8
  // and its real numbers finite.
  bool Storable() const;

  friend bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }
  friend bool operator!=(const Value& a, const Value& b) { return !(a == b); }

 private:
  std::variant<std::monostate, bool, int64_t, double, std::string, List, Dictionary> v_;
};

}  // namespace platform
