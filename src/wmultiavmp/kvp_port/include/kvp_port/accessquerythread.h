#pragma once
// The access-point query: one HTTP GET on a thread of its own that asks the
// platform's access service which platform address to use, and hands the
// address (empty when the query failed) to the connection.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "framework/wthread.h"

namespace nerova {
class IKvpHttpClient;
}

namespace kvp_port {

class AccessQueryThread : public WBASELIB::WThread {
 public:
  using ResultCallback = std::function<void(const std::string& address)>;

  explicit AccessQueryThread(ResultCallback callback);
  // Stops a running query first.
  ~AccessQueryThread() override;

  // Stops a query still running, stores the values and starts the thread.
  // Called from the result callback itself, the new query runs on the same
  // thread once the callback has returned. Answers 1.
  int StartQuery(nerova::IKvpHttpClient* http, const char* url, const char* appId, const char* userId,
                 const char* companyId);
  // Cancels a waiting request and joins the thread (its callback has then
  // run). From the result callback itself only the pending query is dropped.
  void StopQuery();

  uint32_t ThreadProcEx() override;

  // The request of one query: the access URL and the query parameters, each
  // value URL-encoded.
  static std::string BuildRequestUrl(const std::string& url, const std::string& appId,
                                     const std::string& companyId);
  // The platform address of an access-service reply; empty unless the reply
  // is an object with an integer "code" 0 and a non-empty string "result".
  static std::string ParseReply(const std::string& reply);

  // The URL of the query waiting or running; empty when idle.
  std::string PendingUrl();

 private:
  bool OnOwnThread();

  void StopQueryLocked();

  const ResultCallback callback_;
  // Serialises starts and stops from other threads than the query's own
  // (the caller's and the executor's may both start a login).
  std::mutex controlMu_;
  std::mutex mu_;
  std::string url_;
  std::string appId_;
  std::string userId_;
  std::string companyId_;
  nerova::IKvpHttpClient* http_ = nullptr;
  // A query asked for by the callback, run by the same thread next.
  bool restart_ = false;
};

}  // namespace kvp_port
