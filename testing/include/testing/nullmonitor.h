/*
 * Implements the whole monitor interface with fixed answers, so code under test can be handed a
 * monitor without any set-up. No method reads its arguments or touches a field, so calls may come
 * in any order, with null pointers, and from several threads at once. A derived test class gets
 * control only through the methods it overrides; calls to the others end here.
 */
#pragma once
// A monitor that answers every report with success and keeps nothing. Test
// monitors derive from it and override only the reports they record.
#include "mediacommon/mediamonitor.h"

namespace testing_support {

// Every method is marked override, so a changed signature in IMonitor stops the build here instead
// of leaving a stale method that nobody calls.
class NullMonitor : public monitor::IMonitor {
 public:
  virtual ~NullMonitor() = default;
  // Nothing is written through the out pointer, so a caller has to go by the result and not by the
  // pointer.
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  // The constant count means that Release never deletes the object. Its lifetime belongs to the
  // test that made it, which must keep it alive while the code under test holds a pointer.
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  HRESULT Initialize() override { return 0; }
  HRESULT Uninitialize() override { return 0; }
  HRESULT SetUserId(const char*, const char*) override { return 0; }
  HRESULT AddStreamInfo(uint32_t, const char*, uint8_t, const char*, const char*, uint32_t) override { return 0; }
  HRESULT RemoveStreamInfo(uint32_t) override { return 0; }
  HRESULT RemoveStreamInfoByKind(uint32_t) override { return 0; }
  HRESULT Start(const char*, uint16_t, const char*, const char*, const char*) override { return 0; }
  HRESULT Stop() override { return 0; }
  // The sink is not stored, so it is never called back, and removing one that was never added
  // succeeds too.
  HRESULT AddMonitorDataSink(monitor::IMonitorDataSink*, void*) override { return 0; }
  HRESULT RemoveMonitorDataSink(monitor::IMonitorDataSink*) override { return 0; }
  HRESULT SetUserDataProvider(IUserDataChecker*) override { return 0; }
  HRESULT GetUserData(UserDataDeviceInfo*, UserDataCpuInfo*, UserDataMemoryInfo*, UserDataDiscInfo*,
                      UserDataOsInfo*) override {
    // Success is answered although none of the five structures is filled in. A caller reads back
    // whatever they held before, so a test that depends on their content overrides this method.
    return 0;
  }
  HRESULT Report(const char*, const char*) override { return 0; }
  HRESULT ReportAudioPlayDuration(uint32_t, int32_t) override { return 0; }
  HRESULT ReportVideoDecDuration(uint32_t, int32_t) override { return 0; }
  HRESULT ReportAudioRecvDuration(uint32_t, int32_t) override { return 0; }
  HRESULT ReportVideoRecvDuration(uint32_t, int32_t) override { return 0; }
  HRESULT ReportAudioSendDuration(uint32_t, int32_t) override { return 0; }
  HRESULT ReportVideoSendDuration(uint32_t, int32_t) override { return 0; }
  HRESULT ReportVideoStuck(uint32_t, int32_t, int32_t, int32_t) override { return 0; }
  HRESULT ReportAudioStuck(uint32_t, int32_t, int32_t, int32_t) override { return 0; }
  HRESULT ReportAudioCapInfo(uint32_t, int32_t, int32_t) override { return 0; }
  HRESULT ReportAudioSampleRateDeviation(uint32_t, int32_t, double) override { return 0; }
  HRESULT ReportAudioEncInfo(uint32_t, int32_t, int32_t) override { return 0; }
  HRESULT ReportVideoCapFrameRateDeviation(uint32_t, int32_t, double) override { return 0; }
  HRESULT ReportVideoProcInfo(uint32_t, int32_t) override { return 0; }
  HRESULT ReportVideoProcFrameRateDeviation(uint32_t, int32_t, double) override { return 0; }
  HRESULT ReportVideoEncInfo(uint32_t, int32_t, int32_t, int32_t, int32_t) override { return 0; }
  HRESULT ReportVideoEncDev(uint32_t, int32_t, double, double) override { return 0; }
  HRESULT ReportSendQos(uint32_t, int32_t, int32_t, int32_t) override { return 0; }
  HRESULT ReportRecvQos(uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t) override { return 0; }
  HRESULT ReportAudioCapRestart(uint32_t) override { return 0; }
  HRESULT ReportVideoCapRestart(uint32_t) override { return 0; }
  HRESULT ReportNetworkBitrate(double, double, double, double, double, double) override { return 0; }
  HRESULT ReportDelayStat(uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, uint32_t) override {
    return 0;
  }
  HRESULT ReportUserData(const UserDataDeviceInfo*, const UserDataCpuInfo*, const UserDataMemoryInfo*,
                         const UserDataDiscInfo*, const UserDataOsInfo*) override {
    return 0;
  }
  // Here 0 is the session value itself and not a success code.
  uint16_t QuerySessionValue() override { return 0; }
};

}  // namespace testing_support
