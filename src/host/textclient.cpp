// The text client's run: logs in, enters a room, prints what happens there
// and sends what is typed as chat. Without a server it runs a demo meeting.
#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "diaglog/logmanager.h"
#include "host/clientoptions.h"
#include "host/clientrunner.h"
#include "host/consoleinput.h"
#include "host/logreader.h"
#include "host/secretprompt.h"
#include "host/textclient.h"
#include "platform/documents.h"
#include "services/shellstandins.h"
#include "shell/localizedstrings.h"

namespace {

// The program's output is its room events and its error lines only. Engine
// modules print to the process's standard output and error (console log
// writer, stray debug prints), so the program keeps private copies of the
// two streams for itself and points the originals at a file in the log
// folder, where that text is still there to read. A documents folder that
// cannot be written gets one warning, and the engine's text goes nowhere.
bool DivertEngineConsole(FILE** out, FILE** err) {
  const int outFd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  const int errFd = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (outFd < 0 || errFd < 0) return false;
  *out = fdopen(outFd, "w");
  *err = fdopen(errFd, "w");
  if (*out == nullptr || *err == nullptr) return false;
  const std::string documents = platform::DocumentsFolder();
  const std::string problem = platform::DocumentsFolderProblem(documents);
  int sink = -1;
  if (problem.empty()) {
    const std::string folder = documents + "log/";
    // Made the owner's only (main's umask takes the other bits); a folder
    // that cannot be made shows as a file that cannot be opened.
    mkdir(folder.c_str(), 0700);
    sink = open((folder + "console.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  }
  if (sink < 0) {
    std::fprintf(*err, "korvana: warning: the documents folder %s cannot be used: %s; logs and settings are not kept\n",
                 documents.c_str(), problem.empty() ? "its log folder cannot be written" : problem.c_str());
    std::fflush(*err);
    sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
  }
  if (sink < 0) return false;
  std::fflush(stdout);
  std::fflush(stderr);
  const bool ok = dup2(sink, STDOUT_FILENO) >= 0 && dup2(sink, STDERR_FILENO) >= 0;
  close(sink);
  return ok;
}

}  // namespace

namespace host {

int TextClientMain(int argc, char** argv) {
  // Everything the program writes is the user's own (settings, logs,
  // downloads, the demo's files): readable by the owner only, whatever mode
  // the part that creates a file asks for.
  umask(077);
  // libcrypto's one-time start (reading the system's OpenSSL configuration)
  // runs here on the main thread. Left to its first user, it could run on a
  // worker (the configuration centre's signed queries), whose error state
  // it then left behind for good.
  OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  host::ClientOptions options;
  std::string error;
  switch (host::ParseClientArgs(args, &options, &error)) {
    case host::ParseOutcome::kHelp:
      std::printf("korvana %s\n%s", KORVANA_VERSION_TEXT, host::ClientUsage().c_str());
      return 0;
    case host::ParseOutcome::kError:
      std::fprintf(stderr, "korvana: %s (see --help)\n", error.c_str());
      return 2;
    case host::ParseOutcome::kLog:
      return host::RunLogReader(options.logPath, stdout, stderr);
    case host::ParseOutcome::kRun:
      break;
  }
  const host::SecretPrompt terminal = [](const std::string& prompt, std::string* secret, std::string* why) {
    return host::ReadSecretFromTerminal("/dev/tty", prompt, secret, why);
  };
  if (!host::ResolvePasswords(&options, [](const char* name) { return std::getenv(name); }, terminal, &error)) {
    std::fprintf(stderr, "korvana: %s\n", error.c_str());
    return 2;
  }
  if (!options.featuresFile.empty() && !host::ReadFeatureFile(options.featuresFile, &options.features, &error)) {
    std::fprintf(stderr, "korvana: features: %s\n", error.c_str());
    return 2;
  }
  // The shell's texts and global methods, as the window's launch puts them
  // in: a failure reads as words, in the language the window would choose,
  // and the services' queries carry the app's key.
  services::Shell().strings = std::make_shared<services::ShellLocalizedStrings>();
  services::Shell().globalMethods = std::make_shared<services::ShellGlobalMethods>();
  shell::LocalizedStrings::Instance().ApplyLaunchLanguage();
  FILE* out = stdout;
  FILE* err = stderr;
  if (!DivertEngineConsole(&out, &err)) {
    std::fprintf(stderr, "korvana: cannot set up the console\n");
    return 1;
  }
  // The stop signals are read by the console watcher alone: blocked before
  // the app log's writer thread starts, so that thread inherits the block
  // and a Ctrl-C never ends the process under it.
  host::ConsoleInput::BlockStopSignals();
  // The app's own log, beside the engine's: its file logger in the log
  // folder and the system log.
  diaglog::LogManager::SetLevel(diaglog::kInitialLogLevel);
  int code = 0;
  {
    host::ClientRunner runner(options, out, err);
    code = runner.Run(STDIN_FILENO);
  }
  KV_APP_LOG_INFO("korvana ended with exit code %d", code);
  // Every line written is in the file before the program ends.
  diaglog::LogManager::Shutdown();
  std::fflush(out);
  std::fflush(err);
  return code;
}

}  // namespace host
