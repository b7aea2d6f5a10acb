// The QoS tuning files: "QosCfg.xml" (loss duration and repair ratio per media
// type, read and rewritten) and "qos.data" (automatic-adjustment thresholds,
// read only).
#include "avqostransfer/paramconfig.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tinyxml.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "avqostransfer/feclevel.h"
#include "avqostransfer/qoslog.h"
#include "testing/capturinglog.h"
#include "testing/temphome.h"

namespace avqos_transfer {
namespace {

using testing_support::ReadFile;
using testing_support::TempHome;
using testing_support::WriteFile;

// Returns the names in a folder without "." and "..", in whatever order readdir gives them. A
// folder that cannot be opened yields the same empty list as an empty one, so callers compare
// against the one name they expect, and a leftover temporary file shows up as an extra entry.
std::vector<std::string> FolderEntries(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") out.push_back(n);
    }
    closedir(d);
  }
  return out;
}

// Takes both durations first and then both ratios, in the order of the elements in the file;
// ExpectRecord below pairs them per media type instead. Results are compared byte for byte, so the
// indentation, the number of decimals and the final newline all count.
std::string CfgText(const std::string& a, const std::string& v, const std::string& ar, const std::string& vr) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<root>\n    <ALostDuration>" + a +
         "</ALostDuration>\n    <VLostDuration>" + v + "</VLostDuration>\n    <ARScale>" + ar +
         "</ARScale>\n    <VRScale>" + vr + "</VRScale>\n</root>\n";
}

// Arguments go audio duration, audio ratio, video duration, video ratio. NaN is unequal to itself,
// so a record holding one cannot be checked here.
void ExpectRecord(const QosFecParamRecord& r, int32_t a, double ar, int32_t v, double vr) {
  EXPECT_EQ(r.ALostDuration, a);
  EXPECT_DOUBLE_EQ(r.ARScale, ar);
  EXPECT_EQ(r.VLostDuration, v);
  EXPECT_DOUBLE_EQ(r.VRScale, vr);
}

// Routes the quality logger into a capturing log for one test.
struct QosLogCapture {
  // The global handle points into this object. The member log is already constructed when this
  // body runs, and it is destroyed only after the destructor body has cleared the handle, so the
  // logger does not keep a dangling pointer.
  QosLogCapture() { qoslog::g_qosLog = ModuleLogHandle{&log, 1}; }
  // Sets an empty handle rather than the previous one, so two captures must not be nested.
  ~QosLogCapture() { qoslog::g_qosLog = ModuleLogHandle{}; }
  testing_support::CapturingLog log;
};

TEST(QosCfg, DefaultsAreWrittenInTheFileForm) {
  TempHome home;
  CParamConfig cfg;
  EXPECT_FALSE(cfg.LoadParam());  // no file yet
  QosFecParamRecord r;
  // Neither value is a default, which shows that GetParam overwrites what the caller had in the
  // record.
  r.ALostDuration = 1;
  r.ARScale = 9;
  cfg.GetParam(&r);
  ExpectRecord(r, 80, 0.75, 80, 0.25);
  EXPECT_TRUE(cfg.SaveParam());
  EXPECT_EQ(CParamConfig::FilePath(), home.path() + "QosCfg.xml");
  EXPECT_EQ(ReadFile(home.path() + "QosCfg.xml"), CfgText("80", "80", "0.750", "0.250"));
  struct stat st {};
  ASSERT_EQ(0, ::stat((home.path() + "QosCfg.xml").c_str(), &st));
  // The mask drops the file type but keeps the set-id and sticky bits, so the mode must be exactly
  // 0600.
  EXPECT_EQ(0600u, st.st_mode & 07777);  // the owner's only
}

