// The data-area service without a whiteboard: each callback's subject, its
// value and the thread it is sent on; the object subjects a tenth of a
// second later on the main loop; behaviour subjects; picked photos written
// at their size under distinct names; received pictures shrunk before a
// main-loop subscriber sees them; the receive-data signal; the rendering
// queue; and a destroyed service giving way to a fresh one.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/mainloop.h"
#include "platform/userdefaults.h"
#include "services/dataareaservice.h"
#include "services/dataareaservicestandins.h"
#include "services/fileutil.h"
#include "services/pictureshrink.h"
#include "testing/temphome.h"

namespace {

using platform::reactive::Disposable;
using services::DataAreaService;
namespace fs = std::filesystem;

// Builds GUID texts that differ in their last group alone: 1 gives ",01" at the end and 0x33 gives
// ",33". Values up to 255 keep the group at two digits and the text at 42 characters.
std::string DataareaGuidText(int last) {
  char text[64];
  std::snprintf(text, sizeof text, "0a1b2c3d,0e0f,1011,12,13,14,15,16,17,18,%02x", last);
  return text;
}

// One flat grey is enough, since the tests look at a picture's size and never at its contents. The
// cast widens the product before it is multiplied out, so it is not computed in int.
std::string DataareaJpeg(int w, int h) {
  services::RgbPicture p;
  p.width = w;
  p.height = h;
  p.pixels.assign(static_cast<size_t>(w) * h * 3, 128);
  std::string out, why;
  EXPECT_TRUE(services::EncodeJpeg(p, 80, &out, &why)) << why;
  return out;
}

// A missing or broken file gives a default PictureSize, so the failure shows up in the caller's
// size comparison.
services::PictureSize DataareaSizeOf(const std::string& path) {
  services::RgbPicture p;
  std::string why;
  if (!services::LoadPictureFile(path, &p, &why)) return {};
  return {p.width, p.height};
}

// Replaces the service's links with ones the test holds: the delayed posts, the clock, the screen
// size, and the network and app states. Callbacks are called directly on a helper thread, so no
// server or whiteboard is needed.
class DataAreaServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied before the edits below, which go through a reference to the shared links.
    saved_ = services::DataAreaServiceLinks();
    auto& links = services::DataAreaServiceLinks();
    links.defaults = &defaults_;
    links.setActiveDataType = [this](int32_t type) { activeTypes_.push_back(type); };
    // Keeps the delayed function instead of running it, so a test can look at the state before and
    // after it falls due. The lock is needed because the service calls this from the helper thread
    // while delayed_ is emptied on the test's.
    links.postDelayedToMain = [this](uint32_t ms, std::function<void()> fn) {
      std::lock_guard<std::mutex> g(mu_);
      delays_.push_back(ms);
      delayed_.push_back(std::move(fn));
    };
    // Read through an atomic, so a test can move the clock to another second between calls.
    links.secondsSinceReferenceDate = [this] { return clock_.load(); };
    // The bound that received pictures are shrunk to in these tests.
    links.mainScreenPixels = [] { return 2208.0; };
    links.roomFileList = [](std::vector<bridge::FileListItemObj>*) {};
    links.networkSettingReceive = [this] { return network_.AsObservable(); };
    links.appActive = [this] { return active_.AsObservable(); };
    // Both states hold a value before the service exists, so a subscriber to the receive signal
    // gets its first value at once.
    network_.OnNext(true);
    active_.OnNext(true);
    service_ = DataAreaService::instance();
  }
  void TearDown() override {
    // Asks for the current service and not service_, because a test may have destroyed that one or
    // replaced it. With none current there is nothing to end.
    if (auto s = DataAreaService::current()) s->destroy();
    // Posts that already wait are run while the test's links are still in place; after the restore
    // they would meet the real ones. Functions still in delayed_ are dropped with the fixture.
    platform::MainLoop::Main().RunOnce();
    services::DataAreaServiceLinks() = saved_;
  }
  // Runs the delayed posts on the main loop, as it would when they fall due.
  void RunDelayed() {
    // The list is swapped out under the lock and run without it, since a function that posts
    // another delay would otherwise lock mu_ twice. Such a new post waits for the next call.
    std::vector<std::function<void()>> due;
    {
      std::lock_guard<std::mutex> g(mu_);
      due.swap(delayed_);
    }
    // Goes through the main loop rather than calling fn directly, so subscribers are reached the
    // same way as in the real path. RunOnce then runs them on the calling thread.
    for (auto& fn : due) platform::MainLoop::Main().Post(std::move(fn));
    platform::MainLoop::Main().RunOnce();
  }
  // Runs fn on a thread standing for the whiteboard's own.
  std::thread::id OnWhiteboardThread(const std::function<void()>& fn) {
    std::thread::id id;
    // The join makes the call synchronous: when it returns, fn has finished and what it wrote can
    // be read without a lock. The id is returned so that a test can compare it with the thread a
    // value came on.
    std::thread t([&] {
      id = std::this_thread::get_id();
      fn();
    });
    t.join();
    return id;
  }
  std::string Folder() { return services::FileUtil::wbFolderPath(); }

  // The folder is declared first because defaults_ takes its path, and so it is also removed last.
  testing_support::TempHome home_;
  platform::UserDefaults defaults_{home_.path() + "defaults.json"};
  services::DataAreaLinks saved_;
  std::vector<int32_t> activeTypes_;
  std::mutex mu_;
  std::vector<uint32_t> delays_;
  std::vector<std::function<void()>> delayed_;
  std::atomic<double> clock_{787654321.4};
  // Subjects that hand their latest value to a new subscriber, which is how the values sent in
  // SetUp reach a service made afterwards.
  services::WBLatestSubject<bool> network_, active_;
  std::shared_ptr<DataAreaService> service_;
};

