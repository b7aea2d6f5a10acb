/*
 * Checks two UTF-8 helpers with tables of byte strings: one measures how much of a text remains
 * when a character cut off at its end is dropped, the other tells whether a whole text is well
 * formed. Each row runs under SCOPED_TRACE, so a failure names its case.
 */
#include <gtest/gtest.h>

#include <string>

#include "framework/utf8check.h"

TEST(Utf8Check, ACutCharacterIsLeftOutWholeAndNothingElse) {
  struct Case {
    const char* what;
    std::string text;
    // Bytes to keep, not characters: in "ab\xE2\x82" the lead E2 announces three bytes but two are
    // there, so 2 remain.
    size_t kept;
  };
  const Case cases[] = {
      {"empty", "", 0},
      {"ascii", "abc", 3},
      {"whole two-byte end", "a\xC3\xA9", 3},
      {"two-byte cut after its lead", "a\xC3", 1},
      {"three-byte cut after one byte", "ab\xE2", 2},
      {"three-byte cut after two bytes", "ab\xE2\x82", 2},
      {"whole three-byte end", "ab\xE2\x82\xAC", 5},
      {"four-byte cut after three bytes", "x\xF0\x9F\x98", 1},
      {"whole four-byte end", "x\xF0\x9F\x98\x80", 5},
      // Malformed ends are not cut: the check reports them.
      {"stray continuation bytes", "a\x80\x80\x80\x80", 5},
      {"never a lead byte", "a\xFF", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.kept, WBASELIB::WholeUtf8Prefix(c.text));
  }
}

TEST(Utf8Check, OnlyShortestFormsOfRealCharactersAreWellFormed) {
  struct Case {
    const char* what;
    // A std::string carries its own length, which lets one row hold a zero byte in the middle.
    std::string text;
    bool wellFormed;
  };
  const Case cases[] = {
      {"empty", "", true},
      {"lowest three-byte form", "\xE0\xA0\x80", true},
      {"last before the surrogates", "\xED\x9F\xBF", true},
      {"first after the surrogates", "\xEE\x80\x80", true},
      {"highest code point", "\xF4\x8F\xBF\xBF", true},
      {"overlong two-byte lead", "\xC1\xBF", false},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", false},
      {"high surrogate", "\xED\xBF\xBF", false},
      {"lead above U+10FFFF", "\xF5\x80\x80\x80", false},
      {"zero byte inside is a character", std::string("a\0b", 3), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.wellFormed, WBASELIB::IsWellFormedUtf8(c.text));
  }
}
