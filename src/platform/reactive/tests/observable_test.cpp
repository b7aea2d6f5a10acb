// Cold signals: the work runs per subscription, a terminal event ends the
// subscription, disposal stops delivery and releases the work's clean-ups,
// and the operators keep those rules.
#include "platform/reactive/observable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/mainloop.h"

namespace {

using platform::reactive::Disposable;
using platform::reactive::Error;
using platform::reactive::CombineLatest;
using platform::reactive::Observable;
using platform::reactive::Scheduler;
using platform::reactive::SubscriberPtr;

struct ObservableRecord {
  std::vector<int> values;
  std::vector<Error> errors;
  int completions = 0;
  // The callbacks hold a bare pointer to this record, so it must stay in place and outlive the
  // subscription. The tests declare the record before its Disposable, which is therefore destroyed
  // first. The vectors have no lock: use it only for signals that deliver on the test's own
  // thread.
  Disposable Take(const Observable<int>& o) {
    return o.Subscribe([this](const int& v) { values.push_back(v); }, [this](const Error& e) { errors.push_back(e); },
                       [this] { ++completions; });
  }
};

TEST(Observable, WorkRunsPerSubscriptionAndEndsOnce) {
  int runs = 0;
  // Sends the run number as the value, so that a shared or replayed run would show: the first
  // subscriber must see 1 and the second 2.
  auto o = Observable<int>::Create([&runs](const SubscriberPtr<int>& s) {
    ++runs;
    s->SendNext(runs);
    s->SendCompleted();
    // Both sends after the completion must be dropped, or values would also hold 99 and errors
    // would not be empty.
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
  // The work below only stores its subscriber and returns, which leaves the subscription open; the
  // test then plays the sender through this copy.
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
  // Neither the value nor the completion may reach the record now. The clean-up ran at the
  // disposal, and the late completion must not run it again, hence the count of exactly 1.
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
  // Step by step: 1,1,2,3,3,4 becomes 1,2,3,4 without repeats, 2,3,4 after the skip and 2,4 after
  // the filter; then Concat adds 7.
  Disposable d = r.Take(numbers.DistinctUntilChanged().Skip(1).Filter([](const int& v) { return v != 3; })
                            .Concat(Observable<int>::Just(7)));
  EXPECT_EQ((std::vector<int>{2, 4, 7}), r.values);
  // The completion of the first signal starts the second one and is not passed on, so the record
  // counts one completion and not two.
  EXPECT_EQ(1, r.completions);

  ObservableRecord failed;
  int laterRuns = 0;
  auto later = Observable<int>::Create([&laterRuns](const SubscriberPtr<int>& s) {
    ++laterRuns;
    s->SendCompleted();
  });
  // Concat goes on only after a completion. The error passes straight to the subscriber, and the
  // work of the later signal must never run.
  Disposable d2 = failed.Take(Observable<int>::Fail(Error{"d", 5, "x", 0}).Concat(later));
  EXPECT_EQ(0, laterRuns);
  // Fatal on a mismatch, because the next check reads the first element.
  ASSERT_EQ(1u, failed.errors.size());
  EXPECT_EQ(5, failed.errors[0].code);

  ObservableRecord chained;
  // Then drops the values of the signal before it and calls its function at the completion, so the
  // two links may differ in type: the string is ignored and 9 arrives.
  Disposable d3 = chained.Take(Observable<std::string>::Just("ignored").Then<int>([] { return Observable<int>::Just(9); }));
  EXPECT_EQ(std::vector<int>{9}, chained.values);
}

TEST(Observable, SubscribeOnAndDeliverOnMoveTheWork) {
  // Atomic because the work writes it on a pool thread while the test reads it on its own.
  std::atomic<bool> offMain{false};
  const auto mainId = std::this_thread::get_id();
  auto o = Observable<int>::Create([&offMain, mainId](const SubscriberPtr<int>& s) {
             offMain = std::this_thread::get_id() != mainId;
             s->SendNext(1);
             s->SendCompleted();
           })
               .SubscribeOn(platform::reactive::BackgroundScheduler())
               .DeliverOnMainThread();
  // These two need no lock: the callbacks are meant to run on this same thread, from within the
  // loop run below.
  std::vector<bool> onMain;
  bool completed = false;
  Disposable d = o.Subscribe([&](const int&) { onMain.push_back(std::this_thread::get_id() == mainId); }, {},
                             [&] { completed = true; });
  // Delivery goes through the main loop, so the test has to run that loop itself; merely waiting
  // here would block the thread that must deliver.
  ASSERT_TRUE(platform::MainLoop::Main().RunUntil([&] { return completed; }, 10000));
  EXPECT_TRUE(offMain);
  EXPECT_EQ(std::vector<bool>{true}, onMain);
}

TEST(Observable, NoValueCallbackRunsOnceDisposeHasReturnedOnAnotherThread) {
  // A sender thread sends without pause; each round the main thread waits
  // until values arrive, disposes and marks the disposal done. A value
  // callback still running (or starting) after that mark is a fault. The
  // callback works a little before it checks, so that a disposal that does
  // not wait for a running call is caught.
  auto late = std::make_shared<std::atomic<int>>(0);
  // One set of flags for each round, shared with the callback, so a late call from one round
  // cannot touch the flags of the next.
  struct ObservableRoundFlags {
    std::atomic<int> received{0};
    std::atomic<bool> disposed{false};
  };
  for (int round = 0; round < 100; ++round) {
    SubscriberPtr<int> sender;
    auto o = Observable<int>::Create([&sender](const SubscriberPtr<int>& s) { sender = s; });
    auto flags = std::make_shared<ObservableRoundFlags>();
    Disposable d = o.Subscribe([flags, late](const int& v) {
      // Volatile keeps the compiler from removing the loop. The loop adds 199,990,000 to v, which
      // stays well within an int.
      volatile int spin = v;
      for (int k = 0; k < 20000; ++k) spin = spin + k;
      if (flags->disposed) ++*late;
      ++flags->received;
    });
    std::atomic<bool> stop{false};
    // The sender is already set here: the work that stores it ran inside Subscribe, on this
    // thread.
    std::thread t([&] {
      int i = 0;
      while (!stop) sender->SendNext(++i);
    });
    while (flags->received == 0) std::this_thread::yield();
    // The order matters. The mark follows the return of Dispose, so a callback that sees it ran
    // too late; stop comes last, so that values are still being sent across the disposal. The join
    // ends the round because the thread uses this round's locals by reference.
    d.Dispose();
    flags->disposed = true;
    stop = true;
    t.join();
  }
  EXPECT_EQ(late->load(), 0);
}

TEST(Observable, ValuesNeverOverlapAndNoneFollowsTheTerminalEvent) {
  // Two threads send values while a third completes: the callbacks must see
  // one event at a time, and nothing after the completion.
  for (int round = 0; round < 50; ++round) {
    SubscriberPtr<int> sender;
    auto o = Observable<int>::Create([&sender](const SubscriberPtr<int>& s) { sender = s; });
    // Number of value callbacks running at this moment; it must never pass 1.
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<bool> completed{false};
    std::atomic<int> afterCompletion{0};
    std::atomic<int> received{0};
    Disposable d = o.Subscribe(
        [&](const int&) {
          // The increment counts this call too, so a result of 2 means that another value callback
          // has not finished.
          if (++inside > 1) ++overlaps;
          if (completed) ++afterCompletion;
          volatile int spin = 0;
          for (int k = 0; k < 5000; ++k) spin = spin + k;
          ++received;
          --inside;
        },
        {},
        [&] {
          // The completion does not count itself, so anything but 0 means a value callback is
          // still running on another thread.
          if (inside != 0) ++overlaps;
          completed = true;
        });
    std::atomic<bool> stop{false};
    std::vector<std::thread> senders;
    for (int t = 0; t < 2; ++t) {
      senders.emplace_back([&] {
        int i = 0;
        while (!stop) sender->SendNext(++i);
      });
    }
    while (received < 4) std::this_thread::yield();
    // Completes while both threads are still sending, and stops them only afterwards: values sent
    // past the completion are what the afterCompletion count needs to mean anything.
    sender->SendCompleted();
    stop = true;
    // Joined before the checks, since a fatal check leaves the function and destroying a thread
    // still joinable would end the process.
    for (auto& t : senders) t.join();
    ASSERT_EQ(overlaps.load(), 0) << "round " << round;
    ASSERT_EQ(afterCompletion.load(), 0) << "round " << round;
  }
}

TEST(Observable, ACallbackMayDisposeItsOwnSubscriptionAndItsCapturesLastThroughTheCall) {
  SubscriberPtr<int> kept;
  int cleaned = 0;
  auto o = Observable<int>::Create([&](const SubscriberPtr<int>& s) {
    kept = s;
    s->AddCleanup(Disposable([&cleaned] { ++cleaned; }));
  });
  // Optional so that the callback can destroy the Disposable. The work sends nothing while
  // subscribing, so d is assigned before the first value arrives.
  std::optional<Disposable> d;
  auto owned = std::make_shared<std::string>("still here");
  std::weak_ptr<std::string> watch = owned;
  std::vector<std::string> seen;
  d = o.Subscribe([&d, &seen, owned](const int& v) {
    // The next line still reads the captured string, so ending the subscription must not destroy
    // the callback that is running.
    d.reset();  // ends the subscription from inside its own call
    seen.push_back(*owned + " " + std::to_string(v));
  });
  // From here the callback's capture is the only owner of the string, so the weak pointer expires
  // exactly when the callback is released.
  owned.reset();
  kept->SendNext(1);
  // Dropped like the completion after it, since the first value ended the subscription. The test
  // still holds the subscriber, so the callbacks must be released without waiting for it to go.
  kept->SendNext(2);
  kept->SendCompleted();
  EXPECT_EQ(seen, std::vector<std::string>{"still here 1"});
  EXPECT_EQ(cleaned, 1);
  EXPECT_TRUE(watch.expired()) << "the callbacks are released once the call returned";
}

TEST(Observable, CallbacksAreReleasedAtTheTerminalEventEvenWhileTheDisposableIsHeld) {
  // A subscriber that captures its owner forms a cycle only until the
  // subscription ends, whichever way it ends.
  struct Case {
    const char* what;
    Observable<int> signal;
  } cases[] = {
      {"completion", Observable<int>::Just(1)},
      {"error", Observable<int>::Fail(Error{"d", 1, "x", 0})},
      {"completion through operators",
       Observable<int>::Just(1).Filter([](const int&) { return true; }).Concat(Observable<int>::Just(2))},
      {"error through catch", Observable<int>::Fail(Error{"d", 1, "x", 0}).Catch([](const Error&) {
         return Observable<int>::Just(3);
       })},
  };
  for (const auto& c : cases) {
    auto owner = std::make_shared<int>(0);
    std::weak_ptr<int> watch = owner;
    // Each of the three callbacks owns a reference, so one left behind is enough to fail the
    // check. Every case ends inside Subscribe, and d stays alive past the check: the release must
    // come from the terminal event, not from a disposal.
    Disposable d = c.signal.Subscribe([owner](const int&) {}, [owner](const Error&) {}, [owner] {});
    owner.reset();
    EXPECT_TRUE(watch.expired()) << c.what;
  }
}

// Holds the scheduled pieces and runs them last first when told: what a pool
// running pieces at once may do to their order.
class ObservableReversingScheduler : public Scheduler {
 public:
  void Schedule(std::function<void()> work) override { pieces_.push_back(std::move(work)); }
  // Takes the whole batch out before running it, because a piece may schedule more and a push into
  // the vector being walked would invalidate the iterators. Pieces A, B, C run as C, B, A; a piece
  // D scheduled by B runs in the next batch.
  void RunAll() {
    while (!pieces_.empty()) {
      std::vector<std::function<void()>> now;
      now.swap(pieces_);
      for (auto it = now.rbegin(); it != now.rend(); ++it) (*it)();
    }
  }

 private:
  std::vector<std::function<void()>> pieces_;
};

TEST(Observable, DeliverOnKeepsTheOrderOnASchedulerThatReordersPieces) {
  auto scheduler = std::make_shared<ObservableReversingScheduler>();
  auto o = Observable<int>::Create([](const SubscriberPtr<int>& s) {
    for (int v : {1, 2, 3, 4}) s->SendNext(v);
    s->SendCompleted();
  });
  std::vector<int> order;  // 0 marks the completion
  Disposable d = o.DeliverOn(scheduler).Subscribe([&](const int& v) { order.push_back(v); }, {},
                                                  [&] { order.push_back(0); });
  EXPECT_TRUE(order.empty()) << "nothing before the scheduler runs";
  // With one independent piece for each event, this scheduler would give 0, 4, 3, 2, 1.
  scheduler->RunAll();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 0}));
}

