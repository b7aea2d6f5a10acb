#pragma once
// The class names the sign-in screens are made under (the window program
// registers each screen's factory under its name).
namespace signin {

inline constexpr char kRegisterUserControllerName[] = "RegisterUserViewController";

}  // namespace signin
