/*
 * Converts bytes to Base64 text and back in buffers the caller owns, without adding a closing NUL.
 * GetEncodeLength gives the size that Encode demands; both directions return the count produced, 0
 * for an empty input and -1 for a refusal. Decode goes over the text twice, first to check it and
 * then to write.
 */
#include "framework/base64.h"

#include <climits>
#include <cstdint>

namespace WBASELIB {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of a character of the alphabet, -1 for "=", -2 for anything else.
int CharValue(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  if (c == '=') return -1;
  return -2;
}

}  // namespace

int CBase64::GetEncodeLength(int n) {
  if (n <= 0) return 0;
  // Every started group of three bytes takes four characters: n = 4 gives 4 * 1 + 4 = 8. The sum
  // is made in 64 bits because it can pass INT_MAX.
  int64_t len = 4 * (static_cast<int64_t>(n) / 3) + (n % 3 > 0 ? 4 : 0);
  return len > INT_MAX ? -1 : static_cast<int>(len);
}

int CBase64::Encode(const unsigned char* data, int n, char* out, int size) {
  if (n <= 0) return 0;
  int need = GetEncodeLength(n);
  if (data == nullptr || out == nullptr || need < 0 || size < need) return -1;
  int o = 0;
  int i = 0;
  for (; i + 3 <= n; i += 3) {
    uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
    out[o++] = kAlphabet[(v >> 18) & 63];
    out[o++] = kAlphabet[(v >> 12) & 63];
    out[o++] = kAlphabet[(v >> 6) & 63];
    out[o++] = kAlphabet[v & 63];
  }
  int rest = n - i;
  if (rest > 0) {
    // Missing bytes count as zero bits: the single byte "M" gives "TQ==", and "Ma" gives "TWE=".
    uint32_t v = uint32_t{data[i]} << 16;
    if (rest == 2) v |= uint32_t{data[i + 1]} << 8;
    out[o++] = kAlphabet[(v >> 18) & 63];
    out[o++] = kAlphabet[(v >> 12) & 63];
    out[o++] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out[o++] = '=';
  }
  return o;
}

int CBase64::Decode(const char* text, int n, unsigned char* out, int size) {
  if (n <= 0) return 0;
  // Room is needed for the fill bytes too, since whole groups are written: "TQ==" asks for 3 bytes
  // though it yields 1.
  if (text == nullptr || out == nullptr || static_cast<int64_t>(size) < static_cast<int64_t>(n) * 3 / 4) return -1;
  int groups = n / 4;
  // Check every complete group first, so refused text writes nothing.
  int fill = 0;
  for (int g = 0; g < groups; ++g) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text) + 4 * g;
    for (int k = 0; k < 4; ++k) {
      int v = CharValue(p[k]);
      if (v == -2) return -1;
      if (v == -1) {
        // "=" only fills the last one or two places of the last group.
        if (g != groups - 1 || k < 2) return -1;
        ++fill;
      } else if (fill > 0) {
        // A character after "=" is refused, as in "TQ=A".
        return -1;
      }
    }
  }
  int o = 0;
  for (int g = 0; g < groups; ++g) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text) + 4 * g;
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      int c = CharValue(p[k]);
      v = (v << 6) | static_cast<uint32_t>(c < 0 ? 0 : c);
    }
    out[o++] = static_cast<unsigned char>(v >> 16);
    out[o++] = static_cast<unsigned char>(v >> 8);
    out[o++] = static_cast<unsigned char>(v);
  }
  // The bytes standing for "=" were written but do not count: "TWE=" gives 3 - 1 = 2.
  return o - fill;
}

}  // namespace WBASELIB
