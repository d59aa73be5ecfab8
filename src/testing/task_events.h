// Test helpers around the task manager: TaskEvents records the compression events in the
// order they arrive and lets a test wait for them; NameSink keeps the names an import reports;
// Gate holds threads until a test opens it. Header only; tests only; thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "task/task_manager.h"
#include "testing/time_factor.h"
#include "util/error.h"
#include "util/mutex.h"

namespace core::testing {

struct TaskEvent {
  enum class Kind { kStart, kSuccess, kFailed };
  Kind kind;
  uint64_t id = 0;
  std::string path;
  util::Error err;             // kFailed only
  int64_t compressedSize = 0;  // as the listener saw it
  bool isCompressed = false;   // as the listener saw it
};

class TaskEvents final : public task::CompressListener {
 public:
  // Give it to a manager as its listener; it must outlive the manager's compressions.
  void OnCompressStart(const std::shared_ptr<task::TaskImage>& image) override {
    add(TaskEvent::Kind::kStart, *image, {});
  }
  void OnCompressSuccess(const std::shared_ptr<task::TaskImage>& image) override {
    add(TaskEvent::Kind::kSuccess, *image, {});
  }
  void OnCompressFailed(const std::shared_ptr<task::TaskImage>& image,
                        const util::Error& err) override {
    add(TaskEvent::Kind::kFailed, *image, err);
  }

  std::vector<TaskEvent> All() const {
    util::MutexLock lock(&mu_);
    return events_;
  }

  // The events of one image, in order.
  std::vector<TaskEvent> Of(uint64_t id) const {
    std::vector<TaskEvent> out;
    for (const TaskEvent& e : All()) {
      if (e.id == id) out.push_back(e);
    }
    return out;
  }

  // Waits until `ends` success or failure events have arrived in all; false once `timeout`
  // (a guard, scaled by testing::Scaled) has passed.
  bool WaitForEnds(size_t ends, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    return waitFor(/*ends=*/true, ends, timeout);
  }
  bool WaitForStarts(size_t starts, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    return waitFor(/*ends=*/false, starts, timeout);
  }

 private:
  // Records the image as the listener sees it now.
  void add(TaskEvent::Kind kind, const task::TaskImage& image, util::Error err) {
    TaskEvent e{
        kind, image.ID, image.Path, std::move(err), image.CompressedSize(), image.IsCompressed()};
    util::MutexLock lock(&mu_);
    if (e.kind == TaskEvent::Kind::kStart) {
      ++starts_;
    } else {
      ++ends_;
    }
    events_.push_back(std::move(e));
    changed_.SignalAll();
  }

  bool waitFor(bool ends, size_t count, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + Scaled(timeout);
    util::MutexLock lock(&mu_);
    while ((ends ? ends_ : starts_) < count) {
      auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::nanoseconds::zero()) return false;
      changed_.WaitFor(left);
    }
    return true;
  }

  mutable util::Mutex mu_;
  util::CondVar changed_{&mu_};
  std::vector<TaskEvent> events_ GUARDED_BY(mu_);
  size_t starts_ GUARDED_BY(mu_) = 0;
  size_t ends_ GUARDED_BY(mu_) = 0;
};

// Keeps every name an import reports, in order; the callback is for the importing thread.
class NameSink {
 public:
  std::function<void(const std::string&)> Callback() {
    return [this](const std::string& name) { names_.push_back(name); };
  }
  const std::vector<std::string>& Names() const { return names_; }

 private:
  std::vector<std::string> names_;
};

// Threads that Wait are held until Open; opening is for good.
class Gate {
 public:
  void Open() {
    util::MutexLock lock(&mu_);
    open_ = true;
    changed_.SignalAll();
  }
  void Wait() {
    util::MutexLock lock(&mu_);
    while (!open_) changed_.Wait();
  }

 private:
  util::Mutex mu_;
  util::CondVar changed_{&mu_};
  bool open_ GUARDED_BY(mu_) = false;
};

}  // namespace core::testing
