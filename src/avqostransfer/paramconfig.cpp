/*
 * Keeps two sets of stream tuning values that live as XML in the documents folder. One class holds
 * a loss duration and a scale for audio and for video, and rewrites its whole file each time a
 * value is set; the other holds thresholds for automatic adjustment, which start from built-in
 * defaults and are then read from their file. Both parse through the same helpers, which leave a
 * target as it was when its element is absent, so whatever is set before a load acts as the
 * default. InitParam belongs before LoadParam, because its first call overwrites both sets.
 */
#include "avqostransfer/paramconfig.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <tinyxml.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "avqostransfer/qoslog.h"
#include "framework/xmlutil.h"
#include "platform/documents.h"

namespace avqos_transfer {
namespace {

// One lock for every keeper of "QosCfg.xml": the record and the file change
// together, and two writers of the same file must never interleave.
std::mutex& ConfigLock() {
  // Built on first use, which C++11 makes thread-safe, so the mutex exists before any caller can
  // lock it.
  static std::mutex lock;
  return lock;
}

// The element's own text (not the name of a nested element), or null.
const char* ChildText(TiXmlElement* parent, const char* name) {
  if (parent == nullptr) return nullptr;
  TiXmlElement* child = parent->FirstChildElement(name);
  // The text belongs to the document, so the pointer is good only while the parsed document lives.
  return child ? child->GetText() : nullptr;
}

// Decimal integer as the C library reads it, held within 32 bits so that an
// absurd value stays absurd (and is caught by the range checks) instead of
// wrapping into a plausible one.
void ReadInt(TiXmlElement* parent, const char* name, int32_t* out) {
  const char* text = ChildText(parent, name);
  if (text == nullptr) return;
  // Text that starts with no digit reads as 0. Without the two limits below, 4294967306 would be
  // cut to 10 and pass for a real setting; with them it becomes 2147483647.
  long long v = std::strtoll(text, nullptr, 10);
  if (v > std::numeric_limits<int32_t>::max()) v = std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) v = std::numeric_limits<int32_t>::min();
  *out = static_cast<int32_t>(v);
}

// Also accepts "nan" and "inf", as strtod does; values are taken as read here, and SaveLocked is
// where scales meet their range check.
void ReadDouble(TiXmlElement* parent, const char* name, double* out) {
  const char* text = ChildText(parent, name);
  if (text != nullptr) *out = std::strtod(text, nullptr);
}

// Parses the file at path: a regular file of a sane size only.
bool LoadXml(const std::string& path, TiXmlDocument* doc) {
  // 1 << 20 is 1,048,576 bytes, one limit for both files.
  constexpr long long kMaxFileBytes = 1 << 20;
  return WBASELIB::XmlLoadRegularFile(doc, path.c_str(), TIXML_ENCODING_UTF8, kMaxFileBytes);
}

// The document's root when it is called "root".
TiXmlElement* RootNamedRoot(TiXmlDocument& doc) {
  // A document without any element has no root, so null is tested before the name is compared. The
  // element stays owned by doc.
  TiXmlElement* root = doc.RootElement();
  return (root != nullptr && std::strcmp(root->Value(), "root") == 0) ? root : nullptr;
}

// Both limits are themselves accepted values.
bool LostDurationInRange(int32_t v) {
  return v >= CParamConfig::kMinLostDuration && v <= CParamConfig::kMaxLostDuration;
}

// NaN fails both comparisons and so counts as out of range.
bool ScaleInRange(double v, double max) { return v >= 0.0 && v <= max; }

// Writes the document to a temporary file beside path and renames it over
// path, so the file is always either the old or the new one as a whole.
bool ReplaceFile(TiXmlDocument& doc, const std::string& path) {
  // mkstemp rewrites the six X characters in place and needs a writable string with its closing
  // zero, hence the vector. Building the name from path keeps the temporary file in the same
  // folder, so the rename stays within one file system.
  std::vector<char> tmp(path.begin(), path.end());
  static const char kSuffix[] = ".XXXXXX";
  tmp.insert(tmp.end(), kSuffix, kSuffix + sizeof(kSuffix));  // with the zero
  const int fd = ::mkstemp(tmp.data());
  if (fd < 0) return false;
  // The user's own settings: readable by the owner only.
  ::fchmod(fd, 0600);
  // After a successful fdopen the stream owns the descriptor and fclose closes it; only the
  // failure branch has to close fd itself.
  FILE* fp = ::fdopen(fd, "w");
  if (fp == nullptr) {
    ::close(fd);
    ::unlink(tmp.data());
    return false;
  }
  bool ok = doc.SaveFile(fp);
  // ok stands last in each test so that the call before it runs even after an earlier failure: the
  // stream must be closed in any case, and a full disk may show up only at flush or close.
  ok = (std::fflush(fp) == 0) && ok;
  ok = (std::ferror(fp) == 0) && ok;
  ok = (std::fclose(fp) == 0) && ok;
  // The rename waits for a clean close. On any failure the temporary file is removed and the file
  // at path keeps its old contents.
  if (ok) ok = ::rename(tmp.data(), path.c_str()) == 0;
  if (!ok) ::unlink(tmp.data());
  return ok;
}

}  // namespace

