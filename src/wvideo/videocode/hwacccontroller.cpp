/*
 * Limits how many hardware encoders and decoders are in use and remembers codec ids marked as
 * unsupported in hardware. The counts live in the config center, while the id sets and the config
 * pointer sit in one shared struct behind one lock. Each increase that returns true must be paired
 * with one decrease, or the slot stays taken.
 */
#include <mutex>
#include <set>

#include "framework/configcenter.h"
#include "wvideo/videocodec.h"
#include "wvideo/videolog.h"

namespace WVideo {

namespace {

struct HWAccState {
  // Held while the config center is called; being recursive, it lets the same thread come back
  // into the controller without deadlock.
  std::recursive_mutex lock;
  // Borrowed and not freed here, so it has to outlive its use or be replaced through
  // SetConfigCenter.
  IConfigCenter* config = nullptr;
  std::set<uint32_t> unsupportedEnc;
  std::set<uint32_t> unsupportedDec;
};

HWAccState& State() {
  // Built on first use, so the state is ready even when another static initializer calls the
  // controller.
  static HWAccState s;
  return s;
}

// One key names both the limit read by GetInt64 and the counter that is raised and lowered.
constexpr char kEncLimitKey[] = "nerova.video.gpu.enc.num";
constexpr char kDecLimitKey[] = "nerova.video.gpu.dec.num";

}  // namespace

CHWAccController& CHWAccController::Instance() {
  static CHWAccController c;
  return c;
}

void CHWAccController::SetConfigCenter(IConfigCenter* config) {
  std::lock_guard<std::recursive_mutex> g(State().lock);
  State().config = config;
}

IConfigCenter* CHWAccController::ConfigCenter() {
  std::lock_guard<std::recursive_mutex> g(State().lock);
  return State().config;
}

// Without a config center or a limit under the key the answer is false, so hardware stays off. The
// count is raised first and compared after: with a limit of 2, the third call gets 3, takes it
// back to 2 and returns false.
bool CHWAccController::Increase(const char* key, bool encoder) {
  HWAccState& s = State();
  std::lock_guard<std::recursive_mutex> g(s.lock);
  int64_t limit = 0;
  if (s.config == nullptr || s.config->GetInt64(key, &limit) == 0) return false;
  const int64_t count = s.config->IncreaseCounter(key, 1);
  if (count > limit) {
    if (encoder)
      WVIDEO_LOG("ERR:CHWAccController:IncreaseCurHWAccEncoder CurrentHWAccEncoder[%d] overflow!\n",
                 static_cast<int>(count));
    else
      WVIDEO_LOG("ERR:CHWAccController:IncreaseCurHWAccDecoder CurrentHWAccDecoder[%d] overflow!\n",
                 static_cast<int>(count));
    s.config->DecreaseCounter(key, 1);
    return false;
  }
  if (encoder)
    WVIDEO_LOG("INF:CHWAccController:IncreaseCurHWAccEncoderline CurrentHWAccEncoder[%d].\n", static_cast<int>(count));
  else
    WVIDEO_LOG("INF:CHWAccController:IncreaseCurHWAccDecoder CurrentHWAccDecoder[%d].\n", static_cast<int>(count));
  return true;
}

void CHWAccController::Decrease(const char* key, bool encoder) {
  HWAccState& s = State();
  std::lock_guard<std::recursive_mutex> g(s.lock);
  if (s.config == nullptr) return;
  const int64_t count = s.config->DecreaseCounter(key, 1);
  if (encoder)
    WVIDEO_LOG("INF:CHWAccController:DecreaseCurHWAccEncoder CurrentHWAccEncoder[%d].\n", static_cast<int>(count));
  else
    WVIDEO_LOG("INF:CHWAccEncodeControl:DecreaseCurHWAccDecoder CurrentHWAccDecoder[%d].\n", static_cast<int>(count));
  // A decrease with no matching increase takes 0 to -1. Adding 1 back restores 0; a count left at
  // -1 would later let one session too many through.
  if (count < 0) s.config->IncreaseCounter(key, 1);
}

bool CHWAccController::IncreaseCurHWAccEncoder() { return Increase(kEncLimitKey, true); }
void CHWAccController::DecreaseCurHWAccEncoder() { Decrease(kEncLimitKey, true); }
bool CHWAccController::IncreaseCurHWAccDecoder() { return Increase(kDecLimitKey, false); }
void CHWAccController::DecreaseCurHWAccDecoder() { Decrease(kDecLimitKey, false); }

// Ids stay marked until ResetForTesting. VIDEO_Encode_StartCompress asks with its mapped id, so a
// requested 4 is looked up as 3.
void CHWAccController::SetUnSupportedEncCodecID(uint32_t codecId) {
  std::lock_guard<std::recursive_mutex> g(State().lock);
  WVIDEO_LOG("INF:CHWAccController:SetUnSupportedEncCodecID codecId[%d].\n", static_cast<int>(codecId));
  State().unsupportedEnc.insert(codecId);
}

bool CHWAccController::IsUnSupportedEncCodecID(uint32_t codecId) {
  std::lock_guard<std::recursive_mutex> g(State().lock);
  return State().unsupportedEnc.count(codecId) != 0;
}

void CHWAccController::SetUnSupportedDecCodecID(uint32_t codecId) {
  std::lock_guard<std::recursive_mutex> g(State().lock);
  State().unsupportedDec.insert(codecId);
}

bool CHWAccController::IsUnSupportedDecCodecID(uint32_t codecId) {
  std::lock_guard<std::recursive_mutex> g(State().lock);
  return State().unsupportedDec.count(codecId) != 0;
}

// Clears only the id sets; the config pointer and the counters kept there remain.
void CHWAccController::ResetForTesting() {
  std::lock_guard<std::recursive_mutex> g(State().lock);
  State().unsupportedEnc.clear();
  State().unsupportedDec.clear();
}

}  // namespace WVideo