TEST(Observable, DeliverOnTheBackgroundPoolKeepsTheOrder) {
  auto o = Observable<int>::Create([](const SubscriberPtr<int>& s) {
    for (int v = 1; v <= 300; ++v) s->SendNext(v);
    s->SendCompleted();
  });
  // Guards order and done, which pool threads write.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<int> order;
  bool done = false;
  Disposable d = o.DeliverOn(platform::reactive::BackgroundScheduler())
                     .Subscribe(
                         [&](const int& v) {
                           std::lock_guard<std::mutex> g(mu);
                           order.push_back(v);
                         },
                         {},
                         [&] {
                           // Notifies with the lock held, so the test cannot wake, return and
                           // destroy the condition variable during the call.
                           std::lock_guard<std::mutex> g(mu);
                           done = true;
                           cv.notify_all();
                         });
  // Declared after d and so unlocked before d is disposed, even when a check fails; a callback
  // waiting for the lock can then finish.
  std::unique_lock<std::mutex> lk(mu);
  ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(20), [&] { return done; }));
  ASSERT_EQ(order.size(), 300u);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(order[i], i + 1);
}

TEST(Observable, DisposingAChainReturnsWhileItsNextLinkWaitsOnAWorker) {
  // The next link of a chain starts inside the previous link's completion;
  // its wait (a network query) must not hold up a disposal elsewhere.
  std::promise<void> release;
  // Shared because the work is stored in a std::function, whose captures must be copyable.
  std::shared_future<void> gate = release.get_future().share();
  std::promise<void> waiting;
  auto blocking = Observable<int>::Create([gate, &waiting](const SubscriberPtr<int>& s) {
    // Tells the test that the worker is inside the link. A second run would throw here, as a
    // promise can be set only once.
    waiting.set_value();
    gate.wait_for(std::chrono::seconds(30));
    s->SendNext(1);
    s->SendCompleted();
  });
  std::atomic<int> values{0};
  auto chain = Observable<int>::Just(0)
                   .Then<int>([blocking] { return blocking; })
                   .SubscribeOn(platform::reactive::BackgroundScheduler());
  Disposable d = chain.Subscribe([&values](const int&) { ++values; });
  ASSERT_EQ(waiting.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  auto disposed = std::async(std::launch::async, [&d] { d.Dispose(); });
  // The 10 seconds are shorter than the 30 the link may wait: a disposal held up by the link is
  // seen as not returned, instead of passing once the gate times out.
  const bool returned = disposed.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // Opened before waiting for the disposal, so that a failing run ends promptly.
  release.set_value();
  disposed.wait();
  EXPECT_TRUE(returned);
  EXPECT_EQ(values.load(), 0) << "the link's value after the disposal is dropped";
}

TEST(Observable, CombineLatestPairsTheLatestValues) {
  struct Step {
    char side;  // 'a' or 'b' sends value; 'A' or 'B' completes that side
    int value;
  };
  // In the first case the value 1 is replaced by 2 before b has sent, so the first pair is (2,
  // 10). In the second, a has completed but its 1 still pairs with b's 3. In the third, a ends
  // without a value, so b's 1 has no partner; the check after the last step does not tell at which
  // completion the result ended.
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::vector<std::pair<int, int>> pairs;
    bool completed;
  } cases[] = {
      {"waits for both", {{'a', 1}, {'a', 2}, {'b', 10}, {'a', 3}, {'b', 11}}, {{2, 10}, {3, 10}, {3, 11}}, false},
      {"completes when both have", {{'a', 1}, {'b', 2}, {'A', 0}, {'b', 3}, {'B', 0}}, {{1, 2}, {1, 3}}, true},
      {"one side completing early sends nothing", {{'A', 0}, {'b', 1}, {'B', 0}}, {}, true},
  };
  for (const auto& c : cases) {
    // Filled when the combined signal is subscribed to, which lets the steps drive each side by
    // hand.
    SubscriberPtr<int> a, b;
    auto oa = Observable<int>::Create([&a](const SubscriberPtr<int>& s) { a = s; });
    auto ob = Observable<int>::Create([&b](const SubscriberPtr<int>& s) { b = s; });
    std::vector<std::pair<int, int>> pairs;
    bool completed = false;
    Disposable d = CombineLatest(oa, ob).Subscribe([&](const std::pair<int, int>& p) { pairs.push_back(p); }, {},
                                                   [&] { completed = true; });
    for (const Step& st : c.steps) {
      if (st.side == 'a') a->SendNext(st.value);
      if (st.side == 'b') b->SendNext(st.value);
      if (st.side == 'A') a->SendCompleted();
      if (st.side == 'B') b->SendCompleted();
    }
    EXPECT_EQ(pairs, c.pairs) << c.what;
    EXPECT_EQ(completed, c.completed) << c.what;
  }
}