// What one subscriber saw: a text per value and the thread it came on.
struct DataareaSeen {
  std::mutex mu;
  std::vector<std::pair<std::string, std::thread::id>> values;
  void Add(std::string text) {
    std::lock_guard<std::mutex> g(mu);
    values.emplace_back(std::move(text), std::this_thread::get_id());
  }
};

// Calls the callbacks one after another on a single helper thread and compares the whole list of
// lines, so a missing, an extra or a misplaced send fails the test.
TEST_F(DataAreaServiceTest, CallbacksReachTheirSubjectsOnTheCallingThread) {
  auto& s = *service_;
  DataareaSeen seen;
  std::vector<Disposable> subs;
  auto id = [](uint32_t v) { return std::to_string(v); };
  auto idText = [](const std::tuple<uint32_t, std::string>& t) {
    return std::to_string(std::get<0>(t)) + " " + std::get<1>(t);
  };
  auto idNum = [](const std::tuple<uint32_t, int32_t>& t) {
    return std::to_string(std::get<0>(t)) + " " + std::to_string(std::get<1>(t));
  };
  auto idTextNum = [](const std::tuple<uint32_t, std::string, int32_t>& t) {
    return std::to_string(std::get<0>(t)) + " " + std::get<1>(t) + " " + std::to_string(std::get<2>(t));
  };
  // std::to_string writes six decimals, so the point {-5, 12} becomes "-5.000000,12.000000" in the
  // expected list.
  auto idPoint = [](const std::tuple<uint32_t, bridge::WBPointValue>& t) {
    return std::to_string(std::get<0>(t)) + " " + std::to_string(std::get<1>(t).x) + "," +
           std::to_string(std::get<1>(t).y);
  };
  // Makes a subscriber for subjects that carry no value. The name is captured as a pointer, which
  // is fine for the string literals passed here.
  auto unit = [&](const char* name) { return [&seen, name](const platform::reactive::Unit&) { seen.Add(name); }; };
  subs.push_back(s.signalConnectFail.Subscribe(unit("connectfail")));
  subs.push_back(
      s.signalLoginRep.Subscribe([&seen](const int32_t& code) { seen.Add("loginrep " + std::to_string(code)); }));
  subs.push_back(s.signalLogout.Subscribe(unit("logout")));
  subs.push_back(s.signalGetDocRep.Subscribe(unit("getdocrep")));
  subs.push_back(s.signalCloseAllWB.Subscribe(unit("closeall")));
  subs.push_back(s.signalAddWB.Subscribe([&](const auto& t) {
    seen.Add("addwb " + std::to_string(std::get<0>(t)) + " " + std::get<1>(t) + " " + std::to_string(std::get<2>(t)));
  }));
  subs.push_back(s.signalInitWB.Subscribe([&](const auto& t) {
    seen.Add("init " + std::to_string(std::get<0>(t)) + " " + std::get<1>(t)->m_document.m_file_name);
  }));
  subs.push_back(s.signalWBReady.Subscribe([&](uint32_t v) { seen.Add("ready " + id(v)); }));
  subs.push_back(s.signalActiveWB.Subscribe([&](uint32_t v) { seen.Add("active " + id(v)); }));
  // Subscribed although no line is expected: the loop at the end of the test needs it to show that
  // OnCloseWB does not reach this subject.
  subs.push_back(s.signalCloseWB.Subscribe([&](uint64_t v) { seen.Add("closewb " + std::to_string(v)); }));
  subs.push_back(s.signalSaveWhiteBoard.Subscribe([&](uint32_t v) { seen.Add("save " + id(v)); }));
  subs.push_back(s.signalSetTotalPage.Subscribe([&](const auto& t) { seen.Add("total " + idNum(t)); }));
  subs.push_back(s.signalSetScrollPosition.Subscribe([&](const auto& t) { seen.Add("scroll " + idPoint(t)); }));
  subs.push_back(s.signalSetCurZoom.Subscribe([&](const auto& t) { seen.Add("zoom " + idNum(t)); }));
  subs.push_back(s.signalSetCurPage.Subscribe([&](const auto& t) { seen.Add("page " + idNum(t)); }));
  subs.push_back(s.signalMessage.Subscribe([&](const auto& t) {
    // The brackets make an empty text visible: it is sent too and appears as "[]".
    seen.Add("message " + std::to_string(std::get<0>(t)) + " " + std::to_string(std::get<1>(t)) + " [" +
             std::get<2>(t) + "]");
  }));
  subs.push_back(s.signalAction.Subscribe([&](const auto& t) { seen.Add("action " + idText(t)); }));
  subs.push_back(s.signalSetIndicator.Subscribe([&](const auto& t) { seen.Add("indicator " + idPoint(t)); }));
  subs.push_back(s.signalWillRecvFile.Subscribe([&](const auto& t) { seen.Add("willrecv " + idText(t)); }));
  subs.push_back(s.signalRecvFileProgress.Subscribe([&](const auto& t) { seen.Add("recvprogress " + idTextNum(t)); }));
  subs.push_back(s.signalRecvFileComplete.Subscribe([&](const auto& t) {
    seen.Add("recvdone " + std::to_string(std::get<0>(t)) + " " + std::get<1>(t) + " " + std::get<2>(t));
  }));
  subs.push_back(s.signalStopRecvFile.Subscribe([&](const auto& t) { seen.Add("stoprecv " + idText(t)); }));
  subs.push_back(s.signalCanSendFile.Subscribe([&](const auto& t) { seen.Add("cansend " + idText(t)); }));
  subs.push_back(s.signalSendFileProgress.Subscribe([&](const auto& t) { seen.Add("sendprogress " + idTextNum(t)); }));
  subs.push_back(s.signalSendFileComplete.Subscribe([&](const auto& t) { seen.Add("senddone " + idText(t)); }));
  subs.push_back(s.signalWBFileConvertProgress.Subscribe([&](const auto& t) { seen.Add("convert " + idNum(t)); }));
  subs.push_back(s.signalWBFileConvertComplete.Subscribe([&](uint32_t v) { seen.Add("converted " + id(v)); }));
  subs.push_back(s.signalSetRotateAngle.Subscribe([&](const auto& v) {
    // An empty optional leaves no line. If the subject hands one over on subscribing, it would
    // otherwise stand in the list with the test's own thread.
    if (v) seen.Add("rotate " + idNum(*v));
  }));

  auto data = std::make_shared<bridge::WBData>();
  data->m_document.m_file_name = "plan.doc";
  // One page is what separates data from empty, whose page list has none. OnInitWB is called with
  // both and a single "init" line is expected.
  data->m_document.m_page_vector = {std::make_shared<bridge::WBPageData>()};
  auto empty = std::make_shared<bridge::WBData>();
  const std::string g = DataareaGuidText(1);
  bool added = false;
  // added is a plain bool, which is enough because the helper thread has been joined before it is
  // read.
  const std::thread::id engine = OnWhiteboardThread([&] {
    s.OnConnectFail();
    s.OnLoginRep(5);
    s.OnLogout(1);
    s.OnGetDocRep();
    added = s.OnAddWB(7, "Plan", 3);
    s.OnInitWB(7, empty);  // no pages: nothing
    s.OnInitWB(7, data);
    s.OnWBReady(7);
    s.OnActiveWB(7);
    // Closing one whiteboard is expected to send "save 7", not a "closewb" line.
    s.OnCloseWB(7);
    s.OnSetTotalPage(7, 12);
    s.OnSetScrollPosition(7, {-5, 12});
    s.OnSetCurZoom(7, 150);
    s.OnSetRotateAngle(7, 90);
    s.OnSetCurPage(7, 2);
    s.OnMessage(7, 2, "converted");
    s.OnMessage(7, 2, "");
    s.OnAction(7, "next");
    s.OnSetIndicator(7, {3, 4});
    s.OnWillRecvFile(7, g);
    s.OnRecvFileProgress(7, g, 40);
    // No sub-file has been received for whiteboard 7, and the line still ends in "jpg", so that is
    // the extension sent when the index has no entry to take one from.
    s.OnRecvFileComplete(7, g);
    s.OnStopRecvFile(7, g);
    s.OnCanSendFile(7, g);
    s.OnSendFileProgress(7, g, 60);
    s.OnSendFileComplete(7, g);
    s.OnWBFileConvertProgress(7, 30);
    s.OnWBFileConvertComplete(7);
    s.OnCloseAllWB();
  });
  EXPECT_TRUE(added);
  std::vector<std::string> texts;
  for (const auto& [text, thread] : seen.values) {
    texts.push_back(text);
    // The thread is compared for each value, since one subject that hopped to another thread would
    // leave the texts unchanged.
    EXPECT_EQ(thread, engine) << text;
  }
  const std::vector<std::string> want = {
      "connectfail",          "loginrep 5",
      "logout",               "getdocrep",
      "addwb 7 Plan 3",       "init 7 plan.doc",
      "ready 7",              "active 7",
      "save 7",               "total 7 12",
      "scroll 7 -5.000000,12.000000",
      "zoom 7 150",           "rotate 7 90",
      "page 7 2",             "message 7 2 [converted]",
      "message 7 2 []",       "action 7 next",
      "indicator 7 3.000000,4.000000",
      "willrecv 7 " + g,      "recvprogress 7 " + g + " 40",
      "recvdone 7 " + g + " jpg",
      "stoprecv 7 " + g,      "cansend 7 " + g,
      "sendprogress 7 " + g + " 60",
      "senddone 7 " + g,      "convert 7 30",
      "converted 7",          "closeall"};
  // Compares order as well as content, so the list above has to follow the order of the calls in
  // the lambda.
  EXPECT_EQ(texts, want);
  // The whiteboard closing asks for a save; the closed-whiteboard subject is
  // the screens' own.
  for (const auto& t : texts) EXPECT_NE(t.rfind("closewb", 0), 0u) << t;
  // The upload the send asks for goes to the main loop (no adaptor here).
  EXPECT_GE(platform::MainLoop::Main().RunOnce(), 1u);
}

