#pragma once
// A view of the app as the engine draws into it: the platform's native
// view, which crosses the engine untouched.

namespace platform::video {
class NativeView;
}

namespace bridge {

using NativeViewHandle = platform::video::NativeView;

}  // namespace bridge
