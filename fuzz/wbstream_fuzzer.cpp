// Feeds arbitrary page files and names to the whiteboard file manager's
// stream loader, which reads a part (or the whole) of a file of a document
// under the document's folder: a name that leads out of the folder is
// refused, a part beyond the file's end is refused, and what is read is the
// file's bytes at that place.
//
// Input: bytes 0-1 the position, 2-3 the length (16-bit little-endian; 0:
// the whole file), byte 4 the length n of the name asked for (0: the page
// file's own name), then n bytes of name, then the page file's bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzzsupport.h"
#include "multiwhiteboard/multiwbfilemanager.h"

using fuzz_support::Check;

namespace {

constexpr GUID kFile = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
constexpr const char* kPage = "page1.dat";

const std::string& Folder() { return fuzz_support::TempFolder(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5 || size > 200000) return 0;
  const uint32_t position = data[0] | (data[1] << 8);
  const uint32_t length = data[2] | (data[3] << 8);
  size_t at = 5;
  const size_t nameLen = data[4] < size - at ? data[4] : size - at;
  std::string name(reinterpret_cast<const char*>(data + at), nameLen);
  at += nameLen;
  const std::string content(reinterpret_cast<const char*>(data + at), size - at);
  const bool ownName = name.empty();
  if (ownName) name = kPage;
  fuzz_support::WriteFile(Folder() + kPage, content.data(), content.size());

  static multiwhiteboard::MultiWBFileManager* manager = [] {
    auto* m = new multiwhiteboard::MultiWBFileManager();
    Check(m->Init(1, nullptr, nullptr, nullptr, nullptr, nullptr));
    m->SetFolder(Folder().c_str());
    Check(m->AddLocalFile(1, kFile, 0, Folder().c_str(), ""));
    return m;
  }();
  uint32_t bytesRead = 12345;
  std::unique_ptr<uint8_t[]> read = manager->LoadStream(kFile, name.c_str(), position, length, &bytesRead);
  if (read == nullptr) {
    Check(bytesRead == 0);
    // The page file itself, asked for within its size, is always read.
    if (ownName) Check(static_cast<uint64_t>(position) + (length == 0 ? content.size() : length) > content.size());
    return 0;
  }
  // Only the page file can be read: the folder holds nothing else.
  const uint32_t want = length == 0 ? static_cast<uint32_t>(content.size()) : length;
  Check(bytesRead == want && static_cast<uint64_t>(position) + want <= content.size());
  Check(std::memcmp(read.get(), content.data() + position, want) == 0);
  return 0;
}
