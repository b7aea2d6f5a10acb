#pragma once
// Cold signals: an Observable describes work that starts when it is
// subscribed, anew for each subscription, and reports values, then at most
// one of an error or the completion. Disposing the subscription stops
// delivery at once and releases what the work registered for clean-up.
//
// Events reach the subscriber on the thread that sends them (SubscribeOn and
// DeliverOn move them), one at a time: a value sent on one thread while
// another is being delivered waits for it. After the error, the completion
// or the disposal nothing more is delivered, and the callbacks are released,
// so that a subscriber capturing its owner forms no lasting cycle. Once
// Dispose returns no value callback is running on another thread (a terminal
// event already under way is not waited for); a callback may dispose its own
// subscription, and finishes its call. (A value callback must therefore not
// wait for a thread that is disposing its subscription.) A subscription's
// clean-ups are released before its terminal callback runs.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/reactive/disposable.h"
#include "platform/reactive/scheduler.h"

namespace platform::reactive {

// The failure a signal ends with: an error domain and code, with the text
// shown to the user and how the screens show it (absent: the screens'
// default).
struct Error {
  std::string domain;
  int64_t code = 0;
  std::string description;
  std::optional<int> messageType;

  bool operator==(const Error&) const = default;
};

// The value of signals that send none.
struct Unit {
  bool operator==(const Unit&) const = default;
};

// The sending side of one subscription; safe to use from any thread and to
// keep after the subscription ended (sends are then dropped).
template <typename T>
class Subscriber {
 public:
  using NextFn = std::function<void(const T&)>;
  using ErrorFn = std::function<void(const Error&)>;
  using CompletedFn = std::function<void()>;

  Subscriber(NextFn next, ErrorFn error, CompletedFn completed)
      : callbacks_(std::make_shared<Callbacks>(Callbacks{std::move(next), std::move(error), std::move(completed)})) {}
  Subscriber(const Subscriber&) = delete;
  Subscriber& operator=(const Subscriber&) = delete;
  ~Subscriber() { Stop(); }

  // Delivered under the subscriber's lock (recursive: the callback may send
  // or dispose again on its thread), so that values never overlap, none
  // follows the terminal event and a disposal on another thread waits for
  // the one being delivered.
  void SendNext(const T& value) {
    // Declared before the lock: when the call ends the subscription, the
    // callbacks it runs in are released after the lock.
    if (Stopped()) return;
    std::shared_ptr<Callbacks> cb;
    std::unique_lock<std::recursive_mutex> g(mu_);
    if (!callbacks_) return;
    cb = callbacks_;
    if (cb->next) cb->next(value);
  }
  void SendError(const Error& error) {
    std::shared_ptr<Callbacks> cb;
    std::vector<Disposable> cleanups;
    if (!Finish(&cb, &cleanups)) return;
    // The work's resources go before the callback, which may start the next
    // link of a chain and run it for long.
    for (Disposable& d : cleanups) d.Dispose();
    if (cb->error) cb->error(error);
  }
  void SendCompleted() {
    std::shared_ptr<Callbacks> cb;
    std::vector<Disposable> cleanups;
    if (!Finish(&cb, &cleanups)) return;
    for (Disposable& d : cleanups) d.Dispose();
    if (cb->completed) cb->completed();
  }
  // True once the subscription ended (terminal event or disposal).
  bool Stopped() const { return stopped_.load(std::memory_order_acquire); }
  // Disposed when the subscription ends; at once when it already has.
  void AddCleanup(Disposable d) {
    {
      std::lock_guard<std::recursive_mutex> g(mu_);
      if (callbacks_) {
        cleanups_.push_back(std::move(d));
        return;
      }
    }
    d.Dispose();
  }
  // Ends the subscription without a terminal event: drops the callbacks and
  // disposes the clean-ups, once. Waits for a value being delivered on
  // another thread; returns at once when the subscription had ended.
  void Stop() {
    if (Stopped()) return;
    std::shared_ptr<Callbacks> cb;
    std::vector<Disposable> cleanups;
    if (!Finish(&cb, &cleanups)) return;
    for (Disposable& d : cleanups) d.Dispose();
  }

 private:
  struct Callbacks {
    NextFn next;
    ErrorFn error;
    CompletedFn completed;
  };

  // Ends the subscription once: answers false when it had ended already.
  // Hands out the callbacks and the clean-ups; the terminal callback then
  // runs outside the lock (nothing can be delivered after it any more).
  bool Finish(std::shared_ptr<Callbacks>* cb, std::vector<Disposable>* cleanups) {
    std::lock_guard<std::recursive_mutex> g(mu_);
    if (!callbacks_) return false;
    stopped_.store(true, std::memory_order_release);
    cb->swap(callbacks_);
    cleanups->swap(cleanups_);
    return true;
  }

  mutable std::recursive_mutex mu_;
  std::atomic<bool> stopped_{false};
  // Null once the subscription ended.
  std::shared_ptr<Callbacks> callbacks_;
  std::vector<Disposable> cleanups_;
};

template <typename T>
using SubscriberPtr = std::shared_ptr<Subscriber<T>>;

template <typename T>
class Observable {
 public:
  using Work = std::function<void(const SubscriberPtr<T>&)>;