// Checks the three object subjects twice: first with captured delays, where nothing depends on
// real time, then against the real main loop.
TEST_F(DataAreaServiceTest, ObjectSubjectsFollowATenthOfASecondLaterOnTheMainLoop) {
  DataareaSeen seen;
  auto a = service_->signalAddWBObject.Subscribe([&](const auto& t) {
    seen.Add("add " + std::to_string(std::get<0>(t)) + " " + std::to_string(std::get<1>(t)) + " " +
             std::to_string(std::get<2>(t)->m_id));
  });
  auto m = service_->signalModifyWBObject.Subscribe([&](const auto& t) {
    seen.Add("modify " + std::to_string(std::get<2>(t)->m_id));
  });
  auto r = service_->signalRemoveWBObject.Subscribe([&](const auto& t) {
    seen.Add("remove " + std::to_string(std::get<2>(t)));
  });
  auto pencil = std::make_shared<bridge::WBPencilGraphics>();
  pencil->m_obj_type = 3;
  pencil->m_id = 31;
  OnWhiteboardThread([&] {
    service_->OnAddWBObject(4, 1, pencil);
    service_->OnModifyWBObject(4, 1, pencil);
    service_->OnRemoveWBObject(4, 1, 31);
  });
  // Can be read without the lock, because the helper thread has been joined and the sends are
  // still held in delayed_.
  EXPECT_TRUE(seen.values.empty());  // nothing on the whiteboard's thread
  // One delay of 100 ms for each callback: the three are posted separately and not gathered into
  // one.
  EXPECT_EQ(delays_, (std::vector<uint32_t>{100, 100, 100}));
  RunDelayed();
  ASSERT_EQ(seen.values.size(), 3u);
  // Add, modify and remove keep the order of their callbacks; if they changed places, a screen
  // could be told to remove an object it had not yet been given.
  EXPECT_EQ(seen.values[0].first, "add 4 1 31");
  EXPECT_EQ(seen.values[1].first, "modify 31");
  EXPECT_EQ(seen.values[2].first, "remove 31");
  for (const auto& v : seen.values) EXPECT_EQ(v.second, std::this_thread::get_id());

  // With the real main loop the send comes when the delay has passed.
  services::DataAreaServiceLinks() = saved_;
  // The saved links bring back the real delay but also the real defaults, so those are pointed at
  // the test's file again before a new service is made.
  services::DataAreaServiceLinks().defaults = &defaults_;
  service_->destroy();
  service_ = DataAreaService::instance();
  std::atomic<bool> got{false};
  auto b = service_->signalAddWBObject.Subscribe([&](const auto&) { got = true; });
  // Taken before the callback, so the measured time cannot come out shorter than the delay itself.
  const auto start = std::chrono::steady_clock::now();
  OnWhiteboardThread([&] { service_->OnAddWBObject(4, 1, pencil); });
  ASSERT_TRUE(platform::MainLoop::Main().RunUntil([&] { return got.load(); }, 10000));
  // Just the lower bound is checked. How much later the send comes depends on the machine's load,
  // and the 10000 above is merely the limit for giving up.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
}

