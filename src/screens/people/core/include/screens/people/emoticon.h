#pragma once
// The emoticon package the app ships ("Emoticons.bundle" in the resources
// folder), its keyboard list, and the text code of an emoticon, the one
// form in which an emoticon travels in chat text: "/:E" + number + "(" +
// upper-cased name + ")". Codes are recognised anywhere in a text, the
// letter E and the name in either case, the number and the name compared
// as text. Main thread.
//
// Bundle layout (XML property lists):
//   Emoticons.bundle/emoticons.plist   { "packages": [ { "id": "<folder>" }, ... ] }
//   Emoticons.bundle/<id>/Info.plist   { "emoticons": [ { "name", "png", "lenght" }, ... ] }
// Only the first package is used; entries are in keyboard order.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "screens/people/attributedtext.h"

namespace people {

// One key of the emoticon keyboard: an emoticon, a delete key or a blank.
struct Emoticon {
  bool isRemoveBtn = false;  // the keyboard's delete key
  std::string imgPath;       // full path of the image file
  std::string serverStr;     // the text code
  std::string pID;           // the package id
  std::string name, png, lenght;  // the entry's values as read

  // A delete key (true) or a blank key (false): no other field set.
  static Emoticon Key(bool isRemoveBtn);
  // The emoticon of an entry; its image inside bundlePath/pID.
  static Emoticon FromEntry(std::string_view name, std::string_view png, std::string_view lenght,
                            const std::string& pID, const std::string& bundlePath);
  bool isBlank() const { return !isRemoveBtn && serverStr.empty() && imgPath.empty(); }
  bool operator==(const Emoticon&) const = default;
};

// The text code of a number and a name: "/:E" + lenght + "(" + NAME + ")".
std::string EmoticonCode(std::string_view lenght, std::string_view name);

// Keys per page: 40 on a phone in portrait, 42 in landscape or on a tablet.
int EmoticonPageSize(bool isLandscape, bool isPhone);

class EmoticonPackage {
 public:
  // The keyboard list: the entries in file order, a delete key after every
  // run of pageSize - 1 emoticons that another follows, then blanks and a
  // delete key to fill the last page.
  std::vector<Emoticon> emoticons;
  std::string pID;

  // The package of the resources folder's bundle, its list paged for the
  // orientation and device of the call. A bundle that cannot be read gives
  // a package without entries (one page of blanks and a delete key) and an
  // error in *error when given.
  static EmoticonPackage LoadPackage(int pageSize, std::string* error = nullptr);
  // The same from the bundle at a path (tests, other folders).
  static EmoticonPackage LoadPackage(const std::string& bundlePath, int pageSize, std::string* error = nullptr);
  // The resources folder's "Emoticons.bundle" (no final "/").
  static std::string BundlePath();

  // The emoticon whose code equals the code upper-cased (delete and blank
  // keys never match), from the resources folder's bundle; none when
  // nothing matches.
  static std::optional<Emoticon> EmoticonWithStr(std::string_view code);
  static std::optional<Emoticon> EmoticonWithStr(const std::string& bundlePath, std::string_view code);

  // The wire form of attributed text: each emoticon attachment becomes its
  // code; a foreign image, or an emoticon without a code, contributes
  // nothing; other characters are kept. UTF-8.
  static std::string ConvertAttributedStrToServerStr(const AttributedText& text);
  // Attributed text of wire text: each recognised code of a known emoticon
  // becomes its picture (made for the given font, the system font of 15 by
  // default); the rest, unknown codes included, stays plain text without
  // attributes.
  static AttributedText AttributedStrWithStr(std::string_view text, TextFont font = {15, false});
  static AttributedText AttributedStrWithStr(const std::string& bundlePath, std::string_view text,
                                             TextFont font = {15, false});

  // The emoticon's picture as one object character made for the font.
  static AttributedText ImageText(const Emoticon& emoticon, TextFont font);

  // Forgets the bundles read so far (a bundle is read once per path).
  static void ClearCache();
};

// The codes the recogniser finds in UTF-16 text, first to last, as unit
// ranges: "/:", E or e, one or more ASCII digits, "(", one or more ASCII
// letters, ")"; matches do not overlap.
std::vector<TextRange> FindEmoticonCodes(std::u16string_view text);

}  // namespace people
