#include "services/shellstandins.h"

namespace services {

std::string LocalizedStrings::ErrorMessageKey(bool custom, int64_t code) {
  const std::string n = std::to_string(code);
  if (custom) return "Custom_Error_" + n;
  if (code > 4096) return "Protocol_Error_" + n;
  if (code >= 256) return "Client_Error_" + n;
  if (code >= 1) return "File_Error_000" + n;
  return "Exeption_Error";
}

ShellServices& Shell() {
  static ShellServices shell;
  return shell;
}

}  // namespace services
