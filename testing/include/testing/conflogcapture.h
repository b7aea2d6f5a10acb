#pragma once
// Installs a line-keeping log manager as the conference module's log for the
// life of the object, and puts the previous one back afterwards.
#include "conference/conflog.h"
#include "testing/capturinglog.h"

namespace testing_support {

class ConfLogCapture : public CapturingLog {
 public:
  ConfLogCapture() : saved_(conflog::g_confLog) {
    level = 1;  // keep the informational lines too
    conflog::g_confLog = ModuleLogHandle{this, 7};
  }
  ~ConfLogCapture() override { conflog::g_confLog = saved_; }
  ConfLogCapture(const ConfLogCapture&) = delete;
  ConfLogCapture& operator=(const ConfLogCapture&) = delete;

 private:
  ModuleLogHandle saved_;
};

}  // namespace testing_support
