// The window program korvana. Until its window is built it runs the text
// client.
#include "host/textclient.h"

int main(int argc, char** argv) { return host::TextClientMain(argc, argv); }