  // A signal that never sends anything.
  Observable() : work_(std::make_shared<Work>([](const SubscriberPtr<T>&) {})) {}
  // The work runs on each subscription, on the subscribing thread; it sends
  // through the subscriber (now or later, from any thread) and registers
  // what must end with the subscription through AddCleanup.
  static Observable Create(Work work) { return Observable(std::make_shared<Work>(std::move(work))); }
  static Observable Just(T value) {
    return Create([value](const SubscriberPtr<T>& s) {
      s->SendNext(value);
      s->SendCompleted();
    });
  }
  static Observable Empty() {
    return Create([](const SubscriberPtr<T>& s) { s->SendCompleted(); });
  }
  static Observable Fail(Error error) {
    return Create([error](const SubscriberPtr<T>& s) { s->SendError(error); });
  }
  static Observable Never() { return Observable(); }

  // Starts the work. The answered disposable ends the subscription when it
  // is disposed or destroyed; keep it as long as events are wanted.
  [[nodiscard]] Disposable Subscribe(typename Subscriber<T>::NextFn next,
                                     typename Subscriber<T>::ErrorFn error = {},
                                     typename Subscriber<T>::CompletedFn completed = {}) const {
    auto s = std::make_shared<Subscriber<T>>(std::move(next), std::move(error), std::move(completed));
    SubscribeWith(s);
    return Disposable([s] { s->Stop(); });
  }
  // Runs the work for an existing subscriber (for operators).
  void SubscribeWith(const SubscriberPtr<T>& s) const {
    if (!s->Stopped()) (*work_)(s);
  }

  // Only the values the predicate keeps.
  Observable Filter(std::function<bool(const T&)> keep) const {
    Observable self = *this;
    return Create([self, keep](const SubscriberPtr<T>& s) {
      self.Forward(s, [s, keep](const T& v) {
        if (keep(v)) s->SendNext(v);
      });
    });
  }
  // Drops the first n values of each subscription.
  Observable Skip(size_t n) const {
    Observable self = *this;
    return Create([self, n](const SubscriberPtr<T>& s) {
      auto seen = std::make_shared<size_t>(0);
      auto mu = std::make_shared<std::mutex>();
      self.Forward(s, [s, n, seen, mu](const T& v) {
        {
          std::lock_guard<std::mutex> g(*mu);
          if (*seen < n) {
            ++*seen;
            return;
          }
        }
        s->SendNext(v);
      });
    });
  }
  // Drops a value equal to the one sent just before it.
  Observable DistinctUntilChanged() const {
    Observable self = *this;
    return Create([self](const SubscriberPtr<T>& s) {
      auto last = std::make_shared<std::optional<T>>();
      auto mu = std::make_shared<std::mutex>();
      self.Forward(s, [s, last, mu](const T& v) {
        {
          std::lock_guard<std::mutex> g(*mu);
          if (*last && **last == v) return;
          *last = v;
        }
        s->SendNext(v);
      });
    });
  }
  template <typename U>
  Observable<U> Map(std::function<U(const T&)> fn) const {
    Observable self = *this;
    return Observable<U>::Create([self, fn](const SubscriberPtr<U>& s) {
      auto inner = std::make_shared<Subscriber<T>>(
          [s, fn](const T& v) { s->SendNext(fn(v)); }, [s](const Error& e) { s->SendError(e); },
          [s] { s->SendCompleted(); });
      s->AddCleanup(Disposable([inner] { inner->Stop(); }));
      self.SubscribeWith(inner);
    });
  }
  // This signal's events, then, after it completes, those of next (which is
  // subscribed only then). An error ends both.
  Observable Concat(Observable next) const {
    Observable self = *this;
    return Create([self, next](const SubscriberPtr<T>& s) {
      auto first = std::make_shared<Subscriber<T>>([s](const T& v) { s->SendNext(v); },
                                                   [s](const Error& e) { s->SendError(e); },
                                                   [s, next] { next.Forward(s); });
      s->AddCleanup(Disposable([first] { first->Stop(); }));
      self.SubscribeWith(first);
    });
  }
  // Ignores this signal's values and, after it completes, continues with the
  // signal that make answers then (the next link of a chain).
  template <typename U>
  Observable<U> Then(std::function<Observable<U>()> make) const {
    Observable self = *this;
    return Observable<U>::Create([self, make](const SubscriberPtr<U>& s) {
      auto first = std::make_shared<Subscriber<T>>([](const T&) {}, [s](const Error& e) { s->SendError(e); },
                                                   [s, make] {
                                                     if (!s->Stopped()) make().Forward(s);
                                                   });
      s->AddCleanup(Disposable([first] { first->Stop(); }));
      self.SubscribeWith(first);
    });
  }
  // On an error, continues with the signal recover answers for it.
  Observable Catch(std::function<Observable(const Error&)> recover) const {
    Observable self = *this;
    return Create([self, recover](const SubscriberPtr<T>& s) {
      auto first = std::make_shared<Subscriber<T>>([s](const T& v) { s->SendNext(v); },
                                                   [s, recover](const Error& e) {
                                                     if (!s->Stopped()) recover(e).Forward(s);
                                                   },
                                                   [s] { s->SendCompleted(); });
      s->AddCleanup(Disposable([first] { first->Stop(); }));
      self.SubscribeWith(first);
    });
  }
  // The work starts on the scheduler (not on the subscribing thread).
  Observable SubscribeOn(std::shared_ptr<Scheduler> scheduler) const {
    Observable self = *this;
    return Create([self, scheduler](const SubscriberPtr<T>& s) {
      scheduler->Schedule([self, s] { self.Forward(s); });
    });
  }
  // Every event is delivered through the scheduler, in the order sent: the
  // events of a subscription wait in a queue that one piece of work at a
  // time empties, so that a scheduler running pieces at once or out of
  // order (a pool) keeps the order too.
  Observable DeliverOn(std::shared_ptr<Scheduler> scheduler) const {
    Observable self = *this;
    return Create([self, scheduler](const SubscriberPtr<T>& s) {
      struct Queue {
        std::mutex mu;
        std::deque<std::function<void()>> events;
        bool draining = false;
      };
      auto q = std::make_shared<Queue>();
      auto push = [scheduler, q](std::function<void()> event) {
        {
          std::lock_guard<std::mutex> g(q->mu);
          q->events.push_back(std::move(event));
          if (q->draining) return;
          q->draining = true;
        }
        scheduler->Schedule([q] {
          for (;;) {
            std::function<void()> event;
            {
              std::lock_guard<std::mutex> g(q->mu);
              if (q->events.empty()) {
                q->draining = false;
                return;
              }
              event = std::move(q->events.front());
              q->events.pop_front();
            }
            event();
          }
        });
      };
      auto inner = std::make_shared<Subscriber<T>>([s, push](const T& v) { push([s, v] { s->SendNext(v); }); },
                                                   [s, push](const Error& e) { push([s, e] { s->SendError(e); }); },
                                                   [s, push] { push([s] { s->SendCompleted(); }); });
      s->AddCleanup(Disposable([inner] { inner->Stop(); }));
      self.SubscribeWith(inner);
    });
  }
  Observable DeliverOnMainThread() const { return DeliverOn(MainThreadScheduler()); }

