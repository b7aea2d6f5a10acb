#pragma once
// One attempt of a web request on a libcurl easy handle of its own.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "webrequest/webrequest.h"

namespace webrequest {

// What a task keeps of the caller's request, resolved against the
// component's defaults when the request was started.
struct TaskRequest {
  RequestType type = RequestType::kGet;
  uint32_t scheme = 2;
  uint32_t replyFormat = 1;
  std::vector<std::string> headers;
  uint32_t timeOutMs = 5000;
  std::string url;
  std::string params;
  ParamFormat paramFormat = ParamFormat::kForm;
  std::optional<ProxyParam> proxy;
  std::vector<std::string> resolve;  // "host:port:address[,address]"
  std::string caFile;
};

// Receives what an attempt brings back, on the attempt's thread.
class IAttemptSink {
 public:
  virtual void NotifyHeader(const char* text, uint32_t length) = 0;
  virtual void NotifyData(const char* data, uint32_t length) = 0;
  // Checked while the transfer runs: true aborts it.
  virtual bool Stopping() const = 0;

 protected:
  ~IAttemptSink() = default;
};

class CRequestOperate {
 public:
  virtual ~CRequestOperate() = default;
  virtual bool IsValid() = 0;
  virtual void PrepareStep1() = 0;
  virtual void PrepareStep2() = 0;
  virtual void PrepareStep3() = 0;
  virtual void PrepareStep4() = 0;
  virtual uint32_t DoRequest() = 0;
  virtual void FinishRequest() = 0;
};

class CRequestOperateImp final : public CRequestOperate {
 public:
  CRequestOperateImp(IAttemptSink* sink, const TaskRequest* request);
  bool IsValid() override { return true; }
  void PrepareStep1() override {}
  void PrepareStep2() override {}
  void PrepareStep3() override {}
  void PrepareStep4() override {}
  // 0 when an HTTP reply came back; kResultNotSent when no transfer could
  // be set up; else libcurl's code, with its text in ErrorText().
  uint32_t DoRequest() override;
  void FinishRequest() override {}

  // The last stored body (NUL-terminated), and its length without the NUL.
  const char* Body() const { return body_.c_str(); }
  uint32_t BodyLength() const { return static_cast<uint32_t>(body_.size()); }
  bool HasBody() const { return hasBody_; }
  const std::string& ErrorText() const { return errorText_; }
  // Whether another attempt may follow the last one: a GET that failed in
  // transport, or any request whose bytes never left.
  bool MayRetry() const { return mayRetry_; }

  // The header lines sent for a request (what the attempt hands libcurl).
  static std::vector<std::string> HeaderLines(const TaskRequest& request);

 private:
  static size_t OnHeaderLine(char* data, size_t size, size_t count, void* self);
  static size_t OnBody(char* data, size_t size, size_t count, void* self);
  static int OnProgress(void* self, int64_t, int64_t, int64_t, int64_t);

  IAttemptSink* sink_;
  const TaskRequest* request_;
  std::string headerText_;
  std::string received_;
  std::string body_;
  bool hasBody_ = false;
  std::string errorText_;
  bool mayRetry_ = false;
};

}  // namespace webrequest
