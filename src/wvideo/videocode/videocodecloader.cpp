/*
 * Builds the list of usable codecs from a library's function tables and picks one by id,
 * direction, hardware and SVC. LoadFrom sorts each reported entry into a fixed slot, then walks
 * the slots in order to make the list. List entries point into slots_, and FindCodec hands those
 * pointers out, so the loader must not be reset or loaded afresh while a codec opened through it
 * is in use.
 */
#include <cstring>

#include "wvideo/videocodec.h"
#include "wvideo/videolog.h"

namespace WVideo {

namespace {

// These columns, not the codec's own info, supply the id, priority and flags that FindCodec
// compares.
struct ListRow {
  const char* name;
  uint32_t codec;
  // The higher number wins among rows that match a search equally.
  uint32_t priority;
  // Flags of 0 or 1; encoder 0 means a decoder row, and it decides which open function the slot
  // must offer.
  uint8_t hw, encoder, native, svc;
};

// The list in its fixed order; entry i is built from slot i.
constexpr ListRow kListRows[CVideoCodecLoader::kSlotCount] = {
    {"openh264 Encoder", 3, 40, 0, 1, 0, 1},
    {"openh264 Decoder", 3, 40, 0, 0, 0, 1},
    {"X264 Encoder", 3, 50, 0, 1, 0, 0},
    {"X265 Encoder", 9, 50, 0, 1, 0, 0},
    {"External WMV9 DMO decoder wrapper", 2, 50, 0, 0, 0, 0},
    {"External WMV9 DMO encoder wrapper", 2, 50, 0, 1, 0, 0},
    {"External xvid encoder wrapper", 5, 50, 0, 1, 0, 0},
    {"External xvid decoder wrapper", 5, 50, 0, 0, 0, 0},
    {"ndk hw NMC H.264 decoder", 3, 50, 1, 0, 1, 0},
    {"ndk hw NMC H.265 decoder", 9, 50, 1, 0, 1, 0},
    {"External VP8 decoder(VPCodecPlus)", 6, 50, 0, 0, 0, 0},
    {"External VP8 encoder(VPCodecPlus)", 6, 50, 0, 1, 0, 0},
    {"External VP9 decoder(VPCodecPlus)", 7, 50, 0, 0, 0, 0},
    {"External VP9 encoder(VPCodecPlus)", 7, 50, 0, 1, 0, 0},
    {"FFmpeg H.264 Decoder", 3, 50, 0, 0, 0, 0},
    {"FFmpeg H.265 Decoder", 9, 50, 0, 0, 0, 0},
    {"FFmpeg WMV9 Decoder", 2, 50, 0, 0, 0, 0},
    {"FFmpeg VP8 Decoder", 6, 60, 0, 0, 0, 0},
    {"FFmpeg VP9 decoder", 7, 60, 0, 0, 0, 0},
    {"FFmpeg Android MediaCodec H.264 Encoder", 3, 50, 1, 1, 0, 0},
    {"FFmpeg Android MediaCodec H.265 Encoder", 9, 50, 1, 1, 0, 0},
    {"FFmpeg Nvidia NVENC H.264 Encoder", 3, 60, 1, 1, 0, 0},
    {"FFmpeg Nvidia NVENC H.265 Encoder", 9, 60, 1, 1, 0, 0},
    {"FFmpeg Intel QSV H.264 Encoder", 3, 50, 1, 1, 0, 0},
    {"FFmpeg Intel QSV H.265 Encoder", 9, 50, 1, 1, 0, 0},
    {"FFmpeg AMD AMF H.264 Encoder", 3, 50, 1, 1, 0, 0},
    {"FFmpeg AMD AMF H.265 Encoder", 9, 50, 1, 1, 0, 0},
    {"FFmpeg Intel/AMD VAAPI H.264 Encoder", 3, 50, 1, 1, 0, 0},
    {"FFmpeg Intel/AMD VAAPI H.265 Encoder", 9, 50, 1, 1, 0, 0},
    {"FFmpeg MAC/IOS VT H.264 Encoder", 3, 50, 1, 1, 0, 0},
    {"FFmpeg MAC/IOS VT H.265 Encoder", 9, 50, 1, 1, 0, 0},
};

// Slot indexes (list order - 1).
enum : int {
  // Each value has to equal the position of its row in kListRows. A row inserted in the middle
  // without renumbering would give later codecs the wrong name, id and priority.
  kSlotOpenH264Enc = 0,
  kSlotOpenH264Dec = 1,
  kSlotX264 = 2,
  kSlotX265 = 3,
  kSlotWmv9Dec = 4,
  kSlotWmv9Enc = 5,
  kSlotXvidEnc = 6,
  kSlotXvidDec = 7,
  kSlotNativeH264 = 8,
  kSlotNativeH265 = 9,
  kSlotVp8Dec = 10,
  kSlotVp8Enc = 11,
  kSlotVp9Dec = 12,
  kSlotVp9Enc = 13,
  kSlotFFH264Dec = 14,
  kSlotFFH265Dec = 15,
  kSlotFFWmv9Dec = 16,
  kSlotFFVp8Dec = 17,
  kSlotFFVp9Dec = 18,
  // The numbers jump from 18 to 27 because LoadFrom fills none of the slots 19 to 26, MediaCodec
  // through AMF, so those rows do not reach the list.
  kSlotVaapiH264 = 27,
  kSlotVaapiH265 = 28,
  kSlotVtH264 = 29,
  kSlotVtH265 = 30,
};

// Fetches the callback for each message, so a logger installed later still takes effect. The text
// goes through "%s" so that a percent sign in it is not read as a format.
void ForwardCodecLog(const char* file, int line, int /*zero*/, const char* text) {
  WVideoLogCallback cb = WVideo_GetLogCallback();
  if (cb != nullptr) cb(file, line, "%s", text);
}

}  // namespace

VCodecLibrary BuiltInCodecLibrary() {
  VCodecLibrary lib;
  lib.GetCodecCount = VCodec_GetCodecCount;
  lib.GetCodecInfo = VCodec_GetCodecInfo;
  lib.SetLogCallback = VCodecWrapper_SetLogCallback;
  return lib;
}

CVideoCodecLoader& VideoCodecLoader() {
  static CVideoCodecLoader loader;
  return loader;
}

// Blanks the slots in place, so entry pointers handed out earlier now lead to empty tables. The
// cleared list also gives szName the zero bytes LoadFrom relies on.
void CVideoCodecLoader::Reset() {
  for (int i = 0; i < kSlotCount; ++i) {
    slots_[i] = VCodecEntry{};
    filled_[i] = false;
  }
  for (auto& e : list_) e = VCodecListEntry{};
  listCount_ = 0;
  loaded_ = false;
}

// Does nothing once loaded, which keeps entry pointers valid; LoadFrom, in contrast, rebuilds on
// each call.
int CVideoCodecLoader::Load(void* module) {
  if (loaded_) return 1;
  return LoadFrom(module, BuiltInCodecLibrary());
}

// Returns 1 even if the library reports no codec. The list is then empty, and the lack shows only
// when FindCodec returns null.
int CVideoCodecLoader::LoadFrom(void* /*module*/, const VCodecLibrary& lib) {
  Reset();
  // Set before the first query, so messages the library logs while being enumerated are forwarded
  // too.
  if (lib.SetLogCallback != nullptr) lib.SetLogCallback(ForwardCodecLog);
  int count = 0;
  if (lib.GetCodecCount != nullptr) lib.GetCodecCount(&count);
  // When two reported codecs map to one slot, the later one replaces the earlier.
  auto fill = [this](int slot, const VCodecEntry& e, const char* message) {
    slots_[slot] = e;
    filled_[slot] = true;
    if (message != nullptr) WVIDEO_LOG("%s", message);
  };
  for (int i = 0; i < count && lib.GetCodecInfo != nullptr; ++i) {
    VCodecEntry e;
    // A nonzero result is a failure, and without GetInfo an entry cannot be sorted; either way the
    // loop goes on to the next one.
    if (lib.GetCodecInfo(i, &e) != 0 || e.GetInfo == nullptr) continue;
    VCodecInfo info;
    e.GetInfo(&info);
    const uint32_t codec = info.nCodecID;
    // Both the implementation type and the codec id must fit; an xvid entry reporting any id but 5
    // is dropped.
    switch (info.nImplType) {
      case kVCodecImplWMV9Dmo:
        if (codec == 2) {
          // One entry serves both directions, so it is copied into two slots. Their different
          // addresses let GetCodecName tell the encoder from the decoder.
          fill(kSlotWmv9Dec, e, nullptr);
          fill(kSlotWmv9Enc, e, "CVideoCodecLoader: Load wmv9 DMO Enc/Decoder Success.");
        }
        break;
      case kVCodecImplXvid:
        if (codec == 5) {
          fill(kSlotXvidEnc, e, nullptr);
          fill(kSlotXvidDec, e, "CVideoCodecLoader: Load xvid Enc/Decoder Success.");
        }
        break;
      case kVCodecImplOpenH264:
        if (codec == 3) {
          fill(kSlotOpenH264Enc, e, nullptr);
          fill(kSlotOpenH264Dec, e, "CVideoCodecLoader: Load openh264 Enc/Decoder Success.");
        }
        break;
      case kVCodecImplX264:
        if (codec == 3) fill(kSlotX264, e, "CVideoCodecLoader: Load x264 Encoder Success.");
        break;
      case kVCodecImplX265:
        if (codec == 9) fill(kSlotX265, e, "CVideoCodecLoader: Load x265 Encoder Success.");
        break;
      case kVCodecImplVPCodecPlus:
        if (codec == 6) {
          fill(kSlotVp8Dec, e, nullptr);
          fill(kSlotVp8Enc, e, "CVideoCodecLoader: Load VP8 Enc/Decoder Success.");
        } else if (codec == 7) {
          fill(kSlotVp9Dec, e, nullptr);
          fill(kSlotVp9Enc, e, "CVideoCodecLoader: Load VP9 Enc/Decoder Success.");
        }
        break;
      case kVCodecImplNativeDecoder:
        if (codec == 3) fill(kSlotNativeH264, e, "CVideoCodecLoader: Load native H264 decoder Success.");
        if (codec == 9) fill(kSlotNativeH265, e, "CVideoCodecLoader: Load native H265 decoder Success.");
        break;
      case kVCodecImplFFmpegDecoder:
        if (codec == 3 && info.bDecoder) fill(kSlotFFH264Dec, e, "CVideoCodecLoader: Load ffmpeg H264 decoder Success.");
        if (codec == 9 && info.bDecoder) fill(kSlotFFH265Dec, e, "CVideoCodecLoader: Load ffmpeg H265 decoder Success.");
        // For ids 2, 6 and 7 the bDecoder flag is not asked; an entry without DecOpen is still
        // left out by the list pass below.
        if (codec == 2) fill(kSlotFFWmv9Dec, e, "CVideoCodecLoader: Load ffmpeg wmv9 decoder Success.");
        if (codec == 6) fill(kSlotFFVp8Dec, e, "CVideoCodecLoader: Load ffmpeg VP8 decoder success.");
        if (codec == 7) fill(kSlotFFVp9Dec, e, "CVideoCodecLoader: Load ffmpeg VP9 decoder success.");
        break;
      case kVCodecImplFFmpegVideoToolbox:
        if (codec == 3 && info.bEncoder)
          fill(kSlotVtH264, e, "CVideoCodecLoader: Load ffmpeg H264 VideoToolBox Encoder Success.");
        if (codec == 9 && info.bEncoder)
          fill(kSlotVtH265, e, "CVideoCodecLoader: Load ffmpeg H265 VideoToolBox Encoder Success.");
        break;
      case kVCodecImplFFmpegVaapi:
        if (codec == 3 && info.bEncoder)
          fill(kSlotVaapiH264, e, "CVideoCodecLoader: Load ffmpeg H264 VAAPI Encoder Success.");
        if (codec == 9 && info.bEncoder)
          fill(kSlotVaapiH265, e, "CVideoCodecLoader: Load ffmpeg H265 VAAPI Encoder Success.");
        break;
      default:
        break;
    }
  }
  WVIDEO_LOG("CVideoCodecLoader: Load  vcodec wrapper Success.\n");

  // List order follows the slots, not the order in which the library reported its codecs, so ties
  // in FindCodec do not depend on the library.
  for (int i = 0; i < kSlotCount && listCount_ < kMaxListEntries; ++i) {
    if (!filled_[i]) continue;
    const ListRow& r = kListRows[i];
    // A filled slot may lack its direction. An openh264 entry with only DecOpen fills slots 0 and
    // 1, but just slot 1 is listed.
    const bool present = r.encoder ? slots_[i].EncOpen != nullptr : slots_[i].DecOpen != nullptr;
    if (!present) continue;
    VCodecListEntry& le = list_[listCount_++];
    le.nCodecID = r.codec;
    le.nPriority = r.priority;
    // Points at the member array, not at the loop's local copy, so the address stays good after
    // loading.
    le.pEntry = &slots_[i];
    // Copies at most one byte less than the buffer; the last byte is still zero from Reset, so a
    // cut name is terminated too.
    std::strncpy(le.szName, r.name, sizeof le.szName - 1);
    le.bHWAccel = r.hw;
    le.bEncoder = r.encoder;
    le.bNative = r.native;
    le.bSVC = r.svc;
  }
  loaded_ = true;
  return 1;
}

// The four properties must match exactly, SVC included. An encoder search for id 3 without SVC
// skips openh264 and can take X264; with SVC only openh264 fits, despite its lower priority of 40.
const VCodecEntry* CVideoCodecLoader::FindCodec(uint32_t codecId, bool isEncoder, bool isHWAccel, bool isSVC) const {
  const VCodecListEntry* best = nullptr;
  for (int i = 0; i < listCount_; ++i) {
    const VCodecListEntry& e = list_[i];
    if (e.nCodecID != codecId || (e.bEncoder != 0) != isEncoder || (e.bHWAccel != 0) != isHWAccel ||
        (e.bSVC != 0) != isSVC)
      continue;
    // A strict comparison keeps the earlier row on a tie: VAAPI H.264 in slot 27 wins over VT
    // H.264 in slot 29, both at 50. For VP8 decoding, FFmpeg at 60 beats VPCodecPlus at 50.
    if (best == nullptr || e.nPriority > best->nPriority) best = &e;
  }
  if (best != nullptr) {
    WVIDEO_LOG("cszShortName:%s, isEncoder:%d, isHWAccel:%d\n", best->szName, isEncoder ? 1 : 0, isHWAccel ? 1 : 0);
    return best->pEntry;
  }
  if (isHWAccel)
    WVIDEO_LOG("not find hw codec codecid:%d, isencoder:%d", static_cast<int>(codecId), isEncoder ? 1 : 0);
  return nullptr;
}

// Compares addresses, so the entry must be a pointer from FindCodec, not a copy of the table. The
// returned name lives in list_ and is wiped by Reset.
const char* CVideoCodecLoader::GetCodecName(const VCodecEntry* entry) const {
  for (int i = 0; i < listCount_; ++i) {
    if (entry != nullptr && list_[i].pEntry == entry) return list_[i].szName;
  }
  return "Unknown codec";
}

// The list and loaded_ stay as they are, so FindCodec keeps working and a following Load returns 1
// at once.
void CVideoCodecLoader::Unload() {
  // No external codec library is opened on this platform.
}

}  // namespace WVideo