TEST(QosCfg, EveryKeyRoundTrips) {
  TempHome home;
  QosLogCapture cap;
  {
    // This object is gone before the second one loads, so the values found later can only have
    // come through the file.
    CParamConfig cfg;
    QosFecParamRecord r;
    r.ALostDuration = 640;
    r.ARScale = 0.5;
    r.VLostDuration = 20;
    r.VRScale = 0.75;
    // No SaveParam call follows: SetParam itself has to write the file and the log line checked
    // below.
    cfg.SetParam(r);
  }
  EXPECT_EQ(ReadFile(home.path() + "QosCfg.xml"), CfgText("640", "20", "0.500", "0.750"));
  // The log prints ratios with six decimals, while the file holds three.
  EXPECT_TRUE(cap.log.Contains(
      "INF:CParamConfig::SaveParam ALostDuration[640] ARScale[0.500000] VLostDuration[20] VRScale[0.750000]\n"));
  CParamConfig again;
  EXPECT_TRUE(again.LoadParam());
  QosFecParamRecord r;
  again.GetParam(&r);
  ExpectRecord(r, 640, 0.5, 20, 0.75);
  EXPECT_TRUE(cap.log.Contains(
      "INF:CParamConfig::LoadParam ALostDuration[640] ARScale[0.500000] VLostDuration[20] VRScale[0.750000]\n"));
}

// A value outside its range is replaced by its default, not moved to the nearest limit: a video
// duration of 641 becomes 80, not 640. The limits themselves are accepted: 20 and 640 for
// durations, 0 and 1 for the audio ratio, 0 and 0.75 for the video ratio. Each value is judged
// alone, so with infinite ratios both durations of 100 stay.
TEST(QosCfg, SaveBringsOutOfRangeValuesBackToDefaults) {
  // Every ordered comparison with NaN is false, so a check that only asks "too low or too high"
  // would let it through; the expected result is the default.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    int32_t a;
    double ar;
    int32_t v;
    double vr;
    // Audio duration, video duration, audio ratio, video ratio, split at the bars and passed to
    // CfgText in that order.
    const char* file;  // as written
  } cases[] = {
      {10, 1.5, 641, 0.76, "80|80|0.750|0.250"},
      {20, 1.0, 640, 0.75, "20|640|1.000|0.750"},
      {640, 0.0, 20, 0.0, "640|20|0.000|0.000"},
      {19, -0.01, -5, -1.0, "80|80|0.750|0.250"},
      {std::numeric_limits<int32_t>::max(), nan, std::numeric_limits<int32_t>::min(), nan, "80|80|0.750|0.250"},
      {100, inf, 100, -inf, "100|100|0.750|0.250"},
      {80, 1.0000001, 80, 0.7500001, "80|80|0.750|0.250"},
  };
  for (const auto& c : cases) {
    TempHome home;
    CParamConfig cfg;
    QosFecParamRecord r;
    r.ALostDuration = c.a;
    r.ARScale = c.ar;
    r.VLostDuration = c.v;
    r.VRScale = c.vr;
    cfg.SetParam(r);
    std::string f = c.file;
    std::vector<std::string> parts;
    // Splits at each bar. For "80|80|0.750|0.250", p takes the values 0, 3, 6 and 12; at 12 no bar
    // is left, so the rest of the text becomes the last part and p turns npos, which ends the
    // loop.
    for (size_t p = 0; p != std::string::npos;) {
      const size_t bar = f.find('|', p);
      parts.push_back(f.substr(p, bar == std::string::npos ? bar : bar - p));
      p = bar == std::string::npos ? bar : bar + 1;
    }
    EXPECT_EQ(ReadFile(home.path() + "QosCfg.xml"), CfgText(parts[0], parts[1], parts[2], parts[3])) << c.file;
    // The record itself is corrected too, so later readers agree with the file.
    QosFecParamRecord now;
    cfg.GetParam(&now);
    EXPECT_EQ(now.ALostDuration, std::stoi(parts[0])) << c.file;
    EXPECT_EQ(now.VLostDuration, std::stoi(parts[1])) << c.file;
    // Going through the three-decimal text loses nothing here, because every ratio that survives
    // the range check in these cases has at most two decimals.
    EXPECT_DOUBLE_EQ(now.ARScale, std::stod(parts[2])) << c.file;
    EXPECT_DOUBLE_EQ(now.VRScale, std::stod(parts[3])) << c.file;
  }
}

