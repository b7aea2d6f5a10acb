// The window program korvana.
#include "platform/ui/libraryleaks.h"
#include "shell/window/windowprogram.h"

// Under LeakSanitizer, what Qt and the libraries under it keep for the
// process's life is theirs; our own leaks are still told.
extern "C" __attribute__((used, visibility("default"))) const char* __lsan_default_suppressions() {
  return platform::ui::kLibraryLeakSuppressions;
}

int main(int argc, char** argv) { return shell::window::WindowProgramMain(argc, argv); }
