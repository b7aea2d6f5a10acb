/*
 * Runs closures one at a time, in the order they were queued, on a thread the object owns. async
 * queues a heap node and returns, while SyncRaw links a node on the caller's stack and sleeps
 * until it has run or been dropped. A non-null call marks the second kind, which the queue must
 * never delete. mu_ guards the list, closed_ and the nodes' flags.
 */
#include "platform/camera/serialqueue.h"

#include <pthread.h>

namespace platform::camera {

SerialQueue::SerialQueue(std::string name) : name_(std::move(name)) {
  // Run takes mu_ first, so no closure starts before threadId_ is set.
  std::unique_lock<std::mutex> lock(mu_);
  thread_ = std::thread([this] { Run(); });
  threadId_ = thread_.get_id();
  // Thread names are at most 15 characters; the tail of the queue's name
  // tells the queues apart.
  const std::string shortName = name_.size() > 15 ? name_.substr(name_.size() - 15) : name_;
  pthread_setname_np(thread_.native_handle(), shortName.c_str());
}

SerialQueue::~SerialQueue() {
  close();
  if (thread_.joinable()) thread_.join();
}

bool SerialQueue::async(std::function<void()> fn) {
  if (!fn) return false;
  Node* node = new Node;
  node->fn = std::move(fn);
  std::lock_guard<std::mutex> lock(mu_);
  if (closed_) {
    delete node;
    return false;
  }
  Push(node);
  return true;
}

bool SerialQueue::SyncRaw(void (*call)(void*), void* ctx) {
  // Waiting here on the queue's own thread would never end, so the call runs in place, ahead of
  // anything queued.
  if (onQueue()) {
    if (closed()) return false;
    call(ctx);
    return true;
  }
  Node node;
  node.call = call;
  node.ctx = ctx;
  std::unique_lock<std::mutex> lock(mu_);
  if (closed_) return false;
  Push(&node);
  done_.wait(lock, [&] { return node.done; });
  return node.ran;
}

void SerialQueue::Push(Node* node) {
  if (tail_ != nullptr) {
    tail_->next = node;
  } else {
    head_ = node;
  }
  tail_ = node;
  wake_.notify_one();
}

void SerialQueue::close() {
  std::lock_guard<std::mutex> lock(mu_);
  if (closed_) return;
  closed_ = true;
  // Queued closures are dropped: waiting callers learn theirs did not run.
  for (Node* n = head_; n != nullptr;) {
    Node* next = n->next;
    if (n->call != nullptr) {
      n->done = true;
    } else {
      delete n;
    }
    n = next;
  }
  head_ = tail_ = nullptr;
  wake_.notify_all();
  done_.notify_all();
}

bool SerialQueue::closed() const {
  std::lock_guard<std::mutex> lock(mu_);
  return closed_;
}

void SerialQueue::Run() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    wake_.wait(lock, [&] { return closed_ || head_ != nullptr; });
    if (head_ == nullptr) return;  // closed and drained
    Node* node = head_;
    head_ = node->next;
    if (head_ == nullptr) tail_ = nullptr;
    lock.unlock();
    if (node->call != nullptr) {
      node->call(node->ctx);
      lock.lock();
      node->ran = true;
      node->done = true;
      done_.notify_all();
    } else {
      node->fn();
      // Deleted before relocking, so destructors of captured objects may use the queue.
      delete node;
      // A waiter's node is not touched after the lock is next released: its stack frame may be
      // gone.
      lock.lock();
    }
  }
}

}  // namespace platform::camera
