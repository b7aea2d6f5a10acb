#pragma once
// What the app services need of the app shell (its strings, global methods,
// application-delegate state and app-wide variables): the delegate state and
// the variables are the shell's; strings and global methods are reached
// through slots that the program's launch fills with the shell's. Main thread only, unless said otherwise.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "shell/appdelegate.h"
#include "shell/appglobals.h"
#include "shell/contactcallport.h"
#include "shell/globalmethods.h"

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

// The shell's own texts (its language tables), for the program to put in
// place of the stand-in.
class ShellLocalizedStrings : public LocalizedStrings {
 public:
  std::string CommonString(const std::string& key) override;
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

// Answers the values it was given; by default the shell's public
// application key, so that no query goes out without one.
class GlobalMethodsStandIn : public GlobalMethods {
 public:
  std::string AppKey() override { return appKey; }
  std::string CurrentLanguage() override { return language; }

  std::string appKey = shell::EditionAddresses{}.releaseAppKey;
  std::string language = "en";
};

// The shell's own global methods (its process-wide set), for the program
// to put in place of the stand-in.
class ShellGlobalMethods : public GlobalMethods {
 public:
  std::string AppKey() override;
  std::string CurrentLanguage() override;
};

// The application delegate's state and the app-wide variables are the
// shell's own (one of each per process).
using AppDelegateState = shell::AppDelegate;
using AppGlobals = shell::AppGlobals;

// The shell's objects as the services reach them; strings and global
// methods start with stand-ins (tests keep them), and the program's launch
// puts ShellLocalizedStrings and ShellGlobalMethods in.
struct ShellServices {
  std::shared_ptr<LocalizedStrings> strings = std::make_shared<LocalizedStringsStandIn>();
  std::shared_ptr<GlobalMethods> globalMethods = std::make_shared<GlobalMethodsStandIn>();
  AppDelegateState& appDelegate = shell::AppDelegate::Shared();
  AppGlobals& globals = shell::AppGlobals::shareInstance();
  // Makes the contact-call view model (the calls screens' own); the
  // stand-in makes none.
  std::function<std::shared_ptr<shell::ContactCallPort>()> makeContactCallViewModel = [] {
    return std::shared_ptr<shell::ContactCallPort>();
  };
};

// The process's one set.
ShellServices& Shell();

}  // namespace services