  // The same work with the subscriber's values and terminal event forwarded
  // to s; the inner subscription ends with s.
  void Forward(const SubscriberPtr<T>& s, std::function<void(const T&)> onNext = {}) const {
    if (!onNext) onNext = [s](const T& v) { s->SendNext(v); };
    auto inner = std::make_shared<Subscriber<T>>(std::move(onNext), [s](const Error& e) { s->SendError(e); },
                                                 [s] { s->SendCompleted(); });
    s->AddCleanup(Disposable([inner] { inner->Stop(); }));
    SubscribeWith(inner);
  }

 private:
  explicit Observable(std::shared_ptr<Work> work) : work_(std::move(work)) {}
  std::shared_ptr<Work> work_;
};

// The latest values of both signals as a pair, once each has sent one, again
// on every later value of either; completes when both have completed; an
// error of either ends it.
template <typename A, typename B>
Observable<std::pair<A, B>> CombineLatest(Observable<A> a, Observable<B> b) {
  using P = std::pair<A, B>;
  return Observable<P>::Create([a, b](const SubscriberPtr<P>& s) {
    // Pairs are sent under the state's lock (recursive: a subscriber may
    // feed a or b again), so that values of a and b sent on two threads
    // arrive in the order they were combined and the last pair holds both
    // latest values.
    struct State {
      std::recursive_mutex mu;
      std::optional<A> a;
      std::optional<B> b;
      int completed = 0;
    };
    auto st = std::make_shared<State>();
    auto done = [s, st] {
      bool both = false;
      {
        std::lock_guard<std::recursive_mutex> g(st->mu);
        both = ++st->completed == 2;
      }
      if (both) s->SendCompleted();
    };
    auto sa = std::make_shared<Subscriber<A>>(
        [s, st](const A& v) {
          std::lock_guard<std::recursive_mutex> g(st->mu);
          st->a = v;
          if (st->b) s->SendNext(P(*st->a, *st->b));
        },
        [s](const Error& e) { s->SendError(e); }, done);
    auto sb = std::make_shared<Subscriber<B>>(
        [s, st](const B& v) {
          std::lock_guard<std::recursive_mutex> g(st->mu);
          st->b = v;
          if (st->a) s->SendNext(P(*st->a, *st->b));
        },
        [s](const Error& e) { s->SendError(e); }, done);
    s->AddCleanup(Disposable([sa] { sa->Stop(); }));
    s->AddCleanup(Disposable([sb] { sb->Stop(); }));
    a.SubscribeWith(sa);
    b.SubscribeWith(sb);
  });
}

}  // namespace platform::reactive