// Out-of-range values are treated differently by each step: loading keeps them, the level
// adjustment clamps its own starting ratio, and saving puts defaults in their place.
TEST(QosCfg, LoadTakesValuesUncheckedAndTheNextSaveLimitsThem) {
  TempHome home;
  // The children stand in another order than SaveParam writes them, so they must be found by name
  // and not by position.
  ASSERT_TRUE(WriteFile(home.path() + "QosCfg.xml",
                        "<?xml version=\"1.0\" ?><root><VRScale>0.9</VRScale><ARScale>1.5</ARScale>"
                        "<ALostDuration>10</ALostDuration><VLostDuration>640</VLostDuration></root>"));
  CParamConfig cfg;
  ASSERT_TRUE(cfg.LoadParam());
  QosFecParamRecord r;
  cfg.GetParam(&r);
  ExpectRecord(r, 10, 1.5, 640, 0.9);
  // The FEC level adjustment limits what it starts from.
  CFECAdjust adjust;
  adjust.SetParamStore(&cfg);
  adjust.Init(nullptr, kFecMediaAudio);
  // 1.5 is cut to the upper limit of 1.0, but only inside the adjuster. The record still holds
  // 1.5, which is why the save below writes 0.750 and not 1.000.
  EXPECT_DOUBLE_EQ(adjust.Ratio(), 1.0);
  EXPECT_TRUE(cfg.SaveParam());
  EXPECT_EQ(ReadFile(home.path() + "QosCfg.xml"), CfgText("80", "640", "0.750", "0.250"));
}

// A root element is enough for a successful load. TinyXML's GetText gives null for an empty
// element and for one whose first child is another element; both count as absent, so the default
// stays.
TEST(QosCfg, MissingChildrenKeepDefaults) {
  struct Case {
    const char* body;
    int32_t a;
    double ar;
    int32_t v;
    double vr;
  } cases[] = {
      {"<root/>", 80, 0.75, 80, 0.25},
      {"<root><VLostDuration>200</VLostDuration></root>", 80, 0.75, 200, 0.25},
      {"<root><ARScale></ARScale><VRScale/><ALostDuration>60</ALostDuration></root>", 60, 0.75, 80, 0.25},
      // A nested element is not the value's text.
      {"<root><ALostDuration><x>5</x></ALostDuration><VRScale>0.5</VRScale></root>", 80, 0.75, 80, 0.5},
      {"<root><other>1</other><ARScale>0.4</ARScale></root>", 80, 0.4, 80, 0.25},
  };
  for (const auto& c : cases) {
    TempHome home;
    ASSERT_TRUE(WriteFile(home.path() + "QosCfg.xml", c.body));
    CParamConfig cfg;
    EXPECT_TRUE(cfg.LoadParam()) << c.body;
    QosFecParamRecord r;
    cfg.GetParam(&r);
    // Adds the XML body to failures raised inside ExpectRecord, which would otherwise point only
    // at the helper's lines.
    SCOPED_TRACE(c.body);
    ExpectRecord(r, c.a, c.ar, c.v, c.vr);
  }
}

