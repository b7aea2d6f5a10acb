// Engine host: starts what exists of the engine with a documents folder and
// reports where its logs are. Grows into the client as the engine grows.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/documents.h"

namespace {

void PrintUsage(const char* argv0) {
  std::printf(
      "Usage: %s [--help]\n"
      "Starts the meeting-client engine and reports what started.\n"
      "The documents folder is $KORVANA_HOME, else $XDG_DATA_HOME/korvana/,\n"
      "else ~/.local/share/korvana/; module logs go to its \"log\" folder.\n",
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
  std::string docs = platform::DocumentsFolder();
  std::printf("korvana %s\ndocuments folder: %s\n", KORVANA_VERSION_TEXT, docs.c_str());
  return 0;
}
