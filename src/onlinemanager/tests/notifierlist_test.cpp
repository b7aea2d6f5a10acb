/*
 * Checks the order, removal and concurrency rules of NotifierList with entries that write their
 * name to a log shared by one test. Each walk leaves a list of names, so order, skipped entries
 * and repeated calls are compared in one step. Single-threaded tests cover re-adding and changes
 * made by an entry while it is being called; the threaded test passes no log and compares call
 * counts instead.
 */
#include "onlinemanager/notifierlist.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace onlinemanager {
namespace {

// The call count is atomic because two walks may reach the same entry at once; the log is a plain
// vector without a lock, so entries shared between threads must be built without one.
class Counter {
 public:
  explicit Counter(std::string name, std::vector<std::string>* log = nullptr) : name_(std::move(name)), log_(log) {}
  virtual ~Counter() = default;
  virtual void Hit() {
    ++hits;
    if (log_ != nullptr) log_->push_back(name_);
  }
  std::atomic<int> hits{0};

 private:
  std::string name_;
  std::vector<std::string>* log_;
};

void NotifyAll(NotifierList<Counter>& list) {
  list.Notify([](Counter* c) { c->Hit(); });
}

TEST(NotifierListTest, KeepsOrderOfFirstAddAndIgnoresNull) {
  std::vector<std::string> log;
  Counter a("a", &log), b("b", &log), c("c", &log);
  NotifierList<Counter> list;
  list.Add(nullptr);
  list.Add(&b);
  list.Add(&a);
  list.Add(&c);
  list.Add(&b);  // already listed: stays in its place
  list.Remove(nullptr);
  EXPECT_EQ(list.Count(), 3u);
  NotifyAll(list);
  EXPECT_EQ(log, (std::vector<std::string>{"b", "a", "c"}));
}

TEST(NotifierListTest, RemovedEntryIsUnlinkedAtNextNotifyAndReAddAppends) {
  std::vector<std::string> log;
  Counter a("a", &log), b("b", &log), c("c", &log);
  NotifierList<Counter> list;
  list.Add(&a);
  list.Add(&b);
  list.Add(&c);
  list.Remove(&a);
  EXPECT_EQ(list.Count(), 3u);  // marked, not unlinked
  list.Add(&a);                 // re-activated in place before any notify
  NotifyAll(list);
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "c"}));

  log.clear();
  list.Remove(&a);
  NotifyAll(list);  // unlinks a
  EXPECT_EQ(list.Count(), 2u);
  list.Add(&a);  // now a new entry at the end
  NotifyAll(list);
  // The log holds both walks, as it is not cleared between them: b, c without a, then b, c, a.
  EXPECT_EQ(log, (std::vector<std::string>{"b", "c", "b", "c", "a"}));
}

// A notify object that changes the list it is called from.
class Mutator : public Counter {
 public:
  Mutator(std::string name, std::vector<std::string>* log, NotifierList<Counter>* list)
      : Counter(std::move(name), log), list_(list) {}
  void Hit() override {
    // The name is logged before the action runs, so it comes ahead of whatever a nested walk logs.
    Counter::Hit();
    if (action) action(list_);
  }
  std::function<void(NotifierList<Counter>*)> action;

 private:
  NotifierList<Counter>* list_;
};