// A failed load must put the defaults back. The object first loads a good file with 300 and 0.3,
// so stale values would be told apart from the defaults of 80, 0.75 and 0.25.
TEST(QosCfg, UnreadableFilesLeaveDefaultsAndAreReplacedOnSave) {
  const std::string good = CfgText("300", "300", "0.300", "0.300");
  const char* cases[] = {
      "",
      "this is not xml",
      "<cfg><ALostDuration>300</ALostDuration></cfg>",  // wrong root
      "<?xml version=\"1.0\" ?>\n<root>\n    <ALostDuration>300</ALostD",  // truncated
      "<root><ALostDuration>300</ALostDuration>",                          // never closed
      "\x01\x02\xff\xfe<root>",
  };
  for (const char* body : cases) {
    TempHome home;
    QosLogCapture cap;
    CParamConfig cfg;
    // Values from an earlier read must not survive a failed one.
    ASSERT_TRUE(WriteFile(home.path() + "QosCfg.xml", good));
    ASSERT_TRUE(cfg.LoadParam());
    ASSERT_TRUE(WriteFile(home.path() + "QosCfg.xml", body));
    // Drops the log line of the successful load, so that the count below covers the failed one
    // alone.
    cap.log.Take();
    EXPECT_FALSE(cfg.LoadParam()) << body;
    EXPECT_EQ(cap.log.Count("CParamConfig::LoadParam"), 0) << body;
    QosFecParamRecord r;
    cfg.GetParam(&r);
    SCOPED_TRACE(body);
    ExpectRecord(r, 80, 0.75, 80, 0.25);
    EXPECT_TRUE(cfg.SaveParam());
    EXPECT_EQ(ReadFile(home.path() + "QosCfg.xml"), CfgText("80", "80", "0.750", "0.250"));
  }
}

// Numbers are read as far as they parse and saturate at the limits of their type; the range check
// comes only with the save. "12abc" loads as 12 and is saved as 80, being below 20. "abc" loads as
// the ratio 0.0, which is in range and therefore stays 0 after the save.
TEST(QosCfg, AbsurdNumbersLoadAsReadAndAreNotWrittenBack) {
  struct Case {
    const char* a;
    // The first is the value straight after the load, the second what another object reads once
    // the record has been saved.
    int32_t aLoaded, aSaved;
    const char* ar;
    double arLoaded, arSaved;
  } cases[] = {
      {"99999999999", std::numeric_limits<int32_t>::max(), 80, "1e400", std::numeric_limits<double>::infinity(), 0.75},
      // Would wrap to 80 if cut to 32 bits.
      {"4294967376", std::numeric_limits<int32_t>::max(), 80, "-3", -3.0, 0.75},
      {"-99999999999", std::numeric_limits<int32_t>::min(), 80, "abc", 0.0, 0.0},
      {"12abc", 12, 80, "0.5x", 0.5, 0.5},
      {" 33", 33, 33, "nan", std::numeric_limits<double>::quiet_NaN(), 0.75},
  };
  for (const auto& c : cases) {
    TempHome home;
    ASSERT_TRUE(WriteFile(home.path() + "QosCfg.xml", std::string("<root><ALostDuration>") + c.a +
                                                          "</ALostDuration><ARScale>" + c.ar + "</ARScale></root>"));
    CParamConfig cfg;
    ASSERT_TRUE(cfg.LoadParam());
    QosFecParamRecord r;
    cfg.GetParam(&r);
    EXPECT_EQ(r.ALostDuration, c.aLoaded) << c.a;
    // NaN fails any equality check, even against itself, so it needs a test of its own.
    if (std::isnan(c.arLoaded)) {
      EXPECT_TRUE(std::isnan(r.ARScale));
    } else {
      EXPECT_DOUBLE_EQ(r.ARScale, c.arLoaded) << c.ar;
    }
    ASSERT_TRUE(cfg.SaveParam());
    // A separate object reads the file back, so the check does not depend on the corrected record
    // inside cfg.
    CParamConfig back;
    ASSERT_TRUE(back.LoadParam());
    back.GetParam(&r);
    EXPECT_EQ(r.ALostDuration, c.aSaved) << c.a;
    EXPECT_DOUBLE_EQ(r.ARScale, c.arSaved) << c.ar;
  }
}

