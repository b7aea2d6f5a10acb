/*
 * Converts conference records (chat messages, window layouts, audio and video settings, device
 * entries) to and from TinyXML elements, with one write function and one read function per record
 * that must agree on element names. Window layouts exist in two forms: flat old-form elements
 * directly under the parent, and one V3 element per layout. WriteWndLayouts emits both forms,
 * while ReadWndLayouts takes V3 if there is any and otherwise rebuilds a single layout from the
 * old form. Chat messages and layout lists are parsed into locals and handed over only on success,
 * whereas the audio, video and device readers update the caller's record in place.
 */
#include "conference/confrecords.h"

#include <tinyxml.h>

#include <algorithm>
#include <cstring>

#include "framework/xmlutil.h"
#include "parse_internal.h"

using WBASELIB::XmlAddValInt;
using WBASELIB::XmlAddValString;
using WBASELIB::XmlAddValWString;
using WBASELIB::XmlGetValInt;
using WBASELIB::XmlGetValString;

namespace {

using confxml::GetInt;

// Gives three outcomes: true with *out set from a nonzero test, or false with *out untouched when
// no value could be read, so the caller's default survives.
bool GetBool(TiXmlElement* parent, const char* name, bool* out) {
  int value = 0;
  if (XmlGetValInt(parent, name, &value) == nullptr) return false;
  *out = value != 0;
  return true;
}

using confxml::GetFlag;

// For example, 0xFFFFFFFF goes out as -1.
void AddU32(TiXmlElement* parent, const char* name, uint32_t value) {
  // Ids above 2^31 travel as negative numbers, as the peers read them back.
  XmlAddValInt(parent, name, static_cast<int>(value));
}

// Derives the byte count of a character from the high bits of its first byte. Returns 0 for a
// continuation byte (0x80 to 0xBF) and for 0xF8 and above, which can't start a character.
size_t Utf8SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

// Decodes UTF-8 into wide text; false for malformed input or more than
// maxChars characters.
bool Utf8ToWideString(const char* text, size_t maxChars, std::wstring* out) {
  // Decoding goes into a local string, so *out keeps its old text on every failure path.
  std::wstring result;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p != 0) {
    size_t len = Utf8SequenceLength(*p);
    if (len == 0) return false;
    // Strips the length marker from the lead byte: the mask is 0x1F for two bytes, 0x0F for three
    // and 0x07 for four. For C3 A9, the lead gives 3, and the loop below makes (3 << 6) | 0x29 =
    // 0xE9.
    uint32_t cp = len == 1 ? *p : (*p & (0xFF >> (len + 1)));
    for (size_t i = 1; i < len; ++i) {
      // The terminating zero is no continuation byte either, so a character cut off at the end of
      // the text fails here before anything past the terminator is read.
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    static constexpr uint32_t kMinForLen[5] = {0, 0, 0x80, 0x800, 0x10000};
    // Rejects values that have a shorter encoding, values beyond the Unicode range, and
    // surrogates. C0 80, for instance, decodes to 0, which is below the two-byte minimum of 0x80.
    if (cp < kMinForLen[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    // The limit is checked only when another character is about to be added, so text of exactly
    // maxChars characters is accepted. It counts decoded characters, not bytes.
    if (result.size() >= maxChars) return false;
    result.push_back(static_cast<wchar_t>(cp));
    p += len;
  }
  *out = std::move(result);
  return true;
}

// --- window layouts -------------------------------------------------------

void WriteV3(TiXmlElement* parent, const WndLayout& layout, int validFullMode) {
  // TinyXML's InsertEndChild stores a copy of the element it is given. Each local element here
  // must therefore be complete before it is inserted; values added afterwards would not reach the
  // document.
  TiXmlElement v3("V3");
  XmlAddValInt(&v3, "ScreenID", layout.ScreenID);
  AddU32(&v3, "LayoutMode", layout.LayoutMode);
  // Style and UserData travel only along with at least one area id. ReadV3Layouts likewise ignores
  // them when it finds no valid id.
  if (!layout.FullArea.IDs.empty()) {
    TiXmlElement full("FullArea");
    AddU32(&full, "Style", layout.FullArea.Style);
    AddU32(&full, "UserData", layout.FullArea.UserData);
    for (uint8_t id : layout.FullArea.IDs) XmlAddValInt(&full, "ID", id);
    v3.InsertEndChild(full);
  }
  AddU32(&v3, "FullDataType", layout.FullDataBlock.Type);
  AddU32(&v3, "FullDataID", layout.FullDataBlock.Data);
  AddU32(&v3, "FullUserData", layout.FullDataBlock.UserData);
  XmlAddValInt(&v3, "ValidFullMode", validFullMode);
  for (const WndDataArea* area : {&layout.TabArea, &layout.SplitArea}) {
    // Areas on other screens travel only in their own screen's layout.
    if (area->ScreenID != 0) continue;
    TiXmlElement data("DataArea");
    XmlAddValInt(&data, "ID", area->ID);
    XmlAddValInt(&data, "ScreenID", area->ScreenID);
    AddU32(&data, "Style", area->Style);
    AddU32(&data, "UserData", area->UserData);
    for (const DataBlockItem& item : area->Items) {
      TiXmlElement e("Item");
      XmlAddValInt(&e, "Pos", item.Pos);
      AddU32(&e, "Data", item.Data);
      AddU32(&e, "Type", item.Type);
      AddU32(&e, "UserData", item.UserData);
      data.InsertEndChild(e);
    }
    v3.InsertEndChild(data);
  }
  parent->InsertEndChild(v3);
}

// Flattens all layouts into the single-screen old form, working on a copy because the mode, relay
// value and split items may be rewritten. The list must not be empty, since front() is taken at
// once; WriteWndLayouts checks this before calling.
void WriteOldForm(TiXmlElement* parent, const std::vector<WndLayout>& layouts) {
  // The first layout with ScreenID 0 is the base; the first in the list stands in when there is
  // none.
  const WndLayout* basePtr = &layouts.front();
  for (const WndLayout& l : layouts) {
    if (l.ScreenID == 0) {
      basePtr = &l;
      break;
    }
  }
  WndLayout base = *basePtr;
  if (base.LayoutMode == 2) {
    // The old form knows no mode 2: it shows every video of every screen in
    // one split area instead.
    base.LayoutMode = 1;
    base.SplitArea.UserData = 0;
    // The sort is stable, so items that share a Pos keep their relative order. It runs before the
    // other screens' items are appended, which keeps the base screen's videos in front.
    std::stable_sort(base.SplitArea.Items.begin(), base.SplitArea.Items.end(),
                     [](const DataBlockItem& a, const DataBlockItem& b) { return a.Pos < b.Pos; });
    for (const WndLayout& l : layouts) {
      if (l.ScreenID == 0) continue;
      base.SplitArea.Items.insert(base.SplitArea.Items.end(), l.SplitArea.Items.begin(),
                                  l.SplitArea.Items.end());
    }
    // Positions from different screens overlap, so the merged list is renumbered from 0. Base
    // positions 0 and 2 followed by another screen's 0 and 1 become 0, 1, 2, 3.
    uint8_t pos = 0;
    for (DataBlockItem& item : base.SplitArea.Items) item.Pos = pos++;
  }
  const bool full = !base.FullArea.IDs.empty();
  // Must run before the values below are written: with a full area present it can replace both
  // LayoutMode, sent as Mode, and SplitArea.UserData, sent as VideoRelayID.
  base.GetOldFormMode();
  // TabArea.UserData holds the Pos of an item, but the old form sends that item's Type instead. If
  // no item has that Pos, 1 is sent.
  uint32_t dataActive = 1;
  for (const DataBlockItem& item : base.TabArea.Items) {
    if (item.Pos == base.TabArea.UserData) {
      dataActive = item.Type;
      break;
    }
  }
  AddU32(parent, "Mode", base.LayoutMode);
  XmlAddValInt(parent, "Full", full ? 1 : 0);
  AddU32(parent, "DataActive", dataActive);
  AddU32(parent, "VideoRelayID", base.SplitArea.UserData);
  AddU32(parent, "FullVideoID", base.FullDataBlock.Data);
  AddU32(parent, "FullVideoMediaID", base.FullDataBlock.UserData);
  // This is a constant in the old form; the caller's validFullMode value travels only in the V3
  // elements.
  XmlAddValInt(parent, "ValidFullMode", 1);
  for (const DataBlockItem& item : base.SplitArea.Items) {
    // Old-form Video elements have no type field, and ReadOldFormLayout marks each one it reads as
    // video, so items of other types can't be represented.
    if (item.Type != WndLayout::kVideoType) continue;
    TiXmlElement video("Video");
    AddU32(&video, "UserID", item.Data);
    AddU32(&video, "MediaID", item.UserData);
    XmlAddValInt(&video, "Pos", item.Pos);
    parent->InsertEndChild(video);
  }
}

// Fills the tab or split area of the layout from one DataArea element. Style picks the target (1
// for tab, 2 for split); ID is only checked to be 1 or 2 and is not stored. An element that fails
// either check is dropped without affecting the rest of the layout.
void ReadDataArea(TiXmlElement* e, WndLayout* layout) {
  int id = 0;
  if (XmlGetValInt(e, "ID", &id) == nullptr || (id != 1 && id != 2)) return;
  int style = 0;
  XmlGetValInt(e, "Style", &style);
  WndDataArea* area = nullptr;
  if (style == 1) {
    area = &layout->TabArea;
  } else if (style == 2) {
    area = &layout->SplitArea;
  } else {
    return;
  }
  area->Style = static_cast<uint32_t>(style);
  int userData = 0;
  XmlGetValInt(e, "UserData", &userData);
  // Negative values are clamped, so -1 is stored as 0 and not as 0xFFFFFFFF.
  area->UserData = userData < 0 ? 0u : static_cast<uint32_t>(userData);
  int screen = -1;
  XmlGetValInt(e, "ScreenID", &screen);
  // An absent or negative ScreenID falls back to the screen of the enclosing layout, so the caller
  // must have read layout->ScreenID before calling this.
  area->ScreenID = screen < 0 ? layout->ScreenID : static_cast<uint8_t>(screen);
  for (TiXmlElement* it = e->FirstChildElement("Item"); it != nullptr;
       it = it->NextSiblingElement("Item")) {
    DataBlockItem item;
    GetInt(it, "Data", &item.Data);
    // Data 0 marks an empty slot, so the item is dropped before its other fields are read.
    if (item.Data == 0) continue;
    GetInt(it, "Pos", &item.Pos);
    GetInt(it, "Type", &item.Type);
    GetInt(it, "UserData", &item.UserData);
    // Items are appended, so two DataArea elements with the same Style add up in one area.
    area->Items.push_back(item);
  }
}

// Appends one layout per V3 element and returns true if there was at least one. *validFullMode
// comes from the first layout with ScreenID 0 and stays false if no layout has that screen.
bool ReadV3Layouts(TiXmlElement* parent, std::vector<WndLayout>* layouts, bool* validFullMode) {
  bool valid = false;
  bool validFound = false;
  size_t read = 0;
  for (TiXmlElement* v3 = parent->FirstChildElement("V3"); v3 != nullptr;
       v3 = v3->NextSiblingElement("V3")) {
    WndLayout layout;
    GetInt(v3, "ScreenID", &layout.ScreenID);
    // Overwrites the constructor's default of 1, so that an element without a LayoutMode isn't
    // taken for an ordinary mode 1 layout.
    layout.LayoutMode = 0xFFFFFFFFu;
    GetInt(v3, "LayoutMode", &layout.LayoutMode);
    if (TiXmlElement* full = v3->FirstChildElement("FullArea")) {
      // The ids are repeated siblings with the same name, so they are walked one by one and their
      // val attribute is read directly. A missing val counts as 0 and is skipped.
      for (TiXmlElement* id = full->FirstChildElement("ID"); id != nullptr;
           id = id->NextSiblingElement("ID")) {
        const char* val = id->Attribute("val");
        const int n = val != nullptr ? std::atoi(val) : 0;
        // Area ids are bytes; anything else names no area.
        if (n > 0 && n <= 0xFF) layout.FullArea.IDs.push_back(static_cast<uint8_t>(n));
      }
      if (!layout.FullArea.IDs.empty()) {
        // Peers put the full area's Style and UserData in the V3 element or
        // (as this client writes them) inside FullArea: take either.
        if (!GetInt(v3, "Style", &layout.FullArea.Style)) GetInt(full, "Style", &layout.FullArea.Style);
        if (!GetInt(v3, "UserData", &layout.FullArea.UserData)) {
          GetInt(full, "UserData", &layout.FullArea.UserData);
        }
      }
    }
    GetInt(v3, "FullDataType", &layout.FullDataBlock.Type);
    GetInt(v3, "FullDataID", &layout.FullDataBlock.Data);
    GetInt(v3, "FullUserData", &layout.FullDataBlock.UserData);
    int vfm = 0;
    XmlGetValInt(v3, "ValidFullMode", &vfm);
    // Every V3 element carries its own ValidFullMode, but only the first one for screen 0 counts;
    // later ones can't override it.
    if (layout.ScreenID == 0 && !validFound) {
      validFound = true;
      valid = vfm != 0;
    }
    for (TiXmlElement* e = v3->FirstChildElement("DataArea"); e != nullptr;
         e = e->NextSiblingElement("DataArea")) {
      ReadDataArea(e, &layout);
    }
    layouts->push_back(std::move(layout));
    ++read;
  }
  *validFullMode = valid;
  return read > 0;
}

// Builds exactly one layout, for screen 0, from the flat elements. Returns false and appends
// nothing when no Mode is found.
bool ReadOldFormLayout(TiXmlElement* parent, std::vector<WndLayout>* layouts, bool* validFullMode) {
  int mode = -1;
  int full = 0;
  XmlGetValInt(parent, "Mode", &mode);
  XmlGetValInt(parent, "Full", &full);
  // Values inside a V2 element take precedence over those read directly from the parent, so this
  // must come second.
  if (TiXmlElement* v2 = parent->FirstChildElement("V2")) {
    XmlGetValInt(v2, "Mode", &mode);
    XmlGetValInt(v2, "Full", &full);
  }
  // -1 is the preset for "no Mode read", so a Mode sent as -1 is treated as absent as well.
  if (mode == -1) return false;
  WndLayout layout;
  layout.LayoutMode = static_cast<uint32_t>(mode);
  // This copies TabArea.ID and SplitArea.ID into FullArea.IDs, relying on the 1 and 2 that the
  // constructor has already set. Mode 3 with Full 1, for example, gives the id list {2}. With Full
  // 0 nothing changes, and the LayoutMode assigned above stands.
  layout.SetOldFormMode(static_cast<uint32_t>(mode), static_cast<uint32_t>(full));
  layout.ScreenID = 0;
  layout.TabArea.ID = 1;
  layout.TabArea.ScreenID = 0;
  layout.TabArea.Style = 1;
  GetInt(parent, "DataActive", &layout.TabArea.UserData);
  layout.SplitArea.ID = 2;
  layout.SplitArea.ScreenID = 0;
  layout.SplitArea.Style = 2;
  GetInt(parent, "VideoRelayID", &layout.SplitArea.UserData);
  for (TiXmlElement* v = parent->FirstChildElement("Video"); v != nullptr;
       v = v->NextSiblingElement("Video")) {
    DataBlockItem item;
    GetInt(v, "UserID", &item.Data);
    // A video without a user id is an empty position and is not kept.
    if (item.Data == 0) continue;
    item.Type = WndLayout::kVideoType;
    GetInt(v, "MediaID", &item.UserData);
    GetInt(v, "Pos", &item.Pos);
    layout.SplitArea.Items.push_back(item);
  }
  layout.FullDataBlock.Type = WndLayout::kVideoType;
  GetInt(parent, "FullVideoID", &layout.FullDataBlock.Data);
  GetInt(parent, "FullVideoMediaID", &layout.FullDataBlock.UserData);
  int vfm = 0;
  XmlGetValInt(parent, "ValidFullMode", &vfm);
  *validFullMode = vfm != 0;
  layouts->push_back(std::move(layout));
  return true;
}

}  // namespace

// --- records ----------------------------------------------------------------

void ChatFont::SetFaceName(const char* name) {
  // The cut leaves at most kFaceNameSize - 1 bytes and never splits a UTF-8 character. Clearing
  // the whole array first keeps the name zero-terminated and removes the rest of a longer earlier
  // name. A null name gives an empty one.
  const std::string cut = confrecords::CutUtf8(name != nullptr ? name : "", kFaceNameSize);
  std::memset(FaceName, 0, sizeof(FaceName));
  std::memcpy(FaceName, cut.data(), cut.size());
}

WndLayout::WndLayout() { InitRoomWndState(this); }

// Derives the old-form mode from the areas shown in full: two ids give mode 1, the tab area alone
// 2, the split area alone 3, and any other single id or longer list 1. Without full areas nothing
// changes. Some cases also set SplitArea.UserData, so callers that need the original value should
// work on a copy, as WriteOldForm does.
void WndLayout::GetOldFormMode() {
  const std::vector<uint8_t>& ids = FullArea.IDs;
  if (ids.empty()) return;
  if (ids.size() == 2) {
    LayoutMode = 1;
    SplitArea.UserData = 3;
  } else if (ids.size() == 1 && ids[0] == TabArea.ID) {
    LayoutMode = 2;
    SplitArea.UserData = 3;
  } else if (ids.size() == 1 && ids[0] == SplitArea.ID) {
    LayoutMode = 3;
  } else {
    LayoutMode = 1;
  }
}

// Translates an old-form Mode and Full pair into LayoutMode and the list of full areas. Ids are
// appended without clearing the list, so call it once on a layout whose FullArea.IDs is empty. The
// ID fields of both areas must already be set.
void WndLayout::SetOldFormMode(uint32_t mode, uint32_t full) {
  std::vector<uint8_t>& ids = FullArea.IDs;
  switch (full) {
    case 1:
      // Full 1 is the only kind that takes the given mode into account: 1 shows both areas, 3 the
      // split area, and any other mode the tab area. The kinds below fix the mode themselves.
      LayoutMode = mode;
      FullArea.Style = 0;
      if (mode == 1) {
        ids.push_back(TabArea.ID);
        ids.push_back(SplitArea.ID);
      } else if (mode == 3) {
        ids.push_back(SplitArea.ID);
      } else {
        ids.push_back(TabArea.ID);
      }
      break;
    case 2:
      LayoutMode = 2;
      FullArea.Style = 0;
      ids.push_back(TabArea.ID);
      break;
    case 3:
      LayoutMode = 3;
      FullArea.Style = 0;
      ids.push_back(SplitArea.ID);
      break;
    case 4:
    case 5:
      LayoutMode = 1;
      // Kinds 4 and 5 both show the two areas in full and differ only in Style, 3 against 0.
      FullArea.Style = full == 4 ? 3 : 0;
      ids.push_back(TabArea.ID);
      ids.push_back(SplitArea.ID);
      break;
    default:
      // Not a full-size kind: nothing to change.
      break;
  }
}

// Puts a layout into its starting state and is also what the WndLayout constructor runs.
// SetOldFormMode and ReadOldFormLayout depend on the area ids 1 and 2 assigned here.
void InitRoomWndState(WndLayout* state) {
  if (state == nullptr) return;
  state->ScreenID = 0;
  state->LayoutMode = 1;
  state->FullArea.Style = 0;
  state->FullArea.UserData = 0;
  state->FullArea.IDs.clear();
  state->TabArea.ID = 1;
  state->TabArea.ScreenID = 0;
  state->TabArea.Style = 1;
  state->TabArea.UserData = 0;
  state->TabArea.Items.clear();
  state->SplitArea.ID = 2;
  state->SplitArea.ScreenID = 0;
  state->SplitArea.Style = 2;
  state->SplitArea.UserData = 4;
  state->SplitArea.Items.clear();
  // The reset also zeroes Type, so the video type has to be set after it.
  ResetDataBlockItem(&state->FullDataBlock);
  state->FullDataBlock.Type = WndLayout::kVideoType;
}

void ResetDataBlockItem(DataBlockItem* item) {
  if (item == nullptr) return;
  item->Pos = 0;
  item->Type = 0;
  item->Data = 0;
  item->UserData = 0;
}

namespace confrecords {

// Shortens text to fit a buffer of size bytes including the terminating zero, so at most size - 1
// bytes are returned. Text that already fits comes back unchanged, and size 0 gives an empty
// string.
std::string CutUtf8(const std::string& text, size_t size) {
  if (size == 0) return std::string();
  if (text.size() < size) return text;
  // With "abé" (61 62 C3 A9) and size 4, end starts at 3, on the continuation byte A9, and steps
  // back to 2, on C3. The result is "ab", without half a character.
  size_t end = size - 1;  // room for the terminating zero
  // Step back over continuation bytes to the start of the cut character.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

void WriteChatMsg(TiXmlElement* parent, const ChatMsgInfo& msg) {
  if (parent == nullptr) return;
  AddU32(parent, "SrcUserID", msg.SrcUserID);
  AddU32(parent, "DstUserID", msg.DstUserID);
  AddU32(parent, "Color", msg.Color);
  XmlAddValString(parent, "Text", msg.Text.c_str());
  if (msg.HasFont) {
    TiXmlElement font("Font");
    // The extra zero byte guarantees termination even if FaceName is filled to its last byte.
    // CutUtf8 then trims such a name to what SetFaceName can store.
    char face[ChatFont::kFaceNameSize + 1] = {};
    std::memcpy(face, msg.Font.FaceName, ChatFont::kFaceNameSize);
    font.SetAttribute("Name", CutUtf8(face, ChatFont::kFaceNameSize).c_str());
    font.SetAttribute("Width", msg.Font.Width);
    font.SetAttribute("Height", msg.Font.Height);
    font.SetAttribute("Weight", msg.Font.Weight);
    font.SetAttribute("Underline", msg.Font.Underline);
    font.SetAttribute("StrikeOut", msg.Font.StrikeOut);
    font.SetAttribute("CharSet", msg.Font.CharSet);
    font.SetAttribute("Italic", msg.Font.Italic);
    parent->InsertEndChild(font);
  }
  AddU32(parent, "SrcUserType", msg.SrcUserType);
  AddU32(parent, "SrcLiveUserId", msg.SrcLiveUserId);
  XmlAddValString(parent, "SrcLiveUserName",
                  CutUtf8(msg.SrcLiveUserName, ChatMsgInfo::kMaxLiveUserNameLen + 1).c_str());
  AddU32(parent, "DstUserType", msg.DstUserType);
  AddU32(parent, "DstLiveUserId", msg.DstLiveUserId);
}

// Requires both user ids and a non-empty Text; everything else is optional. The message is built
// in a local, so *msg is untouched when false is returned.
bool ReadChatMsg(TiXmlElement* parent, ChatMsgInfo* msg) {
  if (parent == nullptr || msg == nullptr) return false;
  ChatMsgInfo m;
  m.SrcUserID = 0xFFFFFFFFu;
  m.DstUserID = 0xFFFFFFFFu;
  const bool hasSrc = GetInt(parent, "SrcUserID", &m.SrcUserID);
  const bool hasDst = GetInt(parent, "DstUserID", &m.DstUserID);
  const char* text = XmlGetValString(parent, "Text", nullptr, 0);
  if (!hasSrc || !hasDst || text == nullptr || *text == 0) return false;
  m.Text = text;
  // Stands for "no serial number". Messages produced by WriteChatMsg carry none, so they keep this
  // value.
  m.SerialNumber = 0xFFFFFFFFu;
  GetInt(parent, "SerialNumber", &m.SerialNumber);
  int needCheck = 0;
  if (XmlGetValInt(parent, "NeedCheck", &needCheck) != nullptr) m.NeedCheck = needCheck > 0;
  GetInt(parent, "Color", &m.Color);
  if (TiXmlElement* font = parent->FirstChildElement("Font")) {
    m.HasFont = true;
    m.Font.SetFaceName(font->Attribute("Name"));
    font->Attribute("Width", &m.Font.Width);
    font->Attribute("Height", &m.Font.Height);
    font->Attribute("Weight", &m.Font.Weight);
    // TinyXML's numeric Attribute overload writes to an int, so the byte-sized fields go through a
    // temporary. A field is changed only if its attribute exists, and only the low eight bits are
    // kept.
    int v = 0;
    if (font->Attribute("Underline", &v) != nullptr) m.Font.Underline = static_cast<uint8_t>(v);
    if (font->Attribute("StrikeOut", &v) != nullptr) m.Font.StrikeOut = static_cast<uint8_t>(v);
    if (font->Attribute("CharSet", &v) != nullptr) m.Font.CharSet = static_cast<uint8_t>(v);
    if (font->Attribute("Italic", &v) != nullptr) m.Font.Italic = static_cast<uint8_t>(v);
  }
  const char* live = XmlGetValString(parent, "SrcLiveUserName", nullptr, 0);
  // Until live details are accepted below, the live ids mirror the plain user ids, so this must
  // follow the reading of SrcUserID and DstUserID.
  m.SrcLiveUserId = m.SrcUserID;
  m.DstLiveUserId = m.DstUserID;
  // The live name acts as a gate: if it is absent or too long, the live ids and user types in the
  // message are ignored too.
  if (live != nullptr && std::strlen(live) <= ChatMsgInfo::kMaxLiveUserNameLen) {
    m.SrcLiveUserName = live;
    GetInt(parent, "SrcLiveUserId", &m.SrcLiveUserId);
    GetInt(parent, "SrcUserType", &m.SrcUserType);
    GetInt(parent, "DstUserType", &m.DstUserType);
    GetInt(parent, "DstLiveUserId", &m.DstLiveUserId);
  }
  *msg = std::move(m);
  return true;
}

// Writes both forms under the same parent, so a reader that knows only one of them still finds a
// layout. An empty list writes nothing, which also keeps WriteOldForm from taking the front of an
// empty vector.
void WriteWndLayouts(TiXmlElement* parent, const std::vector<WndLayout>& layouts,
                     int validFullMode) {
  if (parent == nullptr || layouts.empty()) return;
  WriteOldForm(parent, layouts);
  WriteWndLayoutsV3(parent, layouts, validFullMode);
}

// Writes the V3 form alone. ReadWndLayouts can read the result, but there are no old-form elements
// for a reader that needs them.
void WriteWndLayoutsV3(TiXmlElement* parent, const std::vector<WndLayout>& layouts,
                       int validFullMode) {
  if (parent == nullptr) return;
  for (const WndLayout& layout : layouts) WriteV3(parent, layout, validFullMode);
}

// Replaces *layouts as a whole on success and leaves all outputs unchanged on failure.
// validFullMode and v3Form may be null; v3Form receives 1 for the V3 form and 0 for the old one.
bool ReadWndLayouts(TiXmlElement* parent, std::vector<WndLayout>* layouts, bool* validFullMode,
                    uint8_t* v3Form) {
  if (parent == nullptr || layouts == nullptr) return false;
  std::vector<WndLayout> read;
  bool valid = false;
  uint8_t form = 0;
  bool any = false;
  // A single V3 element decides the form. Old-form elements beside it are then ignored, since
  // WriteWndLayouts puts the same layouts there in reduced form.
  if (parent->FirstChildElement("V3") != nullptr) {
    form = 1;
    any = ReadV3Layouts(parent, &read, &valid);
  } else {
    any = ReadOldFormLayout(parent, &read, &valid);
  }
  if (!any) return false;
  *layouts = std::move(read);
  if (validFullMode != nullptr) *validFullMode = valid;
  if (v3Form != nullptr) *v3Form = form;
  return true;
}

void WriteAudioParam(TiXmlElement* parent, const AudioParam& p) {
  if (parent == nullptr) return;
  AddU32(parent, "CapDevId", p.AudioCapture);
  AddU32(parent, "PlayDevId", p.AudioPlayer);
  AddU32(parent, "CapInput", p.AudioInput);
  AddU32(parent, "CapVolume", p.CaptureVolume);
  AddU32(parent, "PlayVolume", p.PlayerVolume);
  XmlAddValInt(parent, "CapVolumeAutoAdjust", p.CapVolumeAutoAdjust != 0 ? 1 : 0);
  AddU32(parent, "EncoderID", p.AudioEncoder);
  AddU32(parent, "AEC", p.AEC);
  AddU32(parent, "ANS", p.ANS);
  AddU32(parent, "FEC", p.FEC);
  AddU32(parent, "AGC", p.AGC);
  AddU32(parent, "VAD", p.VAD);
  XmlAddValInt(parent, "AutoAdjust", p.AutoAdjust != 0 ? 1 : 0);
  AddU32(parent, "AudioEngine", p.AudioEngine);
}

// Reads into the existing record, so the caller should fill in its defaults first.
void ReadAudioParam(TiXmlElement* parent, AudioParam* p) {
  if (parent == nullptr || p == nullptr) return;
  GetInt(parent, "CapDevId", &p->AudioCapture);
  GetInt(parent, "PlayDevId", &p->AudioPlayer);
  GetInt(parent, "CapInput", &p->AudioInput);
  GetInt(parent, "CapVolume", &p->CaptureVolume);
  GetInt(parent, "PlayVolume", &p->PlayerVolume);
  GetFlag(parent, "CapVolumeAutoAdjust", &p->CapVolumeAutoAdjust);
  GetInt(parent, "EncoderID", &p->AudioEncoder);
  GetInt(parent, "AEC", &p->AEC);
  GetInt(parent, "ANS", &p->ANS);
  GetInt(parent, "FEC", &p->FEC);
  GetInt(parent, "AGC", &p->AGC);
  GetInt(parent, "VAD", &p->VAD);
  GetFlag(parent, "AutoAdjust", &p->AutoAdjust);
  // Unlike the other fields, an absent AudioEngine is forced to 1, whatever the record held
  // before.
  if (!GetInt(parent, "AudioEngine", &p->AudioEngine)) p->AudioEngine = 1;
}

void WriteVideoParam(TiXmlElement* parent, const VideoParam& p, bool defCamera) {
  if (parent == nullptr) return;
  AddU32(parent, "EncoderID", p.VideoEncoder);
  AddU32(parent, "EncoderMode", p.EncoderMode);
  AddU32(parent, "FrameRate", p.FrameRate);
  AddU32(parent, "VBRQuality", p.VBRQuality);
  AddU32(parent, "Bitrate", p.Bitrate);
  AddU32(parent, "KeyFrameInterval", p.KeyFrameInterval);
  AddU32(parent, "CapDevId", p.VideoCapture);
  AddU32(parent, "Width", p.VideoWidth);
  // The element names "Heigth", "VideoStandand" and "VideoModal" are part of the exchanged format
  // and are spelled the same way in ReadVideoParam. Changing one side alone would lose the value.
  AddU32(parent, "Heigth", p.VideoHeight);
  AddU32(parent, "VideoInput", p.VideoInput);
  AddU32(parent, "VideoStandand", p.VideoStandand);
  XmlAddValInt(parent, "AutoAdjust", p.AutoAdjust != 0 ? 1 : 0);
  XmlAddValInt(parent, "Denoise", p.Denoise != 0 ? 1 : 0);
  XmlAddValInt(parent, "VSlip", p.VSlip != 0 ? 1 : 0);
  XmlAddValInt(parent, "ShowSysTime", p.ShowSysTime != 0 ? 1 : 0);
  XmlAddValInt(parent, "ShowUserName", p.ShowUserName != 0 ? 1 : 0);
  // Either source is enough to mark the camera as default: the caller's argument or the record's
  // own flag.
  XmlAddValInt(parent, "DefCamera", (defCamera || p.DefCamera != 0) ? 1 : 0);
  AddU32(parent, "VideoModal", p.VideoModel);
}

void ReadVideoParam(TiXmlElement* parent, VideoParam* p, bool* defCamera) {
  if (parent == nullptr || p == nullptr) return;
  GetInt(parent, "EncoderID", &p->VideoEncoder);
  GetInt(parent, "EncoderMode", &p->EncoderMode);
  GetInt(parent, "FrameRate", &p->FrameRate);
  GetInt(parent, "VBRQuality", &p->VBRQuality);
  GetInt(parent, "Bitrate", &p->Bitrate);
  GetInt(parent, "KeyFrameInterval", &p->KeyFrameInterval);
  GetInt(parent, "CapDevId", &p->VideoCapture);
  GetInt(parent, "Width", &p->VideoWidth);
  GetInt(parent, "Heigth", &p->VideoHeight);
  GetInt(parent, "VideoInput", &p->VideoInput);
  GetInt(parent, "VideoStandand", &p->VideoStandand);
  GetFlag(parent, "Denoise", &p->Denoise);
  GetFlag(parent, "VSlip", &p->VSlip);
  GetFlag(parent, "AutoAdjust", &p->AutoAdjust);
  GetFlag(parent, "ShowSysTime", &p->ShowSysTime);
  GetFlag(parent, "ShowUserName", &p->ShowUserName);
  {
    bool def = false;
    // An absent DefCamera means "not default" and clears the flag, rather than keeping the
    // record's earlier value. The record and the optional output always get the same answer.
    const bool isDefault = GetBool(parent, "DefCamera", &def) && def;
    p->DefCamera = isDefault ? 1 : 0;
    if (defCamera != nullptr) *defCamera = isDefault;
  }
  // An absent VideoModal sets the model to 3, overriding what the record held.
  if (!GetInt(parent, "VideoModal", &p->VideoModel)) p->VideoModel = 3;
}

void WriteDevParamItem(TiXmlElement* parent, const DevParamItem& item) {
  if (parent == nullptr) return;
  XmlAddValWString(parent, "Name", item.Name.c_str());
  AddU32(parent, "MediaID", item.MediaID);
  XmlAddValInt(parent, "DevIndex", item.DevIndex);
  XmlAddValInt(parent, "Type", item.Type);
  XmlAddValInt(parent, "Port", item.Port);
  XmlAddValInt(parent, "BaudRate", item.BaudRate);
  XmlAddValInt(parent, "AddrCode", item.AddrCode);
}

void ReadDevParamItem(TiXmlElement* parent, DevParamItem* item) {
  if (parent == nullptr || item == nullptr) return;
  if (const char* name = XmlGetValString(parent, "Name", nullptr, 0)) {
    std::wstring wide;
    // A name that is malformed UTF-8 or longer than kMaxNameChars characters is ignored and the
    // old name stays; the remaining fields are still read.
    if (Utf8ToWideString(name, DevParamItem::kMaxNameChars, &wide)) item->Name = std::move(wide);
  }
  GetInt(parent, "MediaID", &item->MediaID);
  GetInt(parent, "DevIndex", &item->DevIndex);
  GetInt(parent, "Type", &item->Type);
  GetInt(parent, "Port", &item->Port);
  GetInt(parent, "BaudRate", &item->BaudRate);
  GetInt(parent, "AddrCode", &item->AddrCode);
}

}  // namespace confrecords
