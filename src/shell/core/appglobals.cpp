#include "shell/appglobals.h"

namespace shell {

AppGlobals& AppGlobals::shareInstance() {
  static AppGlobals globals;
  return globals;
}

}  // namespace shell
