// The screen-share viewer adaptor against the process's container with a
// recorded viewer: the configuration crossing, the viewer's notifications
// from its own thread reaching only the current adaptor on the main loop,
// and the shared screen's audio.
#include "bridge/screenshareviewadaptor.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mediaadaptorfixture.h"
#include "wvncmp/vncviewmp.h"

namespace bridge {
namespace {

using bridge_media_test::MediaRoomFixture;
using bridge_media_test::RecordingViewer;

struct VncSizeCall {
  SizeValue size;
  SizeValue realSize;
  bool change;
};

class VncSizeRecorder : public VNCViewDelegate {
 public:
  void onVNCCallBack(SizeValue size, SizeValue realSize, bool change) override {
    calls.push_back({size, realSize, change});
  }
  std::vector<VncSizeCall> calls;
};

constexpr uint32_t kSizeWord = (1280u << 16) | 768u;
constexpr uint64_t kRealSizeWord = (720u << 16) | 1280u;

class VncViewMPAdaptorTest : public MediaRoomFixture {
 protected:
  void TearDown() override {
    VncViewMPAdaptor::setCurrentAdaptor(nullptr);
    MediaRoomFixture::TearDown();
  }
  static VNCViewConfigObj Config() {
    VNCViewConfigObj config;
    config.rcView = {0, 0, 640, 360};
    config.nZoomPercent = 100;
    return config;
  }
  // The viewer's notification from its own thread, then everything it
  // scheduled run on the main loop.
  static void NotifyFromViewerThread(RecordingViewer* viewer, uint32_t wParam, uint64_t lParam, uint64_t event) {
    std::thread viewerThread([&] { viewer->Notify(wParam, lParam, event); });
    viewerThread.join();
    Drain();
  }
};

TEST(VncViewConfigConvertTest, TheRectangleCrossesAsEdgesAndTheZoomStaysTheObjects) {
  int parentView = 0;
  int ownView = 0;
  auto* parent = reinterpret_cast<NativeViewHandle*>(&parentView);
  auto* own = reinterpret_cast<NativeViewHandle*>(&ownView);
  VNCViewConfigObj obj;
  obj.hWndParent = parent;
  obj.rcView = {10.7, 20.2, 100.9, 50.5};
  obj.bSendPointerEvent = true;
  obj.bServerCutText = true;
  obj.hWndViewer = own;
  obj.bEnableMouseAutoScroll = true;
  obj.nZoomPercent = 150;
  vncview::VNCViewConfig record;
  record.bViewExtraFlag = 1;
  ASSERT_TRUE(VncViewMPAdaptor::OCTOCPP(&obj, &record));
  EXPECT_EQ(record.hWndParent, parent);
  EXPECT_EQ(record.rcView, (vncview::ViewRect{10, 20, 111, 70}));
  EXPECT_EQ(record.bSendKeyboardEvent, 0);
  EXPECT_EQ(record.bSendPointerEvent, 1);
  EXPECT_EQ(record.bSendClipboard, 0);
  EXPECT_EQ(record.bServerCutText, 1);
  EXPECT_EQ(record.hWndViewer, own);
  EXPECT_EQ(record.bEnableMouseAutoScroll, 1);
  EXPECT_EQ(record.nZoomPercent, 150u);
  EXPECT_EQ(record.bViewExtraFlag, 0);

  // Values past the record's range are held to it, not wrapped.
  VNCViewConfigObj huge;
  huge.rcView = {-1e12, 0, 1e300, 0};
  ASSERT_TRUE(VncViewMPAdaptor::OCTOCPP(&huge, &record));
  EXPECT_EQ(record.rcView.left, INT32_MIN);
  EXPECT_EQ(record.rcView.right, INT32_MAX);

  record = vncview::VNCViewConfig{};
  record.rcView = {5, 6, 105, 56};
  record.bSendClipboard = 2;
  record.hWndViewer = &ownView;
  VNCViewConfigObj back;
  back.nZoomPercent = 75;
  back.bSendPointerEvent = true;
  ASSERT_TRUE(VncViewMPAdaptor::CPPTOOC(record, &back));
  EXPECT_EQ(back.rcView, (RectValue{5, 6, 100, 50}));
  EXPECT_TRUE(back.bSendClipboard);
  EXPECT_EQ(back.hWndViewer, own);
  EXPECT_EQ(back.hWndParent, nullptr);
  EXPECT_FALSE(back.bSendPointerEvent);
  EXPECT_EQ(back.nZoomPercent, 75);
  EXPECT_FALSE(VncViewMPAdaptor::OCTOCPP(nullptr, &record));
  EXPECT_FALSE(VncViewMPAdaptor::CPPTOOC(record, nullptr));
}

TEST_F(VncViewMPAdaptorTest, AViewStartsOnlyWithAConfiguration) {
  VncViewMPAdaptor adaptor;
  auto receiver = std::make_shared<VncSizeRecorder>();
  EXPECT_FALSE(adaptor.startView(42, nullptr, receiver));
  EXPECT_TRUE(factory_.viewers.empty());
  EXPECT_EQ(adaptor.vncViewMP(), nullptr);

  const VNCViewConfigObj config = Config();
  ASSERT_TRUE(adaptor.startView(42, &config, receiver));
  RecordingViewer* viewer = factory_.Viewer();
  ASSERT_NE(viewer, nullptr);
  EXPECT_EQ(adaptor.vncViewMP(), static_cast<IVncViewMP*>(viewer));
  EXPECT_EQ(viewer->viewedUser, 42u);
  EXPECT_EQ(viewer->config.rcView, (vncview::ViewRect{0, 0, 640, 360}));
  EXPECT_EQ(viewer->notify.kind, WBASE_NOTIFY_FUNCTION);
  EXPECT_EQ(viewer->notify.msgId, 207u);

  factory_.noViewer = true;
  VncViewMPAdaptor refused;
  EXPECT_FALSE(refused.startView(43, &config, receiver));
}

// Sizes packed in 16-bit halves come out as two sizes and the change flag.
TEST_F(VncViewMPAdaptorTest, TheCurrentAdaptorHearsTheViewersSizeOnTheMainThread) {
  VncViewMPAdaptor adaptor;
  auto receiver = std::make_shared<VncSizeRecorder>();
  const VNCViewConfigObj config = Config();
  ASSERT_TRUE(adaptor.startView(42, &config, receiver));
  VncViewMPAdaptor::setCurrentAdaptor(&adaptor);
  RecordingViewer* viewer = factory_.Viewer();

  // Another message id than the viewer's is not scheduled at all.
  std::thread other([&] {
    WBASELIB::NotifyFunction(viewer->notify)(206, kSizeWord, kRealSizeWord, kVncEventViewSize, viewer->notify.user);
  });
  other.join();
  EXPECT_EQ(platform::MainLoop::Main().Pending(), 0u);

  NotifyFromViewerThread(viewer, kSizeWord, kRealSizeWord, kVncEventViewSize);
  NotifyFromViewerThread(viewer, (3u << 16) | 4u, 0, kVncEventLoginOk);
  ASSERT_EQ(receiver->calls.size(), 2u);
  EXPECT_EQ(receiver->calls[0].size, (SizeValue{1280, 768}));
  EXPECT_EQ(receiver->calls[0].realSize, (SizeValue{720, 1280}));
  EXPECT_TRUE(receiver->calls[0].change);
  EXPECT_EQ(receiver->calls[1].size, (SizeValue{3, 4}));
  EXPECT_FALSE(receiver->calls[1].change);
}

// A notification already on its way when its adaptor stops being the
// current one (replaced, or destroyed) reaches nobody; the new current
// adaptor hears its own viewer.
TEST_F(VncViewMPAdaptorTest, AReplacedOrDestroyedAdaptorHearsNothing) {
  const VNCViewConfigObj config = Config();
  auto firstReceiver = std::make_shared<VncSizeRecorder>();
  auto secondReceiver = std::make_shared<VncSizeRecorder>();
  auto first = std::make_unique<VncViewMPAdaptor>();
  ASSERT_TRUE(first->startView(42, &config, firstReceiver));
  VncViewMPAdaptor::setCurrentAdaptor(first.get());
  RecordingViewer* firstViewer = factory_.Viewer();

  // Replaced: the first viewer's notification is scheduled, then the
  // screen shows a new adaptor.
  std::thread late([&] { firstViewer->Notify(kSizeWord, kRealSizeWord, kVncEventViewSize); });
  late.join();
  auto second = std::make_unique<VncViewMPAdaptor>();
  ASSERT_TRUE(second->startView(43, &config, secondReceiver));
  VncViewMPAdaptor::setCurrentAdaptor(second.get());
  Drain();
  EXPECT_TRUE(firstReceiver->calls.empty());
  EXPECT_TRUE(secondReceiver->calls.empty());

  NotifyFromViewerThread(factory_.Viewer(), kSizeWord, kRealSizeWord, kVncEventViewSize);
  ASSERT_EQ(secondReceiver->calls.size(), 1u);

  // Destroyed: its notification is scheduled, then the adaptor goes.
  RecordingViewer* secondViewer = factory_.Viewer();
  std::thread gone([&] { secondViewer->Notify(kSizeWord, kRealSizeWord, kVncEventViewSize); });
  gone.join();
  second.reset();
  EXPECT_EQ(VncViewMPAdaptor::currentAdaptor(), nullptr);
  Drain();
  EXPECT_EQ(secondReceiver->calls.size(), 1u);
  EXPECT_TRUE(firstReceiver->calls.empty());
}

TEST_F(VncViewMPAdaptorTest, TheConfigurationIsChangedOnlyWhileTheContainerHoldsTheViewer) {
  VncViewMPAdaptor adaptor;
  VNCViewConfigObj config = Config();
  EXPECT_EQ(adaptor.setConfig(&config), 0);  // nothing started
  ASSERT_TRUE(adaptor.startView(42, &config, std::weak_ptr<VNCViewDelegate>()));
  RecordingViewer* viewer = factory_.Viewer();

  config.rcView = {8, 8, 320, 240};
  config.nZoomPercent = 50;
  EXPECT_EQ(adaptor.setConfig(&config), 0);
  EXPECT_EQ(viewer->config.rcView, (vncview::ViewRect{8, 8, 328, 248}));
  EXPECT_EQ(viewer->config.nZoomPercent, 50u);
  viewer->setConfigResult = E_FAIL;
  EXPECT_EQ(adaptor.setConfig(&config), static_cast<int32_t>(E_FAIL));

  VNCViewConfigObj read;
  read.nZoomPercent = 30;
  ASSERT_TRUE(adaptor.getConfig(&read));
  EXPECT_EQ(read.rcView, (RectValue{8, 8, 320, 240}));
  EXPECT_EQ(read.nZoomPercent, 30);

  // The room is left: the container's viewer is gone.
  Box()->DestroyComponent();
  const int setsBefore = viewer->setConfigs;
  EXPECT_EQ(adaptor.setConfig(&config), 0);
  EXPECT_FALSE(adaptor.getConfig(&read));
  EXPECT_EQ(viewer->setConfigs, setsBefore);
  EXPECT_EQ(adaptor.stopView(), 0);
  EXPECT_EQ(adaptor.vncViewMP(), nullptr);
}

TEST_F(VncViewMPAdaptorTest, StoppingTheViewReleasesTheContainersViewer) {
  VncViewMPAdaptor adaptor;
  const VNCViewConfigObj config = Config();
  ASSERT_TRUE(adaptor.startView(42, &config, std::weak_ptr<VNCViewDelegate>()));
  RecordingViewer* viewer = factory_.Viewer();
  EXPECT_EQ(adaptor.stopView(), 0);
  EXPECT_EQ(adaptor.vncViewMP(), nullptr);
  EXPECT_EQ(Box()->GetVncViewer(), nullptr);
  ASSERT_TRUE(Box()->WaitForViewerReleases(kWaitMs));
  EXPECT_EQ(viewer->stops.load(), 1);
}

// The shared screen's audio: a start makes a playback source and a
// receiver into it, a new audio id lets the old ones go first, a stop
// releases both; without a user or without audio nothing is called.
TEST_F(VncViewMPAdaptorTest, TheSharedScreensAudioIsHeldFromStartToStop) {
  ASSERT_NO_FATAL_FAILURE(EnterRoom());
  auto* audio = factory_.AudioDevice();
  auto* avmp = factory_.Processor();
  ASSERT_NE(audio, nullptr);
  ASSERT_NE(avmp, nullptr);
  audio->calls.clear();
  avmp->calls.clear();
  VncViewMPAdaptor adaptor;

  EXPECT_EQ(adaptor.setUserAudioState(0, 3), 0);
  EXPECT_EQ(adaptor.setUserAudioState(7, 0), 0);
  EXPECT_TRUE(audio->calls.empty());
  EXPECT_TRUE(avmp->calls.empty());

  EXPECT_EQ(adaptor.setUserAudioState(7, 3), 0);
  EXPECT_EQ(adaptor.int_AudioSourceID(), 1u);
  EXPECT_EQ(adaptor.int_AudioShareID(), 3u);
  EXPECT_EQ(adaptor.setUserAudioState(7, 4), 0);
  EXPECT_EQ(adaptor.int_AudioSourceID(), 2u);
  EXPECT_EQ(adaptor.setUserAudioState(7, 0), 0);
  EXPECT_EQ(adaptor.int_AudioSourceID(), 0u);
  EXPECT_EQ(adaptor.int_AudioShareID(), 0u);
  EXPECT_EQ(audio->calls, (std::vector<std::string>{"AddSource(1)", "RemoveSource(1)", "AddSource(1)",
                                                     "RemoveSource(2)"}));
  EXPECT_EQ(avmp->calls, (std::vector<std::string>{"StartRecvMedia(\"7\",1,\"3\",1)", "StopRecvMedia(\"7\",1,\"3\")",
                                                   "StartRecvMedia(\"7\",1,\"4\",2)", "StopRecvMedia(\"7\",1,\"4\")"}));

  audio->failSources = true;
  EXPECT_EQ(adaptor.setUserAudioState(7, 5), -1);
  EXPECT_EQ(avmp->calls.size(), 4u);
}

}  // namespace
}  // namespace bridge
