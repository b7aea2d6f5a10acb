// The window program korvana.
#include "shell/window/windowprogram.h"

int main(int argc, char** argv) { return shell::window::WindowProgramMain(argc, argv); }
