/*
 * Checks the vCard reader and writer, and the phone book that keeps its contacts in a vCard file.
 * A table of single cards in different versions and encodings runs through one parameterised test,
 * while other tests send the output of WriteVCard back through ReadVCards and feed pseudo-random
 * bytes to VCardReader. The fixture tests work in a temporary home, where VCardPhoneBook gets its
 * path either from a chooser callback or from setPath before contacts are read or added.
 */
#include "platform/vcard.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "platform/files.h"
#include "platform/phonebook.h"
#include "testing/temphome.h"

namespace platform {
namespace {

// One input text and the fields expected from it. The text must yield exactly one card, and the
// cases below fill the members by position, so a new member has to go at the end or be added to
// each case.
struct CardCase {
  const char* what;
  std::string text;
  std::string family, given, formatted;
  std::vector<std::string> numbers;
  std::string email, org, title, address;
};

class ReadsVCards : public ::testing::TestWithParam<CardCase> {};

TEST_P(ReadsVCards, OneCard) {
  const CardCase& c = GetParam();
  const std::vector<VCardCard> cards = ReadVCards(c.text);
  // ASSERT rather than EXPECT: with no card read, cards[0] below would be out of range.
  ASSERT_EQ(1u, cards.size()) << c.what;
  const VCardCard& k = cards[0];
  EXPECT_EQ(c.family, k.familyName) << c.what;
  EXPECT_EQ(c.given, k.givenName) << c.what;
  EXPECT_EQ(c.formatted, k.formattedName) << c.what;
  EXPECT_EQ(c.numbers, k.phoneNumbers) << c.what;
  // Only the first address is compared, so a card without an address and one whose first address
  // is empty look the same here.
  EXPECT_EQ(c.email, k.emails.empty() ? "" : k.emails[0]) << c.what;
  EXPECT_EQ(c.org, k.organization) << c.what;
  EXPECT_EQ(c.title, k.title) << c.what;
  EXPECT_EQ(c.address, k.address) << c.what;
}

// Folding drops the line break and one blank or tab, so 138, 0013 and 8000 on three lines read as
// 13800138000. In the 2.1 case a trailing = joins the lines instead, and =E9 in ISO-8859-1 becomes
// the two UTF-8 bytes C3 A9. Some literals are split right after a hex escape, as between \xFF and
// b, because the escape would otherwise take the b as another hex digit.
INSTANTIATE_TEST_SUITE_P(
    Versions, ReadsVCards,
    ::testing::Values(
        CardCase{"3.0, CRLF, groups and types",
                 "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Anna Berg\r\nN:Berg;Anna;;;\r\n"
                 "item1.TEL;TYPE=CELL:+86 138-0013-8000\r\ntel;type=work:010 1234\r\n"
                 "EMAIL;TYPE=INTERNET:anna@example.org\r\nORG:Acme\\, Inc.;Sales\r\nTITLE:Boss\r\n"
                 "ADR;TYPE=WORK:;;1 Main St;Springfield;;12345;\r\nEND:VCARD\r\n",
                 "Berg", "Anna", "Anna Berg", {"+86 138-0013-8000", "010 1234"}, "anna@example.org", "Acme, Inc.",
                 "Boss", "1 Main St, Springfield, 12345"},
        CardCase{"4.0 tel URIs with parameters, quoted parameter values",
                 "BEGIN:VCARD\nVERSION:4.0\nFN:Li Ming\nN:Li;Ming;;;\n"
                 "TEL;VALUE=uri;TYPE=\"voice,cell\":tel:+1-555-555-5555;ext=5555\n"
                 "TEL;PREF=1:tel:13800138000\nEND:VCARD\n",
                 "Li", "Ming", "Li Ming", {"+1-555-555-5555", "13800138000"}, "", "", "", ""},
        CardCase{"folding with a blank and with a tab, in the middle of a UTF-8 character",
                 "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:\xE5\xBC\xA0\r\n \xE4\xB8\x89\r\nN:\xE5\xBC\xA0;\xE4\xB8\r\n\t\x89;;;\r\n"
                 "TEL:138\r\n 0013\r\n 8000\r\nEND:VCARD\r\n",
                 "\xE5\xBC\xA0", "\xE4\xB8\x89", "\xE5\xBC\xA0\xE4\xB8\x89", {"13800138000"}, "", "", "", ""},
        CardCase{"escapes: newline, backslash, semicolon inside a component",
                 "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:a\\nb\\\\c\r\nN:O\\;Neil;Pat;;;\r\nTITLE:x\\,y\\;z\r\nEND:VCARD\r\n",
                 "O;Neil", "Pat", "a\nb\\c", {}, "", "", "x,y;z", ""},
        CardCase{"2.1 quoted-printable in a declared charset, soft line break",
                 "BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=E5=BC=A0;=E4=B8=\r\n=89;;;\r\n"
                 "FN;CHARSET=ISO-8859-1;QUOTED-PRINTABLE:Jos=E9\r\nTEL;CELL:13800138000\r\nEND:VCARD\r\n",
                 "\xE5\xBC\xA0", "\xE4\xB8\x89", "Jos\xC3\xA9", {"13800138000"}, "", "", "", ""},
        CardCase{"charset through the system's converters (GB 18030), base64 value",
                 "BEGIN:VCARD\r\nVERSION:3.0\r\nN;CHARSET=GB18030:\xD5\xC5;\xC8\xFD;;;\r\nFN;ENCODING=b:QW5uYQ==\r\nEND:VCARD\r\n",
                 "\xE5\xBC\xA0", "\xE4\xB8\x89", "Anna", {}, "", "", "", ""},
        CardCase{"invalid UTF-8 replaced, an embedded card skipped, unknown lines ignored",
                 "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:a\xFF" "b\r\nAGENT:\r\nBEGIN:VCARD\r\nFN:inner\r\nTEL:999999\r\n"
                 "END:VCARD\r\nX-THING;;;:whatever\r\nnot a content line\r\nTEL:12345\r\nEND:VCARD\r\n",
                 "", "", "a\xEF\xBF\xBD" "b", {"12345"}, "", "", "", ""},
        CardCase{"a card cut off by the end of the file",
                 "\xEF\xBB\xBF" "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Cut;Off\r\nTEL:12345",
                 "Cut", "Off", "", {"12345"}, "", "", "", ""}));

TEST(VCardFile, CardsComeInOrderAndWrittenCardsReadBackTheSame) {
  VCardCard card;
  // The semicolon, comma and backslash each have a meaning in the format and must come back as
  // plain text; the blank at the end must not be trimmed.
  card.familyName = "O;Brien, \\ ";
  // 200 letters and two characters of three bytes make 206 bytes, which need at least three lines
  // of 75, so the writer has to fold this value.
  card.givenName = std::string(200, 'x') + "\xE5\xBC\xA0\xE4\xB8\x89";
  card.formattedName = "whole\nname";
  card.phoneNumbers = {"+44 20 7946 0958", "13800138000"};
  card.emails = {"a@b.c"};
  card.organization = "Org, Ltd";
  card.title = "Head";
  // The empty card in the middle must still be written as a card of its own, without taking
  // anything from its neighbours.
  const std::string text = WriteVCard(card) + WriteVCard(VCardCard{}) + WriteVCard(card);
  // Measures each line in bytes without its CRLF, and steps over the two bytes of the CRLF to
  // reach the next one.
  for (size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
    EXPECT_LE(end - at, 75u) << text.substr(at, end - at);
  const std::vector<VCardCard> back = ReadVCards(text);
  ASSERT_EQ(3u, back.size());
  for (const VCardCard* k : {&back[0], &back[2]}) {
    EXPECT_EQ(card.familyName, k->familyName);
    EXPECT_EQ(card.givenName, k->givenName);
    EXPECT_EQ(card.formattedName, k->formattedName);
    EXPECT_EQ(card.phoneNumbers, k->phoneNumbers);
    EXPECT_EQ(card.emails, k->emails);
    EXPECT_EQ(card.organization, k->organization);
    EXPECT_EQ(card.title, k->title);
    EXPECT_EQ("3.0", k->version);
  }
  EXPECT_TRUE(back[1].phoneNumbers.empty());
}

TEST(VCardFile, ArbitraryBytesNeverBreakTheReader) {
  std::string text;
  // A fixed seed gives the same bytes on each run, so a failure can be repeated.
  uint32_t seed = 7;
  for (int i = 0; i < 20000; ++i) {
    // The unsigned product wraps around at 32 bits, which is well defined, and the next line picks
    // with the upper bits.
    seed = seed * 1103515245u + 12345u;
    // The alphabet holds the letters and separators of real cards plus two bytes that are not
    // valid UTF-8 in that order, so fragments of the syntax turn up by chance. The - 1 below
    // leaves out the terminating zero.
    const char pick[] = "BEGIN:VCARD\r\nEND:VCARD\nTEL;N:FN=\\;\" \t\xC3\xFF";
    text += pick[(seed >> 16) % (sizeof pick - 1)];
  }
  VCardReader reader(text);
  VCardCard card;
  // 20000 bytes cannot hold 100000 cards, so reaching the limit means that next() keeps returning
  // cards without moving on.
  int count = 0;
  while (reader.next(card) && count < 100000) ++count;
  EXPECT_LT(count, 100000);
}

class UsesAVCardPhoneBook : public ::testing::Test {
 protected:
  testing_support::TempHome home_;
  // The name is appended as it stands, so path() has to end in a slash for the file to lie inside
  // the home.
  std::string File() const { return home_.path() + "book.vcf"; }
};

TEST_F(UsesAVCardPhoneBook, UndecidedUntilChosenCancelRefusesSettingsChoosesAgain) {
  // The first question is answered with a cancel and the second with the path; a third would read
  // past the end of the list.
  std::vector<std::optional<std::string>> answers = {std::nullopt, File()};
  int asked = 0;
  VCardPhoneBook book([&](std::function<void(std::optional<std::string>)> answer) {
    answer(answers[asked++]);
  });
  // The file is there before access is granted, so the null cursor below comes from the undecided
  // state and not from a missing file.
  ASSERT_TRUE(ReplaceFileAtomically(File(), "BEGIN:VCARD\r\nN:Berg;Anna\r\nTEL:1\r\nEND:VCARD\r\n"));
  EXPECT_EQ(PhoneBookAuthorization::kNotDetermined, book.authorizationStatus());
  EXPECT_EQ(nullptr, book.openContacts());
  // Empty until the callback runs, which tells a refusal from a callback that was never called.
  std::optional<bool> granted;
  book.requestAccess([&](bool g) { granted = g; });
  EXPECT_EQ(std::optional<bool>(false), granted);
  EXPECT_EQ(PhoneBookAuthorization::kDenied, book.authorizationStatus());
  EXPECT_EQ(nullptr, book.openContacts());
  book.openSettings([&](bool g) { granted = g; });
  EXPECT_EQ(2, asked);
  EXPECT_EQ(std::optional<bool>(true), granted);
  EXPECT_EQ(PhoneBookAuthorization::kAuthorized, book.authorizationStatus());
  auto cursor = book.openContacts();
  ASSERT_NE(nullptr, cursor);
  PhoneBookContact c;
  ASSERT_TRUE(cursor->next(c));
  EXPECT_EQ("Berg", c.familyName);
  EXPECT_FALSE(cursor->next(c));
}

TEST_F(UsesAVCardPhoneBook, AddingAppendsACardToTheFileKeepingTheOthers) {
  VCardPhoneBook book(nullptr);
  // A card appended directly to this text would share a line with END:VCARD, so the count of three
  // below also proves that a line break was put in between.
  const std::string first = "BEGIN:VCARD\nVERSION:4.0\nFN:Old\nTEL:12345\nEND:VCARD";  // no final newline
  ASSERT_TRUE(ReplaceFileAtomically(File(), first));
  book.setPath(File());
  PhoneBookContact added;
  added.givenName = "New One";
  added.phoneNumbers = {"13800138000"};
  added.email = "n@o.p";
  added.organization = "Co";
  added.jobTitle = "Dev";
  std::string error;
  ASSERT_TRUE(book.addContact(added, &error)) << error;
  ASSERT_TRUE(book.addContact(added, &error)) << error;
  std::string text;
  ASSERT_TRUE(ReadWholeFile(File(), text));
  // rfind from position 0 can only match at the start, so this says that the old text is still
  // there unchanged, byte for byte.
  EXPECT_EQ(0u, text.rfind(first, 0));
  const auto cards = ReadVCards(text);
  ASSERT_EQ(3u, cards.size());
  EXPECT_EQ("Old", cards[0].formattedName);
  for (int i : {1, 2}) {
    EXPECT_EQ("New One", cards[i].givenName);
    EXPECT_EQ(added.phoneNumbers, cards[i].phoneNumbers);
    EXPECT_EQ("Co", cards[i].organization);
    EXPECT_EQ("Dev", cards[i].title);
  }
  struct stat st {};
  ASSERT_EQ(0, ::stat(File().c_str(), &st));
  // The mask keeps the permission bits: the owner may read and write, others may do nothing.
  EXPECT_EQ(0600u, st.st_mode & 0777);
}

TEST_F(UsesAVCardPhoneBook, AFailedWriteIsReported) {
  VCardPhoneBook book(nullptr);
  std::string error;
  // No path has been set yet, so there is nowhere to write.
  EXPECT_FALSE(book.addContact(PhoneBookContact{}, &error));
  EXPECT_FALSE(error.empty());
  // The chosen file's folder has gone: the new file cannot be made.
  book.setPath(home_.path() + "gone/book.vcf");
  // Emptied so that the message of the first failure cannot pass for that of the second.
  error.clear();
  EXPECT_FALSE(book.addContact(PhoneBookContact{}, &error));
  EXPECT_NE(std::string::npos, error.find("cannot write")) << error;
}

}  // namespace
}  // namespace platform
