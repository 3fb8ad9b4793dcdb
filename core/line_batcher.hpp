#pragma once
// Output lines reach the page in batches: a program may print thousands of lines a second, and one
// event per line would flood the page.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace lumo::core {

// A batch closes 80 ms after its first line or at 500 lines, whichever comes first.
inline constexpr std::chrono::milliseconds kBatchWindow{80};
inline constexpr std::size_t kMaxBatchLines = 500;
// Lines waiting for the emitter. A writer faster than the page waits here instead of growing the
// queue without end; the program behind it then waits on its full pipe.
inline constexpr std::size_t kMaxQueuedLines = 20 * kMaxBatchLines;

// One emitter thread fed by `writers` readers. The thread ends once every writer has finished and
// everything pushed has been handed to `send`.
template <class Line>
class LineBatcher {
 public:
  using Send = std::function<void(std::vector<Line> batch)>;

  LineBatcher(Send send, unsigned writers = 1) : send_(std::move(send)), writers_(writers) {
    thread_ = std::thread([this] { run(); });
  }
  ~LineBatcher() { join(); }
  LineBatcher(const LineBatcher&) = delete;
  LineBatcher& operator=(const LineBatcher&) = delete;

  void push(Line line) {
    std::vector<Line> one;
    one.push_back(std::move(line));
    push_all(one);
  }
  // Takes every line of `lines`, in order, under one lock.
  void push_all(std::vector<Line>& lines) {
    bool was_empty;
    {
      std::unique_lock lock(mutex_);
      space_.wait(lock, [&] { return queue_.size() < kMaxQueuedLines; });
      was_empty = queue_.empty();
      for (auto& l : lines) queue_.push_back(std::move(l));
    }
    // The emitter only sleeps on an empty queue or inside a batch window; a wake per line would
    // cost a system call per line.
    if (was_empty || queue_size_hint() >= kMaxBatchLines) cv_.notify_one();
  }
  // One writer has stopped for good.
  void finish() {
    {
      std::lock_guard lock(mutex_);
      if (writers_ > 0) --writers_;
    }
    cv_.notify_one();
  }
  void join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      cv_.wait(lock, [&] { return !queue_.empty() || writers_ == 0; });
      if (queue_.empty()) return;
      const auto deadline = std::chrono::steady_clock::now() + kBatchWindow;
      std::vector<Line> batch;
      for (;;) {
        while (!queue_.empty() && batch.size() < kMaxBatchLines) {
          batch.push_back(std::move(queue_.front()));
          queue_.pop_front();
        }
        if (batch.size() >= kMaxBatchLines || writers_ == 0) break;
        if (!cv_.wait_until(lock, deadline, [&] { return !queue_.empty() || writers_ == 0; })) break;
      }
      lock.unlock();
      space_.notify_all();
      send_(std::move(batch));
      lock.lock();
    }
  }

  Send send_;
  std::mutex mutex_;
  std::size_t queue_size_hint() {
    std::lock_guard lock(mutex_);
    return queue_.size();
  }

  std::condition_variable cv_;
  std::condition_variable space_;  // signalled when the emitter has taken lines
  std::deque<Line> queue_;
  unsigned writers_;
  std::thread thread_;
};

}  // namespace lumo::core
