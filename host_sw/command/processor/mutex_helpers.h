// Locking absl::Mutex so that the thread sanitizer can follow it.
//
// The system's abseil library is not built with the sanitizer, so the
// ordering an absl::Mutex gives is invisible to it and every access guarded
// by one looks like a race. Locking and waiting through these helpers adds
// the matching happens-before annotations in sanitizer builds; elsewhere they
// are exactly absl::MutexLock and absl::Mutex::Await.
//
//   ipu::MutexLock lock(&mu_);
//   ipu::Await(&mu_, absl::Condition(this, &Queue::HasWork));
#ifndef HOST_SW_COMMAND_PROCESSOR_MUTEX_HELPERS_H_
#define HOST_SW_COMMAND_PROCESSOR_MUTEX_HELPERS_H_

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace ipu {

// After `mu` was taken.
inline void AnnotateAcquired(absl::Mutex* mu) {
#if defined(__SANITIZE_THREAD__)
  __tsan_acquire(mu);
#else
  (void)mu;
#endif
}

// Before `mu` is given up.
inline void AnnotateReleasing(absl::Mutex* mu) {
#if defined(__SANITIZE_THREAD__)
  __tsan_release(mu);
#else
  (void)mu;
#endif
}

// absl::MutexLock with the annotations.
class ABSL_SCOPED_LOCKABLE MutexLock {
 public:
  explicit MutexLock(absl::Mutex* mu) ABSL_EXCLUSIVE_LOCK_FUNCTION(mu)
      : mu_(mu) {
    mu_->Lock();
    AnnotateAcquired(mu_);
  }
  ~MutexLock() ABSL_UNLOCK_FUNCTION() {
    AnnotateReleasing(mu_);
    mu_->Unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  absl::Mutex* const mu_;
};

// mu->Await(condition) for a holder of `mu`: the mutex is given up while
// waiting and held again on return, when `condition` is true.
inline void Await(absl::Mutex* mu, const absl::Condition& condition)
    ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu) {
#if defined(__SANITIZE_THREAD__)
  // Abseil evaluates the condition under the mutex, but on whichever thread
  // happens to hold it (often one that is unlocking), outside the annotated
  // lock regions; so every evaluation is annotated as a critical section of
  // its own.
  struct Annotated {
    absl::Mutex* mu;
    const absl::Condition* condition;
  };
  Annotated annotated{mu, &condition};
  AnnotateReleasing(mu);
  mu->Await(absl::Condition(
      +[](Annotated* a) {
        AnnotateAcquired(a->mu);
        const bool ready = a->condition->Eval();
        AnnotateReleasing(a->mu);
        return ready;
      },
      &annotated));
  AnnotateAcquired(mu);
#else
  mu->Await(condition);
#endif
}

}  // namespace ipu

#endif  // HOST_SW_COMMAND_PROCESSOR_MUTEX_HELPERS_H_
