#include "framework/utf8check.h"

namespace WBASELIB {

size_t Utf8LeadLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

size_t FirstInvalidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const size_t n = Utf8LeadLength(lead);
    if (n == 0) return i;
    for (size_t k = 1; k < n; ++k) {
      if (i + k >= text.size()) return i;
      const auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) return i;
      // The second byte also rules out overlong forms, surrogates and code
      // points above U+10FFFF.
      if (k == 1 && ((lead == 0xE0 && c < 0xA0) || (lead == 0xED && c > 0x9F) || (lead == 0xF0 && c < 0x90) ||
                     (lead == 0xF4 && c > 0x8F)))
        return i;
    }
    i += n;
  }
  return text.size();
}

size_t WholeUtf8Prefix(std::string_view text) {
  // The last character starts at most three bytes before the end.
  const size_t size = text.size();
  for (size_t back = 1; back <= 4 && back <= size; ++back) {
    const auto c = static_cast<unsigned char>(text[size - back]);
    if ((c & 0xC0) == 0x80) continue;
    const size_t n = Utf8LeadLength(c);
    return n > back ? size - back : size;
  }
  return size;
}

}  // namespace WBASELIB
