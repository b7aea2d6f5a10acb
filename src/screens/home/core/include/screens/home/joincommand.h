#pragma once
// The join's commands are the screens' shared command.
#include "shell/command.h"

namespace home {

template <typename T>
using JoinCommand = shell::Command<T>;

}  // namespace home
