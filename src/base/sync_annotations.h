// Happens-before annotations for ThreadSanitizer builds.
//
// The system's Abseil is built without ThreadSanitizer, so the sanitizer
// cannot see the ordering that absl::Mutex, absl::BlockingCounter and the
// slow path of absl::call_once provide, and reports every hand-over through
// them as a race. Code that synchronises through them marks the hand-over:
// TsanRelease(x) just before releasing (unlock, count down) and
// TsanAcquire(x) just after acquiring (lock, wait returned), with the same
// address `x` on both sides; AnnotatedCallOnce does it for call_once.
// Outside such builds these compile to nothing.
#ifndef VEXA_BASE_SYNC_ANNOTATIONS_H_
#define VEXA_BASE_SYNC_ANNOTATIONS_H_

#if defined(__SANITIZE_THREAD__)
#define VEXA_TSAN_ENABLED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VEXA_TSAN_ENABLED 1
#endif
#endif

#ifdef VEXA_TSAN_ENABLED
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

#include <utility>

#include "absl/base/call_once.h"
#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"

namespace vexa {

inline void TsanAcquire(const void* sync) {
#ifdef VEXA_TSAN_ENABLED
  __tsan_acquire(const_cast<void*>(sync));
#endif
}

inline void TsanRelease(const void* sync) {
#ifdef VEXA_TSAN_ENABLED
  __tsan_release(const_cast<void*>(sync));
#endif
}

// absl::call_once(flag, fn) with the hand-over annotated on the flag's
// address, for a once whose function fills data that other threads then
// read. The release sits inside the once, so only the thread that ran `fn`
// makes it; every caller acquires after returning, whether it ran `fn`,
// waited for another thread to finish it, or found it done. Elsewhere it is
// plain absl::call_once, without even the wrapping lambda on the fast path.
template <typename Callable>
void AnnotatedCallOnce(absl::once_flag& flag, Callable&& fn) {
#ifdef VEXA_TSAN_ENABLED
  absl::call_once(flag, [&flag, &fn] {
    std::forward<Callable>(fn)();
    TsanRelease(&flag);
  });
  TsanAcquire(&flag);
#else
  absl::call_once(flag, std::forward<Callable>(fn));
#endif
}

// absl::MutexLock with the hand-over annotated.
class ABSL_SCOPED_LOCKABLE AnnotatedMutexLock {
 public:
  explicit AnnotatedMutexLock(absl::Mutex* mutex)
      ABSL_EXCLUSIVE_LOCK_FUNCTION(mutex)
      : mutex_(mutex) {
    mutex_->Lock();
    TsanAcquire(mutex_);
  }
  AnnotatedMutexLock(const AnnotatedMutexLock&) = delete;
  AnnotatedMutexLock& operator=(const AnnotatedMutexLock&) = delete;
  ~AnnotatedMutexLock() ABSL_UNLOCK_FUNCTION() {
    TsanRelease(mutex_);
    mutex_->Unlock();
  }

 private:
  absl::Mutex* const mutex_;
};

}  // namespace vexa

#endif  // VEXA_BASE_SYNC_ANNOTATIONS_H_
