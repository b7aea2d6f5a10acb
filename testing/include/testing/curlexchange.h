#pragma once
// One HTTPS request by libcurl for the tests of our web servers, trusting
// only the test CA given (header-only: the test program links libcurl).
#include <curl/curl.h>

#include <string>

namespace testing_support {

struct CurlExchange {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
};

inline size_t CurlExchangeAppend(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// POSTs `body` as is (a GET when get); contentType "" leaves libcurl's
// default form type.
inline CurlExchange CurlRequest(const std::string& url, const std::string& caFile, const std::string& body,
                                const std::string& contentType = "", long timeoutMs = 30000, bool get = false) {
  CurlExchange result;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
  if (!get) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeoutMs);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CurlExchangeAppend);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
  curl_slist* headers = nullptr;
  if (!contentType.empty()) {
    headers = curl_slist_append(headers, ("Content-Type: " + contentType).c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  }
  result.code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return result;
}

}  // namespace testing_support
