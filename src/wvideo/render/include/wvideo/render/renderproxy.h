#pragma once
// Renders of the render road. RenderProxyManager owns the renders of one
// owner (the remote render manager, or a video device for its preview), hands
// out render ids and forwards each operation to the render with that id.
// RenderProxyBase is the shared base of the decoding render and the
// raw-picture render: it owns the platform renderer, applies window and
// display-mode changes to it, limits the reported picture rectangle to what a
// viewer can resolve, carries the text overlay and saves pictures to bitmap
// files.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "framework/wlock.h"
#include "framework/wnotify.h"
#include "mediacommon/bufferpool.h"
#include "mediacommon/mediaformats.h"
#include "mediacommon/videodevice.h"
#include "wvideo/render/renderbase.h"

class IPlaySyncTime;
class IReversedDataCb;
namespace monitor {
struct IMonitor;
}

namespace wvideo {

// Milliseconds modulo 2^32 on the monotonic clock unless a test gives its own.
struct RenderTickSource {
  uint32_t (*fn)(void* ctx) = nullptr;
  void* ctx = nullptr;
  uint32_t Now() const;
};

// Sent through a render's notify record (kind 5): the picture format changed.
inline constexpr uint32_t kRenderEventFormatChanged = 4097;

// Received frame rate, received bit rate (bps), codec id, width, height.
struct RenderState {
  uint32_t frameRate = 0;
  uint32_t bitRate = 0;
  uint32_t codecId = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

// (user, picture format, picture, length): every picture a render shows.
using RawPictureCallback = VideoRawDataCallback;
// (user, rectangle out) -> non-zero when the rectangle was filled.
using WindowRectCallback = VideoWindowRectCallback;

// The pending-operation bits of a render.
enum RenderOperation : uint32_t {
  kRenderOpDisplayMode = 1,
  kRenderOpWindow = 2,
  kRenderOpRedraw = 4,
  kRenderOpOpen = 8,
};

// Renderer kinds.
enum RendererKind : int32_t {
  kRendererView = 0,
  kRendererDecoderBuiltIn = 1,
  kRendererNull = 3,
};

// Makes the renderer of a kind: 0 the view renderer, 1 the renderer of a
// decoder that draws by itself, anything else the null renderer.
std::unique_ptr<RenderBase> CreateRenderer(int32_t kind);

class CNullRender : public RenderBase {
 public:
  int Open(RenderWindow) override { return 1; }
  void Draw(const uint8_t*, uint32_t) override {}
  void Close() override {}
  int SetFormat(const BITMAPINFOHEADER*) override { return 1; }
  void SetWindow(RenderWindow) override {}
  void SetDisplayMode(int32_t) override {}
  void GetDrawRect(RenderRect*) override {}
  void GetWindowRect(RenderRect*) override {}
  void GetScreenRect(RenderRect*) override {}
  void GetScreenSize(double*, double*) override {}
  void GetVideoOrg(int32_t*, int32_t*) override {}
  void GetVideoOrg2(int32_t*, int32_t*) override {}
};

// The renderer of a hardware decoder that draws by itself; its option is the
// decoder handle (a VideoCodecHandle*), whose entry carries the render and
// display-mode callbacks.
class CDecoderBuiltInRender : public RenderBase {
 public:
  void SetOption(void* decoderHandle) { m_rendererOption = decoderHandle; }
  int Open(RenderWindow) override { return 1; }
  void Draw(const uint8_t* picture, uint32_t length) override;
  void Close() override {}
  int SetFormat(const BITMAPINFOHEADER* format) override;
  void SetWindow(RenderWindow window) override;
  void SetDisplayMode(int32_t mode) override;
  void GetDrawRect(RenderRect* rect) override;
  void GetWindowRect(RenderRect* rect) override;
  void GetScreenRect(RenderRect* rect) override;
  void GetScreenSize(double* widthInches, double* heightInches) override;
  void GetVideoOrg(int32_t*, int32_t*) override {}
  void GetVideoOrg2(int32_t*, int32_t*) override {}
};

// The text overlay of a render: entries by slot with their size ratio. This
// platform has no text renderer, so entries are kept and counted and nothing
// is drawn.
class RenderTextOverlay {
 public:
  void SetTextAt(int32_t slot, const char* text, uint32_t colour, int32_t x, int32_t y, float ratio);
  void SetTextEx(const char* text, uint32_t colour, int32_t x, int32_t y, float ratio) {
    SetTextAt(0, text, colour, x, y, ratio);
  }
  void SetText(const char* text) { SetTextAt(0, text, 0xFF8000, 0, 0, 0.1f); }
  void SetFormat(const BITMAPINFOHEADER* format);
  int GetCount();
  void DrawScaled(uint8_t* picture, int32_t stride, int32_t originX, int32_t originY, int32_t size);

