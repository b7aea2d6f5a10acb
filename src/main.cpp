// Engine host: starts what exists of the engine with a documents folder and
// reports where its logs are. Grows into the client as the engine grows.
#include <cstdio>
#include <cstring>
#include <string>

#include "host/enginehost.h"
#include "platform/documents.h"

namespace {

void PrintUsage(const char* argv0) {
  std::printf(
      "Usage: %s [--help]\n"
      "Starts the meeting-client engine, reports what started and where its logs\n"
      "are, and releases it again.\n"
      "The documents folder is $KORVANA_HOME, else $XDG_DATA_HOME/korvana/, else\n"
      "~/.local/share/korvana/. Module logs go to its \"log\" folder; logger levels\n"
      "come from its \"LogConfig.xml\" when present.\n",
      argv0);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
      PrintUsage(argv[0]);
      return 0;
    }
    std::fprintf(stderr, "unknown argument: %s\n", argv[i]);
    PrintUsage(argv[0]);
    return 2;
  }
  const std::string docs = platform::DocumentsFolder();
  std::printf("korvana %s\ndocuments folder: %s\n", KORVANA_VERSION_TEXT, docs.c_str());

  host::EngineHost engine;
  const bool ok = engine.Start(docs);
  for (const std::string& step : engine.Steps()) std::printf("started: %s\n", step.c_str());
  std::printf("module logs: %s\n", engine.LogFolder().c_str());
  if (!ok) {
    std::fprintf(stderr, "the engine did not start completely\n");
    engine.Stop();
    return 1;
  }
  engine.Stop();
  std::printf("engine released\n");
  return 0;
}
