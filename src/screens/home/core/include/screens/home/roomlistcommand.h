#pragma once
// The room list's commands are the screens' shared command, with an input.
#include "shell/command.h"

namespace home {

template <typename In, typename T>
using RoomListCommand = shell::Command<T, In>;

}  // namespace home