// StoreParam writes back the adjuster's own ratio, already limited to 1.0, so the file gets 1.000;
// saving the loaded 1.5 directly would have given 0.750. The video values 200 and 0.400 must come
// through untouched.
TEST(QosCfg, AnEndingAudioStreamChangesOnlyTheAudioPair) {
  TempHome home;
  ASSERT_TRUE(WriteFile(home.path() + "QosCfg.xml", CfgText("100", "200", "1.500", "0.400")));
  CParamConfig cfg;
  ASSERT_TRUE(cfg.LoadParam());
  CFECAdjust adjust;
  adjust.SetParamStore(&cfg);
  adjust.Init(nullptr, kFecMediaAudio);  // takes 1.5 limited to 1.0
  adjust.OnData(160, 20);
  adjust.StoreParam();
  EXPECT_EQ(ReadFile(home.path() + "QosCfg.xml"), CfgText("100", "200", "1.000", "0.400"));
  // A second adjuster on the same store picks up the video pair, chosen by the media type given to
  // Init.
  CFECAdjust video;
  video.SetParamStore(&cfg);
  video.Init(nullptr, kFecMediaVideo);
  EXPECT_DOUBLE_EQ(video.Ratio(), 0.4);
  EXPECT_EQ(video.LossDuration(), 200);
}

TEST(QosCfg, StreamsEndingTogetherKeepBothPairs) {
  TempHome home;
  CParamConfig cfg;
  // There is no file yet, so this returns false and leaves the defaults; the result is of no
  // interest here.
  cfg.LoadParam();
  // Many audio and video updates at once: each changes only its own pair, so
  // the last values of both survive (a read-change-write without the lock
  // loses one side now and then).
  constexpr int kRounds = 300;
  std::thread audio([&] {
    // The flag selects the pair: true for audio, false for video. The last durations are 400 and
    // 500, both within 20 to 640, so the range check cannot disturb the result.
    for (int i = 1; i <= kRounds; ++i) cfg.UpdatePair(true, 100 + i, 0.5);
  });
  std::thread video([&] {
    for (int i = 1; i <= kRounds; ++i) cfg.UpdatePair(false, 200 + i, 0.25);
  });
  audio.join();
  video.join();
  QosFecParamRecord r;
  cfg.GetParam(&r);
  ExpectRecord(r, 100 + kRounds, 0.5, 200 + kRounds, 0.25);
  // The file is checked as well as the record: if a save could overtake a later one, memory would
  // be right while the file kept an older pair.
  CParamConfig again;
  ASSERT_TRUE(again.LoadParam());
  again.GetParam(&r);
  ExpectRecord(r, 100 + kRounds, 0.5, 200 + kRounds, 0.25);
}

TEST(QosCfg, SaveFailureIsAnsweredAndLeavesNoTemporaryFile) {
  TempHome home;
  // A folder where the file should be: the rename cannot replace it.
  ASSERT_EQ(mkdir((home.path() + "QosCfg.xml").c_str(), 0755), 0);
  CParamConfig cfg;
  // A folder of that name counts as unreadable, just like a missing file.
  EXPECT_FALSE(cfg.LoadParam());
  EXPECT_FALSE(cfg.SaveParam());
  EXPECT_EQ(FolderEntries(home.path()), std::vector<std::string>{"QosCfg.xml"});
}

