#include "services/shellstandins.h"

#include "shell/globalmethods.h"
#include "shell/localizedstrings.h"

namespace services {

// The one table of error-code keys is the shell's.
std::string LocalizedStrings::ErrorMessageKey(bool custom, int64_t code) {
  return shell::LocalizedStrings::ErrorMessageKey(custom, code);
}

std::string ShellLocalizedStrings::CommonString(const std::string& key) {
  return shell::LocalizedStrings::CommonString(key);
}

std::string ShellGlobalMethods::AppKey() { return shell::GlobalMethods::Shared().getAppkey(); }

std::string ShellGlobalMethods::CurrentLanguage() { return shell::GlobalMethods::Shared().getCurrentLanguage(); }

ShellServices& Shell() {
  static ShellServices shell;
  return shell;
}

}  // namespace services