TEST_F(DataAreaServiceTest, BackgroundColourAndAngleHandTheLatestValueToLateSubscribers) {
  std::vector<std::string> early;
  auto e = service_->signalSetWBBkColor.Subscribe([&](const auto& v) { early.push_back(v ? "value" : "nothing"); });
  // The subscriber is called while Subscribe runs, with an empty optional, because no colour has
  // been set yet.
  EXPECT_EQ(early, std::vector<std::string>{"nothing"});
  service_->OnSetWBBkColor(3, bridge::Color{1, 0, 0, 1}, bridge::Color{0, 0, 1, 1});
  service_->OnSetWBBkColor(4, bridge::Color{0, 1, 0, 1}, bridge::Color{0, 1, 0, 1});
  // Sent before anyone subscribes to the zoom subject, so that the check below can show this one
  // does not replay.
  service_->OnSetCurZoom(4, 200);
  std::vector<uint32_t> late;
  auto l = service_->signalSetWBBkColor.Subscribe([&](const auto& v) {
    ASSERT_TRUE(v.has_value());
    late.push_back(std::get<0>(*v));
    // Green is 1 in the second colour and 0 in the first, so this proves that the colour handed
    // over belongs to whiteboard 4.
    EXPECT_EQ(std::get<1>(*v).green, 1);
  });
  EXPECT_EQ(late, std::vector<uint32_t>{4});
  int zooms = 0;
  auto z = service_->signalSetCurZoom.Subscribe([&](const auto&) { ++zooms; });
  EXPECT_EQ(zooms, 0);
  // The empty value on subscribing plus the two colours make 3; the late subscriber caused no
  // further send.
  EXPECT_EQ(early.size(), 3u);
}

