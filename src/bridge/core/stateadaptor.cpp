#include "bridge/stateadaptor.h"

#include <cstdarg>
#include <map>
#include <mutex>

#include "bridge/convert.h"
#include "conference/confdatacontainer.h"
#include "conference/confstate.h"
#include "platform/linelog.h"

namespace bridge {
namespace {

// Which callback object each engine object calls now, as far as the
// adaptors installed them: every installation goes through an adaptor.
struct InstalledCallbacks {
  std::mutex lock;
  std::map<const void*, const void*> byObject;
};

InstalledCallbacks& Installed() {
  static InstalledCallbacks* table = new InstalledCallbacks();
  return *table;
}

}  // namespace

BaseStateAdaptor::~BaseStateAdaptor() {
  // A derived adaptor has detached its callback object already; a record
  // still left (no derived detach ran) must not outlive the object.
  TakeInstalled();
}

void BaseStateAdaptor::MarkInstalled() {
  if (m_pAction == nullptr || !m_pNotify) return;
  InstalledCallbacks& table = Installed();
  std::lock_guard<std::mutex> guard(table.lock);
  table.byObject[m_pAction] = m_pNotify.get();
}

bool BaseStateAdaptor::TakeInstalled() {
  if (m_pAction == nullptr || !m_pNotify) return false;
  InstalledCallbacks& table = Installed();
  std::lock_guard<std::mutex> guard(table.lock);
  auto it = table.byObject.find(m_pAction);
  if (it == table.byObject.end() || it->second != m_pNotify.get()) return false;
  table.byObject.erase(it);
  return true;
}

ConfState* FetchConfState(int id) {
  ConfStateController* controller = CConfDataContainer::GetInstance()->GetStateController();
  return controller != nullptr ? controller->GetState(id) : nullptr;
}

bool IsLiveState(int id, const void* state) {
  ConfStateController* controller = CConfDataContainer::GetInstance()->GetStateController();
  if (controller == nullptr || state == nullptr) return false;
  // Compared as the class pointer the adaptor keeps: the controller's
  // state of id, cast the same way.
  ConfState* found = controller->FindState(id);
  return found != nullptr && dynamic_cast<void*>(found) == state;
}

void ToAppUpdateOffer(const std::string& version, const std::vector<std::string>& urls, std::string* appVersion,
                      std::vector<std::string>* appUrls) {
  ToAppString(version, appVersion);
  ToAppStringList(urls, appUrls);
}

platform::LineLog& StateAdaptorLog() {
  static platform::LineLog* log = new platform::LineLog();
  return *log;
}

namespace {
void WriteLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
void WriteLine(const char* format, ...) {
  va_list args;
  va_start(args, format);
  StateAdaptorLog().Write(format, args);
  va_end(args);
}
}  // namespace

void StateAdaptorDebugLine(const char* line) { WriteLine("%s", line); }

}  // namespace bridge
