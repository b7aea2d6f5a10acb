/*
 * Checks the helpers that read and build small XML commands on top of TinyXML, and the loader for
 * XML files on disk. The command tests feed raw buffers with explicit lengths and make sure that
 * nothing after the text's end is read. The value and child tests build or parse an element, read
 * it back and compare its compact printed form, while preset output variables show whether a
 * failed read left them alone. The last test offers the loader several kinds of path and expects
 * regular files with valid content to be parsed.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "framework/componentids.h"
#include "framework/xmlutil.h"
#include "testing/temphome.h"

using namespace WBASELIB;

namespace {

// TinyXML's compact printing, the form that goes on the wire.
std::string Compact(const TiXmlElement& element) {
  // Stream printing leaves out indentation and line breaks, so the result can be compared as one
  // string.
  TiXmlPrinter printer;
  printer.SetStreamPrinting();
  element.Accept(&printer);
  return printer.Str();
}

// Parses a fragment into a fresh element.
std::unique_ptr<TiXmlElement> ParseElement(const char* text) {
  // The empty name is a placeholder that parsing replaces. A failed parse is reported with the
  // text, but the element is returned all the same.
  auto element = std::make_unique<TiXmlElement>("");
  EXPECT_NE(element->Parse(text, nullptr, TIXML_ENCODING_UTF8), nullptr) << text;
  return element;
}

TEST(XmlCmd, ParsesOnlyACmdElement) {
  TiXmlElement cmd("");
  const char text[] = "<cmd id=\"5\" ver=\"1.0\"><a val=\"x\"/></cmd>tail";
  // The length counts the terminating zero, as sizeof does here. The result points just behind the
  // element, so the caller can go on with "tail".
  const char* end = XmlGetCmdElement(&cmd, text, sizeof text);
  ASSERT_NE(end, nullptr);
  EXPECT_STREQ(end, "tail");
  uint16_t id = 0;
  EXPECT_STREQ(XmlGetCmdId(&cmd, &id), "5");
  EXPECT_EQ(id, 5);
  EXPECT_STREQ(XmlGetCmdVer(&cmd), "1.0");

  TiXmlElement other("");
  // Well formed, but the element's name is not "cmd", so it is refused.
  EXPECT_EQ(XmlGetCmdElement(&other, "<command id=\"5\"/>", 18), nullptr);
  TiXmlElement broken("");
  EXPECT_EQ(XmlGetCmdElement(&broken, "<cmd><a></cmd>", 15), nullptr);
  TiXmlElement garbage("");
  EXPECT_EQ(XmlGetCmdElement(&garbage, "\x01\xff<<>>", 7), nullptr);
  EXPECT_EQ(XmlGetCmdElement(&other, nullptr, 10), nullptr);
  // A length of 0 means there is no text, whatever the pointer refers to.
  EXPECT_EQ(XmlGetCmdElement(&other, "<cmd/>", 0), nullptr);
  EXPECT_EQ(XmlGetCmdElement(nullptr, "<cmd/>", 7), nullptr);
}

TEST(XmlCmd, TextEndingAfterItsOpeningBracketIsRefused) {
  // The XML library aborts the process on these when asked for an element.
  const std::string cases[] = {"<", " <", "<  \r\n", "\xEF\xBB\xBF<", "<\xEF\xBB\xBF", "<\xEF\xBF\xBE "};
  for (const std::string& text : cases) {
    TiXmlElement terminated("");
    // Each text is tried in two forms: here with its terminating zero counted in the length, below
    // in a buffer that ends with the last byte.
    EXPECT_EQ(XmlGetCmdElement(&terminated, text.c_str(), static_cast<int>(text.size()) + 1), nullptr);
    std::vector<char> exact(text.begin(), text.end());
    TiXmlElement unterminated("");
    EXPECT_EQ(XmlGetCmdElement(&unterminated, exact.data(), static_cast<int>(exact.size())), nullptr);
  }
  // White space between the bracket and the name is still the parser's call.
  TiXmlElement spaced("");
  EXPECT_NE(XmlGetCmdElement(&spaced, "< cmd/>", 8), nullptr);
}

TEST(XmlCmd, UnterminatedTextIsNeverReadPastItsLength) {
  // Exactly sized heap buffers without a terminating zero.
  std::string whole = "<cmd id=\"9\"/>";
  // The buffer ends with the last character, so a read of even one byte more leaves the
  // allocation, where a memory checker can notice it.
  std::vector<char> buf(whole.begin(), whole.end());
  TiXmlElement cmd("");
  const char* end = XmlGetCmdElement(&cmd, buf.data(), static_cast<int>(buf.size()));
  // The end is reported as a position in the caller's own buffer, here exactly one past its last
  // byte.
  EXPECT_EQ(end, buf.data() + buf.size());
  uint16_t id = 0;
  XmlGetCmdId(&cmd, &id);
  EXPECT_EQ(id, 9);

  // Breaks off inside a tag, where a parser would look for more. The length has to stop it, and
  // the result is a refusal.
  std::string cut = "<cmd id=\"9\"><a";
  std::vector<char> cutBuf(cut.begin(), cut.end());
  TiXmlElement partial("");
  EXPECT_EQ(XmlGetCmdElement(&partial, cutBuf.data(), static_cast<int>(cutBuf.size())), nullptr);
}

// TinyXML steps over a UTF-8 sequence by the length its lead byte announces,
// so a lead byte just before the end of the text made it jump over the
// terminating zero and read on: past a caller's zero into whatever followed
// it, or past the end of the copy made of an unterminated text (found by
// fuzzing the update server's reply).
TEST(XmlCmd, Utf8LeadBytesBeforeTheEndAreNotFollowedPastIt) {
  struct Case {
    const char* name;
    std::vector<uint8_t> text;  // up to the end of the text
  };
  const std::vector<Case> cases = {
      {"content", {'<', 'c', 'm', 'd', '>', 0xF0}},
      {"two-byte lead in content", {'<', 'c', 'm', 'd', '>', 0xC3}},
      {"attribute value", {'<', 'c', 'm', 'd', ' ', 'a', '=', '"', 0xE0}},
      {"entity", {'<', 'c', 'm', 'd', '>', '&', 0xF0, 0x9F}},
      // An update server reply found by fuzzing, after its 8-byte header.
      {"fuzzed update reply",
       {
         0x3c, 0x63, 0x6d, 0x64, 0xff, 0xff, 0xff, 0xff, 0x3e, 0xcb, 0xb5, 0xb5, 0xb5, 0xb5, 0xb5, 0xb7,
         0xb5, 0xcb, 0xcb, 0xcb, 0xcb, 0xcb, 0xcb, 0x3c, 0xff, 0xff, 0xff, 0xff, 0x3e, 0xcb, 0xb5, 0x27,
         0xb5, 0xb5, 0xb5, 0xa5, 0xff, 0xff, 0xff, 0xcb, 0xcb, 0xcb, 0xcb, 0xcb, 0x3c, 0x63, 0x6d, 0x64,
         0xff, 0x3c, 0xff, 0xff, 0xff, 0xff, 0x3e, 0x41, 0xb5, 0xb5, 0xb5, 0xb5, 0xb5, 0xb5, 0xb5, 0x3c,
         0xff, 0xff, 0xff, 0xff, 0x3e, 0xcb, 0xb5, 0xb5, 0xcb, 0xcb, 0xcb, 0xcb, 0x3c, 0xff, 0xff, 0xff,
         0xff, 0x3e, 0x41, 0x3c, 0xff, 0xff, 0xfe, 0xff, 0x3e, 0xc6, 0xcb, 0xcb, 0xcb, 0x3c, 0xff, 0xff,
         0xff, 0xff, 0x3e, 0x41, 0x3c, 0xff, 0xff, 0xfe, 0xff, 0x3e, 0xcb, 0xb5, 0x53, 0x4a, 0x42, 0xb5,
         0xb5, 0x3c, 0xff, 0xff, 0xff, 0xff, 0x3e, 0xcb, 0xb5, 0xb5, 0xb5, 0xb5, 0xb5, 0xb5, 0x3c, 0xff,
         0xff, 0xff, 0xff, 0x3e, 0xcb, 0xb5, 0xb5, 0xcb, 0xcb, 0xcb, 0xcb, 0x3c, 0xff, 0xff, 0xdf, 0xff,
         0x3e, 0x41, 0x3c, 0xff, 0xff, 0xff, 0xff, 0x3e, 0xcb, 0xb5, 0x53, 0xb5, 0xb5, 0xb5, 0xb5, 0xb5,
         0xcb, 0xff, 0xb5, 0x53, 0xb5, 0xb5, 0xb5, 0xb5, 0xb5, 0xb5, 0x3c, 0xff, 0xff, 0xff, 0xff, 0xff,
         0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
         0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
         0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
         0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
         0xff, 0xff, 0xff, 0xff, 0xff, 0x3e, 0xcb, 0xb5, 0xb5, 0xcb, 0xcb, 0xcb, 0x24, 0xcb, 0x3c, 0xff,
         0xff, 0xff, 0xff, 0xb5, 0xb7, 0xb5, 0xcb, 0xcb, 0xb5, 0xff, 0xcb, 0xcb, 0xcb, 0x8d, 0xcb,
       }},
  };
  // What a reader would take as more of the text if it went past the end.
  const std::string more = "zz\"><x/></cmd>";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Terminated inside the given length, with more bytes after the zero.
    std::vector<char> terminated(c.text.begin(), c.text.end());
    // The given length covers the bytes after this zero too, so the zero has to end the text. F0
    // announces four bytes: followed blindly, it would skip the zero and "zz" and carry on at the
    // quote and bracket, taking in <x/> and a valid closing tag. After E0 in the attribute, the
    // same bytes would close the open value.
    terminated.push_back('\0');
    terminated.insert(terminated.end(), more.begin(), more.end());
    TiXmlElement cmd("");
    const char* end = XmlGetCmdElement(&cmd, terminated.data(), static_cast<int>(terminated.size()));
    EXPECT_EQ(end, nullptr) << "read past the zero up to byte " << (end - terminated.data());
    // A child x could come only from the bytes behind the zero.
    EXPECT_EQ(cmd.FirstChildElement("x"), nullptr);
    // Unterminated, in an exactly sized buffer.
    std::vector<char> exact(c.text.begin(), c.text.end());
    TiXmlElement cut("");
    EXPECT_EQ(XmlGetCmdElement(&cut, exact.data(), static_cast<int>(exact.size())), nullptr);
  }
}

TEST(XmlCmd, IdAndVersionAttributes) {
  TiXmlElement cmd("cmd");
  // The writer stores the number in full, but the reader's output has 16 bits: 70000 - 65536 =
  // 4464. The returned text still shows 70000.
  EXPECT_TRUE(XmlSetCmdId(&cmd, 70000));
  EXPECT_TRUE(XmlSetCmdVer(&cmd, "2.1"));
  EXPECT_EQ(Compact(cmd), "<cmd id=\"70000\" ver=\"2.1\" />");
  uint16_t id = 1;
  EXPECT_STREQ(XmlGetCmdId(&cmd, &id), "70000");
  EXPECT_EQ(id, 70000 & 0xffff);  // 16 bits kept

  TiXmlElement bare("cmd");
  // The preset 77 shows that a missing attribute leaves the output untouched.
  id = 77;
  EXPECT_EQ(XmlGetCmdId(&bare, &id), nullptr);
  EXPECT_EQ(id, 77);
  EXPECT_EQ(XmlGetCmdVer(&bare), nullptr);
  EXPECT_EQ(XmlGetCmdId(nullptr, &id), nullptr);
  EXPECT_FALSE(XmlSetCmdId(nullptr, 1));
  EXPECT_FALSE(XmlSetCmdVer(nullptr, "1"));
  EXPECT_EQ(XmlGetCmdVer(nullptr), nullptr);
}

TEST(XmlVal, StringCopiesOnlyWhenItFits) {
  TiXmlElement cmd("cmd");
  EXPECT_TRUE(XmlAddValString(&cmd, "name", "0123456789"));
  EXPECT_EQ(Compact(cmd), "<cmd><name val=\"0123456789\" /></cmd>");

  char out[16];
  std::strcpy(out, "unchanged");
  // Ten digits need 11 places with the terminating zero. Size 10 is therefore refused without a
  // partial copy, and size 11 just fits.
  EXPECT_EQ(XmlGetValString(&cmd, "name", out, 10), nullptr);
  EXPECT_STREQ(out, "unchanged");
  EXPECT_STREQ(XmlGetValString(&cmd, "name", out, 11), "0123456789");
  EXPECT_STREQ(out, "0123456789");
  // Without a buffer the call still returns the text held by the element, which suits callers that
  // just want to look at it.
  EXPECT_STREQ(XmlGetValString(&cmd, "name", nullptr, 0), "0123456789");
  EXPECT_EQ(XmlGetValString(&cmd, "missing", out, 16), nullptr);
}

TEST(XmlVal, FirstChildOfTheNameWins) {
  auto cmd = ParseElement("<cmd><n val=\"1\"/><n val=\"2\"/><m/></cmd>");
  int value = 0;
  EXPECT_STREQ(XmlGetValInt(cmd.get(), "n", &value), "1");
  EXPECT_EQ(value, 1);
  value = 5;
  // The child exists but has no "val", which is treated like a missing child: null, and the output
  // keeps its 5.
  EXPECT_EQ(XmlGetValInt(cmd.get(), "m", &value), nullptr);  // no "val"
  EXPECT_EQ(value, 5);
}

TEST(XmlVal, IntRoundTrip) {
  TiXmlElement cmd("cmd");
  EXPECT_TRUE(XmlAddValInt(&cmd, "n", -42));
  EXPECT_EQ(Compact(cmd), "<cmd><n val=\"-42\" /></cmd>");
  int value = 0;
  EXPECT_STREQ(XmlGetValInt(&cmd, "n", &value), "-42");
  EXPECT_EQ(value, -42);
}

TEST(XmlVal, WideTextTravelsAsUtf8) {
  TiXmlElement cmd("cmd");
  // Characters of one, two, three and four UTF-8 bytes.
  const wchar_t text[] = L"a\u00e9\u4e2d\U0001F600";
  EXPECT_TRUE(XmlAddValWString(&cmd, "nick", text));
  // Four characters become 1 + 2 + 3 + 4 = 10 bytes.
  EXPECT_EQ(Compact(cmd), "<cmd><nick val=\"a\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80\" /></cmd>");

  wchar_t out[16];
  EXPECT_EQ(XmlGetValWString(&cmd, "nick", out, 16), out);
  EXPECT_STREQ(out, text);

  // Only characters outside the basic plane: the worst case for room.
  TiXmlElement faces("cmd");
  // Each of the three characters takes four bytes, 12 in all, so a buffer sized for fewer bytes
  // per character would not hold them.
  EXPECT_TRUE(XmlAddValWString(&faces, "f", L"\U0001F600\U0001F601\U0001F602"));
  EXPECT_STREQ(XmlGetValString(&faces, "f", nullptr, 0),
               "\xf0\x9f\x98\x80\xf0\x9f\x98\x81\xf0\x9f\x98\x82");

  // Empty text: the child carries an empty "val".
  TiXmlElement empty("cmd");
  EXPECT_TRUE(XmlAddValWString(&empty, "e", L""));
  EXPECT_EQ(Compact(empty), "<cmd><e val=\"\" /></cmd>");
}

TEST(XmlVal, WideTextFailures) {
  // Invalid UTF-8 in "val" converts to nothing.
  auto cmd = ParseElement("<cmd><bad val=\"\xff\xfe\"/></cmd>");
  wchar_t out[8];
  // Captured to keep expected messages out of the test output; what they say is not checked.
  testing::internal::CaptureStderr();
  EXPECT_EQ(XmlGetValWString(cmd.get(), "bad", out, 8), nullptr);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(XmlGetValWString(cmd.get(), "missing", out, 8), nullptr);

  // A lone surrogate has no UTF-8 form: the child stays without "val".
  TiXmlElement target("cmd");
  const wchar_t lone[] = {L'a', static_cast<wchar_t>(0xD800), 0};
  testing::internal::CaptureStderr();
  EXPECT_FALSE(XmlAddValWString(&target, "s", lone));
  testing::internal::GetCapturedStderr();
  // The child is added before its value is converted, so a false result does not mean that the
  // element is unchanged.
  EXPECT_EQ(Compact(target), "<cmd><s /></cmd>");
}

TEST(XmlVal, GuidRoundTrip) {
  TiXmlElement cmd("cmd");
  EXPECT_TRUE(XmlAddValGuid(&cmd, "id", IID_IComponentFactory));
  // GUIDs are written in lower case with braces. Reading accepts upper case too, as the second
  // half shows.
  EXPECT_EQ(Compact(cmd), "<cmd><id val=\"{f9c9b576-de20-47f0-aec1-2217f2483a25}\" /></cmd>");
  GUID id{};
  EXPECT_STREQ(XmlGetValGuid(&cmd, "id", &id), "{f9c9b576-de20-47f0-aec1-2217f2483a25}");
  EXPECT_EQ(id, IID_IComponentFactory);

  auto upper = ParseElement("<cmd><id val=\"{F9C9B576-DE20-47F0-AEC1-2217F2483A25}\"/></cmd>");
  GUID fromUpper{};
  EXPECT_NE(XmlGetValGuid(upper.get(), "id", &fromUpper), nullptr);
  EXPECT_EQ(fromUpper, IID_IComponentFactory);
}

TEST(XmlVal, MalformedGuidTextIsNotASuccess) {
  // Each field has its own non-zero value, so a partly filled or zeroed result would differ from
  // it.
  const GUID untouched = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  // The last text begins with a complete GUID and goes on with another, so reading just the
  // leading part is not enough to accept it.
  const char* texts[] = {
      "<cmd><id val=\"{f9c9b576-de20-47f0-aec1-2217f2483a2}\"/></cmd>",   // too short
      "<cmd><id val=\"{f9c9b576-de20-47f0-aec1-2217f2483a2x}\"/></cmd>",  // not hexadecimal
      "<cmd><id val=\"\"/></cmd>",
      "<cmd><id val=\"{f9c9b576-de20-47f0-aec1-2217f2483a25}{f9c9b576-de20-47f0-aec1-2217f2483a25}\"/></cmd>",
  };
  for (const char* text : texts) {
    auto cmd = ParseElement(text);
    GUID id = untouched;
    testing::internal::CaptureStderr();
    EXPECT_EQ(XmlGetValGuid(cmd.get(), "id", &id), nullptr) << text;
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(id, untouched) << text;
  }
}

TEST(XmlChild, TextReads) {
  auto a = ParseElement("<a><b>x</b><n>42</n><d>-3.5</d><e></e><w>abc</w></a>");
  EXPECT_STREQ(XmlGetChildText(a.get(), "b"), "x");
  EXPECT_EQ(XmlGetChildText(a.get(), "e"), nullptr);  // no child node
  EXPECT_EQ(XmlGetChildText(a.get(), "zz"), nullptr);

  int n = 0;
  EXPECT_STREQ(XmlGetChildInt(a.get(), "n", &n), "42");
  EXPECT_EQ(n, 42);
  double d = 0;
  EXPECT_STREQ(XmlGetChildDouble(a.get(), "d", &d), "-3.5");
  EXPECT_DOUBLE_EQ(d, -3.5);
  n = 7;
  // A text that is no number still returns non-null and stores 0, so the result says that the
  // child has text, not that it was numeric. For a missing child the 7 stays.
  EXPECT_STREQ(XmlGetChildInt(a.get(), "w", &n), "abc");
  EXPECT_EQ(n, 0);
  n = 7;
  EXPECT_EQ(XmlGetChildInt(a.get(), "zz", &n), nullptr);
  EXPECT_EQ(n, 7);
}

TEST(XmlChild, TextBufCopiesAtMostSize) {
  auto a = ParseElement("<a><b>hello</b></a>");
  char out[8];
  std::memset(out, 'x', sizeof out);
  EXPECT_STREQ(XmlGetChildTextBuf(a.get(), "b", out, 8), "hello");
  EXPECT_STREQ(out, "hello");
  // Filling with 'x' again shows where the copy stops: after "hel", the fourth byte is still the
  // 'x' from here. Callers have to end the text themselves when it does not fit.
  std::memset(out, 'x', sizeof out);
  EXPECT_NE(XmlGetChildTextBuf(a.get(), "b", out, 3), nullptr);
  EXPECT_EQ(std::string(out, 4), "helx");  // fills size, no terminating zero
  EXPECT_EQ(XmlGetChildTextBuf(a.get(), "zz", out, 8), nullptr);
}

TEST(XmlChild, SetChildTextCases) {
  // The rows cover an existing text that is replaced, a missing child that is created, an empty
  // child that gains a text, and a child whose first node is an element, where the text is
  // appended behind it.
  struct Case {
    const char* before;
    const char* name;
    const char* after;
  } cases[] = {
      {"<a><b>x</b></a>", "b", "<a><b>y</b></a>"},
      {"<a><b>x</b></a>", "c", "<a><b>x</b><c>y</c></a>"},
      {"<a><b /></a>", "b", "<a><b>y</b></a>"},
      {"<a><b><c /></b></a>", "b", "<a><b><c />y</b></a>"},
  };
  for (const auto& c : cases) {
    auto a = ParseElement(c.before);
    EXPECT_TRUE(XmlSetChildText(a.get(), c.name, "y"));
    EXPECT_EQ(Compact(*a), c.after) << c.before << " / " << c.name;
  }

  auto a = ParseElement("<a><n>1</n></a>");
  EXPECT_TRUE(XmlSetChildInt(a.get(), "n", -7));
  EXPECT_TRUE(XmlSetChildInt(a.get(), "m", 3));
  EXPECT_EQ(Compact(*a), "<a><n>-7</n><m>3</m></a>");
}

TEST(XmlChild, AddChildAppendsEvenWhenPresent) {
  TiXmlElement a("a");
  // Markup characters are escaped when printed and come back plain when read.
  EXPECT_TRUE(XmlAddChildText(&a, "b", "x & <y>"));
  EXPECT_TRUE(XmlAddChildInt(&a, "b", 12));
  EXPECT_EQ(Compact(a), "<a><b>x &amp; &lt;y&gt;</b><b>12</b></a>");
  // With two children named b, the read answers from the first.
  EXPECT_STREQ(XmlGetChildText(&a, "b"), "x & <y>");
}

TEST(XmlNulls, NullElementOrNameAnswersNothing) {
  TiXmlElement a("a");
  char buf[8];
  wchar_t wide[8];
  int n = 0;
  double d = 0;
  GUID id{};
  // Two rounds: first a null element with a usable name, then a real element with a null name.
  // Each call has to refuse both.
  for (TiXmlElement* element : {static_cast<TiXmlElement*>(nullptr), &a}) {
    const char* name = element ? nullptr : "b";
    EXPECT_EQ(XmlGetValString(element, name, buf, 8), nullptr);
    EXPECT_FALSE(XmlAddValString(element, name, "v"));
    EXPECT_EQ(XmlGetValWString(element, name, wide, 8), nullptr);
    EXPECT_FALSE(XmlAddValWString(element, name, L"v"));
    EXPECT_EQ(XmlGetValInt(element, name, &n), nullptr);
    EXPECT_FALSE(XmlAddValInt(element, name, 1));
    EXPECT_EQ(XmlGetValGuid(element, name, &id), nullptr);
    EXPECT_FALSE(XmlAddValGuid(element, name, id));
    EXPECT_EQ(XmlGetChildText(element, name), nullptr);
    EXPECT_EQ(XmlGetChildTextBuf(element, name, buf, 8), nullptr);
    EXPECT_EQ(XmlGetChildInt(element, name, &n), nullptr);
    EXPECT_EQ(XmlGetChildDouble(element, name, &d), nullptr);
    EXPECT_FALSE(XmlSetChildText(element, name, "t"));
    EXPECT_FALSE(XmlSetChildInt(element, name, 1));
    EXPECT_FALSE(XmlAddChildText(element, name, "t"));
    EXPECT_FALSE(XmlAddChildInt(element, name, 1));
  }
  // None of the refused calls in the second round left a child behind.
  EXPECT_EQ(Compact(a), "<a />");
}

}  // namespace

namespace {

// Files read as XML from disk: only a regular file is parsed. A folder or a
// device in its place used to size the parser's buffer from a meaningless
// length (the process went down), and a pipe with no writer blocked the open.
TEST(XmlLoadRegularFile, OnlyARegularFileIsParsed) {
  testing_support::TempHome home;
  const std::string file = home.path() + "ok.xml";
  testing_support::WriteFile(file, "<root><a>1</a></root>");
  const std::string big = home.path() + "big.xml";
  // Well formed and 2013 bytes long, so the limit of 100 is the one reason to refuse it. The 21
  // bytes of ok.xml pass under the same limit.
  testing_support::WriteFile(big, "<root>" + std::string(2000, ' ') + "</root>");
  const std::string folder = home.path() + "folder.xml";
  std::filesystem::create_directory(folder);
  const std::string pipe = home.path() + "pipe.xml";
  // Opening a pipe for reading waits until a writer appears, and none does here, so a loader that
  // opened it that way would hang the test.
  ASSERT_EQ(0, mkfifo(pipe.c_str(), 0600));
  const std::string notXml = home.path() + "text.xml";
  // A regular file that is no XML: getting past the file check is not enough, since a failed parse
  // has to answer false as well.
  testing_support::WriteFile(notXml, "not xml <");
  struct Case {
    std::string path;
    // With -1 the file is accepted whatever its size here; otherwise this is the largest size that
    // may be parsed.
    long long maxBytes;
    bool parsed;
  } cases[] = {
      {file, -1, true},       {file, 100, true},   {big, 100, false},          {folder, -1, false},
      {"/dev/zero", -1, false}, {pipe, -1, false}, {home.path() + "missing.xml", -1, false},
      {notXml, -1, false},
  };
  for (const Case& c : cases) {
    TiXmlDocument doc;
    EXPECT_EQ(c.parsed, XmlLoadRegularFile(&doc, c.path.c_str(), TIXML_ENCODING_UTF8, c.maxBytes)) << c.path;
    // The root is looked at just for parsed files, since a refused one may have none.
    if (c.parsed) EXPECT_STREQ("root", doc.RootElement()->Value());
  }
  EXPECT_FALSE(XmlLoadRegularFile(nullptr, file.c_str()));
}

}  // namespace
