// Codec library, loader and selection: without a GPU the VAAPI rows are
// absent and x264 is chosen; a fake hardware row shows the hardware slot
// limits of the configuration.
#include "wvideo/videocodec.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "framework/configcenter.h"
#include "wvideo/videolog.h"

namespace {

using WVideo::CHWAccController;
using WVideo::VCodecLibrary;
using WVideo::VideoCodecLoader;

// CaptureLog, Logged and the fixture's SetUp all take this lock around g_log, so lines may arrive
// from another thread while a test searches them.
std::mutex g_logLock;
std::vector<std::string> g_log;

// Lines longer than 1023 characters are cut by vsnprintf, so a text searched for with Logged has
// to lie within that length.
void CaptureLog(const char*, int, const char* format, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  std::lock_guard<std::mutex> g(g_logLock);
  g_log.emplace_back(text);
}

bool Logged(const std::string& needle) {
  std::lock_guard<std::mutex> g(g_logLock);
  for (const auto& l : g_log)
    if (l.find(needle) != std::string::npos) return true;
  return false;
}

// Each key serves twice: Set stores the configured limit under it, and IncreaseCounter keeps the
// number of slots in use under the same name.
constexpr char kEncLimit[] = "nerova.video.gpu.enc.num";
constexpr char kDecLimit[] = "nerova.video.gpu.dec.num";

// A hardware H.264 encoder that opens without a device and writes a fixed
// four-byte frame.
int g_fakeOpen = 0;
// Makes FakeOpen return null, which plays a hardware encoder that is listed but cannot be opened.
bool g_fakeFails = false;
// The codec and the implementation kind together decide which slot the loader puts this row in,
// and with it the name "FFmpeg Intel/AMD VAAPI H.264 Encoder" that the tests expect.
void FakeInfo(VCodecInfo* out) {
  *out = VCodecInfo{};
  out->nVersion = 2;
  out->nCodecID = kVideoCodecH264;
  out->nImplType = kVCodecImplFFmpegVaapi;
  out->bHWAccel = 1;
  out->bEncoder = 1;
}
// The handle is a heap-allocated int that FakeClose deletes. g_fakeOpen rises here and falls
// there, so 0 at the end of a test means that no handle was leaked. A failed open leaves the count
// alone.
VCodecHandle FakeOpen(const EncParam*, const BITMAPINFOHEADER*) {
  if (g_fakeFails) return nullptr;
  ++g_fakeOpen;
  return new int(7);
}
// nOutLen carries the room in pOut on entry and the bytes written on return, so it must be checked
// before it is overwritten.
bool FakeCompress(VCodecHandle, VideoCodecFrame* f) {
  if (f->nOutLen < 4) return false;
  const uint8_t bytes[4] = {0, 0, 0, 1};
  std::copy(bytes, bytes + 4, f->pOut);
  f->nOutLen = 4;
  return true;
}
void FakeClose(VCodecHandle h) {
  --g_fakeOpen;
  delete static_cast<int*>(h);
}

// The built-in rows plus the fake hardware row at the end.
int FakeCount(int* count) {
  // With the nine built-in rows this gives 10. FakeGetInfo must agree with it: indexes 0 to 8 are
  // built in and 9 is the fake.
  VCodec_GetCodecCount(count);
  *count += 1;
  return 0;
}
int FakeGetInfo(int index, VCodecEntry* out) {
  int builtIn = 0;
  VCodec_GetCodecCount(&builtIn);
  if (index < builtIn) return VCodec_GetCodecInfo(index, out);
  // Only an index equal to builtIn gets past this line, and only with a place to write to. A
  // negative index has already gone to the built-in library, which refuses it with the same code.
  if (index > builtIn || out == nullptr) return static_cast<int>(0x80070057u);
  *out = VCodecEntry{};
  out->GetInfo = FakeInfo;
  out->EncOpen = FakeOpen;
  out->EncCompress = FakeCompress;
  out->EncClose = FakeClose;
  return 0;
}

// Starts from the library's trial parameters and changes the codec alone, so that a test varies
// one thing at a time.
EncParam Params(uint32_t codec = kVideoCodecH264) {
  EncParam p = VCodecTrialEncParam();
  p.nEncoderID = codec;
  return p;
}

// The log callback, the slot controller and the codec loader are shared by the whole process.
// SetUp gives the first two a fresh state and TearDown detaches them, but the loader keeps its
// rows between tests, so a test that starts a codec loads its library first.
class VideoCodecSelection : public ::testing::Test {
 protected:
  void SetUp() override {
    // No DRM render node, whatever the machine has.
    dri_ = std::filesystem::temp_directory_path() / ("korvana-nodri-" + std::to_string(getpid()));
    // The directory stays empty, so a search for render nodes there finds nothing. The process id
    // in its name keeps test processes running side by side from removing each other's directory.
    std::filesystem::create_directories(dri_);
    setenv("KORVANA_DRI_DIR", dri_.c_str(), 1);
    {
      std::lock_guard<std::mutex> g(g_logLock);
      g_log.clear();
    }
    WVideo_SetLogCallback(CaptureLog);
    config_ = new CConfigCenter(nullptr, nullptr);
    // The configuration is reference counted: this reference belongs to the fixture and is given
    // up by Release in TearDown, not by delete.
    config_->AddRef();
    CHWAccController::Instance().SetConfigCenter(config_);
    CHWAccController::Instance().ResetForTesting();
    g_fakeOpen = 0;
    g_fakeFails = false;
    format_ = VCodecTrialFormat();
  }
  void TearDown() override {
    // Detach the controller before the reference is dropped, since the controller outlives the
    // fixture and would otherwise carry this configuration into the next test.
    CHWAccController::Instance().SetConfigCenter(nullptr);
    config_->Release();
    WVideo_SetLogCallback(nullptr);
    unsetenv("KORVANA_DRI_DIR");
    std::filesystem::remove_all(dri_);
  }
  void LoadWithFakeHardware() {
    // Works on a copy of the built-in library and replaces just the two functions that list rows.
    // Whatever else the library holds stays as it was, so x264 is still there to fall back on.
    VCodecLibrary lib = WVideo::BuiltInCodecLibrary();
    lib.GetCodecCount = FakeCount;
    lib.GetCodecInfo = FakeGetInfo;
    VideoCodecLoader().LoadFrom(nullptr, lib);
  }
  // Adding 0 returns the counter without changing it, which makes this a plain read of the slots
  // in use.
  int64_t Count(const char* key) { return config_->IncreaseCounter(key, 0); }
  std::string Name(const VideoEncoderHandle& h) { return VideoCodecLoader().GetCodecName(h.entry); }