TEST(Observable, CombineLatestOnTwoThreadsEndsWithBothLatestValues) {
  for (int round = 0; round < 50; ++round) {
    SubscriberPtr<int> a, b;
    auto oa = Observable<int>::Create([&a](const SubscriberPtr<int>& s) { a = s; });
    auto ob = Observable<int>::Create([&b](const SubscriberPtr<int>& s) { b = s; });
    std::mutex mu;
    std::pair<int, int> last{-1, -1};
    // Runs on either sending thread. The short spin before the store gives an older pair, such as
    // (300, 299), the chance to overwrite (300, 300) if deliveries could overlap.
    Disposable d = CombineLatest(oa, ob).Subscribe([&](const std::pair<int, int>& p) {
      volatile int spin = 0;
      for (int k = 0; k < 200; ++k) spin = spin + k;
      std::lock_guard<std::mutex> g(mu);
      last = p;
    });
    // Gives both sides a value first, so each later send has a partner to pair with.
    a->SendNext(0);
    b->SendNext(0);
    std::thread ta([&] {
      for (int i = 1; i <= 300; ++i) a->SendNext(i);
    });
    std::thread tb([&] {
      for (int i = 1; i <= 300; ++i) b->SendNext(i);
    });
    ta.join();
    tb.join();
    std::lock_guard<std::mutex> g(mu);
    ASSERT_EQ(last, std::make_pair(300, 300)) << "round " << round;
  }
}

