#pragma once
// The base of the app's view models: one set-up hook that runs right after
// creation, five subjects through which the bound screen and the view model
// talk about errors, busy state and appearance, and a text slot for data a
// route hands over. View models are made by Create<T>() (which runs the
// hook) or by class name through the registry that routes use.
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <typeindex>
#include <vector>

#include "platform/reactive/observable.h"
#include "platform/reactive/subject.h"

namespace shell {

class ViewModel : public std::enable_shared_from_this<ViewModel> {
 public:
  using Error = platform::reactive::Error;
  using Unit = platform::reactive::Unit;
  template <typename T>
  using SubjectPtr = std::shared_ptr<platform::reactive::Subject<T>>;

  virtual ~ViewModel();
  ViewModel(const ViewModel&) = delete;
  ViewModel& operator=(const ViewModel&) = delete;

  // Makes a T and runs its initialize before handing it out.
  template <typename T, typename... Args>
  static std::shared_ptr<T> Create(Args&&... args) {
    static_assert(std::is_base_of_v<ViewModel, T>);
    auto vm = std::make_shared<T>(std::forward<Args>(args)...);
    static_cast<ViewModel&>(*vm).initialize();
    return vm;
  }

  // An error a view model makes itself: the shell's default domain
  // ("QvDefaultErrorDomain", code 0) with the text and how the screen shows
  // it (0 message box, 1 tip, 2 transient text).
  static Error DefaultError(const std::string& description, int messageType = 0);
  // The same with the localised text of a key.
  static Error KeyError(const std::string& key, int messageType = 0);

  // The set-up hook of subclasses: commands, subscriptions to services.
  // Does nothing here.
  virtual void initialize();

  // The name the class was registered under (see Register); "ViewModel"
  // for a class that was not registered.
  std::string className() const;

  // Free text a route carried in its data segment.
  const std::string& data() const { return data_; }
  void setData(std::string data) { data_ = std::move(data); }

  // Each subject is made on the first read and kept; a setter replaces it.
  // Errors for the bound screen to show (by their message type).
  SubjectPtr<Error> errors();
  void setErrors(SubjectPtr<Error> subject) { errors_ = std::move(subject); }
  // Busy state: true shows the shared busy overlay, false hides it.
  SubjectPtr<bool> executing();
  void setExecuting(SubjectPtr<bool> subject) { executing_ = std::move(subject); }
  // Sent each time the bound screen is about to appear, is about to
  // disappear, has appeared.
  SubjectPtr<Unit> willAppearSignal();
  void setWillAppearSignal(SubjectPtr<Unit> subject) { willAppear_ = std::move(subject); }
  SubjectPtr<Unit> willDisappearSignal();
  void setWillDisappearSignal(SubjectPtr<Unit> subject) { willDisappear_ = std::move(subject); }
  SubjectPtr<Unit> didAppearSignal();
  void setDidAppearSignal(SubjectPtr<Unit> subject) { didAppear_ = std::move(subject); }

  // The registry of view-model classes by name, filled at start-up (main
  // thread). Register<T>("SignInViewModel") lets routes make a T by name.
  template <typename T>
  static void Register(const std::string& name) {
    static_assert(std::is_base_of_v<ViewModel, T>);
    RegisterFactory(name, std::type_index(typeid(T)), [] { return std::static_pointer_cast<ViewModel>(Create<T>()); });
  }
  // Whether a class of that name is registered.
  static bool IsRegistered(const std::string& name);
  // A new, initialised view model of the named class; none for a name that
  // is not registered.
  static std::shared_ptr<ViewModel> Make(const std::string& name);
  // The registered names, sorted.
  static std::vector<std::string> RegisteredNames();

 protected:
  ViewModel();

 private:
  static void RegisterFactory(const std::string& name, std::type_index type,
                              std::function<std::shared_ptr<ViewModel>()> make);

  std::string data_;
  SubjectPtr<Error> errors_;
  SubjectPtr<bool> executing_;
  SubjectPtr<Unit> willAppear_;
  SubjectPtr<Unit> willDisappear_;
  SubjectPtr<Unit> didAppear_;
};

}  // namespace shell
