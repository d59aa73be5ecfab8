// In-memory Transport and CallContext for the tests of this folder: records what a call
// writes and lets a test end the call as a client going away would.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "rpc/grpc_web_call.h"
#include "rpc/transport.h"
#include "util/mutex.h"

namespace core::rpc::fakes {

// A context that is done once End() is called, as when the client closes the connection.
// Plain standard primitives: the waits below are on a condition the annotated CondVar cannot
// express to the analysis, and this is test code.
class FakeContext : public CallContext {
 public:
  bool WaitDone(std::chrono::steady_clock::time_point deadline) override {
    std::unique_lock<std::mutex> lock(mu_);
    ++waits_;
    waiting_.notify_all();
    while (!done_) {
      auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return false;
      // A far deadline (time_point::max) would overflow a timed wait: wait in slices.
      doneChanged_.wait_for(lock, std::min<std::chrono::steady_clock::duration>(
                                      deadline - now, std::chrono::milliseconds(100)));
    }
    return true;
  }

  void End() {
    std::lock_guard<std::mutex> lock(mu_);
    done_ = true;
    doneChanged_.notify_all();
  }

  // As End, and remembered: the server closed the connection.
  void Cancel() override {
    std::lock_guard<std::mutex> lock(mu_);
    cancelled_ = true;
    done_ = true;
    doneChanged_.notify_all();
  }
  bool Cancelled() {
    std::lock_guard<std::mutex> lock(mu_);
    return cancelled_;
  }

  // Blocks until some thread has started waiting `n` times in total.
  void AwaitWaits(int n) {
    std::unique_lock<std::mutex> lock(mu_);
    waiting_.wait(lock, [&] { return waits_ >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable doneChanged_;
  std::condition_variable waiting_;
  bool done_ = false;
  bool cancelled_ = false;
  int waits_ = 0;
};

// Records the response. After `failAfterChunks` chunks every write fails, as when the client
// has gone away in the middle of a stream.
class FakeTransport : public Transport {
 public:
  struct Record {
    bool headersSent = false;
    bool endedWithHeaders = false;
    Headers headers;
    std::vector<std::string> chunks;
    bool finished = false;
    int writes = 0;         // transport calls, each a write to the client
    int callsAfterEnd = 0;  // writes after the response was complete: always a fault
  };

  bool SendHeaders(const Headers& headers, bool endOfResponse) override {
    util::MutexLock lock(&mu_);
    if (Complete()) ++record_.callsAfterEnd;
    ++record_.writes;
    record_.headersSent = true;
    record_.headers = headers;
    record_.endedWithHeaders = endOfResponse;
    return true;
  }
  bool SendChunk(std::string_view bytes) override {
    util::MutexLock lock(&mu_);
    if (Complete()) ++record_.callsAfterEnd;
    ++record_.writes;
    if (failAfterChunks_ >= 0 && static_cast<int>(record_.chunks.size()) >= failAfterChunks_) {
      return false;
    }
    record_.chunks.emplace_back(bytes);
    return true;
  }
  bool Finish() override {
    util::MutexLock lock(&mu_);
    if (Complete()) ++record_.callsAfterEnd;
    ++record_.writes;
    record_.finished = true;
    return true;
  }
  bool SendResponse(const Headers& headers, std::span<const std::string> chunks) override {
    util::MutexLock lock(&mu_);
    if (Complete()) ++record_.callsAfterEnd;
    ++record_.writes;
    record_.headersSent = true;
    record_.headers = headers;
    record_.chunks.insert(record_.chunks.end(), chunks.begin(), chunks.end());
    record_.finished = true;
    return true;
  }
  CallContext& Context() override { return context_; }

  void FailAfterChunks(int n) {
    util::MutexLock lock(&mu_);
    failAfterChunks_ = n;
  }
  Record Get() {
    util::MutexLock lock(&mu_);
    return record_;
  }
  FakeContext& context() { return context_; }

 private:
  bool Complete() const REQUIRES(mu_) { return record_.endedWithHeaders || record_.finished; }

  util::Mutex mu_;
  Record record_ GUARDED_BY(mu_);
  int failAfterChunks_ GUARDED_BY(mu_) = -1;
  FakeContext context_;
};

// A ServerStream that keeps what it is sent and counts two kinds of fault: a send that
// overlaps another one, and a send after the test declared the call over with MarkEnded().
// Each send lingers a moment so that overlapping senders would meet.
template <typename T>
class FakeStream : public ServerStream<T> {
 public:
  util::Error Send(const T& message) override {
    if (inSend_.fetch_add(1) != 0) overlaps_.fetch_add(1);
    if (ended_.load()) sentAfterEnd_.fetch_add(1);
    std::this_thread::sleep_for(std::chrono::microseconds(20));
    {
      util::MutexLock lock(&mu_);
      messages_.push_back(message);
    }
    inSend_.fetch_sub(1);
    return {};
  }
  CallContext& Context() override { return context_; }

  FakeContext& context() { return context_; }
  void MarkEnded() { ended_.store(true); }
  int overlaps() const { return overlaps_.load(); }
  int sentAfterEnd() const { return sentAfterEnd_.load(); }
  std::vector<T> messages() {
    util::MutexLock lock(&mu_);
    return messages_;
  }

 private:
  FakeContext context_;
  std::atomic<int> inSend_{0};
  std::atomic<int> overlaps_{0};
  std::atomic<int> sentAfterEnd_{0};
  std::atomic<bool> ended_{false};
  util::Mutex mu_;
  std::vector<T> messages_ GUARDED_BY(mu_);
};

}  // namespace core::rpc::fakes
