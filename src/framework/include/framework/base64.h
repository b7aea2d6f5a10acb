#pragma once
// Base64 with the standard alphabet and "=" filling the last group, as used by
// proxy Basic and NTLM authentication.

namespace WBASELIB {

class CBase64 {
 public:
  CBase64() = default;
  virtual ~CBase64() = default;

  // Characters Encode writes for n bytes (0 for n <= 0; -1 when it would not
  // fit in an int).
  int GetEncodeLength(int n);

  // Answers the characters written: 0 when n <= 0, -1 when size is below
  // GetEncodeLength(n). No terminating zero is written.
  int Encode(const unsigned char* data, int n, char* out, int size);

  // Decodes the complete groups of four characters (a trailing incomplete
  // group is ignored). Answers the bytes that carry data: 0 when n <= 0; -1
  // when size < n * 3 / 4, or when a complete group holds a character outside
  // the alphabet or "=" anywhere but the last one or two places of the last
  // group (nothing is written then). Up to 3 bytes per group are written.
  int Decode(const char* text, int n, unsigned char* out, int size);
};

}  // namespace WBASELIB