TEST(NotifierListTest, ChangesDuringAWalk) {
  struct Case {
    const char* name;
    // What the first entry does to the list when called (b and c follow it).
    std::function<void(NotifierList<Counter>*, Counter* b, Counter* c, Counter* d)> action;
    std::vector<std::string> firstWalk;
    std::vector<std::string> secondWalk;
    uint64_t countAfterSecond;
  };
  const std::vector<Case> cases = {
      {"remove a later entry", [](auto* l, Counter* b, Counter*, Counter*) { l->Remove(b); },
       {"a", "c"}, {"a", "c"}, 2},
      {"remove and re-add a later entry", [](auto* l, Counter* b, Counter*, Counter*) { l->Remove(b); l->Add(b); },
       {"a", "b", "c"}, {"a", "b", "c"}, 3},
      {"remove itself", [](auto* l, Counter*, Counter*, Counter*) { /* set below */ (void)l; },
       {"a", "b", "c"}, {"b", "c"}, 2},
      {"add a new entry", [](auto* l, Counter*, Counter*, Counter* d) { l->Add(d); },
       {"a", "b", "c", "d"}, {"a", "b", "c", "d"}, 4},
      {"clear", [](auto* l, Counter*, Counter*, Counter*) { l->Clear(); }, {"a"}, {}, 0},
      {"clear and add back", [](auto* l, Counter* b, Counter*, Counter*) { l->Clear(); l->Add(b); },
       {"a", "b"}, {"b"}, 1},
      {"nested notify", [](auto* l, Counter* b, Counter*, Counter*) {
         // Traced: a logs and drops b, the inner walk calls a and c, then the outer walk resumes,
         // skips b and calls c, giving a, a, c, c.
         l->Remove(b);
         l->Notify([](Counter* x) { x->Hit(); });
       },
       {"a", "a", "c", "c"}, {"a", "c"}, 2},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    std::vector<std::string> log;
    NotifierList<Counter> list;
    Mutator a("a", &log, &list);
    Counter b("b", &log), c("c", &log), d("d", &log);
    // Limits the action to the first call. The second walk then shows what the first one left, and
    // the nested walk, which calls a again, does not start another one without end.
    bool once = true;
    if (std::string(tc.name) == "remove itself") {
      a.action = [&](NotifierList<Counter>* l) { l->Remove(&a); };
    } else {
      a.action = [&](NotifierList<Counter>* l) {
        if (!once) return;
        once = false;
        tc.action(l, &b, &c, &d);
      };
    }
    list.Add(&a);
    list.Add(&b);
    list.Add(&c);
    NotifyAll(list);
    EXPECT_EQ(log, tc.firstWalk);
    log.clear();
    NotifyAll(list);
    EXPECT_EQ(log, tc.secondWalk);
    // Taken after the second walk because a removed entry stays in the count until a walk unlinks
    // it.
    EXPECT_EQ(list.Count(), tc.countAfterSecond);
  }
}

TEST(NotifierListTest, TwoThreadsNotifyingAndChangingAtOnce) {
  NotifierList<Counter> list;
  Counter fixed1("f1"), fixed2("f2");
  list.Add(&fixed1);
  list.Add(&fixed2);
  std::vector<std::unique_ptr<Counter>> churn;
  // Eight objects against a cycle of three: object 0 is removed at i = 0, added at 8 and 16 and
  // removed again at 24, so each object sees both calls.
  for (int i = 0; i < 8; ++i) churn.push_back(std::make_unique<Counter>("c"));
  constexpr int kRounds = 2000;
  std::atomic<bool> go{false};
  auto notifier = [&] {
    while (!go.load()) std::this_thread::yield();
    for (int i = 0; i < kRounds; ++i) NotifyAll(list);
  };
  std::thread t1(notifier), t2(notifier);
  std::thread changer([&] {
    while (!go.load()) std::this_thread::yield();
    for (int i = 0; i < kRounds; ++i) {
      Counter* c = churn[i % churn.size()].get();
      if (i % 3 == 0) {
        list.Remove(c);
      } else {
        list.Add(c);
      }
    }
  });
  go = true;
  t1.join();
  t2.join();
  changer.join();
  // Every walk reached the entries that were never removed, exactly once each.
  EXPECT_EQ(fixed1.hits.load(), 2 * kRounds);
  EXPECT_EQ(fixed2.hits.load(), 2 * kRounds);
  // A removal that has returned is final: nothing removed is called after it.
  for (auto& c : churn) list.Remove(c.get());
  // The counts are read after the threads have joined and the removals returned, so a later
  // difference could come only from the walk below.
  std::vector<int> before;
  for (auto& c : churn) before.push_back(c->hits.load());
  NotifyAll(list);
  for (size_t i = 0; i < churn.size(); ++i) EXPECT_EQ(churn[i]->hits.load(), before[i]);
  EXPECT_EQ(list.Count(), 2u);
}

}  // namespace
}  // namespace onlinemanager
