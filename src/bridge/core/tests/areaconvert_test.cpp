// The room layout, chat and file list crossings: every field both ways,
// lists replaced only when they have elements, fixed wide fields of the file
// list cut with their terminator kept, and hostile records (unterminated
// fields, malformed texts) read without going past their fields.
#include "bridge/areaconvert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <cwchar>

#include "bridge/convert.h"

namespace bridge {
namespace {

DataBlockItem AreaBlockRecord(uint8_t pos, uint32_t type, uint32_t data, uint32_t user) {
  DataBlockItem item;
  item.Pos = pos;
  item.Type = type;
  item.Data = data;
  item.UserData = user;
  return item;
}

// Each field has its own check, so a failure names the field that differs and the others are still
// compared.
void ExpectSameAreaBlock(const DataBlockItem& a, const DataBlockItem& b) {
  EXPECT_EQ(a.Pos, b.Pos);
  EXPECT_EQ(a.Type, b.Type);
  EXPECT_EQ(a.Data, b.Data);
  EXPECT_EQ(a.UserData, b.UserData);
}

// Each record goes to the app object and back into a fresh record, so a field that either
// direction leaves out comes back with its default value.
TEST(AreaConvertBlock, EveryFieldCrossesBothWays) {
  // The data value 4000000000 lies above 2147483647: a signed step on the way to the 64-bit dataID
  // would turn it into 18446744073414584320. The last record sets all fields to their largest
  // value.
  const DataBlockItem records[] = {
      AreaBlockRecord(0, 0, 0, 0),
      AreaBlockRecord(3, 5, 4000000000u, 7),
      AreaBlockRecord(255, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu),
  };
  for (const DataBlockItem& record : records) {
    DataBlockObj obj;
    ASSERT_TRUE(ToAppDataBlock(record, &obj));
    EXPECT_EQ(obj.dataID, record.Data);  // widened without sign
    DataBlockItem back;
    ASSERT_TRUE(ToEngineDataBlock(&obj, &back));
    ExpectSameAreaBlock(back, record);
  }
  DataBlockObj wide;
  wide.dataID = (1ull << 32) + 9;  // an id wider than the record keeps its low bits
  DataBlockItem record;
  ASSERT_TRUE(ToEngineDataBlock(&wide, &record));
  EXPECT_EQ(record.Data, 9u);
  EXPECT_FALSE(ToAppDataBlock(record, nullptr));
  // A null source must fail without touching the record, so Data still holds the 9 from the
  // conversion above.
  EXPECT_FALSE(ToEngineDataBlock(nullptr, &record));
  EXPECT_EQ(record.Data, 9u);
}

TEST(AreaConvertArea, BlockListsAreReplacedOnlyWhenTheyHaveBlocks) {
  AreaDataObj obj;
  // A second pointer to the old block is held outside the list, so the checks below can tell by
  // address whether the list was left alone or rebuilt.
  auto kept = std::make_shared<DataBlockObj>();
  obj.dataBlockList.push_back(kept);

  WndDataArea empty;
  empty.ID = 2;
  empty.ScreenID = 1;
  empty.Style = 3;
  empty.UserData = 0xFFFFFFFFu;
  // The four numbers are written even though the record has no blocks; only the list keeps its old
  // element.
  ASSERT_TRUE(ToAppAreaData(empty, &obj));
  EXPECT_EQ(obj.AreaDataid, 2);
  EXPECT_EQ(obj.screenID, 1);
  EXPECT_EQ(obj.style, 3);
  // The app's field is signed, so 0xFFFFFFFF reads as -1; the way back below must restore the same
  // bits.
  EXPECT_EQ(obj.userData, -1);
  ASSERT_EQ(obj.dataBlockList.size(), 1u);
  EXPECT_EQ(obj.dataBlockList[0], kept);

  WndDataArea three = empty;
  three.Items = {AreaBlockRecord(0, 1, 10, 0), AreaBlockRecord(1, 2, 20, 1), AreaBlockRecord(2, 5, 30, 2)};
  ASSERT_TRUE(ToAppAreaData(three, &obj));
  ASSERT_EQ(obj.dataBlockList.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    // The old object must be gone from the list, so the conversion may not reuse it for one of the
    // new blocks.
    EXPECT_NE(obj.dataBlockList[i], kept);
    EXPECT_EQ(obj.dataBlockList[i]->dataID, three.Items[i].Data);
  }

  // Back: the four numbers and the blocks in order; an empty app list keeps
  // the record's blocks.
  WndDataArea record;
  ASSERT_TRUE(ToEngineAreaData(&obj, &record));
  EXPECT_EQ(record.UserData, 0xFFFFFFFFu);
  ASSERT_EQ(record.Items.size(), 3u);
  for (size_t i = 0; i < 3; ++i) ExpectSameAreaBlock(record.Items[i], three.Items[i]);
  // This object has default numbers and no blocks: the record's ID falls from 2 to 0 while its
  // three blocks stay. An app object with an empty list therefore cannot clear the record's
  // blocks.
  AreaDataObj noBlocks;
  ASSERT_TRUE(ToEngineAreaData(&noBlocks, &record));
  EXPECT_EQ(record.Items.size(), 3u);
  EXPECT_EQ(record.ID, 0);
  EXPECT_FALSE(ToEngineAreaData(nullptr, &record));
  EXPECT_EQ(record.Items.size(), 3u);
}

TEST(AreaConvertFullArea, IdsAreReplacedOnlyWhenThereAreSome) {
  FullAreaObj obj;
  // The 9 does not occur in the ids converted later, so it shows whether the old set was kept or
  // replaced.
  obj.idSet = {9};
  WndFullArea record;
  record.Style = 2;
  record.UserData = 5;
  ASSERT_TRUE(ToAppFullArea(record, &obj));
  EXPECT_EQ(obj.idSet, std::vector<uint8_t>{9});
  // Once the record has ids, the whole set is replaced, not extended: the 9 disappears. 255 is the
  // largest value a uint8_t id can take.
  record.IDs = {1, 2, 255};
  ASSERT_TRUE(ToAppFullArea(record, &obj));
  EXPECT_EQ(obj.idSet, (std::vector<uint8_t>{1, 2, 255}));
  EXPECT_EQ(obj.style, 2);
  EXPECT_EQ(obj.userData, 5);

  // The same rule holds towards the engine: an empty set leaves the 7 in place, and a filled one
  // replaces it.
  WndFullArea back;
  back.IDs = {7};
  FullAreaObj none;
  ASSERT_TRUE(ToEngineFullArea(&none, &back));
  EXPECT_EQ(back.IDs, std::vector<uint8_t>{7});
  ASSERT_TRUE(ToEngineFullArea(&obj, &back));
  EXPECT_EQ(back.IDs, (std::vector<uint8_t>{1, 2, 255}));
  EXPECT_FALSE(ToAppFullArea(record, nullptr));
}

// The tab and split areas get different ids, styles and block counts, so a converter that mixed
// them up would fail here.
TEST(AreaConvertWndState, AWholeStateCrossesIntoTheExistingSubObjects) {
  RoomWndState record;
  record.ScreenID = 1;
  record.LayoutMode = 7;
  record.FullArea.Style = 4;
  record.FullArea.UserData = 6;
  record.FullArea.IDs = {2};
  record.TabArea.ID = 1;
  record.TabArea.Style = 11;
  record.TabArea.Items = {AreaBlockRecord(0, 1, 100, 0)};
  record.SplitArea.ID = 2;
  record.SplitArea.ScreenID = 1;
  record.SplitArea.UserData = 12;
  record.SplitArea.Items = {AreaBlockRecord(1, 2, 200, 1), AreaBlockRecord(2, 4, 300, 2)};
  record.FullDataBlock = AreaBlockRecord(5, 6, 400, 3);

  RoomWndStateObj obj;
  const FullAreaObj* full = &obj.fullArea;
  ASSERT_TRUE(ToAppRoomWndState(record, &obj));
  EXPECT_EQ(&obj.fullArea, full);
  EXPECT_EQ(obj.layoutMode, 7);
  // A new state has no full area, so this turns true only if the conversion brought the full area
  // across.
  EXPECT_TRUE(obj.IsHaveFullArea());
  EXPECT_EQ(obj.splitArea.dataBlockList.size(), 2u);
  EXPECT_EQ(obj.fullDataBlock.dataID, 400u);

  // The way back starts from a fresh record, so each number checked below must have come through
  // the app object.
  RoomWndState back;
  ASSERT_TRUE(ToEngineRoomWndState(&obj, &back));
  EXPECT_EQ(back.ScreenID, 1);
  EXPECT_EQ(back.LayoutMode, 7u);
  EXPECT_EQ(back.FullArea.Style, 4u);
  EXPECT_EQ(back.FullArea.UserData, 6u);
  EXPECT_EQ(back.FullArea.IDs, record.FullArea.IDs);
  EXPECT_EQ(back.TabArea.Style, 11u);
  ASSERT_EQ(back.TabArea.Items.size(), 1u);
  ExpectSameAreaBlock(back.TabArea.Items[0], record.TabArea.Items[0]);
  EXPECT_EQ(back.SplitArea.ScreenID, 1);
  EXPECT_EQ(back.SplitArea.UserData, 12u);
  ASSERT_EQ(back.SplitArea.Items.size(), 2u);
  ExpectSameAreaBlock(back.SplitArea.Items[1], record.SplitArea.Items[1]);
  ExpectSameAreaBlock(back.FullDataBlock, record.FullDataBlock);
  EXPECT_FALSE(ToAppRoomWndState(record, nullptr));
  EXPECT_FALSE(ToEngineRoomWndState(nullptr, &back));
}

TEST(AreaConvertChat, AMessageWithItsRealUsersReachesTheApp) {
  ChatMsgInfo record;
  // This serial number and the source's live id of 4000000001 do not fit in a signed 32-bit
  // integer; the app must see them as positive numbers.
  record.SerialNumber = 4000000000u;
  // The three bytes E2 82 AC are the euro sign in UTF-8, so the text also tests a character of
  // more than one byte.
  record.Text = "hello \xE2\x82\xAC";
  record.Color = 0x00FF8040;
  record.NeedCheck = true;
  record.SrcUserID = 11;
  record.SrcUserType = 7;
  record.SrcLiveUserId = 4000000001u;
  record.SrcLiveUserName = "Guest";
  record.DstUserID = 12;
  record.DstUserType = 3;
  record.DstLiveUserId = 13;

  ChatMsgInfoObj obj;
  ASSERT_TRUE(ToAppChatMsg(record, &obj));
  EXPECT_EQ(obj.msg_number, 4000000000);
  EXPECT_EQ(obj.msg, record.Text);
  EXPECT_EQ(obj.color, 0x00FF8040);
  EXPECT_TRUE(obj.need_check);
  EXPECT_EQ(obj.src_user_id, 11);
  EXPECT_EQ(obj.dst_user_id, 12);
  EXPECT_EQ(obj.src_real_user.user_type, 7);
  EXPECT_EQ(obj.src_real_user.user_id, 4000000001);
  EXPECT_EQ(obj.src_real_user.display_name, "Guest");
  EXPECT_EQ(obj.dst_real_user.user_type, 3);
  EXPECT_EQ(obj.dst_real_user.user_id, 13);
  // No name was set for the destination user, which gives an empty display name, not an error.
  EXPECT_EQ(obj.dst_real_user.display_name, "");

  // Malformed texts from outside never clear what the object holds.
  record.Text = "bad\xC3";
  record.SrcLiveUserName = "\xFF";
  ASSERT_TRUE(ToAppChatMsg(record, &obj));
  EXPECT_EQ(obj.msg, "hello \xE2\x82\xAC");
  EXPECT_EQ(obj.src_real_user.display_name, "Guest");
  // The chat converters return true for a null target, where the block, full area, window state
  // and file converters return false. A caller cannot use the chat result to detect a null target.
  EXPECT_TRUE(ToAppChatMsg(record, nullptr));
  EXPECT_TRUE(ToAppChatProxyUser(ChatProxyUser{}, nullptr));
}

// A record as the file list hands it over: every byte set, so a field the
// converter skipped would show.
FileListItem FileRecordFilledWith(unsigned char fill) {
  FileListItem record;
  // Filling by memset is valid only while FileListItem stays a plain record; a member with its own
  // constructor, such as a string, would be corrupted by it.
  std::memset(&record, fill, sizeof record);
  return record;
}

// The element count N is deduced from the array. Zeroing the whole field first makes the bytes
// behind the text known, which the byte comparison in the next test relies on, and copying at most
// N - 1 characters leaves the last element as the terminator.
template <size_t N>
void PutFileWide(wchar_t (&field)[N], const wchar_t* text) {
  std::memset(field, 0, sizeof field);
  std::wcsncpy(field, text, N - 1);
}

TEST(AreaConvertFileList, AnEntryCrossesBothWays) {
  FileListItem record = FileRecordFilledWith(0);
  // The parts have distinct values and some start with a zero digit, so the text checks show both
  // the order of the parts and the zero padding: the byte 9 must come out as "09" and 10 as "0a".
  record.guidFile = GUID{0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
  record.guidParent = GUID{0xA0B0C0D0, 0xE0F0, 0x1121, {0x31, 0x41, 0x51, 0x61, 0x71, 0x81, 0x91, 0xA1}};
  // The name mixes ASCII, a letter of two UTF-8 bytes and U+1F600, which takes the four bytes F0
  // 9F 98 80, so several encoded lengths are converted in one text.
  PutFileWide(record.strFileDisplayName, L"R\u00e9sum\u00e9 \U0001F600");
  PutFileWide(record.strFileName, L"resume.pdf");
  PutFileWide(record.strFileExName, L"pdf");
  PutFileWide(record.strFileUrl, L"http://files.example/1");
  std::strcpy(record.strFileServerAddrLink, "tcp://10.0.0.1:1089");
  record.dwFileSize = 4000000000u;
  record.dwCheckCode = 0xDEADBEEF;
  record.dwCreatorID = 42;
  record.wFileType = 3;
  record.wFileWidth = 1920;
  record.wFileHeight = 1080;
  record.wSubFileCount = 65535;
  record.wFileServerAppID = 7;

  FileListItemObj obj;
  ASSERT_TRUE(ToAppFileListItem(record, &obj));
  EXPECT_EQ(obj.guidFile, "01020304,0506,0708,09,0a,0b,0c,0d,0e,0f,10");
  EXPECT_EQ(obj.guidParent, "a0b0c0d0,e0f0,1121,31,41,51,61,71,81,91,a1");
  EXPECT_EQ(obj.strFileDisplayName, "R\xC3\xA9sum\xC3\xA9 \xF0\x9F\x98\x80");
  EXPECT_EQ(obj.strFileName, "resume.pdf");
  EXPECT_EQ(obj.strFileExName, "pdf");
  EXPECT_EQ(obj.strFileUrl, "http://files.example/1");
  EXPECT_EQ(obj.strFileServerAddrLink, "tcp://10.0.0.1:1089");
  EXPECT_EQ(obj.dwFileSize, 4000000000u);
  EXPECT_EQ(obj.wSubFileCount, 65535);

  // Back into a record full of junk: the same bytes as the hand-filled one
  // (up to the end of the last field; the padding after it is nobody's).
  FileListItem back = FileRecordFilledWith(0xAB);
  ASSERT_TRUE(ToEngineFileListItem(&obj, &back));
  // The link field is 512 bytes long, so the comparison ends with its last byte. Bytes between
  // fields count as well, so this holds only while there is no inner padding or the converter
  // clears it.
  EXPECT_EQ(std::memcmp(&back, &record, offsetof(FileListItem, strFileServerAddrLink) + 512), 0);

  FileListItem untouched = FileRecordFilledWith(0xCD);
  EXPECT_FALSE(ToEngineFileListItem(nullptr, &untouched));
  // The fill pattern is still there, which shows that a null source leaves the record alone.
  EXPECT_EQ(untouched.dwFileSize, 0xCDCDCDCDu);
  EXPECT_FALSE(ToAppFileListItem(record, nullptr));
}

TEST(AreaConvertFileList, LongTextsAreCutToTheirFieldsWithTheTerminatorKept) {
  // A case ties an app text, through a member pointer, to a function that returns the engine field
  // it lands in. With limit characters kept, the element at index limit must be the terminator.
  struct Case {
    const char* name;
    std::string FileListItemObj::*text;
    size_t limit;  // characters kept
    const wchar_t* (*field)(const FileListItem&);
  };
  // The extension's 15 is its array of 16 less the terminator. The names are cut at 259 and the
  // URL at 255 although their arrays hold 1040 and 512 characters, as the test of unterminated
  // records shows, so the limit cannot be derived from the array size.
  const Case cases[] = {
      {"display name", &FileListItemObj::strFileDisplayName, 259,
       [](const FileListItem& r) -> const wchar_t* { return r.strFileDisplayName; }},
      {"file name", &FileListItemObj::strFileName, 259,
       [](const FileListItem& r) -> const wchar_t* { return r.strFileName; }},
      {"extension", &FileListItemObj::strFileExName, 15,
       [](const FileListItem& r) -> const wchar_t* { return r.strFileExName; }},
      {"url", &FileListItemObj::strFileUrl, 255,
       [](const FileListItem& r) -> const wchar_t* { return r.strFileUrl; }},
  };
  for (const Case& c : cases) {
    // Two-byte letters: the cut counts characters, not bytes.
    std::string letters;
    // For the extension this makes 55 letters in 110 bytes, of which 15 letters must remain. A cut
    // by bytes would keep fewer, or split a letter.
    for (size_t i = 0; i < c.limit + 40; ++i) letters += "\xC3\xA9";
    // Besides the overlong text, one has exactly the limit and must survive whole, and one is a
    // single character longer and must lose just that one.
    for (const std::string& text : {letters, std::string(c.limit, 'x'), std::string(c.limit + 1, 'y')}) {
      FileListItemObj obj;
      obj.*(c.text) = text;
      // The fill holds no zero, so the terminator found below must have been written by the
      // converter.
      FileListItem record = FileRecordFilledWith(0xEE);
      ASSERT_TRUE(ToEngineFileListItem(&obj, &record));
      const wchar_t* field = c.field(record);
      // Dividing the byte count by two for the accented letters gives characters, the unit in
      // which the limit is counted.
      const size_t expected = std::min(c.limit, text.size() / (text[0] == '\xC3' ? 2 : 1));
      EXPECT_EQ(wcsnlen(field, c.limit + 1), expected) << c.name;
      EXPECT_EQ(field[c.limit], L'\0') << c.name;
      EXPECT_EQ(field[0], text[0] == '\xC3' ? L'\u00e9' : static_cast<wchar_t>(text[0])) << c.name;
    }
  }

  FileListItemObj obj;
  obj.strFileServerAddrLink = std::string(600, 'z');
  FileListItem record = FileRecordFilledWith(0xEE);
  ASSERT_TRUE(ToEngineFileListItem(&obj, &record));
  // The narrow field has 512 bytes, so 511 of the 600 characters fit before the terminator.
  EXPECT_EQ(strnlen(record.strFileServerAddrLink, 512), 511u);

  // A malformed text leaves its field empty, never half written.
  obj.strFileName = "ab\xFF" "cd";
  ASSERT_TRUE(ToEngineFileListItem(&obj, &record));
  EXPECT_EQ(record.strFileName[0], L'\0');
}

TEST(AreaConvertFileList, AnUnterminatedRecordIsReadWithinItsFields) {
  FileListItem record = FileRecordFilledWith(0);
  // All elements are set, so none of these fields has a terminator; a converter that searched for
  // one without a bound would run on into the next field.
  std::wmemset(record.strFileDisplayName, L'd', 1040);
  std::wmemset(record.strFileName, L'n', 1040);
  std::wmemset(record.strFileExName, L'e', 16);
  std::wmemset(record.strFileUrl, L'u', 512);
  std::memset(record.strFileServerAddrLink, 'l', 512);
  FileListItemObj obj;
  ASSERT_TRUE(ToAppFileListItem(record, &obj));
  // A full field is valid input: all 1040 characters arrive, and nothing from the field after it.
  EXPECT_EQ(obj.strFileDisplayName, std::string(1040, 'd'));
  EXPECT_EQ(obj.strFileName, std::string(1040, 'n'));
  EXPECT_EQ(obj.strFileExName, std::string(16, 'e'));
  EXPECT_EQ(obj.strFileUrl, std::string(512, 'u'));
  EXPECT_EQ(obj.strFileServerAddrLink, std::string(512, 'l'));

  // Characters no UTF-32 text may hold keep the object's text.
  record.strFileName[0] = 0xD800;
  record.strFileName[1] = 0;
  ASSERT_TRUE(ToAppFileListItem(record, &obj));
  EXPECT_EQ(obj.strFileName, std::string(1040, 'n'));
}

}  // namespace
}  // namespace bridge