TEST(QosCfg, ConcurrentSavesLeaveOneWritersWholeFile) {
  TempHome home;
  const std::string path = home.path() + "QosCfg.xml";
  // Two objects share one path, so files must stay whole between objects and not merely between
  // threads using the same one.
  CParamConfig cfgs[2];
  constexpr int kThreads = 6;
  constexpr int kRounds = 60;
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::atomic<int> reads{0};
  // A reader that checks every version it sees is whole and from one writer.
  std::thread reader([&] {
    while (!stop.load()) {
      // Open first: before the first save there is no file, which is fine;
      // a file that opens must always parse.
      FILE* f = std::fopen(path.c_str(), "rb");
      // Once open, the stream stays on the version it opened even if a rename puts a new file in
      // place, so each pass judges a single version.
      if (f == nullptr) continue;
      TiXmlDocument doc;
      const bool parsed = doc.LoadFile(f);
      std::fclose(f);
      if (!parsed) {
        ++torn;
        continue;
      }
      TiXmlElement* root = doc.RootElement();
      // Gives an empty string when the root, the child or its text is missing, so an incomplete
      // file is counted as torn instead of crashing the reader.
      auto text = [&](const char* n) {
        TiXmlElement* e = root ? root->FirstChildElement(n) : nullptr;
        return std::string(e && e->GetText() ? e->GetText() : "");
      };
      const std::string a = text("ALostDuration");
      // Works on the text alone: n = 123 is written as "123" and, as n / 1000 with three decimals,
      // as "0.123". This needs n to have exactly three digits, which the range 100 to 559 ensures.
      if (a.empty() || text("VLostDuration") != a ||
          text("ARScale") != "0." + a) {
        ++torn;
      }
      ++reads;
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads are already running.
    writers.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // Every value of one save comes from the same number n.
        const int n = 100 + t * 80 + i;  // 100 .. 559, all in range
        QosFecParamRecord r;
        r.ALostDuration = n;
        r.VLostDuration = n;
        r.ARScale = n / 1000.0;
        r.VRScale = (n % 750) / 1000.0;
        // Threads alternate between the two objects from round to round, so both are in use by
        // several threads.
        cfgs[(t + i) % 2].SetParam(r);
      }
    });
  }
  for (auto& w : writers) w.join();
  // Set only after all writers have finished, so the reader keeps checking until the last save is
  // done.
  stop = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  CParamConfig back;
  ASSERT_TRUE(back.LoadParam());
  QosFecParamRecord r;
  back.GetParam(&r);
  // Which writer comes last is left to the scheduler, so n is taken from the file and the other
  // three values are checked against it.
  const int n = r.ALostDuration;
  EXPECT_GE(n, 100);
  EXPECT_LT(n, 100 + kThreads * 80);
  EXPECT_EQ(r.VLostDuration, n);
  EXPECT_NEAR(r.ARScale, n / 1000.0, 1e-9);
  EXPECT_NEAR(r.VRScale, (n % 750) / 1000.0, 1e-9);
  // After 360 saves only the file itself may remain, with no temporary file from any writer.
  EXPECT_EQ(FolderEntries(home.path()), std::vector<std::string>{"QosCfg.xml"});
}

// ---------------------------------------------------------------------------

void ExpectSet(const AutoAdjustParamSet& s, const std::vector<double>& v) {
  // Flattens a set into twelve numbers: the switch, eight good-condition values, then three
  // bad-condition values. They are compared exactly, so a scale such as 1.1 must parse to the same
  // double as the literal.
  const std::vector<double> got = {double(s.autoadjust),        double(s.goodcond.fecplr), double(s.goodcond.plr),
                                   double(s.goodcond.bovr),     double(s.goodcond.bfecplr), double(s.goodcond.bplr),
                                   double(s.goodcond.goodcount), double(s.goodcond.cpu),  s.goodcond.upscale,
                                   double(s.badcond.bovr),      double(s.badcond.badcount), s.badcond.downscale};
  EXPECT_EQ(got, v);
}

// In ExpectSet's order. Audio and video differ in cpu (100 and 80), upscale (1.0 and 1.1),
// badcount (2 and 1) and downscale (1.0 and 0.5).
const std::vector<double> kAudioDefaults = {1, 0, 10, 0, 2, 15, 5, 100, 1.0, 25, 2, 1.0};
const std::vector<double> kVideoDefaults = {1, 0, 10, 0, 2, 15, 5, 80, 1.1, 25, 1, 0.5};

