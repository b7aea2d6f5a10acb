#pragma once
// vCard files (versions 2.1, 3.0 and 4.0): the phone book of a desktop that
// has none of its own. The reader takes what another program wrote, so any
// bytes are accepted: lines are unfolded, escapes undone, quoted-printable
// and base64 values decoded and texts in a declared CHARSET made UTF-8;
// whatever cannot be understood is dropped, never guessed at.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The fields of one card the app uses, all UTF-8.
struct VCardCard {
  std::string version;        // "2.1", "3.0", "4.0" as written; empty when absent
  std::string formattedName;  // FN
  std::string familyName;     // N, first component
  std::string givenName;      // N, second component
  std::vector<std::string> phoneNumbers;  // TEL values in file order ("tel:" URIs made plain)
  std::vector<std::string> emails;        // EMAIL values in file order
  std::string organization;               // ORG, first component
  std::string title;                      // TITLE
  std::string address;                    // ADR, its non-empty components joined by ", "
};

// Walks the cards of a text one at a time, so that a large file is read in
// constant memory beside the text itself. The text must outlive the reader.
class VCardReader {
 public:
  explicit VCardReader(std::string_view text);
  // The next card (BEGIN:VCARD to END:VCARD; a card cut off by the end of
  // the text counts as ended there); false at the end of the text.
  bool next(VCardCard& card);

 private:
  bool nextLine(std::string& line);
  std::string_view text_;
  size_t pos_ = 0;
};

// Every card of the text, in order.
std::vector<VCardCard> ReadVCards(std::string_view text);

// One card in version 3.0 (CRLF lines folded at 75 octets, values escaped):
// FN and N from the names, one TEL;TYPE=CELL per number, EMAIL;TYPE=WORK per
// e-mail, ORG, TITLE, ADR when given.
std::string WriteVCard(const VCardCard& card);

// Text of a value in the named character set made UTF-8 (an empty or
// unknown name: the bytes taken as UTF-8); bytes that are not valid in it
// become U+FFFD.
std::string VCardTextToUtf8(std::string_view bytes, std::string_view charset);

}  // namespace platform