TEST_F(DataAreaServiceTest, DestroyEndsTheServiceAndTheNextIsFresh) {
  // Moves these fields off their starting values, so the checks on the next instance can tell a
  // fresh service from one that was carried over.
  service_->markTool = 2;
  service_->isCanMark = false;
  service_->currentPenColor = bridge::Color{1, 1, 1, 1};
  bool completed = false;
  auto d = service_->signalActiveWB.Subscribe([](uint32_t) {}, [&] { completed = true; });
  int bkCompleted = 0;
  // Counts instead of setting a flag, since this subject also holds a value and its end must still
  // be announced exactly once.
  auto bk = service_->signalSetWBBkColor.Subscribe([](const auto&) {}, [&] { ++bkCompleted; });
  // Gives the cache something to lose: after destroy() neither the index key in the defaults nor
  // the whiteboard folder may be left.
  service_->OnRecvSubFileComplete(1, DataareaGuidText(1), 0,
                                  std::make_shared<bridge::WBPictureGraphics>());
  service_->wbFolderName();
  auto* queue = service_->wbRenderingQueue();
  ASSERT_NE(queue, nullptr);
  // Keeps the ended service alive. Its subjects can then be tried after the end, and the new
  // instance cannot be given the same address, which would spoil the comparison below.
  auto old = service_;
  service_->destroy();
  EXPECT_TRUE(completed);
  EXPECT_EQ(bkCompleted, 1);
  EXPECT_EQ(old->wbRenderingQueue(), nullptr);
  EXPECT_FALSE(defaults_.Get(services::WBCache::kIndexKey).has_value());
  EXPECT_FALSE(testing_support::PathExists(Folder()));
  // current() reports that there is none and creates nothing; instance() further down is the call
  // that makes the next service.
  EXPECT_EQ(DataAreaService::current(), nullptr);
  // Sends after the end reach nobody.
  int after = 0;
  // Subscribing to a subject that has ended is allowed; the later send just does not arrive.
  auto a = old->signalWBReady.Subscribe([&](uint32_t) { ++after; });
  old->OnWBReady(1);
  EXPECT_EQ(after, 0);

  // From here the checks describe a service's starting state. A field that gets a new default has
  // to be changed here too.
  service_ = DataAreaService::instance();
  EXPECT_NE(service_, old);
  EXPECT_EQ(service_->markTool, 0u);
  EXPECT_TRUE(service_->isCanMark);
  EXPECT_TRUE(service_->isFirstCanNotMark);
  EXPECT_TRUE(service_->isFirstSaveWBPrompt);
  EXPECT_FALSE(service_->isThumbing);
  EXPECT_FALSE(service_->isInMaringVc);
  EXPECT_FALSE(service_->oldActiveBlockObj.has_value());
  EXPECT_DOUBLE_EQ(service_->currentPenColor.red, 30.0 / 255);
  EXPECT_TRUE(service_->wbPictureObjectArray().empty());
  int fresh = 0;
  auto f = service_->signalWBReady.Subscribe([&](uint32_t) { ++fresh; });
  service_->OnWBReady(1);
  EXPECT_EQ(fresh, 1);
}

