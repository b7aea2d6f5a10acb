// Feeds arbitrary files to the log reader of the text client (`korvana
// log`): the framework's log file decoding (scrambled files are turned back
// into text, plain ones kept) and the reader's printing, for one file and
// for a folder of dated log files.
//
// Input: byte 0 bit 0: read the folder (else the file alone); the rest is
// the file's bytes.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "framework/logwriters.h"
#include "fuzzsupport.h"
#include "host/logreader.h"

using fuzz_support::Check;

namespace {

const std::string& Folder() {
  static const std::string folder = [] {
    const std::string f = fuzz_support::TempFolder();
    Check(::mkdir((f + "2026-12-16").c_str(), 0700) == 0);
    return f;
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 300000) return 0;
  const std::string path = Folder() + "2026-12-16/ConfLog.log";
  fuzz_support::WriteFile(path, data + 1, size - 1);
  std::string text;
  std::string error;
  Check(Korvana::ReadLogFileText(path, &text, &error));
  // Decoding keeps the length: nothing of the file is dropped.
  Check(text.size() == size - 1);
  static FILE* sink = std::fopen("/dev/null", "w");
  Check(host::RunLogReader((data[0] & 1) != 0 ? Folder() : path, sink, sink) == 0);
  return 0;
}