CParamConfig& CParamConfig::Instance() {
  static CParamConfig instance;
  return instance;
}

// The name is appended as it is, so the folder string has to bring its own trailing separator.
std::string CParamConfig::FilePath() { return platform::DocumentsFolder() + "QosCfg.xml"; }

// The record is reset first, so a failed load leaves the defaults of QosFecParamRecord and not the
// values held before. True means the file parsed and had the right root; single elements may still
// have been absent.
bool CParamConfig::LoadParam() {
  std::lock_guard<std::mutex> guard(ConfigLock());
  m_record = QosFecParamRecord{};
  const std::string path = FilePath();
  TiXmlDocument doc;
  if (!LoadXml(path, &doc)) return false;
  TiXmlElement* root = RootNamedRoot(doc);
  if (root == nullptr) return false;
  ReadInt(root, "ALostDuration", &m_record.ALostDuration);
  ReadInt(root, "VLostDuration", &m_record.VLostDuration);
  ReadDouble(root, "ARScale", &m_record.ARScale);
  ReadDouble(root, "VRScale", &m_record.VRScale);
  QOS_LOG(2, "INF:CParamConfig::LoadParam ALostDuration[%d] ARScale[%f] VLostDuration[%d] VRScale[%f]\n",
          m_record.ALostDuration, m_record.ARScale, m_record.VLostDuration, m_record.VRScale);
  return true;
}

// Takes the lock for outside callers. Methods that hold it already call SaveLocked directly, since
// std::mutex must not be locked twice by one thread.
bool CParamConfig::SaveParam() {
  std::lock_guard<std::mutex> guard(ConfigLock());
  return SaveLocked();
}

// The caller must hold ConfigLock. Each value outside its range is replaced by its default in the
// record itself, not just in the file, so memory and file agree on what was corrected.
bool CParamConfig::SaveLocked() {
  QosFecParamRecord& r = m_record;
  if (!ScaleInRange(r.ARScale, kMaxARScale)) r.ARScale = kDefaultARScale;
  if (!LostDurationInRange(r.ALostDuration)) r.ALostDuration = kDefaultLostDuration;
  if (!ScaleInRange(r.VRScale, kMaxVRScale)) r.VRScale = kDefaultVRScale;
  if (!LostDurationInRange(r.VLostDuration)) r.VLostDuration = kDefaultLostDuration;

  TiXmlDocument doc;
  // LinkEndChild hands the node to the document, which frees it; nothing allocated here is deleted
  // by hand.
  doc.LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", ""));
  auto* root = new TiXmlElement("root");
  doc.LinkEndChild(root);
  char text[64];
  WBASELIB::XmlAddChildInt(root, "ALostDuration", r.ALostDuration);
  WBASELIB::XmlAddChildInt(root, "VLostDuration", r.VLostDuration);
  // Three decimals go to the file: 0.12345 is stored as 0.123, while the record keeps the full
  // value until the next load.
  std::snprintf(text, sizeof(text), "%.3f", r.ARScale);
  WBASELIB::XmlAddChildText(root, "ARScale", text);
  std::snprintf(text, sizeof(text), "%.3f", r.VRScale);
  WBASELIB::XmlAddChildText(root, "VRScale", text);

  const bool ok = ReplaceFile(doc, FilePath());
  QOS_LOG(2, "INF:CParamConfig::SaveParam ALostDuration[%d] ARScale[%f] VLostDuration[%d] VRScale[%f]\n",
          r.ALostDuration, r.ARScale, r.VLostDuration, r.VRScale);
  return ok;
}

