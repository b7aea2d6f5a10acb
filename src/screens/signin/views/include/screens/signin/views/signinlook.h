#pragma once
// The sign-in screens' look is the shell's form look.
#include "shell/views/formlook.h"

namespace signin::views {

using shell::views::kFieldInset;
using shell::views::kFieldRadius;
using shell::views::kPlaceholderColour;
using shell::views::kShadowColour;
using shell::views::kTitleColour;
using shell::views::kTitleDisabledColour;
using shell::views::LayoutPage;
using shell::views::MakePrimaryButton;
using shell::views::StretchButton;
using shell::views::StyleRoundField;

}  // namespace signin::views
