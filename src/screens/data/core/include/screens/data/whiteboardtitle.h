#pragma once
// The whiteboard container's rules, without widgets: who sees the save
// button, how high the title bar is, and where a saved page goes.
#include <cstdint>
#include <optional>
#include <string>

namespace dataarea {

enum class WBUserRole { Listener, Attender, Chair };

// A listener never; an attender when the room allows saving; a chair always.
bool WBSaveButtonVisible(WBUserRole role, bool roomEnablesSave);

// 30 points; with a top safe-area inset above 20, that inset plus 30.
double WBTitleBarHeight(double topSafeInset);

// The album folder of saved pages: XDG_PICTURES_DIR (from the environment,
// else the user's user-dirs.dirs, else ~/Pictures) with "Velmarin" (the
// standard edition) or "tessaro". Nothing without a home folder.
std::optional<std::string> WBAlbumFolder(bool standardEdition);

// A free file name in folder for a page saved at that local time:
// "<folder>/whiteboard-YYYYMMDD-HHMMSS.png", "-2", "-3", ... when taken.
std::string WBAlbumFileName(const std::string& folder, int64_t secondsSinceEpoch);

}  // namespace dataarea
