#pragma once
// LeakSanitizer suppressions for leaks inside Qt and the libraries under it
// (fontconfig, freetype, glib, the X libraries, D-Bus): caches and
// registrations they keep for the process's life are theirs, not ours. A
// program of widgets returns this from its __lsan_default_suppressions.

namespace platform::ui {

inline constexpr char kLibraryLeakSuppressions[] =
    "leak:libQt6Core\n"
    "leak:libQt6Gui\n"
    "leak:libQt6Widgets\n"
    "leak:libQt6DBus\n"
    "leak:libQt6XcbQpa\n"
    "leak:libqxcb\n"
    "leak:libfontconfig\n"
    "leak:libfreetype\n"
    "leak:libglib-2.0\n"
    "leak:libgobject-2.0\n"
    "leak:libX11\n"
    "leak:libxcb\n"
    "leak:libxkbcommon\n"
    "leak:libEGL\n"
    "leak:libGLX\n"
    "leak:libdbus-1\n";

}  // namespace platform::ui
