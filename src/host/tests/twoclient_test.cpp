// Two client programs in one room over the loopback conference and media
// servers hear each other: each microphone sends tone bursts of its own
// frequency, each speaker is recorded to a file, and the files show the
// other's tone at the level it was sent, not the speaker's own, and how long
// a burst took from one microphone to the other speaker.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "childclient.h"
#include "confserver/confserver.h"
#include "testing/audiosignals.h"
#include "testing/mediaserver.h"
#include "testing/servicefactory.h"
#include "testing/temphome.h"
#include "twoclientaudio.h"

namespace {

using hosttest::Client;
using hosttest::kBound;
using namespace hosttest::twoclient;

constexpr uint32_t kRoom = 900;
constexpr uint16_t kMediaAppId = 12;

struct CodecCase {
  const char* name;
  // The feature switches the clients get besides the processing switch.
  const char* features;
  // The codec ids the receiving side's decoder is made for, and not.
  const char* codecId;
  const char* otherCodecId;
};

void PrintTo(const CodecCase& c, std::ostream* os) { *os << c.name; }

class TwoClientAudioTest : public ::testing::TestWithParam<CodecCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(factory_.ok());
    testing_support::TestMediaServer::Options media;
    media.appId = kMediaAppId;
    // TCP only: over UDP a loaded machine has been seen to hold a stream for
    // most of a second and then deliver it at once, which leaves the
    // receiver's jitter buffer long for the rest of a short run (it shrinks
    // by 40 ms every two seconds).
    media.udp = false;
    ASSERT_TRUE(media_.Start(media));
    confserver::ConfServer::Options options;
    options.avServer.addr = media_.AddrLink();
    options.avServer.appId = kMediaAppId;
    ASSERT_TRUE(server_.Start(options));
    server_.AddAccount({"ana", "pw-a", 0, "Ana", 2});
    server_.AddAccount({"ben", "pw-b", 0, "Ben", 2});
    server_.AddRoom({kRoom, "Studio", 16, false, ""});
  }
  void TearDown() override {
    server_.Stop();
    media_.Stop();
  }

  std::string Folder(const std::string& name) {
    const std::string dir = home_.path() + name + "/";
    std::filesystem::create_directories(dir);
    return dir;
  }
  std::vector<std::string> Args(const std::string& user, const std::string& password, const std::string& features) {
    return {"--server", server_.AddrLink(), "--user", user, "--password", password,
            "--room", std::to_string(kRoom), "--features", features};
  }

  testing_support::TempHome home_;
  testing_support::ServiceFactory factory_;
  testing_support::TestMediaServer media_{&factory_};
  confserver::ConfServer server_{&factory_};
};

TEST_P(TwoClientAudioTest, EachSpeakerHoldsTheOthersBurstsAtTheirLevelAndNotItsOwn) {
  const CodecCase& codec = GetParam();
  // Echo cancellation, noise suppression and gain control off: no echo
  // processing engine.
  const std::string features = home_.path() + "features.json";
  {
    std::ofstream f(features);
    f << "{\"nerova.audio.process.engine\": 1" << codec.features << "}";
  }
  const Party ana{"Ana", 440.0, Folder("ana")};
  const Party ben{"Ben", 1000.0, Folder("ben")};

  Client a(Args("ana", "pw-a", features), ana.home, VirtualAudioEnv(ana));
  Client b(Args("ben", "pw-b", features), ben.home, VirtualAudioEnv(ben));
  ASSERT_TRUE(a.OutHas("joined room 900 \"Studio\" as Ana\n")) << a.Out() << a.Err();
  ASSERT_TRUE(b.OutHas("joined room 900 \"Studio\" as Ben\n")) << b.Out() << b.Err();
  // Each opens its microphone in the room: the server announces it.
  ASSERT_TRUE(a.OutHas("audio: Ana on\n")) << a.Out() << a.Err();
  ASSERT_TRUE(b.OutHas("audio: Ben on\n")) << b.Out() << b.Err();

  // Until each speaker has played enough bursts of the other.
  ASSERT_TRUE(testing_support::WaitUntil(
      [&] {
        return Onsets(ReadGrowingWav(ana.speaker), ben.hz).size() >= kBurstsWanted &&
               Onsets(ReadGrowingWav(ben.speaker), ana.hz).size() >= kBurstsWanted;
      },
      kBound))
      << "bursts heard by Ana: " << Onsets(ReadGrowingWav(ana.speaker), ben.hz).size()
      << ", by Ben: " << Onsets(ReadGrowingWav(ben.speaker), ana.hz).size() << "\n"
      << a.Out() << a.Err() << b.Out() << b.Err();

  a.CloseInput();
  b.CloseInput();
  EXPECT_EQ(0, a.Wait()) << a.Err();
  EXPECT_EQ(0, b.Wait()) << b.Err();
  EXPECT_TRUE(a.Err().empty()) << a.Err();
  EXPECT_TRUE(b.Err().empty()) << b.Err();

  // Each decoded the other's stream with the codec the configuration chose
  // (the engine log names the decoder each received stream got).
  for (const Party* p : {&ana, &ben}) {
    SCOPED_TRACE(p->name);
    Client log({"log"}, p->home);
    EXPECT_EQ(0, log.Wait()) << log.Err();
    const std::string text = log.Out();
    EXPECT_NE(std::string::npos, text.find(std::string("CreateAudioACM codecid:") + codec.codecId + ",")) << text;
    EXPECT_EQ(std::string::npos, text.find(std::string("CreateAudioACM codecid:") + codec.otherCodecId + ","));
  }

  for (const auto& [listener, talker] : {std::pair{ana, ben}, std::pair{ben, ana}}) {
    SCOPED_TRACE(listener.name + " hears " + talker.name);
    Heard heard;
    std::string error;
    ASSERT_TRUE(Analyse(listener, talker, &heard, &error)) << error;
    std::printf("[%s] %s hears %s: %zu bursts, tone %.2f dBFS (sent %.2f), own tone %.2f dBFS, "
                "mouth-to-ear delay %.1f ms (min %.1f, max %.1f)\n",
                codec.name, listener.name.c_str(), talker.name.c_str(), heard.bursts, heard.toneDbfs,
                kBurstDbfs, heard.ownDbfs, heard.delayMs, heard.minDelayMs, heard.maxDelayMs);
    EXPECT_GE(heard.bursts, kBurstsWanted - 1);
    EXPECT_NEAR(heard.toneDbfs, kBurstDbfs, 2.0);
    EXPECT_LT(heard.ownDbfs, kBurstDbfs - 20.0);
    EXPECT_GT(heard.minDelayMs, 0.0);
    EXPECT_LT(heard.delayMs, 400.0);
  }
}

INSTANTIATE_TEST_SUITE_P(Codecs, TwoClientAudioTest,
                         ::testing::Values(CodecCase{"G.722.1", "", "2", "1"},
                                           CodecCase{"Opus", ", \"nerova.trans.audioheader.v1\": true", "1", "2"}),
                         [](const ::testing::TestParamInfo<CodecCase>& info) {
                           return std::string(info.param.name[0] == 'G' ? "G7221" : "Opus");
                         });

}  // namespace