// Copies the whole record under the lock, so a caller never sees half of an update.
void CParamConfig::GetParam(QosFecParamRecord* record) {
  if (record == nullptr) return;
  std::lock_guard<std::mutex> guard(ConfigLock());
  *record = m_record;
}

// Record and file change within one hold of the lock. The values apply in memory whether or not
// the file could be written, and SaveLocked may first have put defaults in place of out-of-range
// ones.
void CParamConfig::SetParam(const QosFecParamRecord& record) {
  std::lock_guard<std::mutex> guard(ConfigLock());
  m_record = record;
  SaveLocked();
}

// Changes one medium's pair and leaves the other alone. Doing the same with GetParam followed by
// SetParam could undo an update made in between by another thread.
void CParamConfig::UpdatePair(bool audio, int32_t lossDuration, double ratio) {
  std::lock_guard<std::mutex> guard(ConfigLock());
  if (audio) {
    m_record.ALostDuration = lossDuration;
    m_record.ARScale = ratio;
  } else {
    m_record.VLostDuration = lossDuration;
    m_record.VRScale = ratio;
  }
  SaveLocked();
}

// ---------------------------------------------------------------------------

namespace {

// A null parent, meaning the section is absent, leaves the whole set as it is. Values are stored
// without a range check.
void ReadSet(TiXmlElement* parent, AutoAdjustParamSet* set) {
  if (parent == nullptr) return;
  ReadInt(parent, "autoadjust", &set->autoadjust);
  if (TiXmlElement* good = parent->FirstChildElement("goodcond")) {
    AutoAdjustGoodCond& g = set->goodcond;
    ReadInt(good, "fecplr", &g.fecplr);
    ReadInt(good, "plr", &g.plr);
    ReadInt(good, "bovr", &g.bovr);
    ReadInt(good, "bfecplr", &g.bfecplr);
    ReadInt(good, "bplr", &g.bplr);
    ReadInt(good, "goodcount", &g.goodcount);
    ReadInt(good, "cpu", &g.cpu);
    ReadDouble(good, "upscale", &g.upscale);
  }
  // "bovr" occurs under both conditions, so each is looked up within its own element.
  if (TiXmlElement* bad = parent->FirstChildElement("badcond")) {
    AutoAdjustBadCond& b = set->badcond;
    ReadInt(bad, "bovr", &b.bovr);
    ReadInt(bad, "badcount", &b.badcount);
    ReadDouble(bad, "downscale", &b.downscale);
  }
}

// The order must match the format strings in InitParam and LoadParam, where BPLR comes before
// BFecPLR, unlike in ReadSet and GetConfigBytes. The argument is evaluated twelve times, so pass a
// plain variable.
#define AUTOADJUST_ARGS(s)                                                                     \
  (s).autoadjust, (s).goodcond.fecplr, (s).goodcond.plr, (s).goodcond.bovr, (s).goodcond.bplr, \
      (s).goodcond.bfecplr, (s).goodcond.goodcount, (s).goodcond.cpu, (s).goodcond.upscale,    \
      (s).badcond.bovr, (s).badcond.badcount, (s).badcond.downscale

// Saturates instead of wrapping: 300 gives 255, where a bare cast would give 44, and -5 gives 0.
uint8_t ToByte(int32_t v) {
  if (v < 0) return 0;
  if (v > 255) return 255;
  return static_cast<uint8_t>(v);
}

}  // namespace

CAVAutoAdjustParam& CAVAutoAdjustParam::Instance() {
  static CAVAutoAdjustParam instance;
  return instance;
}

// Despite its extension the file is parsed as XML with a "root" element, like the other one.
std::string CAVAutoAdjustParam::FilePath() { return platform::DocumentsFolder() + "qos.data"; }

AutoAdjustParamSet CAVAutoAdjustParam::AudioDefaults() { return AutoAdjustParamSet{}; }

// Starts from the struct's own defaults, which audio uses unchanged, and overrides four fields.
AutoAdjustParamSet CAVAutoAdjustParam::VideoDefaults() {
  AutoAdjustParamSet s;
  s.goodcond.cpu = 80;
  s.goodcond.upscale = 1.1;
  s.badcond.badcount = 1;
  s.badcond.downscale = 0.5;
  return s;
}

