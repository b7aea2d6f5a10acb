// Properties and behaviour subjects: the current value first, then each
// change; completion; the first value of a new subscriber never after a
// later one, also when values are set on another thread or from a callback.
#include "platform/reactive/property.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/reactive/behaviorsubject.h"

namespace {

using platform::reactive::BehaviorSubject;
using platform::reactive::Disposable;
using platform::reactive::Property;

// One step of a script over a behaviour subject or property: 's' subscribes
// the named subscriber, 'd' disposes it, 'n' sends (sets) the value, 'c'
// completes (destroys the property).
struct PropertyStep {
  char op;
  std::string arg;
};

TEST(BehaviorSubject, HandsTheLatestValueFirstThenEveryLaterOne) {
  struct Case {
    const char* what;
    std::vector<PropertyStep> steps;
    std::vector<std::string> log;
  } cases[] = {
      {"initial value at once", {{'s', "a"}, {'n', "1"}}, {"a:init", "a:1"}},
      {"the latest for a late subscriber", {{'n', "1"}, {'n', "2"}, {'s', "a"}, {'n', "3"}}, {"a:2", "a:3"}},
      {"two subscribers", {{'s', "a"}, {'n', "1"}, {'s', "b"}, {'n', "2"}}, {"a:init", "a:1", "b:1", "a:2", "b:2"}},
      {"disposed hears nothing", {{'s', "a"}, {'d', "a"}, {'n', "1"}}, {"a:init"}},
      {"completion once, later values dropped",
       {{'s', "a"}, {'n', "1"}, {'c', ""}, {'c', ""}, {'n', "2"}},
       {"a:init", "a:1", "a:done"}},
      {"after completion: the last value then the completion",
       {{'n', "1"}, {'c', ""}, {'s', "b"}},
       {"b:1", "b:done"}},
  };
  for (const auto& c : cases) {
    BehaviorSubject<std::string> subject("init");
    std::vector<std::string> log;
    std::map<std::string, Disposable> subs;
    for (const PropertyStep& st : c.steps) {
      if (st.op == 's') {
        const std::string who = st.arg;
        subs[who] = subject.Subscribe([&log, who](const std::string& v) { log.push_back(who + ":" + v); },
                                      [&log, who] { log.push_back(who + ":done"); });
      } else if (st.op == 'd') {
        subs[st.arg].Dispose();
      } else if (st.op == 'n') {
        subject.OnNext(st.arg);
      } else if (st.op == 'c') {
        subject.OnCompleted();
      }
    }
    EXPECT_EQ(log, c.log) << c.what;
    EXPECT_EQ(subject.Completed(), c.log.back().find(":done") != std::string::npos) << c.what;
  }
}

TEST(Property, SignalSendsTheCurrentValueThenEachChangeAndCompletesWithTheProperty) {
  auto layout = std::make_unique<Property<int>>(1);
  std::vector<int> seen;
  bool completed = false;
  Disposable d = layout->Signal().Subscribe([&seen](const int& v) { seen.push_back(v); }, {},
                                            [&completed] { completed = true; });
  layout->Set(2);
  layout->Set(2);  // each set is reported
  EXPECT_EQ(layout->Get(), 2);
  std::vector<int> distinct;
  Disposable d2 = layout->Signal().DistinctUntilChanged().Skip(1).Subscribe(
      [&distinct](const int& v) { distinct.push_back(v); });
  layout->Set(3);
  layout->Set(3);
  layout->Set(4);
  layout.reset();
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 2, 3, 3, 4}));
  EXPECT_EQ(distinct, (std::vector<int>{3, 4}));
  EXPECT_TRUE(completed);
}

TEST(Property, AValueSetFromACallbackReachesEverybodyLast) {
  // The first subscriber answers 1 by setting 2: the second subscriber must
  // not see 1 after 2, and each ends with the property's value.
  Property<int> p(0);
  std::vector<int> first, second;
  Disposable a = p.Signal().Subscribe([&](const int& v) {
    first.push_back(v);
    if (v == 1) p.Set(2);
  });
  Disposable b = p.Signal().Subscribe([&](const int& v) { second.push_back(v); });
  p.Set(1);
  EXPECT_EQ(p.Get(), 2);
  EXPECT_EQ(first, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(second, (std::vector<int>{0, 2}));
}

TEST(Property, ASubscriberOnAnotherThreadGetsTheCurrentValueBeforeAnyLaterOne) {
  // A setter thread counts up while subscribers come and go: each must see
  // an increasing run whose first value was current when it subscribed.
  Property<int> counter(0);
  std::atomic<bool> stop{false};
  std::thread setter([&] {
    int i = 0;
    while (!stop) counter.Set(++i);
  });
  int faults = 0;
  for (int round = 0; round < 200; ++round) {
    auto seen = std::make_shared<std::vector<int>>();
    auto mu = std::make_shared<std::mutex>();
    const int before = counter.Get();
    Disposable d = counter.Signal().Subscribe([seen, mu](const int& v) {
      std::lock_guard<std::mutex> g(*mu);
      seen->push_back(v);
    });
    while (true) {
      std::lock_guard<std::mutex> g(*mu);
      if (seen->size() >= 3) break;
    }
    d.Dispose();
    std::lock_guard<std::mutex> g(*mu);
    if (seen->front() < before) ++faults;
    for (size_t i = 1; i < seen->size(); ++i) {
      if ((*seen)[i] <= (*seen)[i - 1]) ++faults;
    }
  }
  stop = true;
  setter.join();
  EXPECT_EQ(faults, 0);
}

TEST(Property, AReadOnAnotherThreadDoesNotWaitForADeliveryUnderWay) {
  // A subscriber that waits, while it is told a value, for a thread reading
  // the property (or for a thread whose subscriber reads back a property
  // delivering to this one) would deadlock if the read took the delivery's
  // turn: the read takes a lock of its own, and sees the value being told.
  Property<int> p(0);
  std::optional<int> readDuring;
  std::thread reader;
  Disposable d = p.Signal().Subscribe([&](const int& v) {
    if (v != 1) return;
    std::promise<int> read;
    std::future<int> answer = read.get_future();
    reader = std::thread([&p, read = std::move(read)]() mutable { read.set_value(p.Get()); });
    if (answer.wait_for(std::chrono::seconds(30)) == std::future_status::ready) readDuring = answer.get();
  });
  p.Set(1);
  reader.join();
  EXPECT_EQ(readDuring, std::optional<int>(1)) << "the read waited for the delivery";
}

}  // namespace
