// Emoticon packages and text codes: the bundle's property lists as written
// by hand, the keyboard list's pages, the recogniser and the two
// conversions between wire text and attributed text, and the bundle the app
// ships.
#include "screens/people/emoticon.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

#include "platform/resources.h"
#include "testing/temphome.h"

namespace {

using people::AttributedText;
using people::Emoticon;
using people::EmoticonPackage;
using people::TextAttachment;
using people::TextRange;

struct EmoEntry {
  std::string name, png, lenght;
};

std::string EmoPlistString(const std::string& s) { return "<string>" + s + "</string>"; }

// A bundle written the way the property-list editor writes one.
std::string WriteEmoBundle(const std::string& folder, const std::string& id, const std::vector<EmoEntry>& entries) {
  const std::string bundle = folder + "Emoticons.bundle";
  mkdir(bundle.c_str(), 0700);
  mkdir((bundle + "/" + id).c_str(), 0700);
  const std::string head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n";
  testing_support::WriteFile(bundle + "/emoticons.plist",
                             head + "<dict>\n\t<key>packages</key>\n\t<array>\n\t\t<dict>\n\t\t\t<key>id</key>\n\t\t\t" +
                                 EmoPlistString(id) + "\n\t\t</dict>\n\t\t<dict><key>id</key><string>other</string></dict>\n" +
                                 "\t</array>\n</dict>\n</plist>\n");
  std::string info = head + "<dict>\n\t<key>emoticons</key>\n\t<array>\n";
  for (const EmoEntry& e : entries) {
    info += "\t\t<dict>\n\t\t\t<key>lenght</key>\n\t\t\t" + EmoPlistString(e.lenght) + "\n\t\t\t<key>name</key>\n\t\t\t" +
            EmoPlistString(e.name) + "\n\t\t\t<key>png</key>\n\t\t\t" + EmoPlistString(e.png) + "\n\t\t</dict>\n";
  }
  info += "\t</array>\n</dict>\n</plist>\n";
  testing_support::WriteFile(bundle + "/" + id + "/Info.plist", info);
  return bundle;
}

std::vector<EmoEntry> EmoNumbered(int n) {
  std::vector<EmoEntry> out;
  for (int i = 1; i <= n; ++i) {
    // Names of letters only: a, b, ..., z, aa, ab, ...
    std::string nm;
    for (int k = i; k > 0; k = (k - 1) / 26) nm.insert(nm.begin(), char('a' + (k - 1) % 26));
    out.push_back({nm, "e" + std::to_string(i) + ".png", std::to_string(i)});
  }
  return out;
}

class EmoticonTest : public ::testing::Test {
 protected:
  void SetUp() override { EmoticonPackage::ClearCache(); }
  void TearDown() override { EmoticonPackage::ClearCache(); }
  testing_support::TempHome home_;
};

TEST_F(EmoticonTest, EntryGivesItsCodeImagePathAndValues) {
  const std::string bundle = WriteEmoBundle(home_.path(), "1", {{"smile", "smile.png", "12"}});
  const EmoticonPackage p = EmoticonPackage::LoadPackage(bundle, 40);
  EXPECT_EQ(p.pID, "1");
  ASSERT_EQ(p.emoticons.size(), 40u);
  const Emoticon& e = p.emoticons[0];
  EXPECT_FALSE(e.isRemoveBtn);
  EXPECT_EQ(e.serverStr, "/:E12(SMILE)");
  EXPECT_EQ(e.imgPath, bundle + "/1/smile.png");
  EXPECT_EQ(e.pID, "1");
  EXPECT_EQ(e.name, "smile");
  EXPECT_EQ(e.png, "smile.png");
  EXPECT_EQ(e.lenght, "12");
  // The keys that are no emoticon have no field set.
  EXPECT_EQ(p.emoticons[1], Emoticon::Key(false));
  EXPECT_EQ(p.emoticons[39], Emoticon::Key(true));
  EXPECT_TRUE(p.emoticons[1].isBlank());
  EXPECT_FALSE(p.emoticons[39].isBlank());
}

TEST_F(EmoticonTest, KeyboardListFillsWholePagesEachEndingWithDelete) {
  struct Case {
    int entries, pageSize;
    size_t length;
    std::vector<size_t> deletes;  // indexes of the delete keys
    size_t blanks;
  } cases[] = {
      {39, 40, 40, {39}, 0},          // one page: 39 emoticons, then delete
      {40, 40, 80, {39, 79}, 38},     // the 40th on page two, 38 blanks, delete
      {0, 40, 40, {39}, 39},          // no entries: one page of blanks
      {0, 42, 42, {41}, 41},
      {40, 42, 42, {41}, 1},
      {41, 42, 42, {41}, 0},
      {42, 42, 84, {41, 83}, 40},
      {78, 40, 80, {39, 79}, 0},      // two full pages, no delete key too many
      {79, 40, 120, {39, 79, 119}, 38},
  };
  for (const Case& c : cases) {
    EmoticonPackage::ClearCache();
    const std::string bundle =
        WriteEmoBundle(home_.path(), "p" + std::to_string(c.entries), EmoNumbered(c.entries));
    const EmoticonPackage p = EmoticonPackage::LoadPackage(bundle, c.pageSize);
    const std::string label = std::to_string(c.entries) + " in " + std::to_string(c.pageSize);
    ASSERT_EQ(p.emoticons.size(), c.length) << label;
    std::vector<size_t> deletes;
    size_t blanks = 0, emoticons = 0;
    for (size_t i = 0; i < p.emoticons.size(); ++i) {
      if (p.emoticons[i].isRemoveBtn) deletes.push_back(i);
      else if (p.emoticons[i].isBlank()) ++blanks;
      else ++emoticons;
    }
    EXPECT_EQ(deletes, c.deletes) << label;
    EXPECT_EQ(blanks, c.blanks) << label;
    EXPECT_EQ(emoticons, size_t(c.entries)) << label;
  }
}

TEST_F(EmoticonTest, FortiethEmoticonOpensThePortraitSecondPage) {
  const std::string bundle = WriteEmoBundle(home_.path(), "1", EmoNumbered(40));
  const EmoticonPackage p = EmoticonPackage::LoadPackage(bundle, people::EmoticonPageSize(false, true));
  ASSERT_EQ(p.emoticons.size(), 80u);
  EXPECT_EQ(p.emoticons[40].serverStr, "/:E40(AN)");
  // Side-on the same list is one page of 42.
  EXPECT_EQ(EmoticonPackage::LoadPackage(bundle, people::EmoticonPageSize(true, true)).emoticons.size(), 42u);
}

TEST_F(EmoticonTest, CodeIsNumberAsStoredAndNameUpperCased) {
  struct Case {
    const char* lenght;
    const char* name;
    const char* code;
  } cases[] = {{"12", "smile", "/:E12(SMILE)"}, {"012", "Smile", "/:E012(SMILE)"},
               {"7", "big grin", "/:E7(BIG GRIN)"}, {"5", "caf\xC3\xA9", "/:E5(CAF\xC3\x89)"}, {"", "", "/:E()"}};
  for (const Case& c : cases) EXPECT_EQ(people::EmoticonCode(c.lenght, c.name), c.code) << c.name;
}

TEST_F(EmoticonTest, PageSizeIsFortyOnlyOnAPhoneInPortrait) {
  EXPECT_EQ(people::EmoticonPageSize(false, true), 40);
  EXPECT_EQ(people::EmoticonPageSize(true, true), 42);
  EXPECT_EQ(people::EmoticonPageSize(false, false), 42);
  EXPECT_EQ(people::EmoticonPageSize(true, false), 42);
}

TEST_F(EmoticonTest, RecogniserFindsCodesAnywhereInEitherCase) {
  struct Case {
    std::u16string text;
    std::vector<TextRange> found;
  } cases[] = {
      {u"/:E12(SMILE)", {{0, 12}}},
      {u"/:e12(smile)", {{0, 12}}},
      {u"/:E012(SMILE)", {{0, 13}}},
      {u"/:E12(SMILE)/:E3(cry)", {{0, 12}, {12, 9}}},
      {u"word/:E12(SMILE)word", {{4, 12}}},
      {u"//:E1(A)", {{1, 7}}},
      {u"/:E1(A", {}},
      {u"/:E(A)", {}},
      {u"/:E1()", {}},
      {u"/:E1(A1)", {}},
      {u"/:E1(A B)", {}},
      {u"/:E\uFF11(A)", {}},             // a full-width digit is no ASCII digit
      {u"/:E1(\u00C9)", {}},             // nor is an accented letter an ASCII one
      {u"/:X1(A)", {}},
      {u"\U0001F600/:E1(A)", {{2, 7}}},  // unit offsets after a surrogate pair
      {u"/:E1(/:E2(B)", {{5, 7}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(people::FindEmoticonCodes(c.text), c.found) << people::AttributedText(c.text).utf8();
  }
}

TEST_F(EmoticonTest, WireTextBecomesPicturesOfKnownCodesOnly) {
  const std::string bundle = WriteEmoBundle(home_.path(), "1",
                                            {{"smile", "smile.png", "12"},
                                             {"cry", "cry.png", "3"},
                                             {"big grin", "grin.png", "7"},
                                             {"caf\xC3\xA9", "cafe.png", "5"},
                                             {"ab1", "ab1.png", "9"}});
  struct Case {
    std::string wire;
    std::u16string units;                  // U+FFFC for each picture
    std::vector<std::string> pictures;     // their codes, in order
  } cases[] = {
      {"/:e12(smile)", u"\uFFFC", {"/:E12(SMILE)"}},
      {"/:E12(SMILE)", u"\uFFFC", {"/:E12(SMILE)"}},
      {"/:E012(SMILE)", u"/:E012(SMILE)", {}},
      {"/:E13(SMILE)", u"/:E13(SMILE)", {}},
      {"/:E12(FROWN)", u"/:E12(FROWN)", {}},
      {"/:E12(SMILE)/:e3(Cry)", u"\uFFFC\uFFFC", {"/:E12(SMILE)", "/:E3(CRY)"}},
      {"say/:E12(smile)now", u"say\uFFFCnow", {"/:E12(SMILE)"}},
      {"a /:E3(CRY) b /:E3(CRY)", u"a \uFFFC b \uFFFC", {"/:E3(CRY)", "/:E3(CRY)"}},
      {"\xF0\x9F\x98\x80/:E12(SMILE)\xF0\x9F\x98\x80", u"\U0001F600\uFFFC\U0001F600", {"/:E12(SMILE)"}},
      // Names that are no ASCII letters never come back as pictures.
      {"/:E7(BIG GRIN)", u"/:E7(BIG GRIN)", {}},
      {"/:E5(CAF\xC3\xA9)", u"/:E5(CAF\u00E9)", {}},
      {"/:E9(AB1)", u"/:E9(AB1)", {}},
      {"", u"", {}},
  };
  for (const Case& c : cases) {
    const AttributedText t = EmoticonPackage::AttributedStrWithStr(bundle, c.wire);
    EXPECT_EQ(t.string(), c.units) << c.wire;
    std::vector<std::string> pictures;
    for (size_t i = 0; i < t.length(); ++i) {
      if (auto a = t.attachmentAt(i)) {
        EXPECT_TRUE(a->isEmoticon);
        EXPECT_EQ(a->font, (people::TextFont{15, false}));
        pictures.push_back(a->serverStr.value_or("?"));
      }
    }
    EXPECT_EQ(pictures, c.pictures) << c.wire;
    // Plain text around the pictures carries no attributes.
    for (const auto& run : t.runs()) {
      if (!run.attributes.attachment) {
        EXPECT_TRUE(run.attributes.empty()) << c.wire;
      }
    }
  }
}

TEST_F(EmoticonTest, AttributedTextBecomesWireTextWithCodes) {
  const std::string bundle = WriteEmoBundle(home_.path(), "1", {{"smile", "smile.png", "12"}, {"big grin", "g.png", "7"}});
  const Emoticon smile = *EmoticonPackage::EmoticonWithStr(bundle, "/:e12(smile)");
  const Emoticon grin = EmoticonPackage::LoadPackage(bundle, 40).emoticons[1];
  EXPECT_EQ(grin.serverStr, "/:E7(BIG GRIN)");

  AttributedText t = AttributedText::FromUtf8("hi \xF0\x9F\x98\x80");
  t.append(EmoticonPackage::ImageText(smile, {15, false}));
  t.append(EmoticonPackage::ImageText(smile, {15, false}));
  t.append(AttributedText(u" "));
  t.append(EmoticonPackage::ImageText(grin, {15, false}));
  TextAttachment foreign;  // a picture that is no emoticon
  foreign.imgPath = "/tmp/photo.png";
  foreign.serverStr = "/:E99(PHOTO)";
  t.append(AttributedText::WithAttachment(foreign));
  TextAttachment codeless;  // an emoticon without its code
  codeless.isEmoticon = true;
  t.append(AttributedText::WithAttachment(codeless));
  t.append(AttributedText(u"\uFFFC!"));  // an object character without a picture is text
  EXPECT_EQ(EmoticonPackage::ConvertAttributedStrToServerStr(t),
            "hi \xF0\x9F\x98\x80/:E12(SMILE)/:E12(SMILE) /:E7(BIG GRIN)\xEF\xBF\xBC!");

  // Round trip: what is sent comes back as the same pictures.
  const AttributedText back = EmoticonPackage::AttributedStrWithStr(bundle, "x/:E12(SMILE)y");
  EXPECT_EQ(EmoticonPackage::ConvertAttributedStrToServerStr(back), "x/:E12(SMILE)y");
  EXPECT_EQ(back.attachmentAt(1)->imgPath, bundle + "/1/smile.png");
}

TEST_F(EmoticonTest, LookupComparesUpperCasedTextNotNumbers) {
  const std::string bundle = WriteEmoBundle(home_.path(), "1", {{"smile", "smile.png", "12"}, {"Smile", "s2.png", "12"}});
  struct Case {
    std::string code;
    bool found;
  } cases[] = {{"/:E12(SMILE)", true}, {"/:e12(smile)", true}, {"/:E012(SMILE)", false},
               {"/:E12(SMILE) ", false}, {"", false}, {"/:E12(SMILES)", false}};
  for (const Case& c : cases) EXPECT_EQ(EmoticonPackage::EmoticonWithStr(bundle, c.code).has_value(), c.found) << c.code;
  // Two entries of one code: the first in the list wins.
  EXPECT_EQ(EmoticonPackage::EmoticonWithStr(bundle, "/:E12(SMILE)")->png, "smile.png");
}

TEST_F(EmoticonTest, UnreadableOrEscapingBundleGivesAnEmptyPageAndAReason) {
  struct Case {
    const char* what;
    std::string plist;  // emoticons.plist, "" for none
  } cases[] = {
      {"missing", ""},
      {"not XML", "<plist><dict><key>packages"},
      {"no packages", "<plist><dict><key>other</key><string>1</string></dict></plist>"},
      {"empty packages", "<plist><dict><key>packages</key><array/></dict></plist>"},
      {"escaping id", "<plist><dict><key>packages</key><array><dict><key>id</key><string>../x</string></dict></array></dict></plist>"},
      {"id of a path", "<plist><dict><key>packages</key><array><dict><key>id</key><string>/etc</string></dict></array></dict></plist>"},
      {"no Info.plist", "<plist><dict><key>packages</key><array><dict><key>id</key><string>none</string></dict></array></dict></plist>"},
  };
  int n = 0;
  for (const Case& c : cases) {
    EmoticonPackage::ClearCache();
    const std::string bundle = home_.path() + "b" + std::to_string(n++) + ".bundle";
    mkdir(bundle.c_str(), 0700);
    if (!c.plist.empty()) testing_support::WriteFile(bundle + "/emoticons.plist", c.plist);
    std::string error;
    const EmoticonPackage p = EmoticonPackage::LoadPackage(bundle, 40, &error);
    EXPECT_FALSE(error.empty()) << c.what;
    ASSERT_EQ(p.emoticons.size(), 40u) << c.what;
    EXPECT_TRUE(p.emoticons.back().isRemoveBtn) << c.what;
    EXPECT_EQ(EmoticonPackage::AttributedStrWithStr(bundle, "/:E1(A)").string(), std::u16string(u"/:E1(A)")) << c.what;
  }
}

TEST_F(EmoticonTest, ImageNameThatLeavesThePackageFolderIsNotUsed) {
  const std::string bundle = WriteEmoBundle(home_.path(), "1", {{"evil", "../../secret.png", "1"}, {"ok", "ok.png", "2"}});
  const EmoticonPackage p = EmoticonPackage::LoadPackage(bundle, 40);
  EXPECT_EQ(p.emoticons[0].png, "");
  EXPECT_EQ(p.emoticons[0].imgPath.find(".."), std::string::npos);
  EXPECT_EQ(p.emoticons[1].imgPath, bundle + "/1/ok.png");
}

// The bundle the app ships: its first package is read, enough emoticons for
// the portrait keyboard to page, every image present, every code unique and
// recognised again on receipt.
TEST_F(EmoticonTest, ShippedBundleIsCompleteAndEveryCodeComesBack) {
  std::string error;
  const EmoticonPackage p = EmoticonPackage::LoadPackage(40, &error);
  EXPECT_EQ(error, "");
  EXPECT_EQ(EmoticonPackage::BundlePath(), platform::ResourcesFolder() + "Emoticons.bundle");
  std::set<std::string> codes;
  size_t count = 0;
  for (const Emoticon& e : p.emoticons) {
    if (e.isRemoveBtn || e.isBlank()) continue;
    ++count;
    EXPECT_TRUE(codes.insert(e.serverStr).second) << e.serverStr;
    struct stat st {};
    EXPECT_EQ(stat(e.imgPath.c_str(), &st), 0) << e.imgPath;
    const AttributedText t = EmoticonPackage::AttributedStrWithStr("a" + e.serverStr + "b");
    ASSERT_EQ(t.length(), 3u) << e.serverStr;
    EXPECT_EQ(t.attachmentAt(1)->serverStr, e.serverStr);
  }
  EXPECT_GE(count, 40u);
  EXPECT_EQ(p.emoticons.size() % 40, 0u);
  // The smile of the examples is there.
  EXPECT_TRUE(EmoticonPackage::EmoticonWithStr("/:e12(smile)").has_value());
}

}  // namespace
