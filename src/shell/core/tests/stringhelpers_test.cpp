// The string, date and data helpers: blank tests, query texts, versions,
// hashes, URL escapes, emoji and Chinese tests, pinyin, section letters and
// the section sort, cache files and time texts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <regex>
#include <set>

#include "shell/stringhelpers.h"
#include "testing/temphome.h"

namespace {

using namespace shell;

TEST(StringHelpers, BlankTests) {
  struct Case {
    const char* text;
    bool whitespaceAndNewlines, emptyOrWhitespace, emptyString;
  } cases[] = {
      {"", true, true, true},
      {" \n\t", true, false, true},  // newlines are content for the blank-and-tab test
      {" \t ", true, true, true},
      {" a ", false, false, false},
      {"\n", true, false, true},
      {"\xE3\x80\x80", true, true, true},  // ideographic space
      {"x", false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.whitespaceAndNewlines, IsWhitespaceAndNewlines(c.text)) << c.text;
    EXPECT_EQ(c.emptyOrWhitespace, IsEmptyOrWhitespace(c.text)) << c.text;
    EXPECT_EQ(c.emptyString, IsEmptyString(c.text)) << c.text;
  }
}

TEST(StringHelpers, QueryTextToDictionary) {
  using Dict = std::map<std::string, std::string>;
  struct Case {
    const char* text;
    Dict result;
  } cases[] = {
      {"a=1&b=2;c=%20x", {{"a", "1"}, {"b", "2"}, {"c", " x"}}},
      {"a=1=2&b", {}},
      {"a=1&a=2", {{"a", "2"}}},
      {"&&;; a=1;;&b=", {{"a", "1"}, {"b", ""}}},
      {"a=%ZZ&b=%E4%B8%AD&c=%E4", {{"b", "中"}}},  // bad escapes and broken UTF-8 drop the pair
      {"k%3D=v%26w&x=+", {{"k=", "v&w"}, {"x", "+"}}},
      {"", {}},
      {"a=%", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, QueryDictionary(c.text)) << c.text;
}

TEST(StringHelpers, DictionaryToQueryTextEncodesKeysAndValues) {
  EXPECT_EQ("url?k=a%3Db%3F", StringByAddingQueryDictionary("url", {{"k", "a=b?"}}));
  EXPECT_EQ("url?x=1&k=a%3Db%3F", StringByAddingQueryDictionary("url?x=1", {{"k", "a=b?"}}));
  EXPECT_EQ("url?", StringByAddingQueryDictionary("url", {}));
  EXPECT_EQ("u?a=1&b=2", StringByAddingQueryDictionary("u", {{"a", "1"}, {"b", "2"}}));
  // Outside values cannot add pairs of their own.
  const std::string url = StringByAddingQueryDictionary("u", {{"na&me", "x&admin=1#f"}, {"t", "中 文"}});
  EXPECT_EQ("u?na%26me=x%26admin%3D1%23f&t=%E4%B8%AD%20%E6%96%87", url);
  EXPECT_EQ((std::map<std::string, std::string>{{"na&me", "x&admin=1#f"}, {"t", "中 文"}}),
            QueryDictionary(url.substr(2)));
}

TEST(StringHelpers, VersionCompare) {
  struct Case {
    const char* a;
    const char* b;
    int result;
  } cases[] = {
      {"2.0", "2.0", 0},
      {"2.0", "2.0a1", 1},
      {"2.0a1", "2.0", -1},
      {"2.0a2", "2.0a10", -1},
      {"2.9", "2.10", -1},  // numbers, not text: 2.10 is newer
      {"2.10", "2.9", 1},
      {"2.1", "2.10", -1},
      {"1.0a1a9", "1.0a1a2", 0},
      {"3.2.1a4", "3.2.1a4", 0},
      {"10.0", "9.9.9", 1},
      {"2.0", "2.0.0", 0},
      {"2.0.1", "2.0", 1},
      {"1.2b", "1.2c", -1},  // text after the number compares as text
      {"", "", 0},
      {"", "1", -1},
      {"99999999999999999999999.1", "99999999999999999999998.9", 1},
      {"2.0ax", "2.0a0", 0},  // no digits reads 0
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, VersionStringCompare(c.a, c.b)) << c.a << " vs " << c.b;
}

TEST(StringHelpers, HashesAndBase64) {
  EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", Md5Hash(""));
  EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", Md5Hash("abc"));
  EXPECT_EQ("", Base64EncodedString(""));
  EXPECT_EQ("Zg==", Base64EncodedString("f"));
  EXPECT_EQ("Zm8=", Base64EncodedString("fo"));
  EXPECT_EQ("Zm9v", Base64EncodedString("foo"));
  EXPECT_EQ("+/8=", Base64EncodedString(std::string("\xfb\xff", 2)));
  const std::string big(100, 'x');  // no line breaks however long
  EXPECT_EQ(std::string::npos, Base64EncodedString(big).find('\n'));
}

TEST(StringHelpers, UrlEncodingRoundTrips) {
  EXPECT_EQ("%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D", URLEncodedString("!*'();:@&=+$,/?%#[]"));
  EXPECT_EQ("a-b_c.d~e%20%E4%B8%AD", URLEncodedString("a-b_c.d~e 中"));
  EXPECT_EQ("a+b c", URLDecodedString("a+b%20c").value());
  EXPECT_FALSE(URLDecodedString("%E4%B8").has_value());
  EXPECT_FALSE(URLDecodedString("%G0").has_value());
  EXPECT_FALSE(URLDecodedString("%4").has_value());
  EXPECT_EQ("中", URLDecodedString("%e4%b8%ad").value());
}

TEST(StringHelpers, EmojiTest) {
  struct Case {
    const char* text;
    bool emoji;
  } cases[] = {
      {"Hello 你好", false},
      {"\u2764", true},               // lone heavy heart
      {"\u2764\uFE0F", false},        // two units: only the keycap rule counts
      {"a\U0001F600b", true},
      {"\U0001F914", false},          // beyond U+1F77F
      {"1\u20E3", true},              // keycap
      {"\u00A9", true},
      {"\u00AE", true},
      {"\u2B50", true},
      {"\u3030", true},
      {"\u278B", true},               // the nine-key keyboard's placeholder digits
      {"\u2B08", false},
      {"", false},
      {"\xff\xfe", false},            // not UTF-8: no crash
  };
  for (const Case& c : cases) EXPECT_EQ(c.emoji, StringContainsEmoji(c.text)) << c.text;
}

TEST(StringHelpers, ChineseTest) {
  EXPECT_FALSE(IsContainChinese("\u4E00"));
  EXPECT_TRUE(IsContainChinese("a\u4E8C"));
  EXPECT_FALSE(IsContainChinese("\u9FFF"));
  EXPECT_TRUE(IsContainChinese("\u9FFE"));
  EXPECT_FALSE(IsContainChinese("server.example.org"));
}

TEST(StringHelpers, Pinyin) {
  struct Case {
    const char* text;
    const char* pinyin;
  } cases[] = {
      {"中国", "ZHONGGUO"},
      {"a1-z", "A1-Z"},
      {"李 Lei", "LI LEI"},
      {"\uFF0C", ""},  // full-width comma: row 3 holds no syllables
      {"张三abc", "ZHANGSANABC"},
      {"`{|}~", "@[\\]^"},
      {"绿", "LU"},
      {"虐", "NUE"},
      {"王五", "WANGWU"},
      {"\U0001F600x", "X"},  // four GB 18030 bytes without a syllable, then x
      {"ä", ""},
      {"丂x", "X"},  // two GBK bytes outside GB 2312 (0x81 0x40) give nothing, not "@"
  };
  for (const Case& c : cases) EXPECT_EQ(c.pinyin, PinyinFromChineseString(c.text).value_or("(nil)")) << c.text;
  EXPECT_FALSE(PinyinFromChineseString("").has_value());
  EXPECT_EQ("W", ChineseFirstLetter("王五"));
  EXPECT_EQ("", ChineseFirstLetter(""));
  EXPECT_EQ("", ChineseFirstLetter("\uFF0C"));
}

TEST(StringHelpers, PinyinTables) {
  EXPECT_EQ('#', HanziFirstLetter(0x4DFF));
  EXPECT_EQ('y', HanziFirstLetter(0x4E00));  // 一
  EXPECT_NE('#', HanziFirstLetter(0x9FA5));
  EXPECT_EQ('#', HanziFirstLetter(0x9FA6));
  EXPECT_EQ('#', HanziFirstLetter(u'A'));
  std::set<char> letters;
  for (char16_t c = 0x4E00; c <= 0x9FA5; ++c) letters.insert(HanziFirstLetter(c));
  for (char never : {'i', 'u', 'v'}) EXPECT_EQ(0u, letters.count(never)) << never;

  EXPECT_EQ("A", PinyinSyllableForGbCode(1601));  // 啊, the first level-1 character
  EXPECT_EQ("", PinyinSyllableForGbCode(1600));
  EXPECT_EQ("", PinyinSyllableForGbCode(301));
  EXPECT_EQ("", PinyinSyllableForGbCode(8795));
  EXPECT_EQ("", PinyinSyllableForGbCode(-1));
  // Syllables are 1 to 6 upper-case letters; level 1 is fully covered.
  const std::regex syllable("[A-Z]{1,6}");
  int covered1 = 0, covered2 = 0;
  for (int row = 16; row <= 87; ++row)
    for (int cell = 1; cell <= 94; ++cell) {
      const std::string s(PinyinSyllableForGbCode(row * 100 + cell));
      if (s.empty()) continue;
      EXPECT_TRUE(std::regex_match(s, syllable)) << row * 100 + cell << " " << s;
      (row <= 55 ? covered1 : covered2)++;
    }
  EXPECT_EQ(3755, covered1);  // rows 16 to 55, the last row ending at cell 89
  EXPECT_GT(covered2, 2800);
}

TEST(StringHelpers, SectionTitles) {
  struct Case {
    const char* text;
    const char* title;
  } cases[] = {
      {"zoe", "Z"}, {"张", "Z"}, {"1a", "#"}, {"", "#"}, {"\u9FA6", "#"}, {"Anna", "A"}, {"#x", "#"}, {"é", "#"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.title, SortSectionTitle(c.text)) << c.text;
  const std::string last = SortSectionTitle("\u9FA5");
  EXPECT_EQ(std::string(1, char(HanziFirstLetter(0x9FA5) - 'a' + 'A')), last);
  EXPECT_TRUE(IsLetterUnit(u'q') && IsLetterUnit(u'Q') && !IsLetterUnit(u'1'));
  EXPECT_TRUE(IsNumberUnit(u'0') && !IsNumberUnit(u'a'));
  EXPECT_TRUE(IsChineseUnit(u'张') && !IsChineseUnit(u'a'));
}

TEST(StringHelpers, SectionSort) {
  struct Case {
    std::vector<std::string> in;
    std::vector<std::string> out;
  } cases[] = {
      {{"ab", "a", "Ab"}, {"a", "ab", "Ab"}},
      {{"b1", "b0", "ba"}, {"ba", "b0", "b1"}},
      {{"#a", "1号", "张三", "Zoe", "z", "安"}, {"安", "z", "Zoe", "张三", "1号", "#a"}},
      {{"1号", "#a", "安", "张三", "z", "Zoe"}, {"安", "z", "Zoe", "张三", "1号", "#a"}},
      {{"", "b", ""}, {"", "", "b"}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> result;
    SortWithKey(c.in, [](const std::string& s) { return s; }, 0, result);
    EXPECT_EQ(c.out, result);
  }
  // Objects by a key; appended after what the result holds.
  struct Dept {
    std::string name;
    int id;
  };
  std::vector<Dept> depts = {{"Sales", 1}, {"研发", 2}, {"2nd", 3}, {"admin", 4}};
  std::vector<Dept> sorted = {{"keep", 0}};
  SortWithKey(depts, [](const Dept& d) { return d.name; }, 0, sorted);
  std::vector<int> ids;
  for (const Dept& d : sorted) ids.push_back(d.id);
  EXPECT_EQ((std::vector<int>{0, 4, 1, 2, 3}), ids);
  // A long name does not go deep.
  std::vector<std::string> names = {std::string(200000, 'a'), std::string(199999, 'a') + "b", "a"};
  EXPECT_EQ((std::vector<size_t>{2, 0, 1}), SectionSortOrder(names));
}

TEST(StringHelpers, TimeTexts) {
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(" 01:02:03", StringWithTimeIntervalSince1970(3723));
  EXPECT_EQ(" 23:59:59", StringWithTimeIntervalSince1970(86399.9, true));
  EXPECT_EQ("", StringWithTimeIntervalSince1970(3723, false));
  EXPECT_EQ("", StringWithTimeIntervalSince1970(0, false));
  EXPECT_EQ(" 01:02:03", StringWithTime(std::chrono::system_clock::from_time_t(3723)));
  EXPECT_EQ("", StringWithTime(std::chrono::system_clock::now(), false));
  EXPECT_EQ("", StringWithTimeIntervalSince1970(std::nan(""), true));
  EXPECT_EQ("", StringWithTimeIntervalSince1970(1e300, true));
  setenv("TZ", "Asia/Shanghai", 1);
  tzset();
  EXPECT_EQ(" 09:02:03", StringWithTimeIntervalSince1970(3723));
  unsetenv("TZ");
  tzset();
}

TEST(StringHelpers, GuidsAreFreshUuids) {
  const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
  const std::string a = GenerateGuid(), b = GenerateGuid();
  EXPECT_TRUE(std::regex_match(a, form)) << a;
  EXPECT_NE(a, b);
}

TEST(StringHelpers, CacheFoldersAndFiles) {
  testing_support::TempHome home;
  const std::string docs = DocumentsPath();
  EXPECT_EQ(home.path(), docs + "/");
  for (const auto& [path, name] : {std::pair{ImageCachePath(), "imageCache"}, std::pair{FileCachePath(), "fileCache"},
                                   std::pair{ActionCachePath(), "actionCache"}}) {
    EXPECT_EQ(docs + "/" + name, path);
    struct stat st {};
    ASSERT_EQ(0, ::stat(path.c_str(), &st)) << path;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
  }

  // A missing folder is made with its parents; files are the owner's only.
  const std::string folder = docs + "/a/b/c";
  ASSERT_TRUE(WriteFileAtPath(folder, "f", "longer content"));
  EXPECT_EQ("longer content", testing_support::ReadFile(folder + "/f"));
  struct stat st {};
  ASSERT_EQ(0, ::stat((folder + "/f").c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777u);
  // Rewriting leaves no tail of the older, longer content.
  ASSERT_TRUE(WriteFileAtPath(folder, "f", "short"));
  EXPECT_EQ("short", testing_support::ReadFile(folder + "/f"));
  // An existing folder, a new file.
  ASSERT_TRUE(WriteFileAtPath(folder + "/", "g", std::string("\0x", 2)));
  EXPECT_EQ(std::string("\0x", 2), testing_support::ReadFile(folder + "/g"));
  // Names that are no plain file name, and a folder that cannot be made.
  for (const char* bad : {"", ".", "..", "../escape", "sub/file"})
    EXPECT_FALSE(WriteFileAtPath(folder, bad, "x")) << bad;
  EXPECT_FALSE(testing_support::PathExists(docs + "/a/b/escape"));
  ASSERT_TRUE(testing_support::WriteFile(docs + "/plain", "x"));
  EXPECT_FALSE(WriteFileAtPath(docs + "/plain/sub", "f", "x"));
  // A folder in the way of the file.
  ::mkdir((folder + "/dir").c_str(), 0700);
  EXPECT_FALSE(WriteFileAtPath(folder, "dir", "x"));

  // The cache file of a key is named by the MD5 of the key with "&amp" made "&".
  const std::string key = "http://h/p?a=1&amp;b=2";
  const std::string name = Md5Hash("http://h/p?a=1&;b=2");
  std::string data = "untouched";
  EXPECT_FALSE(IsCacheExist(key, folder, &data));
  EXPECT_EQ("untouched", data);
  ASSERT_TRUE(WriteFileAtPath(folder, name, "cached bytes"));
  EXPECT_TRUE(IsCacheExist(key, folder, &data));
  EXPECT_EQ("cached bytes", data);
  EXPECT_TRUE(IsCacheExist(key, folder + "/", nullptr));
}

}  // namespace

namespace {

TEST(Utf16ToUtf8Test, EncodesEveryRangeAndReplacesLoneSurrogates) {
  struct Case {
    std::u16string in;
    std::string out;
  };
  const Case cases[] = {
      {u"", ""},
      {u"abc", "abc"},
      {u"\u00e9t\u00e9", "\xc3\xa9t\xc3\xa9"},
      {u"\u4f1a\u8bae", "\xe4\xbc\x9a\xe8\xae\xae"},
      {u"\U0001F600", "\xf0\x9f\x98\x80"},
      // A lone high or low surrogate (a cut that split a pair) is U+FFFD.
      {std::u16string(1, char16_t(0xD83D)), "\xef\xbf\xbd"},
      {std::u16string(1, char16_t(0xDE00)) + u"x", "\xef\xbf\xbdx"},
  };
  for (const Case& c : cases) EXPECT_EQ(shell::Utf16ToUtf8(c.in), c.out);
}

}  // namespace
