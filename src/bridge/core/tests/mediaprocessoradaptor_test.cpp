// The media processor adaptor against the process's conference data
// container: what reaches the media processor (ids as decimal texts, the
// type as one byte), the results that come back, and the calls that do
// nothing while the container has no media processor, also after a room
// was left (the adaptor never keeps the processor of an earlier room).
#include "bridge/mediaprocessoradaptor.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "mediaadaptorfixture.h"

namespace bridge {
namespace {

using bridge_media_test::MediaRoomFixture;
using bridge_media_test::RecordingMediaProcessor;

constexpr int64_t kEngineFail = static_cast<int32_t>(0x80004005);

class MultiAVMPAdaptorTest : public MediaRoomFixture {};

// A media data sink supplier that hands out a marker pointer.
class MarkedSinkSupplier : public MediaDataSinkAdaptor {
 public:
  IMediaDataSink* getMediaDataSink() const override { return reinterpret_cast<IMediaDataSink*>(0x5151); }
};

struct ForwardCase {
  const char* name;
  std::function<int64_t(MultiAVMPAdaptor&)> call;
  const char* engineCall;
  int64_t result;
};

std::vector<ForwardCase> ForwardCases() {
  static const MarkedSinkSupplier supplier;
  return {
      {"add source", [](MultiAVMPAdaptor& a) { return a.addSource(kMediaTypeVideo, 3, nullptr); },
       "AddSource(2,\"3\",null)", 0},
      {"remove source, negative media id", [](MultiAVMPAdaptor& a) { return a.removeSource(kMediaTypeAudio, -1); },
       "RemoveSource(1,\"-1\")", 0},
      {"remove all", [](MultiAVMPAdaptor& a) { return a.removeAllSource(); }, "RemoveAllSource()", 0},
      {"auto adjust, failure comes back negative",
       [](MultiAVMPAdaptor& a) { return a.enableAutoAdjust(kMediaTypeVideo, 0, true); },
       "EnableWinSizeAdaptive(2,\"0\",1)", kEngineFail},
      {"enable send", [](MultiAVMPAdaptor& a) { return a.enableSend(kMediaTypeScreenData, 253, false); },
       "EnableSend(0,\"253\",0)", 0},
      {"type 257 reaches the engine as audio",
       [](MultiAVMPAdaptor& a) { return a.startRecvMedia(0, 257, 0, 9); }, "StartRecvMedia(\"0\",1,\"0\",9)", 0},
      {"largest user id, render id cut to 32 bits",
       [](MultiAVMPAdaptor& a) { return a.startRecvMedia(4294967295u, kMediaTypeVideo, -1, 0x100000007ull); },
       "StartRecvMedia(\"4294967295\",2,\"-1\",7)", 0},
      {"type above 2 is the engine's to refuse",
       [](MultiAVMPAdaptor& a) { return a.startRecvMedia(5, 3, 1, 1); }, "StartRecvMedia(\"5\",3,\"1\",1)",
       kEngineFail},
      {"stop receiving", [](MultiAVMPAdaptor& a) { return a.stopRecvMedia(17, kMediaTypeAudio, 2147483647); },
       "StopRecvMedia(\"17\",1,\"2147483647\")", 0},
      {"pause receiving", [](MultiAVMPAdaptor& a) { return a.pauseRecvMedia(17, kMediaTypeAudio, -2147483647 - 1, true); },
       "PauseRecvMedia(\"17\",1,\"-2147483648\",1)", 0},
      {"data sink for every stream",
       [](MultiAVMPAdaptor& a) { return a.setDataSink(0, 0xFEED, kMediaTypeVideo, 1, &supplier); },
       "SetDataSink(\"0\",2,\"1\")", 0},
      {"video limit", [](MultiAVMPAdaptor& a) {
         VideoMaxParamObj limit;
         limit.nMaxWidth = 1280;
         limit.nMaxHeight = 720;
         limit.nMaxFrameRate = 25;
         limit.nMaxBitrate = 1500000;
         return a.setVideoSource(4, &limit);
       },
       "SetVideoSourceMaxParam(\"4\",1280,720,25,1500000)", 0},
      {"missing limit sends zeros", [](MultiAVMPAdaptor& a) { return a.setVideoSource(4, nullptr); },
       "SetVideoSourceMaxParam(\"4\",0,0,0,0)", 0},
      {"reuse UDP port", [](MultiAVMPAdaptor& a) { return a.enableReuseUdpPort(true); }, "EnableReuseUdpPort(1)",
       0},
  };
}

TEST_F(MultiAVMPAdaptorTest, EachCallReachesTheMediaProcessorWithItsIdsAsText) {
  ASSERT_NO_FATAL_FAILURE(EnterRoom());
  RecordingMediaProcessor* engine = factory_.Processor();
  for (const ForwardCase& c : ForwardCases()) {
    SCOPED_TRACE(c.name);
    MultiAVMPAdaptor adaptor;
    engine->calls.clear();
    EXPECT_EQ(c.call(adaptor), c.result);
    EXPECT_EQ(engine->calls, std::vector<std::string>{c.engineCall});
  }
  // The sink is the one the supplier handed out, with the user data.
  ASSERT_EQ(engine->sinks.size(), 1u);
  EXPECT_EQ(engine->sinks[0].first, reinterpret_cast<void*>(0xFEED));
  EXPECT_EQ(engine->sinks[0].second, reinterpret_cast<IMediaDataSink*>(0x5151));
}

TEST_F(MultiAVMPAdaptorTest, WithoutAMediaProcessorEveryCallAnswersZeroAndCallsNothing) {
  // Before the room, and after it: the adaptor made in the room must not
  // reach the destroyed processor.
  MultiAVMPAdaptor before;
  EXPECT_EQ(before.multiAVMP(), nullptr);
  ASSERT_NO_FATAL_FAILURE(EnterRoom());
  MultiAVMPAdaptor inRoom;
  RecordingMediaProcessor* engine = factory_.Processor();
  EXPECT_EQ(inRoom.multiAVMP(), static_cast<IMultiAVMP*>(engine));
  LeaveRoom();
  ASSERT_EQ(Box()->GetMultiAVMP(), nullptr);
  engine->calls.clear();
  for (MultiAVMPAdaptor* adaptor : {&before, &inRoom}) {
    for (const ForwardCase& c : ForwardCases()) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(c.call(*adaptor), 0);
    }
    MultiavQosStateObj qos;
    qos.nUpMaxLostRate = 42;
    EXPECT_EQ(adaptor->getQosState(&qos), 0);
    EXPECT_EQ(qos.nUpMaxLostRate, 42);  // left as it was
  }
  EXPECT_TRUE(engine->calls.empty());
  EXPECT_EQ(engine->Refs(), 0u);  // the container let go, and the adaptor never held it
}

TEST_F(MultiAVMPAdaptorTest, ASecondReceiverOfOneStreamIsRefusedAndChangesNothing) {
  ASSERT_NO_FATAL_FAILURE(EnterRoom());
  MultiAVMPAdaptor adaptor;
  EXPECT_EQ(adaptor.startRecvMedia(8, kMediaTypeVideo, 0, 1), 0);
  EXPECT_EQ(adaptor.startRecvMedia(8, kMediaTypeVideo, 0, 2), kEngineFail);
  // Another media id of the same user is another stream.
  EXPECT_EQ(adaptor.startRecvMedia(8, kMediaTypeVideo, 1, 2), 0);
  EXPECT_EQ(adaptor.stopRecvMedia(8, kMediaTypeVideo, 0), 0);
  EXPECT_EQ(adaptor.startRecvMedia(8, kMediaTypeVideo, 0, 3), 0);
}

TEST_F(MultiAVMPAdaptorTest, TheLossSummaryFillsTheSixValuesInOrderWhateverTheResult) {
  ASSERT_NO_FATAL_FAILURE(EnterRoom());
  RecordingMediaProcessor* engine = factory_.Processor();
  struct Case {
    MultiavQosState summary;
    HRESULT result;
  };
  const Case cases[] = {{{0, 0, 0, 0, 0, 0}, S_OK}, {{9, 1, 4, 30, 2, 11}, S_OK}, {{7, 6, 5, 4, 3, 2}, E_FAIL}};
  MultiAVMPAdaptor adaptor;
  for (const Case& c : cases) {
    engine->qos = c.summary;
    engine->qosResult = c.result;
    MultiavQosStateObj state;
    state.nDownAvgLostRate = -5;
    EXPECT_EQ(adaptor.getQosState(&state), static_cast<int64_t>(c.result));
    EXPECT_EQ(state.nUpMaxLostRate, c.summary.nUpMaxLostRate);
    EXPECT_EQ(state.nUpMinLostRate, c.summary.nUpMinLostRate);
    EXPECT_EQ(state.nUpAvgLostRate, c.summary.nUpAvgLostRate);
    EXPECT_EQ(state.nDownMaxLostRate, c.summary.nDownMaxLostRate);
    EXPECT_EQ(state.nDownMinLostRate, c.summary.nDownMinLostRate);
    EXPECT_EQ(state.nDownAvgLostRate, c.summary.nDownAvgLostRate);
  }
  // Without an object the engine is still asked.
  engine->calls.clear();
  EXPECT_EQ(adaptor.getQosState(nullptr), static_cast<int64_t>(E_FAIL));
  EXPECT_EQ(engine->calls, std::vector<std::string>{"GetQosState()"});
}

TEST_F(MultiAVMPAdaptorTest, TheMixerUserIdIsNeverAsked) {
  ASSERT_NO_FATAL_FAILURE(EnterRoom());
  MultiAVMPAdaptor adaptor;
  factory_.Processor()->calls.clear();
  uint32_t user = 77;
  EXPECT_EQ(adaptor.getMixerUserID(&user), 0);
  EXPECT_EQ(user, 77u);
  EXPECT_TRUE(factory_.Processor()->calls.empty());
}

}  // namespace
}  // namespace bridge
