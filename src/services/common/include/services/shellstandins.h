#pragma once
// What the app services need of the app shell (its strings, global methods,
// application-delegate state and app-wide variables), with stand-ins until
// the shell provides them. Main thread only, unless said otherwise.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace services {

// The localised texts.
class LocalizedStrings {
 public:
  virtual ~LocalizedStrings() = default;
  // The interface text of a key; a key without text answers the key.
  virtual std::string CommonString(const std::string& key) = 0;
  // The message text of an error code: the text of ErrorMessageKey.
  std::string ErrorMessageString(bool custom, int64_t code) { return CommonString(ErrorMessageKey(custom, code)); }

  // The text key of an error code: a custom (web-API) code gives
  // "Custom_Error_<code>", above 4096 "Protocol_Error_<code>", 256 to 4096
  // "Client_Error_<code>", 1 to 255 "File_Error_000<code>", 0 and below
  // "Exeption_Error".
  static std::string ErrorMessageKey(bool custom, int64_t code);
};

// Answers every key with the key itself.
class LocalizedStringsStandIn : public LocalizedStrings {
 public:
  std::string CommonString(const std::string& key) override { return key; }
};

// The shell's global methods the services call.
class GlobalMethods {
 public:
  virtual ~GlobalMethods() = default;
  // The key under which the analytics service knows the app.
  virtual std::string AppKey() = 0;
  // "zh_cn", "zh_tw" or "en".
  virtual std::string CurrentLanguage() = 0;
};

// Answers the values it was given.
class GlobalMethodsStandIn : public GlobalMethods {
 public:
  std::string AppKey() override { return appKey; }
  std::string CurrentLanguage() override { return language; }

  std::string appKey;
  std::string language = "en";
};

// The application delegate's state the services read and write.
struct AppDelegateState {
  bool openWithUrl = false;
  bool openByLink = false;
  bool openByLinkMD5 = false;
  bool openByApps = false;
  bool isLogOut = true;
  bool isOnMeetingRoom = false;
  // The contact-call view model, the one of the process once the platform
  // login made it (opaque here: the calls screens own its type).
  std::shared_ptr<void> contactCallViewModel;
};

// The app-wide variables.
struct AppGlobals {
  // All bits set: not yet set.
  static constexpr uint64_t kLayoutNotSet = ~uint64_t{0};
  bool showSettingUserInfoView = true;
  uint64_t firstMainViewLayout = kLayoutNotSet;
};

// The shell's objects as the services reach them; each slot starts with a
// stand-in, and the shell (or a test) puts its own in.
struct ShellServices {
  std::shared_ptr<LocalizedStrings> strings = std::make_shared<LocalizedStringsStandIn>();
  std::shared_ptr<GlobalMethods> globalMethods = std::make_shared<GlobalMethodsStandIn>();
  AppDelegateState appDelegate;
  AppGlobals globals;
  // Makes the contact-call view model (the calls screens' own); the
  // stand-in makes an empty object.
  std::function<std::shared_ptr<void>()> makeContactCallViewModel = [] { return std::make_shared<int>(0); };
};

// The process's one set.
ShellServices& Shell();

}  // namespace services
