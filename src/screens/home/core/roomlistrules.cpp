#include "screens/home/roomlistrules.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <charconv>
#include <utility>

namespace home {

namespace {

constexpr int32_t kRoomListPage = 15;

// Decomposed, without combining marks, case-folded: the form in which two
// names that differ only in case or accents are equal.
icu::UnicodeString FoldForSearch(std::string_view text) {
  icu::UnicodeString source = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  icu::UnicodeString decomposed;
  if (U_SUCCESS(status)) decomposed = nfd->normalize(source, status);
  if (U_FAILURE(status)) decomposed = source;
  icu::UnicodeString stripped(decomposed.length(), UChar32(0), 0);
  for (int32_t i = 0; i < decomposed.length();) {
    UChar32 c = decomposed.char32At(i);
    if (u_charType(c) != U_NON_SPACING_MARK) stripped.append(c);
    i += U16_LENGTH(c);
  }
  stripped.foldCase();
  return stripped;
}

}  // namespace

int32_t RoomListRequestedCount(int32_t heldCount, int64_t reloadType) {
  if (reloadType == 1) return heldCount;
  // A held count near the top of the range cannot overflow the request.
  return heldCount > INT32_MAX - kRoomListPage ? INT32_MAX : heldCount + kRoomListPage;
}

bool RoomListIsReloadAll(int64_t builtRows, int32_t heldCount) {
  return builtRows - int64_t(heldCount) != kRoomListPage;
}

void SortRoomsByPresentUsers(std::vector<bridge::TagRoomInfoObj>& rooms) {
  std::stable_sort(rooms.begin(), rooms.end(), [](const bridge::TagRoomInfoObj& a, const bridge::TagRoomInfoObj& b) {
    return a.curUserCount > b.curUserCount;
  });
}

bool RoomNameMatches(std::string_view name, std::string_view search) {
  if (search.empty()) return false;
  return RoomSearchFormHolds(RoomSearchForm(name), RoomSearchForm(search));
}

std::u16string RoomSearchForm(std::string_view text) {
  // Plain ASCII has nothing to decompose and no marks, and folds to lower
  // case: most names are made here without ICU.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::u16string form(text.size(), u'\0');
    for (size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      form[i] = static_cast<char16_t>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return form;
  }
  const icu::UnicodeString folded = FoldForSearch(text);
  return std::u16string(folded.getBuffer(), size_t(folded.length()));
}

bool RoomSearchFormHolds(std::u16string_view nameForm, std::u16string_view searchForm) {
  if (searchForm.empty()) return false;
  // ICU's search, which never matches inside a surrogate pair.
  return u_strFindFirst(nameForm.data(), int32_t(nameForm.size()), searchForm.data(), int32_t(searchForm.size())) !=
         nullptr;
}

std::string RoomShareLink(const bridge::tagRoomDetailInfoObj& detail) {
  return detail.nonRegUserAttendURL.empty() ? detail.regUserAttendURL : detail.nonRegUserAttendURL;
}

std::string RoomRoleText(const std::string& userRight, const std::vector<std::string>& roles) {
  int64_t right = 0;
  const char* begin = userRight.data();
  const char* end = begin + userRight.size();
  auto [ptr, ec] = std::from_chars(begin, end, right);
  if (ec != std::errc() || ptr == begin) return "";
  if (right < 1 || right > int64_t(roles.size())) return "";
  return roles[size_t(right - 1)];
}

RoomListInfoViewModel::RoomListInfoViewModel(bridge::TagRoomInfoObj room, const RoomListText& text)
    : roomInfo_(std::move(room)) {
  auto look = [&text](const char* key) { return text ? text(key) : std::string(key); };
  roles_ = {look("UserRightObservers"), look("UserRightParticipant"), look("UserRightHost")};
  name_ = roomInfo_.roomName;
  countString_ = std::to_string(roomInfo_.curUserCount) + "/" + std::to_string(roomInfo_.maxUserCount);
  roomIDString_ = look("meetingroomid") + ":" + std::to_string(roomInfo_.roomId);
  const std::string role = RoomRoleText(roomInfo_.userRight, roles_);
  roleString_ = role.empty() ? "" : look("myrole") + ":" + role;
  urlData_ = "(editType:1,roomID:" + std::to_string(roomInfo_.roomId) + ")";
}

const std::u16string& RoomListInfoViewModel::nameSearchForm() const {
  if (!nameSearchForm_) nameSearchForm_ = RoomSearchForm(name_);
  return *nameSearchForm_;
}

}  // namespace home