TEST(Observable, ALinkReleasesItsWorkBeforeTheNextLinkStarts) {
  // The next link runs inside the previous link's terminal event, possibly
  // for long (a blocking query): the previous link's clean-ups (its callback
  // registrations, its time-out block) must be gone by then.
  struct Case {
    const char* what;
    bool fails;
    std::function<Observable<int>(Observable<int>, Observable<int>)> join;
  } cases[] = {
      {"concat", false, [](Observable<int> a, Observable<int> b) { return a.Concat(b); }},
      {"then", false, [](Observable<int> a, Observable<int> b) { return a.Then<int>([b] { return b; }); }},
      {"catch", true, [](Observable<int> a, Observable<int> b) { return a.Catch([b](const Error&) { return b; }); }},
  };
  for (const auto& c : cases) {
    bool firstReleased = false;
    // Empty means the next link never started, which differs from starting too early (false); the
    // fatal check below tells them apart before the value is read.
    std::optional<bool> releasedWhenNextStarted;
    const bool fails = c.fails;
    auto first = Observable<int>::Create([&firstReleased, fails](const SubscriberPtr<int>& s) {
      s->AddCleanup(Disposable([&firstReleased] { firstReleased = true; }));
      if (fails)
        s->SendError(Error{"d", 1, "x", 0});
      else
        s->SendCompleted();
    });
    auto next = Observable<int>::Create([&](const SubscriberPtr<int>& s) {
      // Notes the state at the very moment this link starts; after the chain has ended the
      // clean-up would have run in either order.
      releasedWhenNextStarted = firstReleased;
      s->SendNext(5);
      s->SendCompleted();
    });
    ObservableRecord r;
    Disposable d = r.Take(c.join(first, next));
    ASSERT_TRUE(releasedWhenNextStarted.has_value()) << c.what;
    EXPECT_TRUE(*releasedWhenNextStarted) << c.what;
    EXPECT_EQ(r.values, std::vector<int>{5}) << c.what;
    EXPECT_EQ(r.completions, 1) << c.what;
  }
}

TEST(Observable, ADisposedChainBuildsNoFurtherLink) {
  SubscriberPtr<int> first;
  int made = 0;
  auto chain = Observable<int>::Create([&first](const SubscriberPtr<int>& s) { first = s; }).Then<int>([&made] {
    ++made;
    return Observable<int>::Just(1);
  });
  ObservableRecord r;
  Disposable d = r.Take(chain);
  d.Dispose();
  // The first link ends only after the disposal, so Then must not even call its function: made
  // stays 0, rather than a link being built and its value dropped.
  first->SendCompleted();
  EXPECT_EQ(made, 0);
  EXPECT_TRUE(r.values.empty());
}

}  // namespace
