#pragma once
// The client update check a login state runs for its UI: the container's
// check, started with the cached login and network records, whose one
// answer goes to the state's callback on the main thread. A check that
// fails answers "no update": the sign-in goes on without an offer.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "conference/clientupdate.h"

class IConfDataAccess;

class LoginUpdateCheck final : public IClientUpdateNotify {
 public:
  // needed, force, version, download links.
  using Answer = std::function<void(bool, bool, const std::string&, const std::vector<std::string>&)>;
  LoginUpdateCheck(IConfDataAccess* container, Answer answer);
  // Stops a check this object started that has not answered yet.
  ~LoginUpdateCheck() override;
  LoginUpdateCheck(const LoginUpdateCheck&) = delete;
  LoginUpdateCheck& operator=(const LoginUpdateCheck&) = delete;

  // Starts a check (stopping one still running); false, answering nothing,
  // when the container has no update check or its thread did not start.
  bool Start();

  void OnCheckUpdateFail(int32_t result) override;
  void OnNotNeedUpdate() override;
  void OnNeedUpdate(int32_t force, const std::string& newVersion, const std::vector<std::string>& urls) override;

 private:
  IConfDataAccess* container_;
  Answer answer_;
  // The check that will call this object; cleared by its answer.
  ClientUpdate* running_ = nullptr;
};

// The answer of a check to a login UI callback (none when there is no
// callback).
template <class Callback>
void AnswerUpdateCheck(Callback* callback, bool needed, bool force, const std::string& version,
                       const std::vector<std::string>& urls) {
  if (callback == nullptr) return;
  if (needed) {
    callback->OnNeedUpdate(force, version, urls);
  } else {
    callback->OnNotNeedUpdate();
  }
}
