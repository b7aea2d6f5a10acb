/*
 * Builds exception messages in a fixed buffer inside the object. The constructors pass their
 * pieces through append(), which adds each behind the last and cuts at kMaxLength.
 */
#include "rdr/exception.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace rdr {

Exception::Exception(const char* message) {
  // append() measures the text already there, so the terminator has to be set first.
  str_[0] = '\0';
  append(message ? message : "Exception");
}

void Exception::append(const char* text) {
  const size_t used = std::strlen(str_);
  if (!text || used >= kMaxLength) return;
  const size_t n = std::min(std::strlen(text), kMaxLength - used);
  std::memcpy(str_ + used, text, n);
  str_[used + n] = '\0';
}

SystemException::SystemException(const char* message, int errorNumber) : Exception(message), err(errorNumber) {
  append(": ");
  char buf[256];
  // The GNU form gives the text (not always in buf).
  const char* text = strerror_r(errorNumber, buf, sizeof(buf));
  append(text);
  char num[32];
  std::snprintf(num, sizeof(num), " (%d)", errorNumber);
  append(num);
}

}  // namespace rdr
