#pragma once
// Plain decimal text of 32-bit values, narrow and wide.
#include <charconv>
#include <cstdint>
#include <string>

namespace onlinemanager {

inline std::string& UIntToString(uint32_t value, std::string& text) {
  char buffer[16];
  auto res = std::to_chars(buffer, buffer + sizeof(buffer), value);
  text.assign(buffer, res.ptr);
  return text;
}

inline std::string UIntToString(uint32_t value) {
  std::string text;
  UIntToString(value, text);
  return text;
}

inline std::wstring& UIntToString(uint32_t value, std::wstring& text) {
  char buffer[16];
  auto res = std::to_chars(buffer, buffer + sizeof(buffer), value);
  text.assign(buffer, res.ptr);  // digits only: each byte is its own character
  return text;
}

inline std::string& IntToString(int32_t value, std::string& text) {
  char buffer[16];
  auto res = std::to_chars(buffer, buffer + sizeof(buffer), value);
  text.assign(buffer, res.ptr);
  return text;
}

}  // namespace onlinemanager
