#pragma once
// Decimal text of an unsigned 32-bit value.
#include <charconv>
#include <cstdint>
#include <string>

namespace onlinemanager {

inline void UIntToString(uint32_t value, std::string& text) {
  char buffer[16];
  auto res = std::to_chars(buffer, buffer + sizeof(buffer), value);
  text.assign(buffer, res.ptr);
}

inline std::string UIntToString(uint32_t value) {
  std::string text;
  UIntToString(value, text);
  return text;
}

}  // namespace onlinemanager