TEST(QosData, InitSetsDefaultsOnceAndLogsBothSets) {
  TempHome home;
  testing_support::CapturingLog log;
  ModuleLogHandle handle{&log, 7};
  CAVAutoAdjustParam p;
  p.InitParam(&handle);
  ExpectSet(p.Audio(), kAudioDefaults);
  ExpectSet(p.Video(), kVideoDefaults);
  const auto lines = log.Take();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "INF:CAVAutoAdjustParam::InitParam Audio:bAuto[1],GoodCond[FecPLR:0 PLR:10 BOVR:0 \t\tBPLR:15 "
            "BFecPLR:2 GoodC:5 CpuLoad:100 Ups:1.000000],BadCond[BOVR:25 BadC:2 Dns:1.000000].\n");
  EXPECT_EQ(lines[1],
            "INF:CAVAutoAdjustParam::InitParam Video:bAuto[1],GoodCond[FecPLR:0 PLR:10 BOVR:0 \t\tBPLR:15 "
            "BFecPLR:2 GoodC:5 CpuLoad:80 Ups:1.100000],BadCond[BOVR:25 BadC:1 Dns:0.500000]\n");

  // A later set-up re-reads the file only; InitParam does not reset.
  ASSERT_TRUE(WriteFile(home.path() + "qos.data", "<root><audio><autoadjust>0</autoadjust></audio></root>"));
  ASSERT_TRUE(p.LoadParam(&handle));
  // Were this to set the defaults again, autoadjust would go back to 1 and two more lines would be
  // logged.
  p.InitParam(&handle);
  EXPECT_EQ(p.Audio().autoadjust, 0);
  const auto after = log.Take();
  ASSERT_EQ(after.size(), 2u);  // LoadParam's two lines, none from the second InitParam
  // rfind with position 0 can only match at the start, so this is a prefix check. LoadParam places
  // the tabs before the blank ahead of BPLR, InitParam after it, and both forms are fixed here.
  EXPECT_EQ(after[0].rfind("INF:CAVAutoAdjustParam::LoadParam Audio:bAuto[0],GoodCond[FecPLR:0 PLR:10 BOVR:0\t\t BPLR:15", 0),
            0u);
  EXPECT_EQ(after[1].rfind("INF:CAVAutoAdjustParam::LoadParam Video:bAuto[1]", 0), 0u);
}

TEST(QosData, OnlyThePresentValuesChange) {
  struct Case {
    const char* body;
    std::vector<double> audio, video;
  } cases[] = {
      {"<root><video><badcond><badcount>3</badcount></badcond></video></root>", kAudioDefaults,
       {1, 0, 10, 0, 2, 15, 5, 80, 1.1, 25, 3, 0.5}},
      {"<root><audio><autoadjust>0</autoadjust><goodcond><fecplr>1</fecplr><plr>2</plr><bovr>3</bovr>"
       "<bfecplr>4</bfecplr><bplr>5</bplr><goodcount>6</goodcount><cpu>7</cpu><upscale>1.25</upscale></goodcond>"
       "<badcond><bovr>8</bovr><badcount>9</badcount><downscale>0.75</downscale></badcond></audio>"
       "<video><goodcond><cpu>50</cpu></goodcond></video></root>",
       {0, 1, 2, 3, 4, 5, 6, 7, 1.25, 8, 9, 0.75},
       {1, 0, 10, 0, 2, 15, 5, 50, 1.1, 25, 1, 0.5}},
      // Empty elements, nested elements and values outside their container keep their values.
      {"<root><video><goodcond><plr/><bplr><x>1</x></bplr></goodcond><badcount>7</badcount>"
       "<bovr>9</bovr></video></root>",
       kAudioDefaults, kVideoDefaults},
      // The good condition's bovr and the bad condition's bovr are different values.
      {"<root><audio><badcond><bovr>40</bovr></badcond></audio></root>",
       {1, 0, 10, 0, 2, 15, 5, 100, 1.0, 40, 2, 1.0}, kVideoDefaults},
  };
  for (const auto& c : cases) {
    TempHome home;
    ASSERT_TRUE(WriteFile(home.path() + "qos.data", c.body));
    CAVAutoAdjustParam p;
    // The file is laid over these defaults, so InitParam has to come before LoadParam. Both accept
    // a null log handle.
    p.InitParam(nullptr);
    EXPECT_TRUE(p.LoadParam(nullptr)) << c.body;
    SCOPED_TRACE(c.body);
    ExpectSet(p.Audio(), c.audio);
    ExpectSet(p.Video(), c.video);
  }
}