  std::filesystem::path dri_;
  CConfigCenter* config_ = nullptr;
  BITMAPINFOHEADER format_{};
};

TEST_F(VideoCodecSelection, TheLibraryListsNineRowsAndHandsOutNoVaapiEncoderWithoutARenderNode) {
  int count = 0;
  EXPECT_EQ(0, VCodec_GetCodecCount(&count));
  EXPECT_EQ(9, count);
  VCodecEntry e;
  EXPECT_EQ(static_cast<int>(0x80070057u), VCodec_GetCodecInfo(-1, &e));
  // Valid rows run from 0 to 8, so 9 is the first index past the end. Both this and a null output
  // give the invalid-argument code.
  EXPECT_EQ(static_cast<int>(0x80070057u), VCodec_GetCodecInfo(9, &e));
  EXPECT_EQ(static_cast<int>(0x80070057u), VCodec_GetCodecInfo(0, nullptr));

  ASSERT_EQ(0, VCodec_GetCodecInfo(1, &e));
  ASSERT_NE(nullptr, e.GetInfo);
  VCodecInfo info;
  e.GetInfo(&info);
  EXPECT_STREQ("H264 Codec", info.szName);
  EXPECT_EQ(kVCodecImplX264, info.nImplType);
  EXPECT_EQ(103u, info.nVersion);
  EXPECT_NE(nullptr, e.EncOpen);

  for (int row : {2, 3}) {
    ASSERT_EQ(0, VCodec_GetCodecInfo(row, &e));
    ASSERT_NE(nullptr, e.GetInfo);
    e.GetInfo(&info);
    EXPECT_TRUE(info.bHWAccel && info.bEncoder);
    EXPECT_EQ(row == 2 ? kVideoCodecH264 : kVideoCodecH265, info.nCodecID);
    // An absent encoder still describes itself through GetInfo. The null open function is what
    // tells a caller that it cannot be used.
    EXPECT_EQ(nullptr, e.EncOpen) << "row " << row << " should count as absent";
  }
}

TEST_F(VideoCodecSelection, WithoutAGpuTheListHoldsX264AndX264IsChosenEvenWithHardwareSlots) {
  VideoCodecLoader().LoadFrom(nullptr, WVideo::BuiltInCodecLibrary());
  ASSERT_TRUE(VideoCodecLoader().IsLoaded());
  EXPECT_TRUE(Logged("CVideoCodecLoader: Load x264 Encoder Success."));
  // The VAAPI rows fill their slots, but without an open function they make
  // no list entry: besides OpenH264 (layered only), x264 is the only encoder
  // listed; the decoders are OpenH264's and libavcodec's.
  std::vector<std::string> names;
  for (int i = 0; i < VideoCodecLoader().ListCount(); ++i) names.emplace_back(VideoCodecLoader().ListEntry(i).szName);
  // Comparing whole vectors checks the order as well as the contents, and the order matters
  // because FindCodec prefers the earlier of two equal entries.
  const std::vector<std::string> want = {"openh264 Encoder",     "openh264 Decoder",     "X264 Encoder",
                                         "FFmpeg H.264 Decoder", "FFmpeg H.265 Decoder", "FFmpeg WMV9 Decoder",
                                         "FFmpeg VP8 Decoder",   "FFmpeg VP9 decoder"};
  ASSERT_EQ(want, names);
  EXPECT_EQ(nullptr, VideoCodecLoader().FindCodec(kVideoCodecH264, true, true, false));
  EXPECT_TRUE(Logged("not find hw codec codecid:3, isencoder:1"));

  // Four slots are free, so a fall back to x264 comes from the missing hardware encoder and not
  // from the limit.
  config_->Set(kEncLimit, "4");
  config_->LocalSet("nerova.codec.video.h265", nullptr, 0, "TRUE");
  // Whatever codec is asked for, even the unnamed 12, the result is an H.264 encoder. A caller
  // therefore has to read the codec from the handle and not assume the one it requested.
  for (uint32_t codec : {kVideoCodecH264, kVideoCodecH265, kVideoCodecVP8, kVideoCodecVP9, 12u}) {
    EncParam p = Params(codec);
    VideoEncoderHandle h = VIDEO_Encode_StartCompress(&p, &format_);
    ASSERT_TRUE(VIDEO_IsCodecOpen(h)) << codec;
    EXPECT_EQ("X264 Encoder", Name(h));
    EXPECT_EQ(kVideoCodecH264, VIDEO_Encode_GetCodecID(h));
    // The hardware slot taken for the attempt is given back.
    EXPECT_EQ(0, Count(kEncLimit));

    std::vector<uint8_t> pic(format_.biSizeImage, 90);
    std::vector<uint8_t> out(1 << 20);
    VideoCodecFrame f;
    f.pIn = pic.data();
    f.nInLen = static_cast<uint32_t>(pic.size());
    f.pOut = out.data();
    // Must be set to the room available before the call, because Compress replaces it with the
    // encoded length.
    f.nOutLen = static_cast<uint32_t>(out.size());
    f.bKeyFrame = 1;
    EXPECT_TRUE(VIDEO_Encode_Compress(h, &f));
    EXPECT_GT(f.nOutLen, 0u);
    EXPECT_EQ(1, f.bKeyFrame);
    VIDEO_Encode_StopCompress(h);
    // Stopping clears the caller's handle itself. Later calls on it are harmless: the codec reads
    // as 255 and Compress returns false.
    EXPECT_FALSE(VIDEO_IsCodecOpen(h));
    EXPECT_EQ(255u, VIDEO_Encode_GetCodecID(h));
    EXPECT_FALSE(VIDEO_Encode_Compress(h, &f));
  }
  EXPECT_TRUE(Logged("Final encoder is X264 Encoder"));
}

TEST_F(VideoCodecSelection, NoEncoderBeforeTheLoaderIsLoadedAndOpenH264ForLayeredCoding) {
  VideoCodecLoader().LoadFrom(nullptr, WVideo::BuiltInCodecLibrary());
  EncParam p = Params();
  // Layered coding with two spatial layers selects OpenH264, although x264 is loaded as well and
  // is the choice for a plain H.264 request.
  p.cSvc = 1;
  p.cTemporalLayerNum = 1;
  p.cSpatialLayerNum = 2;
  VideoEncoderHandle h = VIDEO_Encode_StartCompress(&p, &format_);
  EXPECT_EQ("openh264 Encoder", Name(h));
  VIDEO_Encode_StopCompress(h);
  EXPECT_EQ(nullptr, VIDEO_Encode_StartCompress(nullptr, &format_).entry);
  // An unsupported picture format: x264 refuses it and nothing is open.
  BITMAPINFOHEADER nv12 = format_;
  nv12.biCompression = kFourCCNV12;
  // Layered coding is switched off again so that the request goes to x264 and the picture format
  // is the one thing left to refuse.
  p.cSvc = 0;
  EXPECT_FALSE(VIDEO_IsCodecOpen(VIDEO_Encode_StartCompress(&p, &nv12)));
}

TEST_F(VideoCodecSelection, HardwareSlotsLimitTheFakeHardwareEncoder) {
  LoadWithFakeHardware();
  EXPECT_TRUE(Logged("CVideoCodecLoader: Load ffmpeg H264 VAAPI Encoder Success."));
  EncParam p = Params();

  // No limit configured: never hardware.
  VideoEncoderHandle h = VIDEO_Encode_StartCompress(&p, &format_);
  // The fake row is loaded and would open, so the missing limit alone keeps it from being chosen.
  EXPECT_EQ("X264 Encoder", Name(h));
  VIDEO_Encode_StopCompress(h);
  EXPECT_EQ(0, g_fakeOpen);

  config_->Set(kEncLimit, "1");
  VideoEncoderHandle a = VIDEO_Encode_StartCompress(&p, &format_);
  EXPECT_EQ("FFmpeg Intel/AMD VAAPI H.264 Encoder", Name(a));
  EXPECT_EQ(1, g_fakeOpen);
  EXPECT_EQ(1, Count(kEncLimit));
  // The only slot is taken: the next encoder is software and the count stays.
  VideoEncoderHandle b = VIDEO_Encode_StartCompress(&p, &format_);
  EXPECT_EQ("X264 Encoder", Name(b));
  EXPECT_EQ(1, Count(kEncLimit));
  // The logged number is the count the request would have reached: one slot in use plus this one
  // makes 2, over the limit of 1. The counter itself is back at 1, as checked above.
  EXPECT_TRUE(Logged("CurrentHWAccEncoder[2] overflow!"));
  // Software-only requests never take a slot.
  VIDEO_Encode_StopCompress(a);
  EXPECT_EQ(0, Count(kEncLimit));
  // The third argument asks for software only. The slot is free at this point, so the zero count
  // shows that none was taken.
  VideoEncoderHandle s = VIDEO_Encode_StartCompress(&p, &format_, true);
  EXPECT_EQ("X264 Encoder", Name(s));
  EXPECT_EQ(0, Count(kEncLimit));
  // Stopping the hardware encoder gave its slot back.
  VideoEncoderHandle c = VIDEO_Encode_StartCompress(&p, &format_);
  EXPECT_EQ("FFmpeg Intel/AMD VAAPI H.264 Encoder", Name(c));
  VIDEO_Encode_StopCompress(c);
  VIDEO_Encode_StopCompress(b);
  VIDEO_Encode_StopCompress(s);
  EXPECT_EQ(0, Count(kEncLimit));
  EXPECT_EQ(0, g_fakeOpen);

  // Stopping a software encoder never lowers the count below what is in use.
  config_->Set(kEncLimit, "2");
  VideoEncoderHandle hw = VIDEO_Encode_StartCompress(&p, &format_);
  VideoEncoderHandle sw = VIDEO_Encode_StartCompress(&p, &format_, true);
  // The software encoder is stopped first, while the hardware one still holds its slot. If each
  // stop released a slot, the count below would be 0 instead of 1.
  VIDEO_Encode_StopCompress(sw);
  EXPECT_EQ(1, Count(kEncLimit));
  VIDEO_Encode_StopCompress(hw);
  EXPECT_EQ(0, Count(kEncLimit));

  // A limit of 0 allows none.
  config_->Set(kEncLimit, "0");
  h = VIDEO_Encode_StartCompress(&p, &format_);
  EXPECT_EQ("X264 Encoder", Name(h));
  VIDEO_Encode_StopCompress(h);
  EXPECT_EQ(0, Count(kEncLimit));
}

TEST_F(VideoCodecSelection, AFailedOrUnsupportedHardwareEncoderGivesItsSlotBackAndX264Follows) {
  LoadWithFakeHardware();
  config_->Set(kEncLimit, "1");
  EncParam p = Params();
  // The row is found and a slot is free, but opening fails. Without the release on that path, the
  // single slot would stay taken and later requests could not use hardware.
  g_fakeFails = true;
  VideoEncoderHandle h = VIDEO_Encode_StartCompress(&p, &format_);
  EXPECT_EQ("X264 Encoder", Name(h));
  EXPECT_EQ(0, Count(kEncLimit));
  VIDEO_Encode_StopCompress(h);

  g_fakeFails = false;
  // Marks the codec itself, so the hardware encoder is passed over although it would open now.
  CHWAccController::Instance().SetUnSupportedEncCodecID(kVideoCodecH264);
  EXPECT_TRUE(CHWAccController::Instance().IsUnSupportedEncCodecID(kVideoCodecH264));
  h = VIDEO_Encode_StartCompress(&p, &format_);
  EXPECT_EQ("X264 Encoder", Name(h));
  EXPECT_EQ(0, g_fakeOpen);
  EXPECT_EQ(0, Count(kEncLimit));
  VIDEO_Encode_StopCompress(h);

  // An H.265 request with H.265 switched on falls back to hardware H.264
  // without consulting the unsupported marks.
  config_->LocalSet("nerova.codec.video.h265", nullptr, 0, "true");
  EncParam h265 = Params(kVideoCodecH265);
  h = VIDEO_Encode_StartCompress(&h265, &format_);
  // The H.264 mark set above is still in place, yet the hardware encoder is used, because this
  // path does not look at it.
  EXPECT_EQ("FFmpeg Intel/AMD VAAPI H.264 Encoder", Name(h));
  EXPECT_EQ(kVideoCodecH264, VIDEO_Encode_GetCodecID(h));
  VIDEO_Encode_StopCompress(h);
  EXPECT_EQ(0, Count(kEncLimit));
}

TEST_F(VideoCodecSelection, DecoderRequestsGiveBackTheHardwareSlotWhenNothingMatches) {
  VideoCodecLoader().LoadFrom(nullptr, WVideo::BuiltInCodecLibrary());
  config_->Set(kDecLimit, "2");
  int context = 0;
  BITMAPINFOHEADER out = format_;
  // No hardware decoder here: the slot is given back and libavcodec decodes.
  VideoDecoderHandle d = VIDEO_Decode_StartDecompress(kVideoCodecH264, &context, &out);
  EXPECT_TRUE(VIDEO_IsCodecOpen(d));
  EXPECT_TRUE(Logged("Final decoder is FFmpeg H.264 Decoder"));
  EXPECT_EQ(0, Count(kDecLimit));
  // A missing frame is refused even though the decoder is open.
  EXPECT_FALSE(VIDEO_Decode_Decompress(d, nullptr));
  VIDEO_Decode_StopDecompress(d);
  EXPECT_FALSE(VIDEO_IsCodecOpen(d));
  // Stopping a software decoder must not release a slot it never held, so the count stays at 0.
  EXPECT_EQ(0, Count(kDecLimit));
  // A codec without a decoder gets none.
  EXPECT_FALSE(VIDEO_IsCodecOpen(VIDEO_Decode_StartDecompress(kVideoCodecMPEG4, &context, &out)));
}

// A library of rows that only describe themselves: which slot each lands in,
// and which list entry FindCodec picks.
struct FakeRow {
  // The kind is the implementation type. Together with the codec and the encoder and decoder flags
  // it decides where a row lands.
  uint32_t codec, kind;
  uint8_t hw, enc, dec;
};
// Six rows make five list entries: the first counts twice, as encoder and as decoder, the next
// three count once each, and the last two make none.
const FakeRow kRows[] = {
    {6, kVCodecImplVPCodecPlus, 0, 1, 1},         // VP8 wrapper: decoder priority 50, listed first
    {6, kVCodecImplFFmpegDecoder, 0, 0, 1},       // FFmpeg VP8 decoder: priority 60
    {3, kVCodecImplFFmpegVideoToolbox, 1, 1, 0},  // list entry 30
    {3, kVCodecImplFFmpegVaapi, 1, 1, 0},         // list entry 28: same priority, earlier
    {3, kVCodecImplFFmpegDecoder, 0, 1, 0},       // not a decoder: the H.264 decoder slot stays empty
    {4, kVCodecImplX264, 0, 1, 0},                // no rule for this pair
};
constexpr int kRowCount = sizeof kRows / sizeof kRows[0];
// GetInfo receives no index, so each row needs a function of its own. The template parameter fixes
// the row at compile time.
template <int I>
void RowInfo(VCodecInfo* out) {
  *out = VCodecInfo{};
  out->nCodecID = kRows[I].codec;
  out->nImplType = kRows[I].kind;
  out->bHWAccel = kRows[I].hw;
  out->bEncoder = kRows[I].enc;
  out->bDecoder = kRows[I].dec;
}
// The loader needs a non-null open function to list a codec. These return null because the test
// inspects the list and never opens anything.
VCodecHandle AnyEncOpen(const EncParam*, const BITMAPINFOHEADER*) { return nullptr; }
VCodecHandle AnyDecOpen(void*, const BITMAPINFOHEADER*) { return nullptr; }
// Needs one function for each entry of kRows. A row added there without one here would leave a
// null pointer at its index.
void (*const kRowInfos[kRowCount])(VCodecInfo*) = {RowInfo<0>, RowInfo<1>, RowInfo<2>,
                                                    RowInfo<3>, RowInfo<4>, RowInfo<5>};
int RowsCount(int* n) {
  *n = kRowCount;
  return 0;
}
int RowsInfo(int i, VCodecEntry* out) {
  if (i < 0 || i >= kRowCount) return static_cast<int>(0x80070057u);
  *out = VCodecEntry{};
  out->GetInfo = kRowInfos[i];
  // Both open functions are set for every row, so the flags alone decide whether it becomes an
  // encoder, a decoder or both.
  out->EncOpen = AnyEncOpen;
  out->DecOpen = AnyDecOpen;
  return 0;
}

TEST_F(VideoCodecSelection, RowsLandInTheirSlotsAndTheHighestPriorityThenTheEarliestWins) {
  VCodecLibrary lib;
  lib.GetCodecCount = RowsCount;
  lib.GetCodecInfo = RowsInfo;
  VideoCodecLoader().LoadFrom(nullptr, lib);
  std::vector<std::string> names;
  for (int i = 0; i < VideoCodecLoader().ListCount(); ++i) names.emplace_back(VideoCodecLoader().ListEntry(i).szName);
  // The list follows the loader's fixed slots and not the order of the rows: VideoToolbox comes
  // before VAAPI in kRows but after it here.
  const std::vector<std::string> want = {"External VP8 decoder(VPCodecPlus)", "External VP8 encoder(VPCodecPlus)",
                                         "FFmpeg VP8 Decoder", "FFmpeg Intel/AMD VAAPI H.264 Encoder",
                                         "FFmpeg MAC/IOS VT H.264 Encoder"};
  EXPECT_EQ(want, names);
  // The wrapper's decoder is listed first, but priority 60 beats 50, so position counts only
  // between equals.
  EXPECT_EQ("FFmpeg VP8 Decoder",
            std::string(VideoCodecLoader().GetCodecName(VideoCodecLoader().FindCodec(6, false, false, false))));
  EXPECT_EQ("FFmpeg Intel/AMD VAAPI H.264 Encoder",
            std::string(VideoCodecLoader().GetCodecName(VideoCodecLoader().FindCodec(3, true, true, false))));
  // The FFmpeg H.264 row offers an open function for decoding but does not claim to be a decoder,
  // so nothing is found.
  EXPECT_EQ(nullptr, VideoCodecLoader().FindCodec(3, false, false, false));
  EXPECT_EQ(nullptr, VideoCodecLoader().FindCodec(3, true, true, true));
  EXPECT_STREQ("Unknown codec", VideoCodecLoader().GetCodecName(nullptr));
  // Loading the built-in library again replaces these rows.
  VideoCodecLoader().LoadFrom(nullptr, WVideo::BuiltInCodecLibrary());
  // The built-in library has no VP8 encoder, so a hit here would be a row left over from the
  // previous load.
  EXPECT_EQ(nullptr, VideoCodecLoader().FindCodec(6, true, false, false));
  EXPECT_EQ("FFmpeg VP8 Decoder",
            std::string(VideoCodecLoader().GetCodecName(VideoCodecLoader().FindCodec(6, false, false, false))));
}

TEST(HWAccController, CountsAgainstTheLimitAndNeverBelowZero) {
  CConfigCenter* config = new CConfigCenter(nullptr, nullptr);
  config->AddRef();
  CHWAccController& c = CHWAccController::Instance();
  c.SetConfigCenter(nullptr);
  // Without a configuration there is no limit to read, and the answer is the same refusal as for a
  // missing or unreadable limit.
  EXPECT_FALSE(c.IncreaseCurHWAccEncoder());
  c.SetConfigCenter(config);
  EXPECT_FALSE(c.IncreaseCurHWAccEncoder());  // no limit configured
  config->Set(kEncLimit, "two");
  EXPECT_FALSE(c.IncreaseCurHWAccEncoder());  // not a number
  config->Set(kEncLimit, "2");
  EXPECT_TRUE(c.IncreaseCurHWAccEncoder());
  EXPECT_TRUE(c.IncreaseCurHWAccEncoder());
  EXPECT_FALSE(c.IncreaseCurHWAccEncoder());
  // The refused third request must leave the count at 2, not 3, or one slot too many would have to
  // be given back.
  EXPECT_EQ(2, config->IncreaseCounter(kEncLimit, 0));
  c.DecreaseCurHWAccEncoder();
  c.DecreaseCurHWAccEncoder();
  // One release more than there were requests. The count stops at 0, for a value of -1 would later
  // let an extra encoder through.
  c.DecreaseCurHWAccEncoder();
  EXPECT_EQ(0, config->IncreaseCounter(kEncLimit, 0));
  // Decoders are counted under their own key, apart from the encoders.
  config->Set(kDecLimit, "1");
  EXPECT_TRUE(c.IncreaseCurHWAccDecoder());
  EXPECT_FALSE(c.IncreaseCurHWAccDecoder());
  c.DecreaseCurHWAccDecoder();
  EXPECT_EQ(0, config->IncreaseCounter(kDecLimit, 0));
  c.SetConfigCenter(nullptr);
  config->Release();
}

}  // namespace
