/*
 * Runs a Thread's virtual Run() on a new pthread whose detach state SetJoinable chose before
 * Start(). started_ and joined_ make Start single-use and Join repeatable.
 */
#include "base/thread.h"

#include <string.h>

#include "base/logging.h"

namespace base {

Thread::~Thread() {
  if (joinable_ && started_ && !joined_) Join();
}

void Thread::SetJoinable(bool joinable) {
  CHECK(!started_) << "Only call SetJoinable() *before* Start!";
  joinable_ = joinable;
}

void Thread::Start() {
  CHECK(!started_)
      << "Thread is not restartable! Do not call Start() more than once.";
  started_ = true;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(
      &attr, joinable_ ? PTHREAD_CREATE_JOINABLE : PTHREAD_CREATE_DETACHED);
  // The object itself is the thread argument; Trampoline casts it back and calls Run.
  int ret = pthread_create(&thread_, &attr, &Thread::Trampoline, this);
  pthread_attr_destroy(&attr);
  CHECK(ret == 0) << "pthread_create failed: " << strerror(ret);
}

void Thread::Join() {
  CHECK(joinable_) << "Join() called on a thread that is not joinable";
  CHECK(started_) << "Join() called on a thread that was not started";
  // A second Join returns here, as pthread_join may be called only once per thread.
  if (joined_) return;
  pthread_join(thread_, nullptr);
  joined_ = true;
}

void* Thread::Trampoline(void* self) {
  static_cast<Thread*>(self)->Run();
  return nullptr;
}

}  // namespace base