TEST_F(DataAreaServiceTest, LookupActivatesTheOpenWhiteboardOfARoomFile) {
  auto pic = std::make_shared<bridge::WBPictureGraphics>();
  pic->m_file_guid = DataareaGuidText(9);
  pic->m_file_name = "page0.png";
  // The sub-file is what ties the GUID to whiteboard 21; lookupDocument has nothing else here to
  // find it by.
  OnWhiteboardThread([&] { service_->OnRecvSubFileComplete(21, pic->m_file_guid, 0, pic); });
  std::vector<uint32_t> activated;
  auto a = service_->signalActiveWB.Subscribe([&](uint32_t id) { activated.push_back(id); });
  bridge::FileListItemObj item;
  item.guidFile = DataareaGuidText(9);
  // A hit does three things: it returns true, sends id 21 to the activation subject and sets the
  // active data type to 1, all before returning.
  EXPECT_TRUE(service_->lookupDocument(item));
  EXPECT_EQ(activated, std::vector<uint32_t>{21});
  EXPECT_EQ(activeTypes_, std::vector<int32_t>{1});
  item.guidFile = DataareaGuidText(8);
  // With an unknown GUID the result is false and neither the subject nor the data type is touched,
  // so both counts stay at 1.
  EXPECT_FALSE(service_->lookupDocument(item));
  EXPECT_EQ(activated.size(), 1u);
  EXPECT_EQ(activeTypes_.size(), 1u);
}

