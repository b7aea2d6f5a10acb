// Cold signals: the work runs per subscription, a terminal event ends the
// subscription, disposal stops delivery and releases the work's clean-ups,
// and the operators keep those rules.
#include "platform/reactive/observable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/mainloop.h"

namespace {

using platform::reactive::Disposable;
using platform::reactive::Error;
using platform::reactive::Observable;
using platform::reactive::SubscriberPtr;

struct ObservableRecord {
  std::vector<int> values;
  std::vector<Error> errors;
  int completions = 0;
  Disposable Take(const Observable<int>& o) {
    return o.Subscribe([this](const int& v) { values.push_back(v); }, [this](const Error& e) { errors.push_back(e); },
                       [this] { ++completions; });
  }
};

TEST(Observable, WorkRunsPerSubscriptionAndEndsOnce) {
  int runs = 0;
  auto o = Observable<int>::Create([&runs](const SubscriberPtr<int>& s) {
    ++runs;
    s->SendNext(runs);
    s->SendCompleted();
    s->SendNext(99);
    s->SendError(Error{"d", 1, "late", 0});
  });
  ObservableRecord a, b;
  Disposable da = a.Take(o), db = b.Take(o);
  EXPECT_EQ(2, runs);
  EXPECT_EQ(std::vector<int>{1}, a.values);
  EXPECT_EQ(std::vector<int>{2}, b.values);
  EXPECT_EQ(1, a.completions);
  EXPECT_TRUE(a.errors.empty());
}

TEST(Observable, DisposalStopsDeliveryAndRunsCleanups) {
  SubscriberPtr<int> kept;
  int cleaned = 0;
  auto o = Observable<int>::Create([&](const SubscriberPtr<int>& s) {
    kept = s;
    s->AddCleanup(Disposable([&cleaned] { ++cleaned; }));
  });
  ObservableRecord r;
  Disposable d = r.Take(o);
  kept->SendNext(1);
  d.Dispose();
  kept->SendNext(2);
  kept->SendCompleted();
  EXPECT_EQ(std::vector<int>{1}, r.values);
  EXPECT_EQ(0, r.completions);
  EXPECT_EQ(1, cleaned);
}

TEST(Observable, OperatorsKeepTheirOrderAndTerminalEvents) {
  auto numbers = Observable<int>::Create([](const SubscriberPtr<int>& s) {
    for (int v : {1, 1, 2, 3, 3, 4}) s->SendNext(v);
    s->SendCompleted();
  });
  ObservableRecord r;
  Disposable d = r.Take(numbers.DistinctUntilChanged().Skip(1).Filter([](const int& v) { return v != 3; })
                            .Concat(Observable<int>::Just(7)));
  EXPECT_EQ((std::vector<int>{2, 4, 7}), r.values);
  EXPECT_EQ(1, r.completions);

  ObservableRecord failed;
  int laterRuns = 0;
  auto later = Observable<int>::Create([&laterRuns](const SubscriberPtr<int>& s) {
    ++laterRuns;
    s->SendCompleted();
  });
  Disposable d2 = failed.Take(Observable<int>::Fail(Error{"d", 5, "x", 0}).Concat(later));
  EXPECT_EQ(0, laterRuns);
  ASSERT_EQ(1u, failed.errors.size());
  EXPECT_EQ(5, failed.errors[0].code);

  ObservableRecord chained;
  Disposable d3 = chained.Take(Observable<std::string>::Just("ignored").Then<int>([] { return Observable<int>::Just(9); }));
  EXPECT_EQ(std::vector<int>{9}, chained.values);
}

TEST(Observable, SubscribeOnAndDeliverOnMoveTheWork) {
  std::atomic<bool> offMain{false};
  const auto mainId = std::this_thread::get_id();
  auto o = Observable<int>::Create([&offMain, mainId](const SubscriberPtr<int>& s) {
             offMain = std::this_thread::get_id() != mainId;
             s->SendNext(1);
             s->SendCompleted();
           })
               .SubscribeOn(platform::reactive::BackgroundScheduler())
               .DeliverOnMainThread();
  std::vector<bool> onMain;
  bool completed = false;
  Disposable d = o.Subscribe([&](const int&) { onMain.push_back(std::this_thread::get_id() == mainId); }, {},
                             [&] { completed = true; });
  ASSERT_TRUE(platform::MainLoop::Main().RunUntil([&] { return completed; }, 10000));
  EXPECT_TRUE(offMain);
  EXPECT_EQ(std::vector<bool>{true}, onMain);
}

}  // namespace
