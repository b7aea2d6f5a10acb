/*
 * Gives view models their event subjects, made on demand, and keeps a process-wide registry that
 * builds them by name. RegisterFactory fills two maps under one lock: Make goes from a name to a
 * factory, and className goes back from an object's type to its name. A class has to be registered
 * before either lookup can find it.
 */
#include "shell/viewmodel.h"

#include <map>
#include <mutex>
#include <utility>

#include "shell/localizedstrings.h"

namespace shell {

namespace {

struct ViewModelClasses {
  std::mutex mu;
  std::map<std::string, std::function<std::shared_ptr<ViewModel>()>> byName;
  std::map<std::type_index, std::string> names;
};

// A local static is built on the first call, so registering during program start-up works whatever
// the order of the files.
ViewModelClasses& Classes() {
  static ViewModelClasses classes;
  return classes;
}

// Fills the caller's own slot on the first read and returns that same subject afterwards, until a
// setter replaces it.
template <typename T>
std::shared_ptr<platform::reactive::Subject<T>> Lazy(std::shared_ptr<platform::reactive::Subject<T>>& slot) {
  if (!slot) slot = std::make_shared<platform::reactive::Subject<T>>();
  return slot;
}

}  // namespace

ViewModel::ViewModel() = default;
ViewModel::~ViewModel() = default;

void ViewModel::initialize() {}

std::string ViewModel::className() const {
  auto& c = Classes();
  std::lock_guard<std::mutex> g(c.mu);
  // The match is on the exact type: an unregistered subclass of a registered class answers
  // "ViewModel", not its parent's name.
  auto it = c.names.find(std::type_index(typeid(*this)));
  return it == c.names.end() ? "ViewModel" : it->second;
}

ViewModel::SubjectPtr<ViewModel::Error> ViewModel::errors() { return Lazy(errors_); }
ViewModel::SubjectPtr<bool> ViewModel::executing() { return Lazy(executing_); }
ViewModel::SubjectPtr<ViewModel::Unit> ViewModel::willAppearSignal() { return Lazy(willAppear_); }
ViewModel::SubjectPtr<ViewModel::Unit> ViewModel::willDisappearSignal() { return Lazy(willDisappear_); }
ViewModel::SubjectPtr<ViewModel::Unit> ViewModel::didAppearSignal() { return Lazy(didAppear_); }

void ViewModel::RegisterFactory(const std::string& name, std::type_index type,
                                std::function<std::shared_ptr<ViewModel>()> make) {
  // Refusing an empty factory here means that Make never calls one.
  if (name.empty() || !make) return;
  auto& c = Classes();
  std::lock_guard<std::mutex> g(c.mu);
  c.byName[name] = std::move(make);
  // A type registered under two names can be made by either, but className answers the later one.
  c.names.insert_or_assign(type, name);
}

bool ViewModel::IsRegistered(const std::string& name) {
  auto& c = Classes();
  std::lock_guard<std::mutex> g(c.mu);
  return c.byName.count(name) != 0;
}

std::shared_ptr<ViewModel> ViewModel::Make(const std::string& name) {
  std::function<std::shared_ptr<ViewModel>()> make;
  {
    auto& c = Classes();
    std::lock_guard<std::mutex> g(c.mu);
    auto it = c.byName.find(name);
    if (it == c.byName.end()) return nullptr;
    // Copied so that it can be called once the lock is released.
    make = it->second;
  }
  // Outside the lock: a view model's set-up may look the registry up.
  return make();
}

std::vector<std::string> ViewModel::RegisteredNames() {
  auto& c = Classes();
  std::lock_guard<std::mutex> g(c.mu);
  std::vector<std::string> names;
  // The map is ordered, so the names come out sorted.
  for (auto& [name, make] : c.byName) names.push_back(name);
  return names;
}

ViewModel::Error ViewModel::DefaultError(const std::string& description, int messageType) {
  return Error{"QvDefaultErrorDomain", 0, description, messageType};
}

ViewModel::Error ViewModel::KeyError(const std::string& key, int messageType) {
  return DefaultError(LocalizedStrings::CommonString(key), messageType);
}

}  // namespace shell