TEST_F(DataAreaServiceTest, PickedPhotosAreWrittenAtTheirSizeUnderDistinctNames) {
  struct Case {
    const char* name;
    int w, h;
    // A portrait gets width 640: 4032 * 640 / 3024 = 853.3, cut to 853. Other shapes get height
    // 1136: 4032 * 1136 / 3024 = 1514.7, cut to 1514. The square counts among these and is
    // enlarged from 1000 to 1136.
    services::PictureSize want;
  } cases[] = {
      {"portrait", 3024, 4032, {640, 853}},
      {"landscape", 4032, 3024, {1514, 1136}},
      {"square", 1000, 1000, {1136, 1136}},
  };
  for (const auto& c : cases) {
    const std::string picked = home_.path() + c.name + ".jpg";
    ASSERT_TRUE(testing_support::WriteFile(picked, DataareaJpeg(c.w, c.h)));
    // The clock stands still at 787654321.4 through all three calls. The whole seconds give the
    // name, and a name already taken gets "_1", then "_2".
    service_->openWithImage({"public.image", picked});
  }
  // All three in the same second.
  const std::vector<std::string> names = {"787654321.jpg", "787654321_1.jpg", "787654321_2.jpg"};
  for (size_t i = 0; i < names.size(); ++i)
    EXPECT_EQ(DataareaSizeOf(Folder() + "/" + names[i]), cases[i].want) << names[i];

  // Not a picture, or a picture that cannot be read: nothing written.
  clock_ = 1000.0;
  // The path leads to a readable picture, so it is the type text alone that keeps this call from
  // writing a file.
  service_->openWithImage({"public.movie", home_.path() + "portrait.jpg"});
  // Has the right type and begins like a JPEG, but cannot be decoded, so the call gets as far as
  // loading and fails there.
  ASSERT_TRUE(testing_support::WriteFile(home_.path() + "broken.jpg", "\xFF\xD8\xFF garbage"));
  ::testing::internal::CaptureStderr();
  service_->openWithImage({"public.image", home_.path() + "broken.jpg"});
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Print: save local photo failed!"), std::string::npos);
  EXPECT_FALSE(testing_support::PathExists(Folder() + "/1000.jpg"));
}

TEST_F(DataAreaServiceTest, AReceivedPictureIsShrunkBeforeAMainLoopSubscriberSeesIt) {
  const std::string g = DataareaGuidText(0x33);
  const std::string braced = services::FileUtil::formatGuidString(g);
  // The place where the service looks for a received file: the whiteboard folder, then the GUID in
  // braces, then the file name.
  const std::string folder = service_->wbFolderName() + "/" + braced;
  fs::create_directories(folder);
  ASSERT_TRUE(testing_support::WriteFile(folder + "/scan.jpg", DataareaJpeg(4000, 3000)));
  ASSERT_TRUE(testing_support::WriteFile(folder + "/bad.png", "\x89PNG\r\n\x1a\n broken"));
  std::vector<services::PictureSize> seenOnMain;
  auto d = service_->signalRecvSubFileComplete.Subscribe([&](const auto& t) {
    const std::string name = std::get<3>(t)->m_file_name;
    // The subscriber itself is called on the helper thread; it posts the measuring to the main
    // loop, as a screen would. The shrink has to be ahead of that post in order for the size to
    // come out reduced. The name is copied, because t is a reference that ends with the callback.
    platform::MainLoop::Main().Post([&, name] { seenOnMain.push_back(DataareaSizeOf(folder + "/" + name)); });
  });
  auto scan = std::make_shared<bridge::WBPictureGraphics>();
  scan->m_file_guid = g;
  scan->m_file_name = "scan.jpg";
  auto bad = std::make_shared<bridge::WBPictureGraphics>();
  bad->m_file_guid = g;
  bad->m_file_name = "bad.png";
  OnWhiteboardThread([&] {
    service_->OnRecvSubFileComplete(2, g, 0, scan);
    // A picture that cannot be shrunk must not hold up the others: its subject is still sent and
    // its entry still kept.
    service_->OnRecvSubFileComplete(2, g, 1, bad);
  });
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(platform::MainLoop::Main().RunUntil([&] { return seenOnMain.size() == 2; }, 30000));
  const std::string printed = ::testing::internal::GetCapturedStderr();
  // 4000 is cut to the 2208 of the test's screen, and 3000 * 2208 / 4000 = 1656.
  EXPECT_EQ(seenOnMain[0], (services::PictureSize{2208, 1656}));
  EXPECT_NE(printed.find("Print: compress image failed!"), std::string::npos) << printed;
  // Both entries stay in the index.
  EXPECT_EQ(service_->cache().index().at("2").AsList()->size(), 2u);
}

