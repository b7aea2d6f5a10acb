// The demo meeting with its media stopped, for the idle benchmark: the
// program's own demo (in-process conference and media servers, the scripted
// participant entering and chatting) without the participant's media and
// the local capture. Room events go to standard output as the program's do;
// the engine's own console text is dropped.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "host/clientoptions.h"
#include "host/clientrunner.h"

int main() {
  const int outFd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  const int errFd = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  FILE* out = outFd >= 0 ? fdopen(outFd, "w") : nullptr;
  FILE* err = errFd >= 0 ? fdopen(errFd, "w") : nullptr;
  const int sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (out == nullptr || err == nullptr || sink < 0) return 1;
  std::fflush(stdout);
  std::fflush(stderr);
  dup2(sink, STDOUT_FILENO);
  dup2(sink, STDERR_FILENO);
  close(sink);
  host::ClientOptions options;
  options.user = host::kDemoUser;
  options.roomId = host::kDemoRoomId;
  options.demoMedia = false;
  host::ClientRunner runner(options, out, err);
  const int code = runner.Run(STDIN_FILENO);
  std::fflush(out);
  std::fflush(err);
  return code;
}
