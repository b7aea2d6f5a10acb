#pragma once
// The sign-in screens' commands are the screens' shared command.
#include "shell/command.h"

namespace signin {

template <typename T>
using Command = shell::Command<T>;

}  // namespace signin
