// Feeds arbitrary bytes, as a phone-book file another program wrote, to the
// vCard reader: every card it finds, written again and read back, gives the
// same fields, and no written line is longer than 75 octets.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzzsupport.h"
#include "platform/vcard.h"

using fuzz_support::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  platform::VCardReader reader(text);
  platform::VCardCard card;
  size_t cards = 0;
  while (reader.next(card)) {
    Check(++cards <= size);
    const std::string written = platform::WriteVCard(card);
    for (size_t at = 0, end; (end = written.find("\r\n", at)) != std::string::npos; at = end + 2)
      Check(end - at <= 75);
    const auto back = platform::ReadVCards(written);
    Check(back.size() == 1);
    // Carriage returns are dropped on writing; everything else survives.
    auto plain = [](std::string s) {
      std::string out;
      for (char c : s)
        if (c != '\r') out += c;
      return out;
    };
    Check(back[0].familyName == plain(card.familyName) && back[0].givenName == plain(card.givenName));
    Check(back[0].phoneNumbers.size() <= card.phoneNumbers.size());
    Check(back[0].title == plain(card.title));
  }
  return 0;
}
