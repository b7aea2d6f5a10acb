// Subjects: hot delivery, completion, disposal during delivery and across
// threads (no call once Dispose has returned).
#include "platform/reactive/subject.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform::reactive::Disposable;
using platform::reactive::Subject;

TEST(Subject, DeliversToTheSubscribersOfTheMomentInOrder) {
  Subject<int> subject;
  std::vector<std::string> seen;
  subject.OnNext(0);  // nobody listens: lost
  Disposable a = subject.Subscribe([&](const int& v) { seen.push_back("a" + std::to_string(v)); });
  subject.OnNext(1);
  Disposable b = subject.Subscribe([&](const int& v) { seen.push_back("b" + std::to_string(v)); });
  subject.OnNext(2);
  a.Dispose();
  subject.OnNext(3);
  EXPECT_EQ(seen, (std::vector<std::string>{"a1", "a2", "b2", "b3"}));
}

TEST(Subject, DeliveryRunsOnTheSendingThread) {
  Subject<std::string> subject;
  std::thread::id deliveredOn;
  Disposable d = subject.Subscribe([&](const std::string&) { deliveredOn = std::this_thread::get_id(); });
  std::thread::id sender;
  std::thread t([&] {
    sender = std::this_thread::get_id();
    subject.OnNext("x");
  });
  t.join();
  EXPECT_EQ(deliveredOn, sender);
}

TEST(Subject, CompletionReachesEachSubscriberOnceAndEndsTheSubject) {
  Subject<int> subject;
  int values = 0, completedA = 0, completedLate = 0;
  Disposable a = subject.Subscribe([&](const int&) { ++values; }, [&] { ++completedA; });
  subject.OnNext(1);
  subject.OnCompleted();
  subject.OnCompleted();
  subject.OnNext(2);
  EXPECT_TRUE(subject.Completed());
  EXPECT_EQ(values, 1);
  EXPECT_EQ(completedA, 1);
  Disposable late = subject.Subscribe([&](const int&) { ++values; }, [&] { ++completedLate; });
  EXPECT_EQ(completedLate, 1) << "a subscriber of an ended subject is told at once";
  EXPECT_FALSE(late.Active());
  subject.OnNext(3);
  EXPECT_EQ(values, 1);
}

TEST(Subject, SubscribersMayDisposeThemselvesOrOthersAndSubscribeDuringDelivery) {
  Subject<int> subject;
  std::vector<std::string> seen;
  std::optional<Disposable> self, other, added;
  self = subject.Subscribe([&](const int& v) {
    seen.push_back("self" + std::to_string(v));
    self->Dispose();
    other.reset();
    if (!added)
      added = subject.Subscribe([&](const int& w) { seen.push_back("added" + std::to_string(w)); });
  });
  other = subject.Subscribe([&](const int& v) { seen.push_back("other" + std::to_string(v)); });
  subject.OnNext(1);
  subject.OnNext(2);
  EXPECT_EQ(seen, (std::vector<std::string>{"self1", "added2"}));
}

TEST(Subject, ASubscriberMayEndTheSubjectItself) {
  auto subject = std::make_unique<Subject<int>>();
  int after = 0;
  Disposable first = subject->Subscribe([&](const int&) { subject.reset(); });
  Disposable second = subject->Subscribe([&](const int&) { ++after; });
  subject->OnNext(1);
  EXPECT_EQ(subject, nullptr);
  EXPECT_EQ(after, 1) << "the delivery in progress finishes";
  first.Dispose();  // the subject is gone: nothing to do
}

TEST(Subject, NoDeliveryOnceDisposeHasReturnedOnAnotherThread) {
  // A sender thread sends without pause; each round the main thread
  // subscribes, waits until values arrive, disposes and marks the disposal
  // done. A delivery still running (or starting) after that mark is a fault.
  // The callback works a little before it checks, so that a disposal that
  // does not wait for a running call is caught.
  Subject<int> subject;
  std::atomic<bool> stop{false};
  std::thread sender([&] {
    int i = 0;
    while (!stop) subject.OnNext(++i);
  });
  auto late = std::make_shared<std::atomic<int>>(0);
  struct RoundFlags {
    std::atomic<int> received{0};
    std::atomic<bool> disposed{false};
  };
  for (int round = 0; round < 200; ++round) {
    // Held by the callback too, so that a call the fault lets through still
    // finds them.
    auto flags = std::make_shared<RoundFlags>();
    Disposable d = subject.Subscribe([flags, late](const int& v) {
      volatile int spin = v;
      for (int k = 0; k < 2000; ++k) spin = spin + k;
      if (flags->disposed) ++*late;
      ++flags->received;
    });
    while (flags->received == 0) std::this_thread::yield();
    d.Dispose();
    flags->disposed = true;
  }
  stop = true;
  sender.join();
  EXPECT_EQ(late->load(), 0);
}

TEST(Subject, SubscribingAndDisposingOnManyThreadsWhileSending) {
  Subject<int> subject;
  std::atomic<bool> stop{false};
  std::atomic<long> delivered{0};
  std::thread sender([&] {
    int i = 0;
    while (!stop) subject.OnNext(++i);
  });
  std::atomic<long> steady{0};
  Disposable keeper = subject.Subscribe([&](const int&) { ++steady; });
  std::vector<std::thread> churners;
  for (int t = 0; t < 3; ++t) {
    churners.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        Disposable d = subject.Subscribe([&](const int&) { ++delivered; });
        if (i % 2) d.Dispose();
      }
    });
  }
  for (auto& t : churners) t.join();
  while (steady == 0) std::this_thread::yield();
  keeper.Dispose();
  const long atDispose = steady;
  stop = true;
  sender.join();
  EXPECT_EQ(steady.load(), atDispose);
}

}  // namespace
