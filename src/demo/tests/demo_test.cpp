#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "demo/demomeeting.h"
#include "demo/demoplatformuser.h"
#include "demo/demoweb.h"
#include "servers/screenshare/screenshareserver.h"
#include "testing/temphome.h"

namespace {

// The platform's group id of a meeting must match the text the room names
// the meeting by, or the participant joins another group than the client.
TEST(DemoPlatformUserGroupId, IsTheGuidInLowerCaseHexWithoutBraces) {
  struct Case {
    GUID guid;
    const char* text;
  };
  const Case cases[] = {
      {{0x4b6f7276, 0x616e, 0x6144, {0x65, 0x6d, 0x6f, 0x4d, 0x65, 0x65, 0x74, 0x01}},
       "4b6f7276-616e-6144-656d-6f4d65657401"},
      {{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}}, "00000000-0000-0000-0000-000000000000"},
      {{0xFFFFFFFF, 0xABCD, 0x00EF, {0xFF, 0x0A, 0xB0, 0x01, 0x02, 0x03, 0x04, 0xFE}},
       "ffffffff-abcd-00ef-ff0a-b001020304fe"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(demo::DemoPlatformUser::GroupIdOf(c.guid), c.text);
  }
  // The meeting the demo room names.
  std::string named = demo::DemoMeeting::kMeetingGuid;
  named = named.substr(1, named.size() - 2);
  EXPECT_EQ(demo::DemoPlatformUser::GroupIdOf(cases[0].guid), named);
}

mode_t DemoFileMode(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(DemoPrivateFile, IsWrittenAndReplacedAsTheOwnersOnly) {
  testing_support::TempHome home;
  const std::string path = home.path() + "secret.xml";
  ASSERT_TRUE(demo::WritePrivateFile(path, "first"));
  EXPECT_EQ(testing_support::ReadFile(path), "first");
  EXPECT_EQ(DemoFileMode(path), 0600u);
  // A file someone else left readable is replaced whole and made private.
  ASSERT_TRUE(testing_support::WriteFile(path, "a much longer old text"));
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  ASSERT_TRUE(demo::WritePrivateFile(path, "second"));
  EXPECT_EQ(testing_support::ReadFile(path), "second");
  EXPECT_EQ(DemoFileMode(path), 0600u);
}

TEST(DemoPrivateFile, RefusesALinkAndLeavesItsTargetAlone) {
  testing_support::TempHome home;
  const std::string target = home.path() + "target.txt";
  const std::string link = home.path() + "link.xml";
  ASSERT_TRUE(testing_support::WriteFile(target, "untouched"));
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  EXPECT_FALSE(demo::WritePrivateFile(link, "secret"));
  EXPECT_EQ(testing_support::ReadFile(target), "untouched");
}

// Without the process's engine started there is nothing to run the servers
// on: the meeting says so, and nothing is left behind.
TEST(DemoMeetingWithoutEngine, DoesNotStartAndLeavesNothing) {
  testing_support::TempHome home;
  demo::DemoMeeting meeting;
  demo::DemoMeeting::Options options;
  options.roomId = 1000;
  options.roomName = "Demo room";
  int errors = 0;
  options.error = [&errors](const std::string&) { ++errors; };
  std::string link = "unchanged";
  EXPECT_FALSE(meeting.Start(options, &link));
  EXPECT_EQ(link, "unchanged");
  EXPECT_EQ(meeting.Server(), nullptr);
  EXPECT_EQ(meeting.Platform(), nullptr);
  EXPECT_FALSE(testing_support::PathExists(home.path() + demo::DemoMeeting::kFileStoreName));
  EXPECT_FALSE(meeting.StartMedia({9001, 5, 1}));
  demo::DemoMeeting::PeerMedia media;
  EXPECT_FALSE(meeting.TakePeerMedia(&media));
  EXPECT_EQ(demo::DemoMeeting::PeerAudioFrames(9001), 0u);
  demo::DemoMeeting::ClientAudio audio;
  EXPECT_FALSE(demo::DemoMeeting::TakeClientAudio(&audio));
  EXPECT_EQ(demo::DemoMeeting::StartDesktop({13, 800, 600, 7, "desktop"}), nullptr);
  meeting.Stop();
  meeting.Stop();
  EXPECT_EQ(errors, 0);
}

// A PNG file as a reader that knows only the format takes it: the
// signature, chunks with their checksums, the header, and the rows of an
// 8-bit RGB picture without row filters. False when any of it is wrong.
struct DemoPng {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgb;
  uint32_t At(uint32_t x, uint32_t y) const {
    const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
    return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
  }
};

uint32_t DemoBig32(const std::string& s, size_t at) {
  return (uint32_t{static_cast<uint8_t>(s[at])} << 24) | (uint32_t{static_cast<uint8_t>(s[at + 1])} << 16) |
         (uint32_t{static_cast<uint8_t>(s[at + 2])} << 8) | uint32_t{static_cast<uint8_t>(s[at + 3])};
}

bool DemoReadPng(const std::string& file, DemoPng* png) {
  if (file.size() < 8 || file.compare(0, 8, std::string("\x89PNG\r\n\x1a\n", 8)) != 0) return false;
  std::string idat;
  bool header = false, end = false;
  for (size_t at = 8; at < file.size() && !end;) {
    if (at + 12 > file.size()) return false;
    const uint32_t len = DemoBig32(file, at);
    if (len > file.size() - at - 12) return false;
    const std::string type = file.substr(at + 4, 4);
    const std::string data = file.substr(at + 8, len);
    const uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(file.data() + at + 4), static_cast<uInt>(len + 4)));
    if (crc != DemoBig32(file, at + 8 + len)) return false;
    if (type == "IHDR") {
      if (len != 13 || data.substr(8) != std::string("\x08\x02\x00\x00\x00", 5)) return false;
      png->width = DemoBig32(data, 0);
      png->height = DemoBig32(data, 4);
      header = true;
    } else if (type == "IDAT") {
      idat += data;
    } else if (type == "IEND") {
      end = true;
    }
    at += 12 + len;
  }
  if (!header || !end || png->width == 0 || png->height == 0) return false;
  const size_t row = static_cast<size_t>(png->width) * 3 + 1;
  std::string raw(row * png->height, '\0');
  uLongf rawSize = raw.size();
  if (uncompress(reinterpret_cast<Bytef*>(&raw[0]), &rawSize, reinterpret_cast<const Bytef*>(idat.data()),
                 idat.size()) != Z_OK ||
      rawSize != raw.size())
    return false;
  png->rgb.clear();
  for (uint32_t y = 0; y < png->height; ++y) {
    if (raw[y * row] != 0) return false;
    png->rgb.insert(png->rgb.end(), raw.begin() + static_cast<std::ptrdiff_t>(y * row + 1),
                    raw.begin() + static_cast<std::ptrdiff_t>((y + 1) * row));
  }
  return true;
}

