/*
 * Three kinds of rdr::Exception that add no state, only a type to catch by; a handler for the base
 * placed first would hide them.
 */
#pragma once
// Connection-level exceptions of the RFB client.
#include "rdr/exception.h"

namespace rfb {

class AuthFailureException : public rdr::Exception {
 public:
  explicit AuthFailureException(const char* message = "Authentication failure") : rdr::Exception(message) {}
};

class AuthCancelledException : public rdr::Exception {
 public:
  explicit AuthCancelledException(const char* message = "Authentication cancelled") : rdr::Exception(message) {}
};

// CConnection::throwConnFailed passes the server's reason here, replacing the default text.
class ConnFailedException : public rdr::Exception {
 public:
  explicit ConnFailedException(const char* message = "Connection failed") : rdr::Exception(message) {}
};

}  // namespace rfb
