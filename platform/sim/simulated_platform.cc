/*
 * Answers DeviceIo calls for paths that a model claims and forwards everything else to the C
 * library. Open and Stat pick the first model whose HandlesPath accepts the path; Close, Ioctl and
 * Dup find the model through the descriptor table. Each simulated open is backed by a real eventfd
 * whose number becomes the descriptor, and references_ counts descriptors per DeviceFile so
 * OnLastClose runs once, after the last close. Injected faults are checked before a model sees an
 * open or request. models_ is read without mutex_, so all models are added before use.
 */
#include "platform/sim/simulated_platform.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "base/logging.h"

namespace platform {
namespace sim {

// The numbers are copied out first because Close takes mutex_ itself; each Close then runs
// OnLastClose for files whose last descriptor it was.
SimulatedPlatform::~SimulatedPlatform() {
  std::vector<int> fds;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& entry : descriptors_) fds.push_back(entry.first);
  }
  for (int fd : fds) Close(fd);
}

void SimulatedPlatform::AddModel(std::unique_ptr<DeviceModel> model) {
  models_.push_back(std::move(model));
}

DeviceModel* SimulatedPlatform::FindModel(const std::string& name) {
  for (auto& model : models_) {
    if (model->name() == name) return model.get();
  }
  return nullptr;
}

DeviceModel* SimulatedPlatform::ModelFor(const std::string& path) {
  for (auto& model : models_) {
    if (model->HandlesPath(path)) return model.get();
  }
  return nullptr;
}

void SimulatedPlatform::FailRequest(const std::string& path,
                                    unsigned long request, int error,
                                    int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.push_back(Fault{path, false, request, error, count});
}

void SimulatedPlatform::FailOpen(const std::string& path, int error,
                                 int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.push_back(Fault{path, true, 0, error, count});
}

void SimulatedPlatform::ClearFaults() {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.clear();
}

int SimulatedPlatform::TakeFault(const std::string& path, bool open,
                                 unsigned long request) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->path != path || it->open != open || it->request != request) {
      continue;
    }
    int error = it->error;
    // A fault matches only the same path, kind and request (opens use request 0). A count of 2
    // returns the error twice and erases the entry on the second call; -1, or any count not above
    // zero, never reaches zero, so the fault stays until ClearFaults.
    if (it->remaining > 0 && --it->remaining == 0) faults_.erase(it);
    return error;
  }
  return 0;
}

void SimulatedPlatform::AddDescriptor(int fd, OpenFile open_file) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++references_[open_file.file.get()];
  descriptors_[fd] = std::move(open_file);
}

int SimulatedPlatform::Open(const char* path, int flags, mode_t mode) {
  const std::string node = path != nullptr ? path : "";
  DeviceModel* model = ModelFor(node);
  if (model == nullptr) return ::open(path, flags, mode);
  // Open faults are checked only once a model claims the path, and before the model is asked, so a
  // refused open never reaches the model.
  if (int error = TakeFault(node, true, 0)) {
    errno = error;
    return -1;
  }
  int error = 0;
  std::shared_ptr<DeviceFile> file = model->Open(node, flags, &error);
  if (file == nullptr) {
    // A model that refuses without setting an error reports ENODEV.
    errno = error != 0 ? error : ENODEV;
    return -1;
  }
  // A real descriptor stands for the open file.
  int fd = eventfd(0, (flags & O_CLOEXEC) != 0 ? EFD_CLOEXEC : 0);
  if (fd < 0) {
    // errno is saved across OnLastClose, which may change it; the file never got a descriptor, so
    // it is closed here as if its last one went.
    int saved = errno;
    file->OnLastClose();
    errno = saved;
    return -1;
  }
  AddDescriptor(fd, OpenFile{model, node, std::move(file)});
  return fd;
}

int SimulatedPlatform::Close(int fd) {
  std::shared_ptr<DeviceFile> last;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = descriptors_.find(fd);
    if (it == descriptors_.end()) return ::close(fd);
    std::shared_ptr<DeviceFile> file = std::move(it->second.file);
    descriptors_.erase(it);
    auto ref = references_.find(file.get());
    if (--ref->second == 0) {
      references_.erase(ref);
      last = std::move(file);
    }
    // Closing under the lock keeps the number reserved until the entry is
    // gone, so a concurrent open cannot be handed the same number early.
    ::close(fd);
  }
  // OnLastClose runs after mutex_ is released, so it may wake a request still blocked in Dispatch
  // on this file.
  if (last != nullptr) last->OnLastClose();
  return 0;
}

int SimulatedPlatform::Ioctl(int fd, unsigned long request, void* arg) {
  OpenFile open_file;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = descriptors_.find(fd);
    if (it == descriptors_.end()) {
      // Not a simulated node.
      return ::ioctl(fd, request, arg);
    }
    // The entry, shared_ptr included, is copied so the file outlives a concurrent Close while
    // Dispatch runs unlocked.
    open_file = it->second;
  }
  if (int error = TakeFault(open_file.path, false, request)) {
    errno = error;
    return -1;
  }
  int ret = open_file.model->Dispatch(*open_file.file, request, arg);
  if (ret < 0) {
    // Models fail with a negative errno: -EBADF becomes a return of -1 with errno EBADF.
    errno = -ret;
    return -1;
  }
  return ret;
}

int SimulatedPlatform::Stat(const char* path, struct stat* st) {
  const std::string node = path != nullptr ? path : "";
  DeviceModel* model = ModelFor(node);
  if (model == nullptr) return ::stat(path, st);
  int ret = model->Stat(node, st);
  if (ret < 0) {
    errno = -ret;
    return -1;
  }
  return 0;
}

int SimulatedPlatform::Dup(int fd) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = descriptors_.find(fd);
  if (it == descriptors_.end()) return ::dup(fd);
  // F_DUPFD_CLOEXEC takes the lowest free number from 0 and sets close-on-exec on the copy
  // whatever the original had.
  int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return -1;
  OpenFile open_file = it->second;
  ++references_[open_file.file.get()];
  descriptors_[copy] = std::move(open_file);
  return copy;
}

}  // namespace sim
}  // namespace platform