 private:
  WBASELIB::WLock lock_;
  std::map<int32_t, float> entries_;
  BITMAPINFOHEADER format_{};
};

// Frame buffers shared by the decoding renders of one manager; buffers come
// back for reuse, so steady traffic allocates nothing.
class RenderFrameAllocator {
 public:
  RenderFrameAllocator() = default;
  ~RenderFrameAllocator();
  RenderFrameAllocator(const RenderFrameAllocator&) = delete;
  RenderFrameAllocator& operator=(const RenderFrameAllocator&) = delete;
  // Null when memory runs out.
  WBASELIB::WFlexBuffer* Alloc();
  void Free(WBASELIB::WFlexBuffer* buffer);
  uint32_t TotalBuffers();

 private:
  static constexpr uint32_t kBlock = 5;
  WBASELIB::WLock lock_;
  std::vector<std::unique_ptr<WBASELIB::WFlexBuffer>> all_;
  std::vector<WBASELIB::WFlexBuffer*> free_;
};

// Reads "nerova.video.display.visualres" (arc seconds) from the video
// module's configuration centre: 20 when absent, limited to 20..200.
int32_t ReadVisualResolution();

// The viewing distance in inches for a screen diagonal, and the picture size
// a viewer at that distance can resolve on a window of w x h pixels of a
// screen of sw x sh pixels and iw x ih inches.
double ViewingDistanceInches(double diagonalInches);
void ResolvableSize(double w, double h, double sw, double sh, double iw, double ih, int32_t visualRes,
                    double* maxW, double* maxH);

// Writes a picture as a 24-bit bottom-up bitmap file at a UTF-8 path; rows
// are padded to 4 bytes. 1 when written.
int WritePicFile(const uint8_t* picture, uint32_t length, const BITMAPINFOHEADER* format, const char* path);

// Wide path (UTF-32) to UTF-8 into out (size bytes); false when it does not
// fit or is empty.
bool RenderPathToUtf8(const wchar_t* path, char* out, size_t size);

class RenderProxyBase {
 public:
  using RendererFactory = std::unique_ptr<RenderBase> (*)(int32_t kind, void* ctx);
  // factory: makes the renderers in place of CreateRenderer when given.
  RenderProxyBase(uint32_t renderId, RenderWindow window, const WBASE_NOTIFY* notify,
                  RendererFactory factory = nullptr, void* factoryCtx = nullptr);
  virtual ~RenderProxyBase();
  RenderProxyBase(const RenderProxyBase&) = delete;
  RenderProxyBase& operator=(const RenderProxyBase&) = delete;

  virtual int Open() = 0;
  virtual void Close() = 0;
  virtual int WriteRenderSample(const uint8_t* data, uint32_t length, const BITMAPINFOHEADER* format) = 0;
  virtual int SavePicture(const wchar_t* path) = 0;
  virtual int PauseRender(bool pause) = 0;
  virtual void Show(bool show) { m_shown.store(show); }
  virtual int ReadLastKeyFrame(uint8_t* buffer, uint32_t* size) = 0;
  virtual HRESULT ReadDecodedPicture(uint8_t* buffer, uint32_t length, uint32_t* size, BITMAPINFOHEADER* format) = 0;
  virtual void SetSyncTime(IPlaySyncTime* clock) = 0;
  virtual void GetRenderState(RenderState* state) = 0;
  virtual void SetReversedDataCallback(IReversedDataCb* listener) = 0;
  // Redraws the last picture.
  virtual void ClearText() = 0;
  virtual void ResetDecoder() = 0;

  uint32_t RenderId() const { return m_renderId; }
  bool IsShown() const { return m_shown.load(); }

  void SetRawDataCallback(void* user, RawPictureCallback raw, WindowRectCallback windowRect);
  void SetRenderWnd(RenderWindow window);
  void SetDisplayMode(int32_t mode);
  void RequestOperation(uint32_t bits);
  // Carries out and clears the pending operations.
  void ProcessRenderOperate();
  // Switches the renderer kind (a null renderer when the kind cannot be made).
  void SetRender(int32_t kind);
  int32_t RendererKind();
  int GetRendererDrawRect(RenderRect* rect);
  int GetRenderWinPos(RenderRect* rect);
  void SetRenderWinPos(const RenderRect* rect);

  RenderTextOverlay& TextOverlay() { return m_text; }
  int32_t VisualResolution() const { return m_visualRes; }

  // Tests: a renderer of the test's own in place of the current one (kept
  // until the kind changes).
  void SetRendererForTesting(std::unique_ptr<RenderBase> renderer, int32_t kind);
  void SetRendererFactory(RendererFactory factory, void* ctx);

 protected:
  void Notify(uint32_t event);
  // The text size for scaled drawing from the renderer's geometry; call
  // under the proxy lock.
  int32_t ScaledTextSize();

