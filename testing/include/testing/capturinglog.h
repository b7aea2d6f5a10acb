#pragma once
// A log manager that keeps every line logged through it, so tests can see
// what a layer reports. Header-only; thread-safe for the lines it keeps.
#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "framework/logintf.h"

namespace testing_support {

class CapturingLog : public Korvana::ILogMgr {
 public:
  class Msg : public Korvana::ILogMessage {
   public:
    explicit Msg(CapturingLog* owner) : owner_(owner) {}
    ~Msg() override {
      std::lock_guard<std::mutex> g(owner_->mu);
      owner_->lines.push_back(text_ + stream_.str());
    }
    // Sized to the text, so long command texts are kept whole.
    void Printf(const char* format, va_list args) override {
      va_list copy;
      va_copy(copy, args);
      const int n = vsnprintf(nullptr, 0, format, copy);
      va_end(copy);
      if (n <= 0) return;
      std::string buf(static_cast<size_t>(n), '\0');
      vsnprintf(buf.data(), buf.size() + 1, format, args);
      text_ += buf;
    }
    void PrintfW(const wchar_t*, va_list) override {}
    void PrintObject(Korvana::IPrintableObject*) override {}
    std::ostream& GetStream() override { return stream_; }

   private:
    CapturingLog* owner_;
    std::string text_;
    std::ostringstream stream_;
  };

  uint64_t RegisterLogger(const LoggerConfig&, int32_t) override { return 1; }
  void UnregisterLogger(uint64_t) override {}
  int AddWriter(uint64_t, Korvana::ILogWriter*) override { return 0; }
  int RemoveWriter(uint64_t, Korvana::ILogWriter*) override { return 0; }
  int AddWriterByName(const char*, Korvana::ILogWriter*) override { return 0; }
  int RemoveWriterByName(const char*, Korvana::ILogWriter*) override { return 0; }
  void WriteRecord(uint64_t, const char*, uint32_t, int32_t) override {}
  void SetLogLevel(uint64_t, int32_t) override {}
  int32_t GetLogLevel(uint64_t) override { return level; }
  void SetKeepDays(int32_t) override {}
  Korvana::ILogMessage* NewMessage(uint64_t, int32_t, const char*, int32_t) override { return new Msg(this); }
  void SetPrefix(const char*) override {}
  void SetAllLevels(int32_t) override {}
  Korvana::ILogger* AllocLogger(const LoggerConfig&) override { return nullptr; }
  void FreeLogger(Korvana::ILogger*) override {}

  // Takes every line kept so far.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> g(mu);
    std::vector<std::string> out;
    out.swap(lines);
    return out;
  }
  // Whether a kept line begins with prefix.
  bool Has(const std::string& prefix) {
    std::lock_guard<std::mutex> g(mu);
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  }
  // How many kept lines hold text anywhere.
  int Count(const std::string& text) {
    std::lock_guard<std::mutex> g(mu);
    return static_cast<int>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
  }
  // Whether a kept line holds text anywhere.
  bool Contains(const std::string& text) { return Count(text) > 0; }

  // Lines below this level are not logged (callers test the level first).
  int32_t level = 2;
  std::mutex mu;
  std::vector<std::string> lines;
};

}  // namespace testing_support
