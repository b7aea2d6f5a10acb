/*
 * Copies and splits C strings into new[] buffers that the caller must delete[]. A result slot must
 * hold null or a new[] string on entry, because its old content is freed. Without a separator the
 * whole text goes to before.
 */
#include "rfb/util.h"

#include <cstring>

namespace rfb {

namespace {

char* copyRange(const char* begin, size_t length) {
  char* out = new char[length + 1];
  std::memcpy(out, begin, length);
  out[length] = '\0';
  return out;
}

// Owns value from here on, so an unwanted piece is freed.
void replace(char** slot, char* value) {
  if (!slot) {
    delete[] value;
    return;
  }
  delete[] *slot;
  *slot = value;
}

}  // namespace

char* copyText(const char* text) { return text ? copyRange(text, std::strlen(text)) : nullptr; }

bool splitText(const char* text, char c, char** before, char** after, bool fromEnd) {
  if (!text) {
    replace(before, nullptr);
    replace(after, nullptr);
    return false;
  }
  const char* at = fromEnd ? std::strrchr(text, c) : std::strchr(text, c);
  // strchr finds the terminating NUL when c is 0; that is no split.
  if (!at || c == '\0') {
    replace(before, copyText(text));
    replace(after, nullptr);
    return false;
  }
  replace(before, copyRange(text, static_cast<size_t>(at - text)));
  replace(after, copyText(at + 1));
  return true;
}

}  // namespace rfb