  const uint32_t m_renderId;
  int32_t m_rendererKind = 0;
  std::unique_ptr<RenderBase> m_renderer;
  RenderWindow m_window = nullptr;
  void* m_callbackUser = nullptr;
  RawPictureCallback m_rawCallback = nullptr;
  WindowRectCallback m_windowRectCallback = nullptr;
  int32_t m_displayMode = 1;
  std::atomic<bool> m_shown{true};
  WBASE_NOTIFY m_notify{};
  RenderTextOverlay m_text;
  WBASELIB::WLock m_proxyLock;
  WBASELIB::WLock m_operationLock;
  uint32_t m_pendingOps = kRenderOpOpen;
  RenderRect m_fixedRect{};
  bool m_hasFixedRect = false;
  RenderRect m_lastWindowRect{};
  RenderRect m_lastReportedRect{};
  int32_t m_visualRes = 20;
  RendererFactory m_factory = nullptr;
  void* m_factoryCtx = nullptr;
  // Height of the pictures being drawn, for the text size.
  int32_t m_pictureHeight = 0;
};

class RenderProxyManager {
 public:
  RenderProxyManager();
  virtual ~RenderProxyManager();
  RenderProxyManager(const RenderProxyManager&) = delete;
  RenderProxyManager& operator=(const RenderProxyManager&) = delete;

  // Renders made afterwards report stalls to this monitor (may be null).
  void SetMonitor(monitor::IMonitor* monitor);
  // Renders made afterwards read their clock from this source (tests).
  void SetTickSource(const RenderTickSource& tick);
  // Renders made afterwards make their renderers through this factory in
  // place of CreateRenderer (tests).
  void SetRendererFactory(RenderProxyBase::RendererFactory factory, void* ctx);

  uint32_t AddRawDataRender(RenderWindow window, const WBASE_NOTIFY* notify);
  uint32_t AddDecoderRender(RenderWindow window, const WBASE_NOTIFY* notify, uint32_t streamId);
  void DestroyRender(uint32_t renderId);
  void DestroyAllRenders();

  bool WriteRenderSample(uint32_t renderId, const uint8_t* data, uint32_t length, const BITMAPINFOHEADER* format);
  int WriteAllRenders(const uint8_t* data, uint32_t length, const BITMAPINFOHEADER* format);
  bool Show(uint32_t renderId, bool show);
  bool SavePicture(uint32_t renderId, const wchar_t* path);
  bool ReadLastKeyFrame(uint32_t renderId, uint8_t* buffer, uint32_t* size);
  bool PauseRender(uint32_t renderId, bool pause);
  bool SetSyncTime(uint32_t renderId, IPlaySyncTime* clock);
  bool SetReversedDataCallback(uint32_t renderId, IReversedDataCb* listener);
  bool SetText(uint32_t renderId, const char* text);
  bool SetTextEx(uint32_t renderId, const char* text, uint32_t colour, uint32_t numerator, uint32_t denominator,
                 int32_t x, int32_t y);
  bool SetTextAt(uint32_t renderId, int32_t slot, const char* text, uint32_t colour, uint32_t numerator,
                 uint32_t denominator, int32_t x, int32_t y);
  bool ClearText(uint32_t renderId);
  bool SetDisplayMode(uint32_t renderId, int32_t mode);
  bool SetRawDataCallback(uint32_t renderId, void* user, RawPictureCallback raw, WindowRectCallback windowRect);
  bool SetRenderWnd(uint32_t renderId, RenderWindow window);
  int GetRenderState(uint32_t renderId, RenderState* state);
  int SetRendererOption(uint32_t renderId, RenderRect* value);
  int GetRenderWinPos(uint32_t renderId, RenderRect* rect);
  int SetRenderWinPos(uint32_t renderId, const RenderRect* rect);
  uint32_t GetRenderCount();
  HRESULT ReadDecodedPicture(uint32_t renderId, uint8_t* buffer, uint32_t length, uint32_t* size,
                             BITMAPINFOHEADER* format);

  // Encoded frames written into a decoding render so far (0 for others).
  uint64_t ReceivedFrames(uint32_t renderId);
  // Tests: the render with an id (null when absent); valid until destroyed.
  RenderProxyBase* FindRenderForTesting(uint32_t renderId);
  RenderFrameAllocator* FrameAllocator() { return m_frames.get(); }

 private:
  RenderProxyBase* Find(uint32_t renderId);

  WBASELIB::WLock m_lock;
  std::map<uint32_t, std::unique_ptr<RenderProxyBase>> m_renders;
  uint32_t m_nextId = 1;
  std::unique_ptr<RenderFrameAllocator> m_frames;
  monitor::IMonitor* m_monitor = nullptr;
  RenderTickSource m_tick;
  RenderProxyBase::RendererFactory m_factory = nullptr;
  void* m_factoryCtx = nullptr;
};

}  // namespace wvideo
