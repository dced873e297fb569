#include "host_sw/profile/profiler.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "base/logging.h"
#include "base/time_helpers.h"
#include "google/protobuf/io/coded_stream.h"
#include "google/protobuf/io/zero_copy_stream_impl.h"
#include "protocol/profiler.pb.h"

namespace profile {
namespace {

// The open profile file with its buffered stream. A writer is closed, never
// freed: a worker that read the writer pointer just before the file was
// closed still finds a live object, sees it closed and records nothing.
class Writer {
 public:
  explicit Writer(int fd) : fd_(fd), stream_(fd) {}

  void Write(const profiler::ProfilerTimeslice& event) {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return;
    google::protobuf::io::CodedOutputStream out(&stream_);
    out.WriteVarint32(static_cast<uint32_t>(event.ByteSizeLong()));
    event.SerializeWithCachedSizes(&out);
  }

  void Close() {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return;
    closed_ = true;
    stream_.Flush();
    ::close(fd_);
  }

 private:
  // A standard mutex, which the thread sanitizer follows (the system's
  // abseil is not built for it).
  std::mutex mu_;
  bool closed_ = false;  // guarded by mu_
  int fd_;
  google::protobuf::io::FileOutputStream stream_;  // guarded by mu_
};

struct ProfilerState {
  // Profile times count from here. Only read after creation, so the clock
  // needs no lock.
  const int64_t start_ns = base::MonotonicNowNs();
  std::string path;
  std::atomic<Writer*> writer{nullptr};
  std::vector<std::unique_ptr<Writer>> writers;  // all ever opened
};

// Created during static initialisation, so the clock starts before main.
ProfilerState& State() {
  static ProfilerState* state = new ProfilerState;
  return *state;
}
const bool kCreatedAtStart = (State(), true);

}  // namespace

bool StartProfiler(const std::string& path) {
  (void)kCreatedAtStart;
  ProfilerState& s = State();
  Writer* current = s.writer.load();
  if (current != nullptr && path == s.path) return true;
  s.path = path;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  s.writers.push_back(std::make_unique<Writer>(fd));
  s.writer.store(s.writers.back().get());
  if (current != nullptr) current->Close();
  return true;
}

void StopProfiler() {
  Writer* current = State().writer.exchange(nullptr);
  if (current != nullptr) current->Close();
}

bool IsProfilingEnabled() { return State().writer.load() != nullptr; }

uint64_t ProfilerNowUs() {
  int64_t elapsed_ns = base::MonotonicNowNs() - State().start_ns;
  return static_cast<uint64_t>(elapsed_ns / 1000);
}

void RecordTimeslice(int32_t kind, uint64_t duration_us, uint64_t end_time_us,
                     const std::string& label) {
  profiler::ProfilerTimeslice event;
  event.set_end_time(end_time_us);
  event.set_duration(duration_us);
  event.set_annotation("");
  event.set_flag(false);
  profiler::TolvaneTimeslice* slice =
      event.MutableExtension(profiler::TolvaneTimeslice::tolvane_timeslice);
  slice->set_kind(static_cast<profiler::TolvaneTimeslice::Kind>(kind));
  slice->set_label(label);
  Writer* writer = State().writer.load();
  if (writer == nullptr) return;
  CHECK(event.has_end_time());
  writer->Write(event);
}

}  // namespace profile
