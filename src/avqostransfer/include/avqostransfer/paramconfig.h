#pragma once
// The two small tuning files of the QoS transport in the documents folder:
// "QosCfg.xml" keeps, per media type, the loss duration and repair ratio the
// FEC level adjustment starts from (learned values carry over between
// streams); "qos.data" holds the thresholds of the automatic quality
// adjustment, read only.
#include <cstdint>
#include <mutex>
#include <string>

#include "avqostransfer/feclevel.h"
#include "framework/modulelog.h"

namespace avqos_transfer {

// Keeper of "QosCfg.xml". Record and file are guarded together: streams may
// end on several threads at once, and each end rewrites the file.
class CParamConfig : public IQosFecParamStore {
 public:
  static constexpr int32_t kDefaultLostDuration = 80;
  static constexpr int32_t kMinLostDuration = 20;
  static constexpr int32_t kMaxLostDuration = 640;
  static constexpr double kDefaultARScale = 0.75;
  static constexpr double kDefaultVRScale = 0.25;
  static constexpr double kMaxARScale = 1.0;
  static constexpr double kMaxVRScale = 0.75;

  CParamConfig() = default;
  CParamConfig(const CParamConfig&) = delete;
  CParamConfig& operator=(const CParamConfig&) = delete;

  // The process-wide record that the QoS manager and the sending clients share.
  static CParamConfig& Instance();

  // Documents folder + "QosCfg.xml".
  static std::string FilePath();

  // Defaults, then the file's values when it opens and its root is "root".
  // No range check here: the FEC level adjustment limits what it takes.
  // Answers whether the file was read.
  bool LoadParam();
  // Brings out-of-range values back to their defaults, then replaces the file
  // as a whole (temporary file, then rename), so readers and concurrent
  // writers never see a torn or mixed file. Answers whether the file was
  // written; callers in the engine ignore a failure.
  bool SaveParam();

  void GetParam(QosFecParamRecord* record) override;
  // Takes the caller's record and saves it, as one step.
  void SetParam(const QosFecParamRecord& record) override;
  // Under the lock: changes one media type's pair and saves.
  void UpdatePair(bool audio, int32_t lossDuration, double ratio) override;

 private:
  bool SaveLocked();
  QosFecParamRecord m_record;
};

// One media type's thresholds of the automatic quality adjustment.
struct AutoAdjustGoodCond {
  int32_t fecplr = 0;
  int32_t plr = 10;
  int32_t bovr = 0;
  int32_t bfecplr = 2;
  int32_t bplr = 15;
  int32_t goodcount = 5;
  int32_t cpu = 100;
  double upscale = 1.0;
};

struct AutoAdjustBadCond {
  int32_t bovr = 25;
  int32_t badcount = 2;
  double downscale = 1.0;
};

struct AutoAdjustParamSet {
  int32_t autoadjust = 1;
  AutoAdjustGoodCond goodcond;
  AutoAdjustBadCond badcond;
};

// Reader of "qos.data". Values are set once per process by InitParam and
// re-read from the file by LoadParam at each set-up of the media network
// module; the media senders read them.
class CAVAutoAdjustParam {
 public:
  static constexpr int kMediaAudio = 1;
  static constexpr int kMediaVideo = 2;
  static constexpr int kConfigBytes = 8;

  CAVAutoAdjustParam() = default;
  CAVAutoAdjustParam(const CAVAutoAdjustParam&) = delete;
  CAVAutoAdjustParam& operator=(const CAVAutoAdjustParam&) = delete;

  static CAVAutoAdjustParam& Instance();
  // Documents folder + "qos.data".
  static std::string FilePath();

  static AutoAdjustParamSet AudioDefaults();
  static AutoAdjustParamSet VideoDefaults();

  // The first call sets the defaults and logs both sets; later calls do
  // nothing. log is the media network module's logger handle (may be null).
  void InitParam(const ModuleLogHandle* log);
  // Reads "qos.data" over the current values when it opens and its root is
  // "root" (a missing element or one without text keeps its value), then logs
  // both sets. Answers whether the file was read.
  bool LoadParam(const ModuleLogHandle* log);

  AutoAdjustParamSet Audio() const;
  AutoAdjustParamSet Video() const;
  // The set of a media type (1 audio, 2 video; anything else reads as video).
  AutoAdjustParamSet ForMedia(int mediaType) const;

  // The eight thresholds the media sender hands to the media server, one byte
  // each: fecplr, plr, goodcond bovr, bfecplr, bplr, goodcount, badcond bovr,
  // badcount. Values outside 0..255 are held at the nearest end rather than
  // wrapped into an unrelated byte.
  void GetConfigBytes(int mediaType, uint8_t out[kConfigBytes]) const;

 private:
  mutable std::mutex m_lock;
  bool m_initialized = false;
  AutoAdjustParamSet m_audio = AudioDefaults();
  AutoAdjustParamSet m_video = VideoDefaults();
};

}  // namespace avqos_transfer
