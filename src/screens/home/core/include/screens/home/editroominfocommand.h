#pragma once
// The room form's commands are the screens' shared command (no values).
#include "shell/command.h"

namespace home {

using EditRoomInfoCommand = shell::Command<platform::reactive::Unit>;

}  // namespace home
