#include "services/shellstandins.h"

#include "shell/globalmethods.h"
#include "shell/localizedstrings.h"

namespace services {

std::string LocalizedStrings::ErrorMessageKey(bool custom, int64_t code) {
  const std::string n = std::to_string(code);
  if (custom) return "Custom_Error_" + n;
  if (code > 4096) return "Protocol_Error_" + n;
  if (code >= 256) return "Client_Error_" + n;
  if (code >= 1) return "File_Error_000" + n;
  return "Exeption_Error";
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
