// A blocking queue with a shutdown state, used as the mailbox of a pool
// worker.
#ifndef VEXA_BASE_CONCURRENT_QUEUE_H_
#define VEXA_BASE_CONCURRENT_QUEUE_H_

#include <list>
#include <utility>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "base/sync_annotations.h"

namespace vexa {

// Every operation holds the queue's mutex for its own duration only;
// Dequeue releases it while waiting.
template <typename T>
class ConcurrentQueue {
 public:
  ConcurrentQueue() = default;
  ConcurrentQueue(const ConcurrentQueue&) = delete;
  ConcurrentQueue& operator=(const ConcurrentQueue&) = delete;

  // Inserts `value` at the front (so the queue serves last in, first out).
  // Returns false, dropping the value, when the queue is shut down.
  bool EnqueueFront(T value) ABSL_LOCKS_EXCLUDED(mutex_) {
    AnnotatedMutexLock lock(&mutex_);
    if (shutdown_) return false;
    buffer_.push_front(std::move(value));
    ready_.Signal();
    return true;
  }

  // Waits until an element is queued or the queue is shut down. Moves the
  // front element into `*out` and returns true, or returns false when the
  // queue is empty and shut down (leaving `*out` as it was).
  bool Dequeue(T* out) ABSL_LOCKS_EXCLUDED(mutex_) {
    AnnotatedMutexLock lock(&mutex_);
    while (buffer_.empty() && !shutdown_) {
      // A condition variable rather than an absl::Condition: the condition
      // is then only ever evaluated by the waiting thread itself.
      TsanRelease(&mutex_);
      ready_.Wait(&mutex_);
      TsanAcquire(&mutex_);
    }
    if (buffer_.empty()) return false;
    *out = std::move(buffer_.front());
    buffer_.pop_front();
    return true;
  }

  // Refuses all later entries and drops the queued ones; wakes a waiting
  // Dequeue.
  void ShutdownAndClear() ABSL_LOCKS_EXCLUDED(mutex_) {
    std::list<T> dropped;
    {
      AnnotatedMutexLock lock(&mutex_);
      shutdown_ = true;
      dropped.swap(buffer_);
      ready_.SignalAll();
    }
    // The elements are destroyed here, outside the lock.
  }

  // Whether no element is queued at this moment.
  bool IsEmpty() const ABSL_LOCKS_EXCLUDED(mutex_) {
    AnnotatedMutexLock lock(&mutex_);
    return buffer_.empty();
  }

 private:
  mutable absl::Mutex mutex_;
  // Signalled when an element arrives or the queue shuts down.
  absl::CondVar ready_;
  std::list<T> buffer_ ABSL_GUARDED_BY(mutex_);
  bool shutdown_ ABSL_GUARDED_BY(mutex_) = false;
};

}  // namespace vexa

#endif  // VEXA_BASE_CONCURRENT_QUEUE_H_
