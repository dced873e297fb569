// A thread object whose body is the virtual Run(). Make it joinable before
// Start(), start it once, and join a joinable thread before destroying it:
//
//   class Worker : public base::Thread {
//     void Run() override { ... }
//   };
//   Worker w;
//   w.SetJoinable(true);
//   w.Start();
//   ...
//   w.Join();
//
// Misuse is a fatal check: "Only call SetJoinable() *before* Start!" and
// "Thread is not restartable! Do not call Start() more than once.".
#ifndef BASE_THREAD_H_
#define BASE_THREAD_H_

#include <pthread.h>

#include <atomic>

namespace base {

class Thread {
 public:
  Thread() = default;
  // A joinable thread that was started and not joined is joined here. The
  // body may still be running on the derived object at that point, so a
  // derived class joins in its own destructor.
  virtual ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  void SetJoinable(bool joinable);
  void Start();
  // Waits for the body to return. Only for joinable, started threads.
  void Join();

  bool joinable() const { return joinable_; }
  bool started() const { return started_; }

 protected:
  // The thread's body.
  virtual void Run() = 0;

 private:
  static void* Trampoline(void* self);

  bool joinable_ = false;
  bool started_ = false;
  bool joined_ = false;
  pthread_t thread_{};
};

}  // namespace base

#endif  // BASE_THREAD_H_
