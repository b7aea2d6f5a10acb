#pragma once
// The exceptions of the RFB classes. Each holds a message of at most 255
// characters; longer messages are cut.
#include <cstddef>
#include <exception>

namespace rdr {

class Exception : public std::exception {
 public:
  static constexpr size_t kMaxLength = 255;

  // "Exception" when message is null.
  explicit Exception(const char* message = nullptr);
  const char* what() const noexcept override { return str_; }
  const char* str() const noexcept { return str_; }

 protected:
  // Appends text behind the message, cut at the limit.
  void append(const char* text);

 private:
  char str_[kMaxLength + 1];
};

// A read beyond the bytes a stream holds.
class EndOfStream : public Exception {
 public:
  explicit EndOfStream(const char* message = "End of stream") : Exception(message) {}
};

// Data that does not fit the protocol state; the viewer restarts on it.
class BadDataException : public Exception {
 public:
  explicit BadDataException(const char* message = "Bad data") : Exception(message) {}
};

// message + ": " + the system's error text + " (" + number + ")".
class SystemException : public Exception {
 public:
  SystemException(const char* message, int errorNumber);
  int err;
};

class TimedOut : public Exception {
 public:
  TimedOut() : Exception("Timed out") {}
};

}  // namespace rdr