// Takes effect once: later calls return before touching or logging anything, so values read by
// LoadParam in the meantime survive. A null log skips the output but still sets the defaults.
void CAVAutoAdjustParam::InitParam(const ModuleLogHandle* log) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_initialized) return;
  m_initialized = true;
  m_audio = AudioDefaults();
  m_video = VideoDefaults();
  if (log == nullptr) return;
  KV_MODULE_LOG(*log, 2,
                "INF:CAVAutoAdjustParam::InitParam Audio:bAuto[%d],GoodCond[FecPLR:%d PLR:%d BOVR:%d "
                "\t\tBPLR:%d BFecPLR:%d GoodC:%d CpuLoad:%d Ups:%f],BadCond[BOVR:%d BadC:%d Dns:%f].\n",
                AUTOADJUST_ARGS(m_audio));
  KV_MODULE_LOG(*log, 2,
                "INF:CAVAutoAdjustParam::InitParam Video:bAuto[%d],GoodCond[FecPLR:%d PLR:%d BOVR:%d "
                "\t\tBPLR:%d BFecPLR:%d GoodC:%d CpuLoad:%d Ups:%f],BadCond[BOVR:%d BadC:%d Dns:%f]\n",
                AUTOADJUST_ARGS(m_video));
}

// The file is read and parsed before the lock is taken, so readers of the values don't wait for
// the disk. When it fails, both sets stay as they were.
bool CAVAutoAdjustParam::LoadParam(const ModuleLogHandle* log) {
  const std::string path = FilePath();
  TiXmlDocument doc;
  if (!LoadXml(path, &doc)) return false;
  TiXmlElement* root = RootNamedRoot(doc);
  if (root == nullptr) return false;
  std::lock_guard<std::mutex> guard(m_lock);
  ReadSet(root->FirstChildElement("audio"), &m_audio);
  ReadSet(root->FirstChildElement("video"), &m_video);
  if (log != nullptr) {
    KV_MODULE_LOG(*log, 2,
                  "INF:CAVAutoAdjustParam::LoadParam Audio:bAuto[%d],GoodCond[FecPLR:%d PLR:%d BOVR:%d"
                  "\t\t BPLR:%d BFecPLR:%d GoodC:%d CpuLoad:%d Ups:%f],BadCond[BOVR:%d BadC:%d Dns:%f].\n",
                  AUTOADJUST_ARGS(m_audio));
    KV_MODULE_LOG(*log, 2,
                  "INF:CAVAutoAdjustParam::LoadParam Video:bAuto[%d],GoodCond[FecPLR:%d PLR:%d BOVR:%d "
                  "\t\tBPLR:%d BFecPLR:%d GoodC:%d CpuLoad:%d Ups:%f],BadCond[BOVR:%d BadC:%d Dns:%f].\n",
                  AUTOADJUST_ARGS(m_video));
  }
  return true;
}

// Returns a copy, so the caller can use a consistent set after the lock is released.
AutoAdjustParamSet CAVAutoAdjustParam::Audio() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_audio;
}

AutoAdjustParamSet CAVAutoAdjustParam::Video() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_video;
}

// Every type other than kMediaAudio gets the video set. No lock is taken here because Audio and
// Video each take it.
AutoAdjustParamSet CAVAutoAdjustParam::ForMedia(int mediaType) const {
  return mediaType == kMediaAudio ? Audio() : Video();
}

// Fills eight bytes from one copy of the set, so they belong together even if a load runs
// meanwhile: six from the good condition, then two from the bad one. The flag, the cpu limit and
// the scales are left out.
void CAVAutoAdjustParam::GetConfigBytes(int mediaType, uint8_t out[kConfigBytes]) const {
  const AutoAdjustParamSet s = ForMedia(mediaType);
  out[0] = ToByte(s.goodcond.fecplr);
  out[1] = ToByte(s.goodcond.plr);
  out[2] = ToByte(s.goodcond.bovr);
  out[3] = ToByte(s.goodcond.bfecplr);
  out[4] = ToByte(s.goodcond.bplr);
  out[5] = ToByte(s.goodcond.goodcount);
  out[6] = ToByte(s.badcond.bovr);
  out[7] = ToByte(s.badcond.badcount);
}

#undef AUTOADJUST_ARGS

}  // namespace avqos_transfer
