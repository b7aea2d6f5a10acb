#pragma once
// Small text, path, time and data helpers the screens and services share.
// Texts are UTF-8; "character positions" and "units" are UTF-16 code units,
// as the text fields count them. Pure functions, apart from the cache-path
// and file helpers, which touch the documents folder.
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace shell {

// Blank tests.
// Every character is a blank or a newline (Unicode white space); "" too.
bool IsWhitespaceAndNewlines(std::string_view text);
// Empty, or nothing left after blanks and tabs are trimmed from both ends
// (newlines count as content).
bool IsEmptyOrWhitespace(std::string_view text);
// Nothing left after blanks and newlines are trimmed (also for "").
bool IsEmptyString(std::string_view text);

// Query text: pairs "key=value" separated by runs of "&" and ";"; leading
// blanks of a piece skipped; only pieces with exactly one "=" count; keys and
// values percent-decoded as UTF-8 (a pair that does not decode is dropped);
// a later pair replaces an earlier one.
std::map<std::string, std::string> QueryDictionary(std::string_view text);
// The text with the pairs appended, each key and value URL-encoded, joined
// with "&", after "?" when the text has none, else after "&".
std::string StringByAddingQueryDictionary(std::string_view text,
                                          const std::vector<std::pair<std::string, std::string>>& pairs);

// Compares version texts such as 3.2.1a4: -1 when a is older than b, 0 when
// the same, +1 when newer. The main parts (before the first "a") compare
// by their dot-separated numbers (2.10 is newer than 2.9); a release is newer
// than its "a" pre-releases; pre-release numbers compare as integers;
// anything after the second piece is ignored.
int VersionStringCompare(std::string_view a, std::string_view b);

// MD5 of the bytes as 32 lower-case hex digits.
std::string Md5Hash(std::string_view bytes);
// Standard Base64 ("+", "/", "=" padding, no line breaks); "" for "".
std::string Base64EncodedString(std::string_view bytes);

// Percent-encoding of the UTF-8 bytes: everything but letters, digits and
// "-._~" is escaped.
std::string URLEncodedString(std::string_view text);
// Every percent escape decoded ("+" stays "+"); nothing when the result is
// not valid UTF-8.
std::optional<std::string> URLDecodedString(std::string_view text);

// A new random UUID as its upper-case text (8-4-4-4-12).
std::string GenerateGuid();

// The documents folder (without a final "/"), and its "imageCache",
// "fileCache" and "actionCache" folders, created when missing.
std::string DocumentsPath();
std::string ImageCachePath();
std::string FileCachePath();
std::string ActionCachePath();

// Writes data as the whole content of folder/name, creating the folder
// (with its parents) when missing; false when the folder cannot be made,
// the name is no plain file name, or the file cannot be written. The file
// is readable by its owner only.
bool WriteFileAtPath(const std::string& folder, const std::string& name, std::string_view data);
// Whether the cache file of a key exists in the folder (its name: the MD5
// of the key with every "&amp" made "&"); when it does, *data becomes its
// bytes, else *data is untouched.
bool IsCacheExist(const std::string& key, const std::string& folder, std::string* data);

// " HH:mm:ss" of the time in the local time zone when includeTime is set,
// else "".
std::string StringWithTimeIntervalSince1970(double seconds, bool includeTime = true);
std::string StringWithTime(std::chrono::system_clock::time_point time, bool includeTime = true);

// Whether some composed character sequence of the text counts as emoji.
bool StringContainsEmoji(std::string_view text);
// UTF-8 of UTF-16 text; a lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);
// The first unit of the composed character sequence (grapheme cluster) that
// holds the unit at index: index itself for a lone character; text.size()
// for an index at or past the end.
size_t ComposedCharacterStart(std::u16string_view text, size_t index);
// Whether some UTF-16 unit c has U+4E00 < c < U+9FFF.
bool IsContainChinese(std::string_view text);

// Upper-case pinyin of the text through its GB 18030 bytes: ASCII bytes
// kept (from 96 up lowered by 32), GB 2312 Chinese characters become their
// syllables, anything else dropped. Nothing for "".
std::optional<std::string> PinyinFromChineseString(std::string_view text);
// The first character of the pinyin, or "".
std::string ChineseFirstLetter(std::string_view text);
// The section letter of a name: A-Z for a Latin or Chinese first unit,
// else "#".
std::string SortSectionTitle(std::string_view text);

bool IsLetterUnit(char16_t unit);
bool IsNumberUnit(char16_t unit);
// hanziFirstLetter gives a letter for the unit.
bool IsChineseUnit(char16_t unit);

// The order of names in letter sections (letters, Chinese names under their
// initials; then digits; then other characters, by unit), comparing one
// unit at a time from position index; a name that ends comes first. Answers
// the indices of names in section order.
std::vector<size_t> SectionSortOrder(const std::vector<std::string>& names, size_t index = 0);

// Appends items to result in the section order of the text key gives each.
template <typename T, typename KeyFn>
void SortWithKey(const std::vector<T>& items, KeyFn key, size_t index, std::vector<T>& result) {
  std::vector<std::string> names;
  names.reserve(items.size());
  for (const T& item : items) names.push_back(key(item));
  for (size_t i : SectionSortOrder(names, index)) result.push_back(items[i]);
}

// The initial letter ('a'..'z') of a code point U+4E00..U+9FA5, '#' for any
// other unit.
char HanziFirstLetter(char16_t unit);
// The syllable of a GB 2312 row-cell code ((row)*100 + cell), "" when none.
std::string_view PinyinSyllableForGbCode(int code);

}  // namespace shell
