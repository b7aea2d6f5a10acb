/*
 * Converts GUIDs to and from braced, lower-case hexadecimal text and creates new ones.
 * GuidToWString widens the output of GuidToString, and WStringToGuid reads the same layout back.
 * CreateGuid mixes random bits with the time, the process ID and a counter shared by all threads.
 */
#include "framework/guidutil.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <random>

#include "framework/textutil.h"
#include "framework/wtime.h"

namespace WBASELIB {

namespace {

constexpr char kGuidFormat[] = "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}";

// Upper-case digits answer -1; WStringToGuid lowers the text before it gets here.
int HexValue(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  return -1;
}

// Reads count hex digits starting at pos; false on anything else.
bool ReadHex(const wchar_t* text, int pos, int count, uint32_t* value) {
  uint32_t v = 0;
  for (int i = 0; i < count; ++i) {
    int d = HexValue(text[pos + i]);
    if (d < 0) return false;
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  *value = v;
  return true;
}

}  // namespace

int GuidToString(const GUID& id, char* out, int size) {
  // The text is 38 characters long, so the buffer needs 39; a smaller one is left untouched.
  if (out == nullptr || size < kGuidTextLength + 1) return 0;
  int n = std::snprintf(out, static_cast<size_t>(size), kGuidFormat, id.Data1, id.Data2, id.Data3, id.Data4[0],
                        id.Data4[1], id.Data4[2], id.Data4[3], id.Data4[4], id.Data4[5], id.Data4[6], id.Data4[7]);
  return n;
}

int GuidToWString(const GUID& id, wchar_t* out, int size) {
  if (out == nullptr || size < kGuidTextLength + 1) return 0;
  char text[kGuidTextLength + 1];
  int n = GuidToString(id, text, sizeof(text));
  // Runs up to and including n, to copy the NUL as well.
  for (int i = 0; i <= n; ++i) out[i] = static_cast<wchar_t>(static_cast<unsigned char>(text[i]));
  return n;
}

HRESULT WStringToGuid(wchar_t* text, GUID* out) {
  if (text == nullptr || out == nullptr) return E_INVALIDARG;
  // A malformed text gives S_FALSE, which SUCCEEDED() accepts, so callers have to compare with
  // S_OK.
  if (std::wcslen(text) != kGuidTextLength) return S_FALSE;
  // Changes the caller's buffer, even when the text is refused afterwards.
  WideToLower(text);
  if (text[0] != L'{' || text[9] != L'-' || text[14] != L'-' || text[19] != L'-' || text[24] != L'-' ||
      text[37] != L'}') {
    return S_FALSE;
  }
  GUID id;
  uint32_t v1 = 0, v2 = 0, v3 = 0;
  if (!ReadHex(text, 1, 8, &v1) || !ReadHex(text, 10, 4, &v2) || !ReadHex(text, 15, 4, &v3)) return S_FALSE;
  id.Data1 = v1;
  id.Data2 = static_cast<uint16_t>(v2);
  id.Data3 = static_cast<uint16_t>(v3);
  // The step from 22 to 25 skips the dash at 24.
  static constexpr int kBytePos[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (int i = 0; i < 8; ++i) {
    uint32_t b = 0;
    if (!ReadHex(text, kBytePos[i], 2, &b)) return S_FALSE;
    id.Data4[i] = static_cast<uint8_t>(b);
  }
  *out = id;
  return S_OK;
}

HRESULT CreateGuid(GUID* out) {
  if (out == nullptr) return E_POINTER;
  static std::atomic<uint32_t> counter{0};
  // Each thread seeds its own generator once, so rng needs no lock.
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  const uint64_t r = rng();
  const int64_t us = GetTimeUs();
  const uint32_t count = counter.fetch_add(1, std::memory_order_relaxed);
  out->Data1 = static_cast<uint32_t>(us) ^ static_cast<uint32_t>(r >> 32);
  out->Data2 = static_cast<uint16_t>(getpid());
  // Only the low 16 bits fit: call 65537 gets the same Data3 as the first.
  out->Data3 = static_cast<uint16_t>(count);
  const uint64_t tail = r ^ (static_cast<uint64_t>(us) >> 32) ^ (static_cast<uint64_t>(count) << 48);
  std::memcpy(out->Data4, &tail, sizeof(out->Data4));
  if (out->Data1 == 0 && out->Data2 == 0 && out->Data3 == 0 && tail == 0) out->Data1 = 1;
  return S_OK;
}

}  // namespace WBASELIB
