#pragma once
// Text helpers shared by the readers and writers of the configuration
// files and by the password store. Internal to the module.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace confcfg {

// Cuts text to at most maxBytes without splitting a UTF-8 sequence, so a long
// non-ASCII value never turns into invalid text in the file.
inline void CutUtf8(std::string& text, size_t maxBytes) {
  if (text.size() <= maxBytes) return;
  size_t n = maxBytes;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  text.resize(n);
}

// The leading decimal number of text (0 when there is none), kept to 32 bits.
inline int32_t LeadingInt(const char* text) {
  long long v = std::strtoll(text, nullptr, 10);
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long long>(v)));
}

inline std::string IntText(int32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof(buf), "%d", v);
  return buf;
}

inline void CopyChars(char* dst, size_t size, const std::string& src) {
  size_t n = src.size() < size - 1 ? src.size() : size - 1;
  std::memset(dst, 0, size);
  std::memcpy(dst, src.data(), n);
}

}  // namespace confcfg