TEST_F(DataAreaServiceTest, ReceiveDataNeedsTheSettingAndAnActiveAppAndEndsWithTheService) {
  std::vector<int> values;
  bool ended = false;
  // The empty second argument stands in the place of the error handler; the third runs when the
  // signal completes.
  auto d = service_->signalReceiveData().Subscribe([&](int v) { values.push_back(v); }, {}, [&] { ended = true; });
  active_.OnNext(false);  // the app went to the background
  network_.OnNext(false);
  active_.OnNext(true);
  network_.OnNext(true);
  // The value is 1 while both states are true. It starts at 1, then the app leaves (0), the
  // network goes off (0), the app returns with the network still off (0), and the network returns
  // (1). Repeated zeros are sent and not filtered out.
  EXPECT_EQ(values, (std::vector<int>{1, 0, 0, 0, 1}));
  service_->destroy();
  EXPECT_TRUE(ended);
}

TEST_F(DataAreaServiceTest, RenderingQueueRunsOneOperationAtATimeAndCancelDropsTheQueued) {
  auto* queue = service_->wbRenderingQueue();
  ASSERT_NE(queue, nullptr);
  EXPECT_EQ(queue->maxConcurrentOperationCount(), 1);
  std::atomic<int> running{0}, most{0};
  std::mutex mu;
  std::vector<int> order;
  for (int i = 0; i < 20; ++i)
    queue->addOperation([&, i] {
      // Counts itself in and keeps the highest count seen. A failed exchange reloads m, so the
      // loop ends once the maximum is at least now.
      const int now = ++running;
      int m = most.load();
      while (now > m && !most.compare_exchange_weak(m, now)) {
      }
      // Gives way in the middle of the operation, so a second one running at the same time would
      // have a chance to be counted.
      std::this_thread::yield();
      {
        std::lock_guard<std::mutex> g(mu);
        order.push_back(i);
      }
      --running;
    });
  // order is complete once the count reaches 0, since an operation counts until it has finished.
  ASSERT_TRUE(testing_support::WaitUntil([&] { return queue->operationCount() == 0; }));
  EXPECT_EQ(most.load(), 1);
  std::vector<int> want(20);
  for (int i = 0; i < 20; ++i) want[i] = i;
  EXPECT_EQ(order, want);

  // Queued behind a running operation, then cancelled by destroy.
  std::promise<void> release;
  // A shared future can be copied into the operation, which then blocks until the test sets the
  // promise and so holds the queue in a known state.
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<bool> started{false};
  std::atomic<int> later{0};
  queue->addOperation([&, gate] {
    started = true;
    gate.wait();
  });
  for (int i = 0; i < 5; ++i) queue->addOperation([&] { ++later; });
  ASSERT_TRUE(testing_support::WaitUntil([&] { return started.load(); }));
  // The running operation counts along with the five waiting ones. The wait above for started
  // makes sure that the first one is really running.
  EXPECT_EQ(queue->operationCount(), 6u);
  // Drops the five that wait and leaves the running one alone, so the count falls from 6 to 1
  // while the gate is still closed.
  queue->cancelAllOperations();
  EXPECT_EQ(queue->operationCount(), 1u);
  release.set_value();
  ASSERT_TRUE(testing_support::WaitUntil([&] { return queue->operationCount() == 0; }));
  // The queue takes new work after a cancel. later reaching exactly 1 also shows that none of the
  // five dropped operations ran.
  queue->addOperation([&] { ++later; });
  ASSERT_TRUE(testing_support::WaitUntil([&] { return later.load() == 1; }));
  // After destroy() the service no longer hands out a queue, so callers have to expect null here.
  service_->destroy();
  EXPECT_EQ(service_->wbRenderingQueue(), nullptr);
  later = 0;
  EXPECT_EQ(later.load(), 0);
}

}  // namespace