TEST(QosData, UnreadableFileKeepsCurrentValues) {
  // Null means that no file is created at all. In the last entry the audio part is complete but
  // the root is not closed, and its autoadjust of 0 must still not be taken over.
  const char* cases[] = {nullptr, "", "not xml at all", "<data><audio><autoadjust>0</autoadjust></audio></data>",
                         "<root><audio><autoadjust>0</autoadjust></audio>"};
  for (const char* body : cases) {
    TempHome home;
    if (body) {
      ASSERT_TRUE(WriteFile(home.path() + "qos.data", body));
    }
    testing_support::CapturingLog log;
    ModuleLogHandle handle{&log, 1};
    CAVAutoAdjustParam p;
    // Called without a handle, so any line in the log would have to come from LoadParam.
    p.InitParam(nullptr);
    EXPECT_FALSE(p.LoadParam(&handle)) << (body ? body : "(none)");
    EXPECT_TRUE(log.Take().empty());
    ExpectSet(p.Audio(), kAudioDefaults);
    ExpectSet(p.Video(), kVideoDefaults);
  }
}

// On Linux fopen can open a folder for reading and only the read itself fails, so a successful
// open does not prove that there is a file.
TEST(QosData, AFolderInPlaceOfTheFileIsRefused) {
  TempHome home;
  ASSERT_EQ(mkdir((home.path() + "qos.data").c_str(), 0755), 0);
  CAVAutoAdjustParam p;
  p.InitParam(nullptr);
  EXPECT_FALSE(p.LoadParam(nullptr));
  ExpectSet(p.Video(), kVideoDefaults);
}

TEST(QosData, ConfigBytesForTheMediaServer) {
  TempHome home;
  CAVAutoAdjustParam p;
  p.InitParam(nullptr);
  uint8_t b[CAVAutoAdjustParam::kConfigBytes];
  p.GetConfigBytes(CAVAutoAdjustParam::kMediaVideo, b);
  // The order is fecplr, plr, bovr, bfecplr, bplr and goodcount of the good condition, then bovr
  // and badcount of the bad one. The switch, cpu and both scales are not among these bytes.
  EXPECT_EQ(std::vector<uint8_t>(b, b + 8), (std::vector<uint8_t>{0, 10, 0, 2, 15, 5, 25, 1}));
  p.GetConfigBytes(CAVAutoAdjustParam::kMediaAudio, b);
  EXPECT_EQ(std::vector<uint8_t>(b, b + 8), (std::vector<uint8_t>{0, 10, 0, 2, 15, 5, 25, 2}));

  ASSERT_TRUE(WriteFile(home.path() + "qos.data",
                        "<root><audio><goodcond><fecplr>300</fecplr><plr>-4</plr><bovr>255</bovr>"
                        "<bfecplr>256</bfecplr></goodcond><badcond><bovr>99999999999</bovr></badcond></audio></root>"));
  ASSERT_TRUE(p.LoadParam(nullptr));
  p.GetConfigBytes(CAVAutoAdjustParam::kMediaAudio, b);
  // Values are limited to 0 to 255 before they become bytes: 300 and 256 give 255, where a plain
  // cast would give 44 and 0, and -4 gives 0.
  EXPECT_EQ(std::vector<uint8_t>(b, b + 8), (std::vector<uint8_t>{255, 0, 255, 255, 15, 5, 255, 2}));
  // The file named audio values only, so the video bytes must be the same as before the load.
  p.GetConfigBytes(CAVAutoAdjustParam::kMediaVideo, b);
  EXPECT_EQ(std::vector<uint8_t>(b, b + 8), (std::vector<uint8_t>{0, 10, 0, 2, 15, 5, 25, 1}));
}

TEST(QosData, ProcessWideInstances) {
  EXPECT_EQ(&CAVAutoAdjustParam::Instance(), &CAVAutoAdjustParam::Instance());
  EXPECT_EQ(&CParamConfig::Instance(), &CParamConfig::Instance());
  // The shared instances exist before this home does, so FilePath must follow the current home and
  // not one remembered from their creation.
  TempHome home;
  EXPECT_EQ(CAVAutoAdjustParam::FilePath(), home.path() + "qos.data");
}

}  // namespace
}  // namespace avqos_transfer
