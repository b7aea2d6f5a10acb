// The text client korvana-cli: logs in, enters a room, prints what happens
// there and sends what is typed as chat. Without a server it runs a demo
// meeting.
#include "host/textclient.h"

int main(int argc, char** argv) { return host::TextClientMain(argc, argv); }
