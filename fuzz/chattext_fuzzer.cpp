// Feeds arbitrary bytes to the chat's emoticon readers: received chat text
// (from the room) through the code recogniser into attributed text and back
// to wire text, and the emoticon bundle's two property lists (files another
// program may have written) through the package loader.
//
// Input: byte 0 picks the reader (mod 2). 0: the rest is a chat line, read
// against the shipped bundle; its wire form read again must give the same
// wire form, every found code lies inside the text, the codes do not
// overlap. 1: the rest is cut in two at byte 1's position: the bundle's
// "emoticons.plist" (whose package is "p") and that package's "Info.plist";
// the keyboard list must fill whole pages ending with a delete key.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <sys/stat.h>

#include "fuzzsupport.h"
#include "screens/people/attributedtext.h"
#include "screens/people/emoticon.h"

using fuzz_support::Check;

namespace {

void ChatLine(std::string_view text) {
  const std::u16string units = people::Utf8ToUtf16(text);
  size_t end = 0;
  for (const people::TextRange& r : people::FindEmoticonCodes(units)) {
    Check(r.location >= end && r.end() <= units.size() && r.length >= 7);
    end = r.end();
  }
  const people::AttributedText t = people::EmoticonPackage::AttributedStrWithStr(text);
  Check(t.length() <= units.size());
  const std::string wire = people::EmoticonPackage::ConvertAttributedStrToServerStr(t);
  const people::AttributedText again = people::EmoticonPackage::AttributedStrWithStr(wire);
  Check(people::EmoticonPackage::ConvertAttributedStrToServerStr(again) == wire);
  Check(again.length() == t.length());
  // Edits anywhere, surrogate pairs kept whole.
  people::AttributedText edited = t;
  const people::TextRange r = edited.characterRange({units.size() / 3, units.size() / 2});
  edited.erase(r);
  Check(edited.length() == t.length() - r.length);
}

void Bundle(const uint8_t* data, size_t size) {
  const std::string folder = fuzz_support::TempFolder() + "Emoticons.bundle";
  mkdir(folder.c_str(), 0700);
  mkdir((folder + "/p").c_str(), 0700);
  const size_t cut = size ? std::min<size_t>(size - 1, data[0] * size / 256) : 0;
  const uint8_t* rest = size ? data + 1 : data;
  const size_t restSize = size ? size - 1 : 0;
  fuzz_support::WriteFile(folder + "/emoticons.plist", rest, std::min(cut, restSize));
  fuzz_support::WriteFile(folder + "/p/Info.plist", rest + std::min(cut, restSize), restSize - std::min(cut, restSize));
  people::EmoticonPackage::ClearCache();
  for (int pageSize : {40, 42}) {
    const people::EmoticonPackage p = people::EmoticonPackage::LoadPackage(folder, pageSize);
    Check(!p.emoticons.empty() && p.emoticons.size() % size_t(pageSize) == 0 && p.emoticons.back().isRemoveBtn);
    for (const people::Emoticon& e : p.emoticons) Check(e.imgPath.find("/../") == std::string::npos);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  if (data[0] % 2 == 0) {
    ChatLine(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  } else {
    Bundle(data + 1, size - 1);
  }
  return 0;
}