// Each page of Bob's document is a picture of the document's page size in
// its own colour, with as many squares along its top as its number.
TEST(DemoDocumentPages, ArePngPicturesThatShowTheirNumber) {
  using M = demo::DemoMeeting;
  for (int page = 1; page <= M::kDocumentPages; ++page) {
    SCOPED_TRACE(page);
    DemoPng png;
    ASSERT_TRUE(DemoReadPng(M::DocumentPage(page), &png));
    EXPECT_EQ(png.width, static_cast<uint32_t>(M::kDocumentPageWidth));
    EXPECT_EQ(png.height, static_cast<uint32_t>(M::kDocumentPageHeight));
    const uint32_t back = M::kDocumentPageColours[page - 1];
    EXPECT_EQ(png.At(0, 0), back);
    EXPECT_EQ(png.At(png.width - 1, png.height - 1), back);
    EXPECT_EQ(png.At(320, 240), back);
    for (int square = 0; square < 5; ++square) {
      SCOPED_TRACE(square);
      const uint32_t x = 40 + 60 * static_cast<uint32_t>(square) + 20;
      EXPECT_EQ(png.At(x, 60), square < page ? M::kDocumentMarkColour : back);
      EXPECT_EQ(png.At(x + 30, 60), back);  // the gap after it
      EXPECT_EQ(png.At(x, 90), back);       // below the row
    }
  }
  EXPECT_NE(M::kDocumentPageColours[0], M::kDocumentPageColours[1]);
  EXPECT_NE(M::kDocumentPageColours[1], M::kDocumentPageColours[2]);
  EXPECT_TRUE(M::DocumentPage(0).empty());
  EXPECT_TRUE(M::DocumentPage(M::kDocumentPages + 1).empty());
}

}  // namespace
