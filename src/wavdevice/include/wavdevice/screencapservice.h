#pragma once
// The screen capture service ("ScreenCapService"), one per media
// environment: it fans the frames of one screen-capture source out to any
// number of screen data sinks, each at its own frame rate, and asks the
// source for the highest rate any sink wants.
//
// Sinks and the source are not referenced: whoever adds them keeps them alive
// until they are removed. Sinks are called with the service's lock held, so a
// sink must not call back into the service from its frame handler.
#include <cstdint>
#include <vector>

#include "framework/frameunknown.h"
#include "framework/wlock.h"
#include "framework/wtypes.h"

inline constexpr GUID IID_IScreenCapService = {0xb243ef1e, 0x08dc, 0x4a86, {0x95, 0xc5, 0x01, 0x08, 0x67, 0xfa, 0xed, 0x36}};

// Receives captured screen frames. The five arguments come from the source
// and reach the sinks unchanged.
class IScreenDataSink {
 public:
  virtual void OnScreenData(const uint8_t* data, uint32_t length, uint32_t width, uint32_t height,
                            uint32_t timestamp) = 0;

 protected:
  ~IScreenDataSink() = default;
};

// A screen-capture source as the service drives it.
class IScreenCaptureSrc {
 public:
  // Attaches the one sink the source delivers to, or detaches it (null).
  virtual void SetDataSink(IScreenDataSink* sink) = 0;
  // Asks the source to deliver to that sink at this frame rate.
  virtual void SetFrameRate(IScreenDataSink* sink, uint32_t frameRate) = 0;

 protected:
  ~IScreenCaptureSrc() = default;
};

struct IScreenCapService : public IUnknown {
  virtual HRESULT AddScreenDataSink(IScreenDataSink* sink) = 0;
  virtual HRESULT RemoveScreenDataSink(IScreenDataSink* sink) = 0;
  // Sets the frame rate of a sink already added.
  virtual HRESULT AddScreenDataSink(IScreenDataSink* sink, uint32_t frameRate) = 0;
  virtual HRESULT SetScreenCaptureSrc(IScreenCaptureSrc* source) = 0;
};

namespace screen_capture_lib {

// Lets pictures through at no more than a target rate (1 to 30 frames per
// second, 15 at first) counted over one-second windows.
class ScreenFrameGate {
 public:
  using Clock = uint32_t (*)();
  explicit ScreenFrameGate(Clock clock) : clock_(clock) {}
  bool AllowFrame();
  // Values above 30 become 30; 0 leaves the target unchanged.
  void SetFrameRate(uint32_t fps);
  uint32_t FrameRate() const { return target_; }

 private:
  Clock clock_;
  uint32_t target_ = 15;
  uint32_t windowStart_ = 0;
  bool windowOpen_ = false;
  uint32_t passed_ = 0;
};

class ScreenCapServiceImpl : public IScreenDataSink, public IScreenCapService, public FRAMEWORKSDK::CFrameUnknown {
 public:
  static constexpr uint32_t kDefaultFrameRate = 10;

  // clock gives monotonic milliseconds for the sinks' frame-rate gates
  // (the system's monotonic clock when null).
  explicit ScreenCapServiceImpl(ScreenFrameGate::Clock clock = nullptr);
  ~ScreenCapServiceImpl() override;

  FRAMEWORK_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  HRESULT AddScreenDataSink(IScreenDataSink* sink) override;
  HRESULT RemoveScreenDataSink(IScreenDataSink* sink) override;
  HRESULT AddScreenDataSink(IScreenDataSink* sink, uint32_t frameRate) override;
  HRESULT SetScreenCaptureSrc(IScreenCaptureSrc* source) override;

  // A frame from the source, handed to every sink whose rate lets it pass.
  void OnScreenData(const uint8_t* data, uint32_t length, uint32_t width, uint32_t height,
                    uint32_t timestamp) override;

  // The rate the source was last asked for (the highest any sink wants).
  uint32_t SourceFrameRate();

 private:
  struct Entry {
    IScreenDataSink* sink;
    uint32_t frameRate;
    ScreenFrameGate gate;
  };

  ScreenFrameGate::Clock clock_;
  WBASELIB::WLock listLock_;
  std::vector<Entry> sinks_;
  IScreenCaptureSrc* source_ = nullptr;
  uint32_t sourceRate_ = kDefaultFrameRate;
};

}  // namespace screen_capture_lib
